#include "platform/terminal/TerminalLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace zel::term {

namespace {

using res::ControlKind;
using res::ControlTemplate;

bool IsButton(const ControlTemplate& control) {
    return control.kind == ControlKind::PushButton || control.kind == ControlKind::DefPushButton;
}

int Row(int dialogUnits) { return dialogUnits / kDialogUnitsPerRow; }

// The rows a control may use: its own, and those below it down to the next control that
// shares any of its columns (or the bottom of the dialog).
int AvailableRows(const res::DialogTemplate& dialog, const ControlTemplate& control) {
    const int row = Row(control.y);
    int limit = (dialog.cy + kDialogUnitsPerRow - 1) / kDialogUnitsPerRow;
    for (const ControlTemplate& other : dialog.controls) {
        if (&other == &control) continue;
        const bool sharesColumns = other.x < control.x + control.cx && control.x < other.x + other.cx;
        if (sharesColumns && Row(other.y) > row) limit = std::min(limit, Row(other.y));
    }
    return std::max(1, limit - row);
}

// The narrowest width at which `text` wraps into at most `lines` rows without cutting a word.
int MinWrapWidth(std::string_view text, int lines) {
    const int length = static_cast<int>(text.size());
    int longestWord = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        longestWord = std::max(longestWord, static_cast<int>(end - pos));
        pos = end + 1;
    }
    for (int width = std::max(longestWord, (length + lines - 1) / lines); width < length; ++width)
        if (static_cast<int>(WrapText(text, width, INT_MAX).size()) <= lines) return width;
    return length;
}

struct Placement {
    std::map<int, int> column;  // dialog-unit edge -> cell column
    int Width(const res::DialogTemplate& dialog) const { return column.at(dialog.cx); }
};

// Columns at `scale` cells per dialog unit, widened where a control needs more cells. Going
// from left to right, every edge moves at least as far as the edge before it (so no gap of the
// template shrinks and no order changes) and as far as the controls ending there need.
Placement Place(const res::DialogTemplate& dialog, const std::vector<int>& needs, double scale) {
    const auto base = [scale](int edge) { return static_cast<int>(std::floor(edge * scale)); };
    std::multimap<int, std::size_t> endingAt;  // right edge -> control
    Placement placement;
    placement.column[0] = 0;
    placement.column[dialog.cx] = 0;
    for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
        const ControlTemplate& control = dialog.controls[i];
        placement.column[control.x] = 0;
        placement.column[control.x + control.cx] = 0;
        endingAt.emplace(control.x + control.cx, i);
    }
    int shift = 0;
    for (auto& [edge, column] : placement.column) {
        if (edge > 0) shift = std::max(shift, 1 - base(edge));  // a blank between frame and controls
        const auto [first, last] = endingAt.equal_range(edge);
        for (auto it = first; it != last; ++it) {
            const ControlTemplate& control = dialog.controls[it->second];
            if (control.cx <= 0) continue;
            const int left = placement.column.at(control.x);  // settled: left of this edge
            shift = std::max(shift, left + needs[it->second] - base(edge));
        }
        column = base(edge) + shift;
    }
    // The caption stands in the top border with a corner and a blank on each side.
    const int captionNeed = static_cast<int>(dialog.caption.size()) + 2;
    if (placement.column[dialog.cx] < captionNeed) placement.column[dialog.cx] = captionNeed;
    return placement;
}

// The largest scale, at most one cell per four dialog units, at which the dialog fits in
// `maxWidth`; nullopt-like -1 when it does not fit even without any scaled gaps.
double FittingScale(const res::DialogTemplate& dialog, const std::vector<int>& needs, int maxWidth) {
    const double natural = 1.0 / kDialogUnitsPerColumn;
    if (Place(dialog, needs, natural).Width(dialog) <= maxWidth) return natural;
    if (Place(dialog, needs, 0.0).Width(dialog) > maxWidth) return -1.0;
    double low = 0.0, high = natural;  // low fits, high does not
    for (int i = 0; i < 24; ++i) {
        const double middle = (low + high) / 2;
        (Place(dialog, needs, middle).Width(dialog) <= maxWidth ? low : high) = middle;
    }
    return low;
}

}  // namespace

