/*
 * Draws the headless window host's state as a grid of character cells and turns that grid into
 * ANSI escape output. ScreenStateOf picks the main window, the top window and the open warnings.
 * ScreenComposer lays each dialog template out once per template and width, then draws onto a
 * Canvas in order: the main dialog, a different top dialog centred on it, the warnings, and the
 * key line. AnsiPainter remembers the last canvas it painted and sends only the rows that changed,
 * or the whole screen when the size differs.
 */
#include "platform/terminal/TerminalScreen.h"

#include <algorithm>

#include "res/DialogTemplates.h"
#include "res/resource.h"

namespace zel::term {

namespace {

using res::ControlKind;

// Writes at most three bytes, which covers code points below 0x10000; U+2500, for example, becomes
// E2 94 80.
void AppendUtf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

// Every sequence begins with 0, so switching ink resets the earlier attributes instead of adding
// to them; EncodeRow relies on this when the ink changes in the middle of a row.
const char* Sgr(Ink ink) {
    switch (ink) {
    case Ink::Normal:
        return "\x1b[0m";
    case Ink::Dim:
        return "\x1b[0;2m";
    case Ink::Bold:
        return "\x1b[0;1m";
    case Ink::Reverse:
        return "\x1b[0;7m";
    case Ink::Alert:
        return "\x1b[0;1;33m";
    case Ink::Icon:
        return "\x1b[0;1;33;44m";
    }
    return "\x1b[0m";
}

// The application icon, a lightning bolt on the device, in the cells an icon control gets.
constexpr std::string_view kIconArt[] = {"  _/", " /  "};

// A menu text as shown: without the '&' that marks the mnemonic ("&&" is a real '&'), and
// without an accelerator after a tab.
std::string MenuLabel(std::string_view text) {
    std::string label;
    for (std::size_t i = 0; i < text.size() && text[i] != '\t'; ++i) {
        // An '&' before another character is dropped, and of "&&" only the second is kept; for
        // example, "E&xit\tAlt+X" becomes "Exit".
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
        if (text[i] == '&') ++i;
        label += text[i];
    }
    return label;
}

}  // namespace

// ---- Canvas ---------------------------------------------------------------------------------

Canvas::Canvas(int width, int height)
    : m_width(std::max(0, width)), m_height(std::max(0, height)),
      m_cells(static_cast<std::size_t>(m_width * m_height)) {}

// Cells outside the canvas are ignored, so the drawing routines can run past an edge and are
// clipped there.
void Canvas::Set(int col, int row, Cell cell) {
    if (col < 0 || row < 0 || col >= m_width || row >= m_height) return;
    m_cells[static_cast<std::size_t>(row * m_width + col)] = cell;
}

void Canvas::Put(int col, int row, std::string_view text, Ink ink, int maxWidth) {
    // The text is cut to maxWidth characters; a negative maxWidth draws nothing.
    const int count = std::min(static_cast<int>(text.size()), std::max(0, maxWidth));
    for (int i = 0; i < count; ++i) {
        // Texts are ASCII; anything else (a control byte from the programmer's firmware text,
        // say) would reach the terminal as a command. It shows as '?'.
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        Set(col + i, row, {byte >= 0x20 && byte < 0x7F ? byte : U'?', ink});
    }
}

void Canvas::Fill(int col, int row, int width, int height) {
    for (int r = row; r < row + height; ++r)
        for (int c = col; c < col + width; ++c) Set(c, r, {});
}

// The box is cleared first so nothing underneath a dialog or warning shows through; boxes smaller
// than 2 by 2 draw nothing.
void Canvas::Frame(int col, int row, int width, int height, std::string_view caption, const Glyphs& glyphs) {
    if (width < 2 || height < 2) return;
    Fill(col, row, width, height);
    const int right = col + width - 1, bottom = row + height - 1;
    for (int c = col + 1; c < right; ++c) {
        Set(c, row, {glyphs.horizontal});
        Set(c, bottom, {glyphs.horizontal});
    }
    for (int r = row + 1; r < bottom; ++r) {
        Set(col, r, {glyphs.vertical});
        Set(right, r, {glyphs.vertical});
    }
    Set(col, row, {glyphs.topLeft});
    Set(right, row, {glyphs.topRight});
    Set(col, bottom, {glyphs.bottomLeft});
    Set(right, bottom, {glyphs.bottomRight});
    // There is a blank after the corner, then the caption cut to width - 4, then a blank; with
    // width 10 and an 8-character caption, 6 characters go in col+2 to col+7 and the blank in
    // col+8.
    if (!caption.empty() && width > 4) {
        Set(col + 1, row, {});
        Put(col + 2, row, caption, Ink::Bold, width - 4);
        Set(col + 2 + std::min(static_cast<int>(caption.size()), width - 4), row, {});
        Set(right, row, {glyphs.topRight});
    }
}

// Both canvases must have the same width and at least row + 1 rows; Paint only compares after
// checking that the sizes match.
bool Canvas::SameRow(const Canvas& other, int row) const {
    const auto begin = m_cells.begin() + static_cast<std::ptrdiff_t>(row * m_width);
    return std::equal(begin, begin + m_width, other.m_cells.begin() + static_cast<std::ptrdiff_t>(row * m_width));
}

std::string Canvas::RowText(int row) const {
    int end = m_width;
    while (end > 0 && At(end - 1, row).ch == U' ') --end;
    std::string text;
    for (int col = 0; col < end; ++col) AppendUtf8(text, At(col, row).ch);
    return text;
}

// ---- State ----------------------------------------------------------------------------------

ScreenState ScreenStateOf(const headless::HeadlessWindowHost& host) {
    ScreenState state;
    state.main = host.MainWindow();
    state.top = host.TopWindow();
    // Closed warnings are skipped, so only open ones are drawn and change the line of keys.
    for (const headless::Warning& warning : host.Warnings())
        if (!warning.closed) state.warnings.push_back(&warning);
    return state;
}

std::string AboutMenuText(const headless::Window& main) {
    for (const headless::MenuItem& item : main.systemMenu)
        if (!item.separator && (item.command & 0xFFF0) == IDM_ABOUTBOX) return MenuLabel(item.text);
    return {};
}

// ---- Composing ------------------------------------------------------------------------------

const DialogCells& ScreenComposer::Layout(int templateId, int maxWidth) {
    // Layouts are cached per template and width, so a redraw at the same width reuses one, while a
    // new terminal width lays the dialog out again.
    const auto key = std::make_pair(templateId, maxWidth);
    auto it = m_layouts.find(key);
    if (it == m_layouts.end())
        it = m_layouts.emplace(key, LayoutDialog(*res::FindDialogTemplate(templateId), maxWidth)).first;
    return it->second;
}

Canvas ScreenComposer::Compose(const ScreenState& state, int cols, int rows) {
    // Without a main window or its template, the result is a canvas with no rows.
    if (state.main == nullptr || res::FindDialogTemplate(state.main->templateId) == nullptr) return Canvas(cols, 0);
    // Two columns are kept back for the left and right sides of the frame.
    const DialogCells& main = Layout(state.main->templateId, cols - 2);
    // Two rows are added for the frame and one for the line of keys below it; when the terminal is
    // shorter, Set clips the rest.
    Canvas canvas(cols, std::min(rows, main.height + 3));  // the frame and the line of keys

    const Placed mainFrame = DrawDialog(canvas, *state.main, nullptr, cols);
    Placed topFrame = mainFrame;
    if (state.top != nullptr && state.top != state.main && res::FindDialogTemplate(state.top->templateId) != nullptr)
        topFrame = DrawDialog(canvas, *state.top, &mainFrame, cols);
    for (const headless::Warning* warning : state.warnings) {
        // A warning owned by the top dialog is centred on it; every other warning is centred on
        // the main window.
        const bool overTop = state.top != nullptr && warning->ownerTemplate == state.top->templateId;
        DrawWarning(canvas, *warning, overTop ? topFrame : mainFrame, cols);
    }
    DrawKeys(canvas, state, mainFrame);
    return canvas;
}

ScreenComposer::Placed ScreenComposer::DrawDialog(Canvas& canvas, const headless::Window& window, const Placed* over,
                                                  int cols) {
    const res::DialogTemplate& dialog = *res::FindDialogTemplate(window.templateId);
    const DialogCells& cells = Layout(window.templateId, cols - 2);
    // The frame is two cells larger than the client area each way; its interior starts at col + 1,
    // row + 1.
    Placed frame{0, 0, cells.width + 2, cells.height + 2};
    if (over == nullptr) {  // the main window: centred across, at the top
        // For example, 80 columns and a frame 50 wide give column 15; a frame wider than the
        // terminal starts at column 0.
        frame.col = std::max(0, (cols - frame.width) / 2);
    } else {  // a dialog over its owner, centred on it
        frame.col = std::max(0, over->col + (over->width - frame.width) / 2);
        frame.row = std::max(0, over->row + (over->height - frame.height) / 2);
    }
    canvas.Frame(frame.col, frame.row, frame.width, frame.height, dialog.caption, m_glyphs);

    for (const ControlCells& placed : cells.controls) {
        const res::ControlTemplate& control = *placed.control;
        const int col = frame.col + 1 + placed.box.col;
        const int row = frame.row + 1 + placed.box.row;
        switch (control.kind) {
        case ControlKind::Static: {
            // Controls without an id show their template text; the others show the window's
            // current text for that id, in bold.
            const std::string text = control.id == -1 ? std::string(control.text) : window.Text(control.id);
            const Ink ink = control.id == -1 ? Ink::Normal : Ink::Bold;
            int line = 0;
            // The last cell of the box is the blank before the next control.
            for (const std::string& part : WrapText(text, std::max(1, placed.box.width - 1), placed.box.height))
                canvas.Put(col, row + line++, part, ink);
            break;
        }
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            const std::string face = ButtonFace(control.text);
            // A disabled button is dimmed even when it holds the focus.
            const Ink ink = !window.IsEnabled(control.id) ? Ink::Dim
                            : window.focus == control.id  ? Ink::Reverse
                                                          : Ink::Normal;
            // The face is centred in its box; a box 14 wide and "[ OK ]" give an indent of 4.
            const int indent = std::max(0, (placed.box.width - static_cast<int>(face.size())) / 2);
            canvas.Put(col + indent, row, face, ink, std::max(placed.box.width, 1) - indent);
            break;
        }
        case ControlKind::Icon:
            // At most the rows of the art that fit in the icon's box are drawn.
            for (int line = 0; line < std::min<int>(placed.box.height, std::size(kIconArt)); ++line)
                canvas.Put(col, row + line, kIconArt[line], Ink::Icon, placed.box.width);
            break;
        }
    }
    return frame;
}

