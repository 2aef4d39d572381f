// TerminalKeys: the keys of the terminal front-end.
//
// Implements: decoding the bytes a terminal (or a pipe) sends into the front-end's keys.
// Uses: nothing of the operating system.
// Does not implement: the mouse, function keys, key repeat.
// Quirks it absorbs:
// - In raw mode Return arrives as CR. LF is taken for the end of a line of piped keys and
//   ignored, so "u\n" is the Update key alone.
// - Esc starts the sequences of cursor and function keys ("\x1b[A", "\x1bOP"); such a
//   sequence, when it arrives whole, is one ignored key. Esc followed by nothing is Esc.
#pragma once

#include <cstddef>
#include <string_view>

namespace zel::term {

enum class Key {
    None,     // ignored
    Update,   // u: the Update button
    Exit,     // x: the Exit button
    About,    // a: the About entry of the system menu
    Enter,    // Return
    Esc,
    Close,    // q: the window's close box
    Ok,       // Space or o: OK on an open warning
    Redraw,   // Ctrl-L
};

// Decodes the key that starts at `bytes[pos]` and moves `pos` past it. `pos` must be inside.
Key DecodeKey(std::string_view bytes, std::size_t& pos);

}  // namespace zel::term