const ControlCells* DialogCells::Find(int id) const {
    for (const ControlCells& cells : controls)
        if (cells.control->id == id) return &cells;
    return nullptr;
}

std::string ButtonFace(std::string_view text) { return "[ " + std::string(text) + " ]"; }

std::vector<std::string> WrapText(std::string_view text, int width, int maxLines) {
    std::vector<std::string> lines;
    if (width <= 0 || maxLines <= 0) return lines;
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        pos = end;
        while (!word.empty()) {
            const std::size_t room = line.empty() ? width : width - line.size() - 1;
            if (word.size() <= room) {
                if (!line.empty()) line += ' ';
                line += word;
                word = {};
            } else if (line.empty()) {  // longer than a whole line: cut it
                line = word.substr(0, width);
                word.remove_prefix(width);
            }
            if (!word.empty() || static_cast<int>(line.size()) == width) {
                lines.push_back(std::move(line));
                line.clear();
                if (static_cast<int>(lines.size()) == maxLines) return lines;
            }
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

DialogCells LayoutDialog(const res::DialogTemplate& dialog, int maxWidth) {
    const std::size_t count = dialog.controls.size();
    std::vector<int> rows(count), oneLine(count), wrapped(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ControlTemplate& control = dialog.controls[i];
        rows[i] = IsButton(control) ? 1 : AvailableRows(dialog, control);
        // Each text keeps a blank after it, to the next control or the frame.
        const int length = static_cast<int>(control.text.size()) + 1;
        switch (control.kind) {
        case ControlKind::Static:
            oneLine[i] = length;
            // A control with an id shows texts of the run, drawn in what its column gives.
            wrapped[i] = control.id == -1 ? MinWrapWidth(control.text, rows[i]) + 1 : length;
            break;
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
            oneLine[i] = wrapped[i] = static_cast<int>(ButtonFace(control.text).size()) + 1;
            break;
        case ControlKind::Icon:
            oneLine[i] = wrapped[i] = 0;
            break;
        }
    }

    // One line each if any scale fits; else wrap the texts that save the most first, one at a
    // time, until the dialog fits.
    std::vector<int> needs = oneLine;
    double scale = FittingScale(dialog, needs, maxWidth);
    if (scale < 0) {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < count; ++i)
            if (wrapped[i] < oneLine[i]) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return oneLine[a] - wrapped[a] > oneLine[b] - wrapped[b]; });
        for (const std::size_t i : order) {
            needs[i] = wrapped[i];
            scale = FittingScale(dialog, needs, maxWidth);
            if (scale >= 0) break;
        }
        scale = std::max(0.0, scale);
    }
    const Placement placement = Place(dialog, needs, scale);

    DialogCells cells;
    cells.width = placement.Width(dialog);
    cells.height = (dialog.cy + kDialogUnitsPerRow - 1) / kDialogUnitsPerRow;
    for (std::size_t i = 0; i < count; ++i) {
        const ControlTemplate& control = dialog.controls[i];
        CellBox box;
        box.col = placement.column.at(control.x);
        box.width = placement.column.at(control.x + control.cx) - box.col;
        box.row = Row(control.y);
        box.height = rows[i];
        if (control.kind == ControlKind::Icon)  // an icon keeps its own height
            box.height = std::max(1, (control.y + control.cy) / kDialogUnitsPerRow - box.row);
        cells.height = std::max(cells.height, box.row + box.height);
        if (box.width < oneLine[i]) cells.wrapped = true;
        cells.controls.push_back({&control, box});
    }
    return cells;
}

}  // namespace zel::term
