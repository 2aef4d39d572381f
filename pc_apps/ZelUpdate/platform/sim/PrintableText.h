// A text of the run (a control's text, a warning, the programmer's firmware text, which may
// hold any bytes) as one line of plain output: printable ASCII as it is, every other byte and
// the backslash as \xNN. Used where the simulated window system's texts are written out: the
// terminal front-end's plain mode and the command line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zel::sim {

inline std::string PrintableText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

}  // namespace zel::sim