void ScreenComposer::DrawWarning(Canvas& canvas, const headless::Warning& warning, const Placed& over, int cols) {
    // |  /!\  text  |
    constexpr std::string_view kMark = "/!\\";
    // Eleven columns go to the frame, the mark and the margins, and the text room is kept between
    // 8 and 60; for example, 40 columns give 29.
    const int textRoom = std::max(8, std::min(60, cols - 11));
    const std::vector<std::string> lines = WrapText(warning.text, textRoom, 4);
    int textWidth = 0;
    for (const std::string& line : lines) textWidth = std::max(textWidth, static_cast<int>(line.size()));
    // The box is at least 24 wide and wide enough for the caption with its corners and blanks.
    const int width = std::max({textWidth + 11, static_cast<int>(warning.caption.size()) + 6, 24});
    // The rows are the top border, a blank, the text lines, a blank, the OK row and the bottom
    // border.
    const int height = static_cast<int>(lines.size()) + 5;
    const int col = std::max(0, over.col + (over.width - width) / 2);
    const int row = std::max(0, over.row + (over.height - height) / 2);

    canvas.Frame(col, row, width, height, warning.caption, m_glyphs);
    canvas.Put(col + 3, row + 2, kMark, Ink::Alert);
    for (std::size_t i = 0; i < lines.size(); ++i) canvas.Put(col + 8, row + 2 + static_cast<int>(i), lines[i], Ink::Normal);
    const std::string ok = ButtonFace("OK");
    // The OK button is always drawn as focused, since it is the only one.
    canvas.Put(col + (width - static_cast<int>(ok.size())) / 2, row + height - 2, ok, Ink::Reverse);
}

