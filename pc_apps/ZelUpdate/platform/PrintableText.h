// A text of the run (a control's text, a warning, a programmer's firmware text or USB serial
// number, which may hold any bytes) as one line of plain output. Free of any operating system
// (std only); used where such texts are written out as lines: the terminal front-end's plain
// mode and the command line.
//
// Rules:
// - Valid UTF-8 that a terminal shows as it is stays as it is ("QFP-é" stays "QFP-é").
// - Every byte of what a terminal would not show or would act on is written as \xNN (two
//   upper-case hex digits): the C0 controls, DEL, the C1 controls, the line and paragraph
//   separators and the bidirectional controls (they would break the line or reorder it), and
//   each byte that is not part of valid UTF-8 (a stray continuation byte, a truncated or overlong
//   sequence, a surrogate, a code point past U+10FFFF).
// - The backslash itself is written as \x5C, so the escapes are unambiguous: two different texts
//   never give the same line, and a line can be read back to its bytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace zel::platform {

namespace printable_detail {

// The length of the valid UTF-8 sequence at the start of `text`, 0 when it starts with none;
// its code point in `codePoint`.
inline std::size_t Utf8SequenceAt(std::string_view text, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;  // a continuation byte, an overlong lead (C0, C1) or F5..FF
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return length;
}

inline bool Shown(char32_t codePoint) {
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) return false;  // C0, DEL, C1
    if (codePoint == U'\\') return false;
    if (codePoint == 0x2028 || codePoint == 0x2029) return false;                     // separators
    if ((codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069))
        return false;                                                                   // bidi
    return true;
}

}  // namespace printable_detail

inline std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = printable_detail::Utf8SequenceAt(text, codePoint);
        const bool shown = length > 0 && printable_detail::Shown(codePoint);
        // A sequence not shown is escaped byte by byte; an invalid byte alone.
        const std::size_t taken = length > 0 ? length : 1;
        if (shown) {
            out.append(text.substr(0, taken));
        } else {
            for (std::size_t i = 0; i < taken; ++i) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
                out += escaped;
            }
        }
        text.remove_prefix(taken);
    }
    return out;
}

}  // namespace zel::platform
