#include "platform/qt/QtDialogLayout.h"

#include <cstdint>
#include <cstdlib>

#include <QApplication>
#include <QFontMetrics>

#include "res/DialogTemplates.h"

namespace zel::qt {

int MulDiv(int a, int b, int c) {
    const std::int64_t product = std::int64_t{a} * b;
    const std::int64_t half = std::llabs(c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogBaseUnits BaseUnitsFromMetrics(int alphabetWidth, int height) {
    return DialogBaseUnits{(alphabetWidth / 26 + 1) / 2, height};
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    return BaseUnitsFromMetrics(metrics.horizontalAdvance(QString::fromLatin1(BASE_UNIT_ALPHABET)), metrics.height());
}

QRect MapDialogRect(int x, int y, int cx, int cy, DialogBaseUnits units) {
    // Windows maps a template item's position and size each on its own.
    return QRect(MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(cx, units.x, 4), MulDiv(cy, units.y, 8));
}

QFont DialogFontFor(const res::DialogTemplate& dialog, const std::optional<QFont>& given) {
    if (given) return *given;
    QFont font = QApplication::font();
    font.setPointSize(dialog.pointSize);
    if (dialog.fontWeight != 0) font.setWeight(static_cast<QFont::Weight>(dialog.fontWeight));  // both count 100..900
    font.setItalic(dialog.italic);
    return font;
}

QString StaticDisplayText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                shown += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        shown += text[i];
    }
    return shown;
}

}  // namespace zel::qt