void ScreenComposer::DrawKeys(Canvas& canvas, const ScreenState& state, const Placed& main) {
    std::vector<std::pair<std::string, Ink>> keys;
    const headless::Window& window = *state.main;
    // An open warning takes every key, so its hint replaces all the others.
    if (!state.warnings.empty()) {
        keys = {{"Enter, Space or o: OK", Ink::Normal}};
    } else if (state.top != nullptr && state.top != state.main) {
        keys = {{"Enter: OK", Ink::Normal}, {"Esc: Cancel", Ink::Normal}};
    } else if (state.top == state.main && !window.ended) {
        // Only the keys that do something now. A disabled button takes no key. The dialog
        // ignores a close request exactly while it holds Exit disabled (an update is under
        // way), so q goes with x; the About entry always answers.
        const res::DialogTemplate& dialog = *res::FindDialogTemplate(window.templateId);
        for (const res::ControlTemplate& control : dialog.controls) {
            if (!window.IsEnabled(control.id)) continue;
            if (control.id == IDC_BUTTON_UPDATE) keys.emplace_back("u: Update", Ink::Normal);
            if (control.id == IDC_BUTTON_EXIT) keys.emplace_back("x: Exit", Ink::Normal);
        }
        const std::string about = AboutMenuText(window);
        if (!about.empty()) keys.emplace_back("a: " + about, Ink::Normal);
        if (window.IsEnabled(IDC_BUTTON_EXIT)) keys.emplace_back("q: Close", Ink::Normal);
    }
    int col = main.col + 1;
    // The keys go in the row just below the main frame, the extra row that Compose allowed for,
    // with three columns between entries.
    const int row = main.row + main.height;
    for (const auto& [text, ink] : keys) {
        canvas.Put(col, row, text, ink);
        col += static_cast<int>(text.size()) + 3;
    }
}

