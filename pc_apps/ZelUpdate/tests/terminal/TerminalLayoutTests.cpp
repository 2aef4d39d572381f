// The dialog templates laid out in character cells, at the widths terminals come in.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/terminal/TerminalLayout.h"
#include "res/DialogTemplates.h"
#include "res/resource.h"

namespace zel::term {
namespace {

const res::DialogTemplate& Main() { return *res::FindDialogTemplate(IDD_ZELUPDATE_DIALOG); }
const res::DialogTemplate& About() { return *res::FindDialogTemplate(IDD_ABOUTBOX); }

std::vector<std::string> Words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool Intersect(const CellBox& a, const CellBox& b) {
    return a.col < b.col + b.width && b.col < a.col + a.width && a.row < b.row + b.height && b.row < a.row + a.height;
}

TEST(WrapText, BreaksAtBlanksCutsOverlongWordsAndStopsAtTheLastLine) {
    struct Case {
        std::string_view text;
        int width, maxLines;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Retrieving Contents for Version Comparison", 20, 5, {"Retrieving Contents", "for Version", "Comparison"}},
        {"exactly ten", 11, 5, {"exactly ten"}},
        {"a  b   c", 3, 5, {"a b", "c"}},                        // runs of blanks are one break
        {"Single/Multi-Unit Charger", 8, 5, {"Single/M", "ulti-Uni", "t", "Charger"}},  // cut only when a word is longer than a line
        {"one two three four", 7, 2, {"one two", "three"}},     // the rest is dropped
        {"", 10, 3, {}},
        {"   ", 10, 3, {}},
        {"text", 0, 3, {}},
        {"text", 10, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, c.width, c.maxLines), c.lines) << c.text << " in " << c.width;
}

// Four dialog units across and eight down make a cell; with room enough nothing is wrapped,
// and every template row is a screen row.
TEST(LayoutDialog, MainWindowWithRoomEnoughKeepsTheTemplateRowsAndColumns) {
    const DialogCells cells = LayoutDialog(Main(), 200);
    EXPECT_FALSE(cells.wrapped);
    EXPECT_EQ(cells.height, 12);  // 95 units
    EXPECT_LE(cells.width, 200);

    const auto box = [&](int id) { return cells.Find(id)->box; };
    const auto boxOf = [&](std::string_view text) {
        for (const ControlCells& c : cells.controls)
            if (c.control->text == text) return c.box;
        ADD_FAILURE() << text;
        return CellBox{};
    };
    // Rows: headers 12 and 13 units, cells 28 and 44, status and buttons 72 and 74.
    EXPECT_EQ(boxOf("Single/Multi-Unit Charger").row, 1);
    EXPECT_EQ(boxOf("Field Programmer").row, 1);
    EXPECT_EQ(box(IDC_CURRENT_CHARGER).row, 3);
    EXPECT_EQ(box(IDC_LATEST_PROGRAMMER).row, 5);
    EXPECT_EQ(box(IDC_STATUS).row, 9);
    EXPECT_EQ(box(IDC_BUTTON_UPDATE).row, 9);
    // Columns: a header and its two cells share their left edge.
    EXPECT_EQ(boxOf("Single/Multi-Unit Charger").col, box(IDC_CURRENT_CHARGER).col);
    EXPECT_EQ(box(IDC_CURRENT_CHARGER).col, box(IDC_LATEST_CHARGER).col);
    EXPECT_EQ(boxOf("Charger Display Module").col, box(IDC_CURRENT_DISPLAY).col);
    EXPECT_EQ(boxOf("Field Programmer").col, box(IDC_LATEST_PROGRAMMER).col);
    EXPECT_EQ(boxOf("QUORVA Device:").col, boxOf("Status:").col);
    // The left margin (16 units) is the template's.
    EXPECT_EQ(boxOf("QUORVA Device:").col, 4);
    // The status line keeps at least its template width (225 units), room for the longest
    // progress line.
    EXPECT_GE(box(IDC_STATUS).width, 56);
    EXPECT_GT(box(IDC_STATUS).width, static_cast<int>(std::string_view("Retrieving Contents for Update Verification (100%)...").size()));
}

// At every width: the dialog fits when it can, controls keep their order and alignment,
// nothing overlaps, and no word of a template text is lost.
TEST(LayoutDialog, FitsTerminalsDownToEightyColumnsWithoutLosingText) {
    for (const res::DialogTemplate* dialog : {&Main(), &About()}) {
        for (const int maxWidth : {300, 132, 116, 100, 90, 78, 70}) {
            SCOPED_TRACE(std::string(dialog->caption) + " in " + std::to_string(maxWidth));
            const DialogCells cells = LayoutDialog(*dialog, maxWidth);
            EXPECT_LE(cells.width, maxWidth);
            ASSERT_EQ(cells.controls.size(), dialog->controls.size());

            for (std::size_t i = 0; i < cells.controls.size(); ++i) {
                const ControlCells& a = cells.controls[i];
                EXPECT_GE(a.box.col, 1);  // a blank after the frame
                EXPECT_LE(a.box.col + a.box.width, cells.width);
                EXPECT_LE(a.box.row + a.box.height, cells.height);
                for (std::size_t j = i + 1; j < cells.controls.size(); ++j) {
                    const ControlCells& b = cells.controls[j];
                    EXPECT_FALSE(Intersect(a.box, b.box)) << a.control->text << " / " << b.control->text;
                    if (a.control->x == b.control->x) {
                        EXPECT_EQ(a.box.col, b.box.col);
                    }
                    // Left to right as in the template; strictly so within a row.
                    const bool sameRows = a.control->y < b.control->y + b.control->cy &&
                                          b.control->y < a.control->y + a.control->cy;
                    if (a.control->x < b.control->x) {
                        EXPECT_LE(a.box.col, b.box.col);
                        if (sameRows) {
                            EXPECT_LT(a.box.col, b.box.col);
                        }
                    }
                }
                if (a.control->kind == res::ControlKind::Static && a.control->id == -1) {
                    const auto lines = WrapText(a.control->text, a.box.width - 1, a.box.height);
                    std::vector<std::string> shown;
                    for (const std::string& line : lines)
                        for (const std::string& word : Words(line)) shown.push_back(word);
                    EXPECT_EQ(shown, Words(a.control->text)) << "clipped";
                }
            }
        }
    }
}

TEST(LayoutDialog, WrapsOnlyWhenOneLineCannotFitAndThenUsesTheFreeRowBelow) {
    EXPECT_FALSE(LayoutDialog(Main(), 110).wrapped);  // a smaller scale is enough
    const DialogCells narrow = LayoutDialog(Main(), 78);
    EXPECT_TRUE(narrow.wrapped);
    // The longest label takes the free row under its own.
    for (const ControlCells& c : narrow.controls)
        if (c.control->text == "Latest Version Available on KIV:") {
            EXPECT_GE(c.box.height, 2);
            EXPECT_GE(WrapText(c.control->text, c.box.width - 1, c.box.height).size(), 2u);
        }
}

TEST(LayoutDialog, TooNarrowForAnyLayoutStillGivesOneThatTheScreenClips) {
    const DialogCells cells = LayoutDialog(Main(), 30);
    EXPECT_GT(cells.width, 30);
    EXPECT_EQ(cells.controls.size(), Main().controls.size());
    for (const ControlCells& c : cells.controls) EXPECT_GT(c.box.width, 0) << c.control->text;
}

}  // namespace
}  // namespace zel::term
