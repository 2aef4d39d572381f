// The lines redrawn at the bottom of a terminal (BottomLines): cut to the terminal's width as it
// is at each drawing, never inside a character, and erased by going up over exactly the rows
// they take; and, on a small terminal that wraps, the screen that the progress of --all and the
// station's table leave: whole lines above, one copy of the lines at the bottom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/Watch.h"

namespace zel::cli {
namespace {

// A terminal `columns` wide as lines drawn in place meet it: a character written past the last
// column goes to the start of the next row; "\n" (a terminal's output turns it into CR LF),
// "\r", ESC [ n A (up n rows, not past the top) and ESC [ J (erase to the end of the screen).
// One column per byte: the texts shown here are ASCII.
class Screen {
public:
    explicit Screen(std::size_t columns) : m_columns(columns) {}

    void Show(std::string_view text) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '\x1b') {
                std::size_t count = 0;
                std::size_t end = at + 2;
                while (end < text.size() && text[end] >= '0' && text[end] <= '9') count = count * 10 + (text[end++] - '0');
                ASSERT_TRUE(end < text.size() && text[at + 1] == '[') << "an escape sequence it does not know";
                if (text[end] == 'A') {
                    m_row -= std::min(m_row, count == 0 ? 1 : count);
                } else if (text[end] == 'J') {
                    if (m_row < m_rows.size()) {
                        m_rows[m_row].resize(std::min(m_rows[m_row].size(), m_column));
                        m_rows.resize(m_row + 1);
                    }
                } else {
                    ADD_FAILURE() << "an escape sequence it does not know: " << text[end];
                }
                at = end;
            } else if (c == '\n') {
                ++m_row;
                m_column = 0;
            } else if (c == '\r') {
                m_column = 0;
            } else {
                if (m_column == m_columns) {
                    ++m_row;
                    m_column = 0;
                }
                if (m_rows.size() <= m_row) m_rows.resize(m_row + 1);
                std::string& row = m_rows[m_row];
                if (row.size() <= m_column) row.resize(m_column + 1, ' ');
                row[m_column++] = c;
            }
        }
    }
    // The rows written, without the empty one the cursor rests on.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows = m_rows;
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }

private:
    std::size_t m_columns;
    std::vector<std::string> m_rows;
    std::size_t m_row = 0;
    std::size_t m_column = 0;
};

// The rows a line that is not redrawn takes on the screen.
void AddWrapped(std::vector<std::string>& rows, const std::string& line, std::size_t columns) {
    for (std::size_t at = 0; at < line.size(); at += columns) rows.push_back(line.substr(at, columns));
}

// A Windows location path: 40 characters, the width of the terminal below.
const std::string kLongId = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#4";

