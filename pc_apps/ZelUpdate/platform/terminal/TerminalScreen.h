// TerminalScreen: what the terminal front-end shows, as a grid of cells, and the ANSI bytes
// that bring a terminal from one picture to the next.
//
// Implements: the main dialog and the About box drawn from their templates (TerminalLayout),
// warnings as framed boxes, the line of keys under the main window; and the painting of a
// picture with ANSI/VT100 sequences (cursor position, SGR attributes, erase to end of line),
// rewriting only the rows that changed.
// Uses: nothing of the operating system: it builds bytes, the host writes them.
// Does not implement: colours beyond bold, dim, reverse and one warning colour; minimised
// windows; the mouse.
// Quirks it absorbs:
// - Writing into the last column of a row makes some terminals wrap at the next character, so
//   rows are sent without their trailing blanks and finished with "erase to end of line".
// - Menu texts carry '&' before their mnemonic letter; it is not shown.
// - Box-drawing characters only where the locale says UTF-8; elsewhere + - |.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/headless/HeadlessWindowHost.h"
#include "platform/terminal/TerminalLayout.h"

namespace zel::term {

enum class Ink : std::uint8_t {
    Normal,
    Dim,      // a disabled button, a key that does nothing now
    Bold,     // captions and the texts of the run
    Reverse,  // the focused button
    Alert,    // the warning mark
    Icon,     // the application icon
};

struct Cell {
    char32_t ch = U' ';
    Ink ink = Ink::Normal;
    bool operator==(const Cell&) const = default;
};

struct Glyphs {
    char32_t horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
    static Glyphs Ascii() { return {U'-', U'|', U'+', U'+', U'+', U'+'}; }
    static Glyphs Boxes() { return {U'\u2500', U'\u2502', U'\u250C', U'\u2510', U'\u2514', U'\u2518'}; }
};

class Canvas {
public:
    Canvas(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const Cell& At(int col, int row) const { return m_cells[static_cast<std::size_t>(row * m_width + col)]; }

    // Writes `text` (ASCII) from col on, at most `maxWidth` cells; everything is clipped to the
    // canvas.
    void Put(int col, int row, std::string_view text, Ink ink, int maxWidth = INT_MAX);
    void Fill(int col, int row, int width, int height);
    // A frame with the caption in its top border; the inside is cleared.
    void Frame(int col, int row, int width, int height, std::string_view caption, const Glyphs& glyphs);

    // Row `row` of both canvases holds the same cells (same width required).
    bool SameRow(const Canvas& other, int row) const;

    // One row as UTF-8 text, without attributes and trailing blanks (for tests and plain logs).
    std::string RowText(int row) const;

private:
    void Set(int col, int row, Cell cell);

    int m_width;
    int m_height;
    std::vector<Cell> m_cells;
};

// What is open, bottom to top: the main window, the dialog over it (the About box), warnings.
struct ScreenState {
    const headless::Window* main = nullptr;
    const headless::Window* top = nullptr;  // the topmost open dialog; null when none is open
    std::vector<const headless::Warning*> warnings;  // open ones, oldest first
};

// Takes the state of a HeadlessWindowHost.
ScreenState ScreenStateOf(const headless::HeadlessWindowHost& host);

// The text of the About entry that the main window's system menu got, without its '&'; empty
// when the menu has no such entry.
std::string AboutMenuText(const headless::Window& main);

// Builds the picture. Layouts are kept per dialog and terminal width.
class ScreenComposer {
public:
    explicit ScreenComposer(Glyphs glyphs) : m_glyphs(glyphs) {}

    // A canvas of `cols` columns and as many rows as the picture needs, at most `rows`.
    Canvas Compose(const ScreenState& state, int cols, int rows);

    const DialogCells& Layout(int templateId, int maxWidth);

private:
    struct Placed {
        int col, row, width, height;  // the frame
    };
    Placed DrawDialog(Canvas& canvas, const headless::Window& window, const Placed* over, int cols);
    void DrawWarning(Canvas& canvas, const headless::Warning& warning, const Placed& over, int cols);
    void DrawKeys(Canvas& canvas, const ScreenState& state, const Placed& main);

    Glyphs m_glyphs;
    std::map<std::pair<int, int>, DialogCells> m_layouts;
};

// Turns pictures into terminal output.
class AnsiPainter {
public:
    // The bytes that change the terminal from the last picture painted to `canvas`: every row
    // after Invalidate() or a change of size (with the screen cleared first), else the rows
    // that differ.
    std::string Paint(const Canvas& canvas);
    void Invalidate() { m_last.reset(); }

    // One row: SGR attributes where the ink changes, UTF-8, no trailing blanks, erase to the end.
    static std::string EncodeRow(const Canvas& canvas, int row);

private:
    std::optional<Canvas> m_last;  // the picture on the terminal
};

}  // namespace zel::term
