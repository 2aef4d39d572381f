/*
 * Turns the key that starts at the caller's position into a Key and moves the position past it, so
 * a caller can loop until the buffer is used up. Unknown bytes come back as Key::None, and so does
 * each CSI or SS3 escape sequence, as one key.
 */
#include "platform/terminal/TerminalKeys.h"

namespace zel::term {

Key DecodeKey(std::string_view bytes, std::size_t& pos) {
    const char byte = bytes[pos++];
    switch (byte) {
    case 'u':
    case 'U':
        return Key::Update;
    case 'x':
    case 'X':
        return Key::Exit;
    case 'a':
    case 'A':
        return Key::About;
    case 'q':
    case 'Q':
        return Key::Close;
    case 'o':
    case 'O':
    case ' ':
        return Key::Ok;
    case '\r':
        return Key::Enter;
    case '\x0c':
        return Key::Redraw;
    case '\x1b':
        if (pos == bytes.size()) return Key::Esc;
        if (bytes[pos] == '[') {  // CSI: parameters and intermediates up to a final byte
            ++pos;
            while (pos < bytes.size() && !(bytes[pos] >= 0x40 && bytes[pos] <= 0x7E)) ++pos;
            if (pos < bytes.size()) ++pos;
            return Key::None;
        }
        if (bytes[pos] == 'O') {  // SS3: one final byte
            // SS3 takes the 'O' and one final byte; when the buffer ends right after the 'O', pos
            // stops at the end instead of running past it.
            pos = pos + 1 < bytes.size() ? pos + 2 : bytes.size();
            return Key::None;
        }
        return Key::Esc;  // Esc, then another key
    default:
        return Key::None;
    }
}

}  // namespace zel::term
