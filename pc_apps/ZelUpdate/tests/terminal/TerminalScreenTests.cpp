// The picture of the windows, and the bytes that paint it.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/AboutDlg.h"
#include "platform/terminal/TerminalScreen.h"
#include "res/resource.h"

namespace zel::term {
namespace {

// The main window as it stands when the read-back has found an older programmer.
headless::Window MainWindow() {
    // The window is built by hand rather than by running the dialog, so each test below can change
    // one field and look at the effect on the screen.
    headless::Window window;
    window.templateId = IDD_ZELUPDATE_DIALOG;
    // The current charger (V2.6) is older than the latest (V2.7), which matches the status text.
    // The tests look for the other values only as plain strings on the screen.
    window.texts = {{IDC_CURRENT_CHARGER, "V2.6"},  {IDC_CURRENT_DISPLAY, "V1.12"}, {IDC_CURRENT_PROGRAMMER, "V3.0"},
                    {IDC_LATEST_CHARGER, "V2.7"},   {IDC_LATEST_DISPLAY, "V1.12"},  {IDC_LATEST_PROGRAMMER, "V3.0"},
                    {IDC_STATUS, "One or More Updates Available - Update Needed"}};
    window.enabled = {{IDC_BUTTON_UPDATE, true}, {IDC_BUTTON_EXIT, true}};
    // Only the IDM_ABOUTBOX entry supplies the About key. Its '&' mnemonic marker is dropped
    // before display, as the AboutMenuText cases show.
    window.systemMenu = {{true, 0, ""}, {false, IDM_ABOUTBOX, "&About QUORVA Field Programmer..."}};
    return window;
}

// Each row ends in a newline, so one find() over the whole picture can look for any text without
// matching across two rows.
std::string Screen(const Canvas& canvas) {
    std::string text;
    for (int row = 0; row < canvas.Height(); ++row) text += canvas.RowText(row) + "\n";
    return text;
}

// The cell where `text` starts on the canvas, from row `fromRow` on; {-1, -1} when it is not
// there.
std::pair<int, int> Find(const Canvas& canvas, std::string_view text, int fromRow = 0) {
    // RowText gives UTF-8 bytes, so the byte offset of a match is not its column when box
    // characters come before it.
    for (int row = fromRow; row < canvas.Height(); ++row) {
        const std::string line = canvas.RowText(row);
        const auto byte = line.find(text);
        if (byte == std::string::npos) continue;
        // Cells before it: every byte that does not continue a UTF-8 sequence starts one.
        const int col = static_cast<int>(std::count_if(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(byte),
                                                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        return {col, row};
    }
    return {-1, -1};
}

// The check looks two cells past where the text starts, for example the 'U' of "[ Update ]", so it
// reads the label's ink rather than the bracket's. When the text is missing, a test failure is
// reported and Normal is returned instead of reading the canvas at -1.
Ink InkAt(const Canvas& canvas, std::string_view text) {
    const auto [col, row] = Find(canvas, text);
    EXPECT_GE(row, 0) << text;
    return row < 0 ? Ink::Normal : canvas.At(col + 2, row).ink;
}

TEST(ScreenComposer, MainWindowShowsTheTemplateTextsTheRunsTextsAndTheKeys) {
    const headless::Window main = MainWindow();
    ScreenComposer composer(Glyphs::Ascii());
    // The second pointer is the window on top and the braces hold the open warnings. Passing main
    // twice means no other window is open.
    const Canvas canvas = composer.Compose({&main, &main, {}}, 132, 40);
    const std::string screen = Screen(canvas);

    for (const char* text : {"QUORVA Field Programmer", "QUORVA Device:", "Current Version in Programmer:",
                             "Latest Version Available on KIV:", "Single/Multi-Unit Charger", "Charger Display Module",
                             "Field Programmer", "Status:", "One or More Updates Available - Update Needed",
                             "[ Update ]", "[ Exit ]", "a: About QUORVA Field Programmer...", "u: Update", "x: Exit",
                             "q: Close"})
        EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
    // The cells stand in the rows of their labels and under their headers.
    EXPECT_EQ(Find(canvas, "V2.6").second, Find(canvas, "Current Version in Programmer:").second);
    EXPECT_EQ(Find(canvas, "V2.7").second, Find(canvas, "Latest Version Available on KIV:").second);
    EXPECT_EQ(Find(canvas, "V2.6").first, Find(canvas, "Single/Multi-Unit Charger").first);
    // The search starts at row 1 because row 0 holds the caption, and "QUORVA Field Programmer"
    // contains "Field Programmer".
    EXPECT_EQ(Find(canvas, "V3.0").first, Find(canvas, "Field Programmer", 1).first);  // row 0: the caption
    // The frame and one line of keys: no more rows than that.
    EXPECT_EQ(canvas.Height(), 12 + 2 + 1);
    // Centred across.
    const int frameCol = Find(canvas, "+ QUORVA Field Programmer -").first;
    // With ASCII glyphs each cell is one byte and the frame ends its row, so the row's length
    // minus frameCol is the frame width. For example, a 60-cell frame starts at (132 - 60) / 2 =
    // 36.
    EXPECT_EQ(frameCol, (132 - (static_cast<int>(canvas.RowText(0).size()) - frameCol)) / 2);
}

// A disabled button is drawn Dim. The focused button, the one Enter presses, is drawn in Reverse.
// With no focus, both are Normal.
TEST(ScreenComposer, ButtonsShowWhetherTheyTakeAClickAndWhichOneEnterPresses) {
    struct Case {
        bool updateEnabled;
        std::optional<int> focus;
        Ink update, exit;
    };
    const Case cases[] = {
        {true, std::nullopt, Ink::Normal, Ink::Normal},
        {false, IDC_BUTTON_EXIT, Ink::Dim, Ink::Reverse},
        {true, IDC_BUTTON_UPDATE, Ink::Reverse, Ink::Normal},
    };
    for (const Case& c : cases) {
        headless::Window main = MainWindow();
        main.enabled[IDC_BUTTON_UPDATE] = c.updateEnabled;
        main.focus = c.focus;
        ScreenComposer composer(Glyphs::Ascii());
        const Canvas canvas = composer.Compose({&main, &main, {}}, 132, 40);
        EXPECT_EQ(InkAt(canvas, "[ Update ]"), c.update);
        EXPECT_EQ(InkAt(canvas, "[ Exit ]"), c.exit);
    }
}

// The line of keys offers only what does something at that moment.
TEST(ScreenComposer, TheKeyLineListsOnlyTheKeysThatDoSomethingNow) {
    struct Case {
        const char* phase;
        bool updateEnabled, exitEnabled;
        std::string keys;
    };
    const Case cases[] = {
        {"update offered", true, true, "u: Update   x: Exit   a: About QUORVA Field Programmer...   q: Close"},
        {"read-back or up to date", false, true, "x: Exit   a: About QUORVA Field Programmer...   q: Close"},
        {"update under way", false, false, "a: About QUORVA Field Programmer..."},
    };
    for (const Case& c : cases) {
        headless::Window main = MainWindow();
        main.enabled[IDC_BUTTON_UPDATE] = c.updateEnabled;
        main.enabled[IDC_BUTTON_EXIT] = c.exitEnabled;
        ScreenComposer composer(Glyphs::Ascii());
        const Canvas canvas = composer.Compose({&main, &main, {}}, 132, 40);
        // The key line is the last row. Blanks are trimmed from both ends because the line is
        // centred; an all-blank row would come out empty.
        std::string line = canvas.RowText(canvas.Height() - 1);
        line.erase(0, line.find_first_not_of(' '));
        line.erase(line.find_last_not_of(' ') + 1);
        EXPECT_EQ(line, c.keys) << c.phase;
    }
}

// When the system menu has no About entry, no "a: " key is shown, but Close is still offered.
TEST(ScreenComposer, TheAboutKeyIsOfferedOnlyWhenTheSystemMenuGotTheEntry) {
    headless::Window main = MainWindow();
    main.systemMenu.clear();
    ScreenComposer composer(Glyphs::Ascii());
    const std::string screen = Screen(composer.Compose({&main, &main, {}}, 132, 40));
    EXPECT_EQ(screen.find("a: "), std::string::npos);
    EXPECT_NE(screen.find("q: Close"), std::string::npos);

    struct Case {
        std::string menu, shown;
    };
    // AboutMenuText turns "&&" into a single '&', drops a single '&', and drops everything from
    // the tab on, so the accelerator hint is not shown.
    for (const Case& c : {Case{"&About QUORVA Field Programmer...", "About QUORVA Field Programmer..."},
                          Case{"Save && &Quit\tCtrl+Q", "Save & Quit"}}) {
        main.systemMenu = {{false, IDM_ABOUTBOX, c.menu}};
        EXPECT_EQ(AboutMenuText(main), c.shown);
    }
}

// A warning always shows its OK button in Reverse, because OK is the only answer. While the
// warning is open, the key line lists only the warning's keys.
TEST(ScreenComposer, AWarningIsAFramedBoxOverItsOwnerWithItsCaptionTextAndOk) {
    const headless::Window main = MainWindow();
    headless::Warning warning;
    warning.text = "Error Updating Contents!";
    warning.caption = "QUORVA Field Programmer";
    warning.ownerTemplate = IDD_ZELUPDATE_DIALOG;
    ScreenComposer composer(Glyphs::Ascii());
    const Canvas canvas = composer.Compose({&main, &main, {&warning}}, 132, 40);

    const auto [textCol, textRow] = Find(canvas, "Error Updating Contents!");
    ASSERT_GE(textRow, 0);
    const auto [okCol, okRow] = Find(canvas, "[ OK ]");
    EXPECT_GT(okRow, textRow);
    EXPECT_EQ(InkAt(canvas, "[ OK ]"), Ink::Reverse);
    // The "/!\" sign stands in the first row of the text and is drawn in Alert ink.
    EXPECT_EQ(canvas.At(Find(canvas, "/!\\").first, textRow).ink, Ink::Alert);
    // Its caption in its own frame, above the text, over the main window's rows (the main
    // window's caption is in row 0).
    const auto [captionCol, captionRow] = Find(canvas, "+ QUORVA Field Programmer -", 1);
    // The search starts at row 1 to skip the main window's own caption, which has the same text.
    // The warning's frame must come after row 0 and above its text.
    EXPECT_GT(captionRow, 0);
    EXPECT_LT(captionRow, textRow);
    // The main window's keys give way to the warning's.
    const std::string screen = Screen(canvas);
    EXPECT_NE(screen.find("Enter, Space or o: OK"), std::string::npos);
    EXPECT_EQ(screen.find("u: Update"), std::string::npos);
}

// Boxes glyphs are used here, so the frame is drawn with Unicode line characters; the last check
// looks for the top-left corner, U+250C.
TEST(ScreenComposer, TheAboutBoxStandsOverTheMainWindowWithItsTexts) {
    const headless::Window main = MainWindow();
    headless::Window about;
    about.templateId = IDD_ABOUTBOX;
    about.texts = {{IDC_SOFTWARE_VERSION, "Software V1.12 Nov 12, 2019"}, {IDC_FIRMWARE_VERSION, "Firmware V1.0 Jun 30 2004"}};
    about.enabled = {{IDOK, true}};
    about.focus = IDOK;
    ScreenComposer composer(Glyphs::Boxes());
    const Canvas canvas = composer.Compose({&main, &about, {}}, 132, 40);
    const std::string screen = Screen(canvas);

    for (const char* text : {"About QUORVA Field Programmer", "Software V1.12 Nov 12, 2019", "Firmware V1.0 Jun 30 2004",
                             MAKER_NOTICE_TEXT, "Enter: OK", "Esc: Cancel"})
        EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
    EXPECT_LT(Find(canvas, "Software").second, Find(canvas, "Firmware").second);
    EXPECT_LT(Find(canvas, "Firmware").second, Find(canvas, MAKER_NOTICE_TEXT).second);
    EXPECT_EQ(InkAt(canvas, "[ OK ]"), Ink::Reverse);
    EXPECT_NE(screen.find("\u250C About QUORVA Field Programmer \u2500"), std::string::npos);
}

TEST(ScreenComposer, BytesThatAreNoPrintableAsciiReachTheTerminalAsQuestionMarks) {
    const headless::Window main = MainWindow();
    headless::Window about;
    about.templateId = IDD_ABOUTBOX;
    about.texts = {{IDC_FIRMWARE_VERSION, "Firmware \x1b]0;title\x07\xc3\xa9\x7f"}};
    ScreenComposer composer(Glyphs::Ascii());
    const Canvas canvas = composer.Compose({&main, &about, {}}, 132, 40);
    EXPECT_NE(Screen(canvas).find("Firmware ?]0;title????"), std::string::npos) << Screen(canvas);
    AnsiPainter painter;
    const std::string bytes = painter.Paint(canvas);
    // The painted bytes must not contain the ESC ']' that would start an operating-system command,
    // or the BEL that would end one.
    EXPECT_EQ(bytes.find("\x1b]"), std::string::npos);
    EXPECT_EQ(bytes.find('\x07'), std::string::npos);
}

// The painter keeps the last picture it sent and compares each new canvas with it, row by row.
TEST(AnsiPainter, RepaintsOnlyTheRowsThatChanged) {
    Canvas first(20, 4);
    first.Put(0, 0, "top", Ink::Bold);
    first.Put(0, 2, "status 1%", Ink::Normal);
    AnsiPainter painter;

    const std::string full = painter.Paint(first);
    // A full paint starts by resetting the ink, moving the cursor home and clearing the screen.
    // After that, each row is placed with its own 1-based cursor move.
    EXPECT_EQ(full.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "a first picture clears the screen";
    for (const char* row : {"\x1b[1;1H", "\x1b[2;1H", "\x1b[3;1H", "\x1b[4;1H"}) EXPECT_NE(full.find(row), std::string::npos);

    // A canvas with no changes produces no bytes at all.
    EXPECT_EQ(painter.Paint(first), "");

    Canvas second = first;
    second.Put(0, 2, "status 2%", Ink::Normal);
    // Canvas row 2 is sent as terminal row 3, because ANSI cursor positions start at 1. Only that
    // row is repainted.
    EXPECT_EQ(painter.Paint(second), "\x1b[3;1H" + AnsiPainter::EncodeRow(second, 2));

    // Invalidate makes the next paint clear and redraw the whole screen even though the canvas has
    // not changed. A canvas of a different size does the same.
    painter.Invalidate();
    EXPECT_NE(painter.Paint(second).find("\x1b[2J"), std::string::npos);
    EXPECT_NE(painter.Paint(Canvas(30, 4)).find("\x1b[2J"), std::string::npos) << "a new size repaints all";
}

// Each run of one ink starts with a full reset; Dim is "0;2". The blank at column 4 stays between
// the two runs. The trailing blanks become one erase-to-end-of-line.
TEST(AnsiPainter, EncodesInksBoxCharactersAndLeavesNoTrailingBlanks) {
    Canvas canvas(12, 1);
    canvas.Put(0, 0, "ab", Ink::Normal);
    canvas.Put(2, 0, "cd", Ink::Dim);
    // The frame is two rows high, but the canvas has only one row, so only its top edge (two
    // corners, E2 94 8C and E2 94 90) is drawn.
    canvas.Frame(5, 0, 2, 2, "", Glyphs::Boxes());  // its top row: two corners
    EXPECT_EQ(AnsiPainter::EncodeRow(canvas, 0),
              "\x1b[0mab\x1b[0;2mcd\x1b[0m \xE2\x94\x8C\xE2\x94\x90\x1b[0m\x1b[K");
    // A row of blanks comes out as only the ink reset and the erase.
    EXPECT_EQ(AnsiPainter::EncodeRow(Canvas(12, 1), 0), "\x1b[0m\x1b[K");
}

}  // namespace
}  // namespace zel::term
