// TerminalLayout: a dialog template laid out in character cells.
//
// Implements: the placement of a dialog's controls on a grid of character cells, from the
// template's dialog units, and the word wrapping of a text into a control's cells.
// Uses: nothing of the operating system.
// Does not implement: drawing (TerminalScreen), fonts: every character is one cell.
// Quirks it absorbs:
// - A dialog unit is a quarter of the dialog font's average character across and an eighth of
//   its height down, so 4 x 8 dialog units make one cell. A proportional font fits more text in
//   a control than a fixed cell grid does ("Latest Version Available on KIV:" is 32 characters
//   in 108 units, 27 cells), so columns are widened where a template text needs it. Widening
//   moves every later column by the same amount: controls that share a left edge in the
//   template share a column on the screen, and the order of controls never changes.
// - A terminal narrower than that gets a smaller scale first, then texts wrapped onto the free
//   rows below their control (the gap between two template rows is a free cell row), and only
//   then texts clipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "res/DialogTemplates.h"

namespace zel::term {

inline constexpr int kDialogUnitsPerColumn = 4;
inline constexpr int kDialogUnitsPerRow = 8;

// A rectangle of cells, relative to the dialog's client area.
struct CellBox {
    int col = 0;
    int row = 0;
    int width = 0;
    int height = 0;  // rows the control may use: its own and the free rows below it
};

struct ControlCells {
    const res::ControlTemplate* control = nullptr;
    CellBox box;
};

struct DialogCells {
    int width = 0;   // the client area, in cells
    int height = 0;
    std::vector<ControlCells> controls;  // template order
    bool wrapped = false;  // template texts need more than one row to fit

    const ControlCells* Find(int id) const;
};

// How a push button shows on the screen: "[ Update ]".
std::string ButtonFace(std::string_view text);

// Lays the dialog out in at most `maxWidth` client columns when it can (more when even the
// narrowest layout does not fit; the caller then clips).
DialogCells LayoutDialog(const res::DialogTemplate& dialog, int maxWidth);

// Word wrap into lines of at most `width` characters, at most `maxLines` lines. A word longer
// than the width is cut; text beyond the last line is dropped. Empty text gives no lines.
std::vector<std::string> WrapText(std::string_view text, int width, int maxLines);

}  // namespace zel::term