// ---- Painting -------------------------------------------------------------------------------

std::string AnsiPainter::EncodeRow(const Canvas& canvas, int row) {
    int end = canvas.Width();
    while (end > 0 && canvas.At(end - 1, row) == Cell{}) --end;
    std::string out;
    bool first = true;
    Ink ink = Ink::Normal;
    for (int col = 0; col < end; ++col) {
        const Cell& cell = canvas.At(col, row);
        // A select-graphic-rendition sequence is sent only at the row's start and where the ink
        // changes.
        if (first || cell.ink != ink) {
            out += Sgr(cell.ink);
            ink = cell.ink;
            first = false;
        }
        AppendUtf8(out, cell.ch);
    }
    // Attributes are reset before erasing, so the cleared rest of the line gets no colour.
    out += "\x1b[0m\x1b[K";
    return out;
}

std::string AnsiPainter::Paint(const Canvas& canvas) {
    std::string out;
    // There is a full repaint with a cleared screen the first time and whenever the canvas size
    // changes.
    const bool full = !m_last || m_last->Width() != canvas.Width() || m_last->Height() != canvas.Height();
    if (full) out += "\x1b[0m\x1b[H\x1b[2J";
    for (int row = 0; row < canvas.Height(); ++row) {
        // Unchanged rows are skipped; each changed row is positioned with a 1-based cursor move to
        // its first column.
        if (!full && canvas.SameRow(*m_last, row)) continue;
        out += "\x1b[";
        out += std::to_string(row + 1);
        out += ";1H";
        out += EncodeRow(canvas, row);
    }
    // The canvas is kept so the next Paint can compare against it.
    m_last = canvas;
    return out;
}

}  // namespace zel::term
