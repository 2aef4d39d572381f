// QtDialogLayout: dialog units to pixels, as Windows converts them, for the Qt window.
//
// Implements: the mapping of a dialog template's coordinates (dialog units) to pixels, and the
// choice of the font that stands in for the templates' "MS Shell Dlg".
// Uses: QFont and QFontMetrics (Qt 6 Gui) for the font's measures; the arithmetic is plain.
// Does not implement: anything of windows or events (QtWindowHost does).
// Quirks it absorbs:
// - Windows measures a dialog font by the width of "A".."Z" "a".."z" and its cell height: a
//   horizontal dialog unit is a quarter of ((width / 26 + 1) / 2) pixels, a vertical one an
//   eighth of the height, each rounded with MulDiv (to nearest, halves away from zero).
// - "MS Shell Dlg" does not exist on Linux: the desktop's UI font family stands in for it, at
//   the template's point size.
#pragma once

#include <optional>

#include <QFont>
#include <QRect>
#include <QString>

namespace zel::res {
struct DialogTemplate;
}

namespace zel::qt {

// Pixels per 4 horizontal and per 8 vertical dialog units: the font's dialog base units.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
    friend bool operator==(const DialogBaseUnits&, const DialogBaseUnits&) = default;
};

// The letters whose width Windows averages.
inline constexpr const char* BASE_UNIT_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// a * b / c rounded to the nearest integer, halves away from zero (c != 0).
int MulDiv(int a, int b, int c);

// Base units from the width of BASE_UNIT_ALPHABET and the font's height, in pixels.
DialogBaseUnits BaseUnitsFromMetrics(int alphabetWidth, int height);
DialogBaseUnits BaseUnitsOf(const QFont& font);

// A rectangle in dialog units (x, y, cx, cy) in pixels.
QRect MapDialogRect(int x, int y, int cx, int cy, DialogBaseUnits units);

// The font a template's texts are drawn with: `given` when set, else the desktop's UI font at
// the template's point size.
QFont DialogFontFor(const res::DialogTemplate& dialog, const std::optional<QFont>& given);

// What a Windows static text control shows of its text: "&&" shows as "&", a single "&" only
// marks the next letter as the mnemonic and is not shown.
QString StaticDisplayText(const QString& text);

}  // namespace zel::qt