TEST(BottomLines, EachLineIsCutToTheTerminalsWidthAtACharacter) {
    struct CutCase {
        std::size_t columns;
        std::string line;
        std::string shown;
    };
    const std::string bar = ": sending [##########..........] 50%  0:02 left";
    const std::vector<CutCase> cases = {
        {40, kLongId + bar, kLongId.substr(0, 38) + "~"},
        {40, std::string(39, 'a'), std::string(39, 'a')},  // the widest that is not cut
        {40, std::string(40, 'a'), std::string(38, 'a') + "~"},
        {40, "", ""},
        {0, std::string(79, 'b'), std::string(79, 'b')},  // a width not known: 80
        {0, std::string(80, 'b'), std::string(78, 'b') + "~"},
        // Outside ASCII a character counts two columns, and is kept whole or not at all.
        {8, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9~"},
        {8, "ab\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x94\x8C", "ab\xE4\xB8\xAD\xE6\x96\x87~"},
        {7, "ab\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x94\x8C", "ab\xE4\xB8\xAD~"},
        {8, "\xE4\xB8\xAD\xE6\x96\x87x", "\xE4\xB8\xAD\xE6\x96\x87x"},  // 5 of 7 columns: whole
        {1, "abc", "~"},
    };
    for (const CutCase& c : cases) {
        std::ostringstream terminal;
        BottomLines lines(terminal, [&] { return c.columns; });
        lines.Add(c.line);
        EXPECT_EQ(terminal.str(), c.shown + "\n") << c.columns << " columns: " << c.line;
    }
}

TEST(BottomLines, ErasingGoesUpOverTheRowsTheLinesTakeAtTheWidthOfTheMoment) {
    std::size_t columns = 40;
    std::ostringstream terminal;
    BottomLines lines(terminal, [&] { return columns; });
    lines.Erase();
    EXPECT_EQ(terminal.str(), "") << "nothing drawn: nothing to go up over";

    lines.Add(kLongId + ": reading");
    lines.Add("short");
    lines.Add("");
    lines.Erase();
    EXPECT_EQ(terminal.str(), kLongId.substr(0, 38) + "~\nshort\n\n\x1b[3A\r\x1b[J");

    // Made narrower after the drawing: the terminal rewrapped the line of 39 onto two rows of
    // 20; the next drawing is cut to the new width.
    terminal.str({});
    lines.Add(std::string(39, 'c'));
    lines.Add("short");
    columns = 20;
    lines.Erase();
    lines.Add(std::string(39, 'c'));
    columns = 100;
    lines.Erase();
    EXPECT_EQ(terminal.str(), std::string(39, 'c') + "\nshort\n\x1b[3A\r\x1b[J" + std::string(18, 'c') + "~\n\x1b[1A\r\x1b[J");
}

TEST(BottomLines, ProgrammersWithLongIdsLeaveOneCopyOfTheirLinesOnANarrowTerminal) {
    constexpr std::size_t kColumns = 40;
    std::ostringstream out;
    std::ostringstream err;
    const std::unique_ptr<Reporter> reporter = MakeNamedTextReporter(out, err, true, [] { return kColumns; });
    Programmer a{{"/dev/hidraw0", "", kLongId}, kLongId, "FP V2.31", false};
    Programmer b = a;
    b.interface.path = "/dev/hidraw1";
    b.id.back() = '5';
    reporter->Start(a);
    reporter->Start(b);
    for (unsigned percent = 0; percent <= 100; percent += 25) {
        reporter->OnProgress(a, Progress{Phase::Reading, percent, {}, std::nullopt});
        reporter->OnProgress(b, Progress{Phase::Reading, percent / 2, {}, std::nullopt});
        if (percent == 50) reporter->OnStatus(a, "Checking");
    }
    Screen screen(kColumns);
    screen.Show(err.str());

    std::vector<std::string> expected;  // the lines written above, wrapped, then the two drawn
    AddWrapped(expected, a.id + ": " + a.id + " (/dev/hidraw0), firmware FP V2.31", kColumns);
    AddWrapped(expected, b.id + ": " + b.id + " (/dev/hidraw1), firmware FP V2.31", kColumns);
    AddWrapped(expected, a.id + ": Checking", kColumns);
    expected.push_back(a.id.substr(0, 38) + "~");
    expected.push_back(b.id.substr(0, 38) + "~");
    EXPECT_EQ(screen.Rows(), expected) << err.str();
}

TEST(BottomLines, TheStationsTableLeavesOneCopyOfItselfOnANarrowTerminal) {
    constexpr std::size_t kColumns = 40;
    std::ostringstream out;
    std::ostringstream err;
    const std::unique_ptr<WatchReporter> reporter =
        MakeWatchTextReporter(out, err, true, {}, [] { return kColumns; });
    const Programmer a{{"/dev/hidraw0", "", kLongId}, kLongId, "FP V2.31", false};
    reporter->Watching(true);
    reporter->Queued(a, nullptr);
    reporter->Start(a);
    for (unsigned percent = 0; percent <= 100; percent += 50)
        reporter->OnProgress(a, Progress{Phase::Sending, percent, {}, std::nullopt});
    Screen screen(kColumns);
    screen.Show(err.str());

    const std::vector<std::string> rows = screen.Rows();
    std::vector<std::string> notice;
    AddWrapped(notice, "zelupdate-cli: watching for programmers to update; SIGINT or SIGTERM: stop after the running ones",
               kColumns);
    ASSERT_EQ(rows.size(), notice.size() + 3) << err.str();  // the notice; the header, a row, the counts
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + notice.size()), notice);
    EXPECT_TRUE(rows[notice.size()].starts_with("ID ")) << rows[notice.size()];
    EXPECT_EQ(rows[notice.size() + 1], "PCIROOT(0)#PCI~ PCIROOT(0)#PCI(1400)#~~");  // cells cut, then the row
    EXPECT_EQ(rows.back(), "0 updated, 0 up to date, 0 failed");
}

}  // namespace
}  // namespace zel::cli
