// Dialog units to pixels, and the windows laid out from the templates.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QScreen>

#include "platform/qt/QtDialogLayout.h"
#include "platform/qt/QtWindowHost.h"
#include "res/DialogTemplates.h"
#include "res/resource.h"
#include "tests/qt/QtTestSupport.h"

namespace zel::qt {
namespace {

TEST(QtDialogLayout, MulDivRoundsToNearestWithHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    };
    for (const Case& c : {
             Case{293, 6, 4, 440},  // 439.5
             Case{74, 13, 8, 120},  // 120.25
             Case{4, 13, 8, 7},     // 6.5
             Case{3, 13, 8, 5},     // 4.875
             Case{-1, 6, 4, -2},    // -1.5
             Case{0, 7, 4, 0},
         })
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(QtDialogLayout, BaseUnitsAndRectanglesAsWindowsWorksThemOut) {
    struct Case {
        int alphabetWidth, height;
        DialogBaseUnits units;
        QRect dialogUnits;  // x, y, cx, cy
        QRect pixels;
    };
    for (const Case& c : {
             // 312 / 26 = 12 pixels a letter: 6 pixels per 4 units.
             Case{312, 13, {6, 13}, QRect(293, 74, 50, 14), QRect(440, 120, 75, 23)},
             Case{312, 13, {6, 13}, QRect(0, 0, 408, 95), QRect(0, 0, 612, 154)},
             // The quotient is truncated before the halving: 337 / 26 = 12.96 still gives 6.
             Case{337, 13, {6, 13}, QRect(351, 74, 50, 14), QRect(527, 120, 75, 23)},
             Case{338, 16, {7, 16}, QRect(310, 13, 80, 8), QRect(543, 26, 140, 16)},
         }) {
        const DialogBaseUnits units = BaseUnitsFromMetrics(c.alphabetWidth, c.height);
        EXPECT_EQ(units, c.units) << c.alphabetWidth;
        const QRect& r = c.dialogUnits;
        EXPECT_EQ(MapDialogRect(r.x(), r.y(), r.width(), r.height(), units), c.pixels) << c.alphabetWidth;
    }
}

TEST(QtDialogLayout, StaticTextsShowAmpersandsAsWindowsDoes) {
    struct Case {
        const char* text;
        const char* shown;
    };
    for (const Case& c : {Case{"A&B", "AB"}, Case{"A&&B", "A&B"}, Case{"&&&x", "&x"}, Case{"end&", "end"},
                          Case{"", ""}})
        EXPECT_EQ(StaticDisplayText(QString::fromLatin1(c.text)).toStdString(), c.shown) << c.text;
}

// Where every control of a template stands in an open window of it.
void ExpectLaidOutFromTemplate(const QtWindowHost& host, int templateId, const QFont& font) {
    const res::DialogTemplate& dialog = *res::FindDialogTemplate(templateId);
    QWidget* window = host.OpenWindow(templateId);
    ASSERT_NE(window, nullptr);
    const DialogBaseUnits units = host.BaseUnits(templateId);
    EXPECT_EQ(units, BaseUnitsOf(font)) << "the windows are laid out with the given font";

    EXPECT_EQ(window->size(), MapDialogRect(0, 0, dialog.cx, dialog.cy, units).size());
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "a fixed size";
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window->windowTitle().toStdString(), dialog.caption);

    int index = 0;
    for (const res::ControlTemplate& control : dialog.controls) {
        const auto* widget = window->findChild<QWidget*>(QStringLiteral("control%1").arg(index++));
        ASSERT_NE(widget, nullptr) << control.text;
        QRect expected = MapDialogRect(control.x, control.y, control.cx, control.cy, units);
        if (control.kind == res::ControlKind::Icon) expected.setSize(QSize(32, 32));  // the icon's own size
        EXPECT_EQ(widget->geometry(), expected) << "template " << templateId << ", control " << control.text;
        EXPECT_EQ(widget->property(CONTROL_ID_PROPERTY).toInt(), control.id);
        EXPECT_EQ(widget->font(), font) << control.text;
    }
}

class QtWindowLayout : public testing::TestWithParam<int> {};

// Whether `inner` is centred on `outer` (window frames: a few pixels either way), or, when it
// does not fit, kept within `work` from its top left corner.
void ExpectCentred(const QRect& inner, const QRect& outer, const QRect& work) {
    if (inner.width() <= work.width() && inner.height() <= work.height()) {
        EXPECT_LE(std::abs(inner.center().x() - outer.center().x()), 4) << "centred";
        EXPECT_LE(std::abs(inner.center().y() - outer.center().y()), 4) << "centred";
        EXPECT_TRUE(work.contains(inner)) << "within the work area";
    } else {
        EXPECT_TRUE(inner.left() <= work.left() || inner.top() <= work.top()) << "clamped to the work area";
    }
}

// The main window alone on the screen, centred in the work area; the About box over it, centred
// on it.
TEST_P(QtWindowLayout, ControlsStandWhereTheTemplatesDialogUnitsPutThem) {
    const QFont font(QStringLiteral("DejaVu Sans"), GetParam());
    QtWindowHost host(QtWindowHostOptions{font});
    test::TestDialog main;
    test::TestDialog about;
    test::ScriptedUser user;
    user.Then("the main window", [&] { return host.OpenWindow(IDD_ZELUPDATE_DIALOG) != nullptr &&
                                              host.OpenWindow(IDD_ZELUPDATE_DIALOG)->isVisible(); },
              [&] {
                  ExpectLaidOutFromTemplate(host, IDD_ZELUPDATE_DIALOG, font);
                  QWidget* window = host.OpenWindow(IDD_ZELUPDATE_DIALOG);
                  const QRect work = window->screen()->availableGeometry();
                  ExpectCentred(window->frameGeometry(), work, work);
                  host.RunModal(IDD_ABOUTBOX, about, main.window);
              });
    user.Then("the About box", [&] { return host.OpenWindow(IDD_ABOUTBOX) != nullptr &&
                                            host.OpenWindow(IDD_ABOUTBOX)->isVisible(); },
              [&] {
                  ExpectLaidOutFromTemplate(host, IDD_ABOUTBOX, font);
                  QWidget* box = host.OpenWindow(IDD_ABOUTBOX);
                  const QRect owner = host.OpenWindow(IDD_ZELUPDATE_DIALOG)->frameGeometry();
                  ExpectCentred(box->frameGeometry(), owner, box->screen()->availableGeometry());
                  about.window->EndDialog(IDOK);
                  main.window->EndDialog(IDOK);
              });
    host.RunModal(IDD_ZELUPDATE_DIALOG, main, nullptr);
    EXPECT_EQ(user.Failure(), "");
}

INSTANTIATE_TEST_SUITE_P(PointSizes, QtWindowLayout, testing::Values(8, 16));

TEST(QtWindowLayoutFont, WithoutAGivenFontTheDesktopFontStandsInAtTheTemplatesSize) {
    const res::DialogTemplate& dialog = *res::FindDialogTemplate(IDD_ZELUPDATE_DIALOG);
    const QFont font = DialogFontFor(dialog, std::nullopt);
    EXPECT_EQ(font.family(), QApplication::font().family());
    EXPECT_EQ(font.pointSize(), 8);
    EXPECT_FALSE(font.italic());
}

}  // namespace
}  // namespace zel::qt
