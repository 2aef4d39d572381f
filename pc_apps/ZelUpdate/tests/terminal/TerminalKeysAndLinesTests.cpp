// Keys from terminal bytes, and the lines of plain mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/terminal/TerminalKeys.h"
#include "platform/terminal/TerminalWindowHost.h"
#include "res/resource.h"

namespace zel::term {
namespace {

using namespace std::chrono_literals;

// The loop has no step of its own: it ends only because each DecodeKey call moves pos forward, by
// one byte for a plain key or by the whole length of an escape sequence. For example, "\x1b[A"
// comes back as a single Key::None.
std::vector<Key> Decode(std::string_view bytes) {
    std::vector<Key> keys;
    for (std::size_t pos = 0; pos < bytes.size();) keys.push_back(DecodeKey(bytes, pos));
    return keys;
}

// Letters map to the same key in either case. A lone ESC, or ESC followed by a key letter, gives
// Esc and then that letter. ESC followed by '[' or 'O' starts a sequence that is read to its end
// and yields one Key::None, even when the bytes run out partway.
TEST(DecodeKey, MapsTheFrontEndsKeysAndSwallowsWholeEscapeSequences) {
    struct Case {
        std::string_view bytes;
        std::vector<Key> keys;
    };
    // Each case counts the keys that come out, not the bytes that go in. That count is how the
    // tests show that "\x1b[1;5C" is eaten whole: it makes one None, then 'x' gives Exit. A
    // newline gives None, so keys piped in one per line act only on their letter.
    const Case cases[] = {
        {"uUxXaAqQ", {Key::Update, Key::Update, Key::Exit, Key::Exit, Key::About, Key::About, Key::Close, Key::Close}},
        {"\r", {Key::Enter}},
        {"u\n", {Key::Update, Key::None}},  // piped keys, one a line
        {" oO", {Key::Ok, Key::Ok, Key::Ok}},
        {"\x0c", {Key::Redraw}},
        {"\x1b", {Key::Esc}},
        {"\x1bu", {Key::Esc, Key::Update}},
        {"\x1b[A", {Key::None}},               // cursor up
        {"\x1b[1;5Cx", {Key::None, Key::Exit}},  // Ctrl+Right, then x
        {"\x1bOPq", {Key::None, Key::Close}},    // F1, then q
        {"\x1b[", {Key::None}},                // cut off: nothing is read past the end
        {"\x1bO", {Key::None}},
        {"z9\x03\x7f", {Key::None, Key::None, Key::None, Key::None}},
    };
    // The bytes are printed through PrintToString so that a failing case shows its control bytes
    // escaped rather than sent raw to the test log.
    for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
}

// The seconds come first, right-aligned in nine characters ("    0.000"), so a ten-character value
// such as 123456.789 widens the line rather than being cut. An empty expected line means the event
// prints nothing.
TEST(PlainLine, OneLinePerChangeWithTheSecondsSinceTheStart) {
    using Kind = headless::Event::Kind;
    // Events are stamped two seconds after time zero, so a nonzero start is subtracted. For
    // example, at(1552ms) is 3.552 s, less the 2 s start, which prints as "1.552".
    const emu::TimePoint start = 2s;
    const auto at = [](std::chrono::milliseconds ms) { return emu::TimePoint(2s + ms); };
    struct Case {
        headless::Event event;
        std::string line;
    };
    const Case cases[] = {
        {{Kind::DialogCreated, at(0ms), IDD_ZELUPDATE_DIALOG, 0, IDD_ZELUPDATE_DIALOG, ""},
         "    0.000  window: QUORVA Field Programmer"},
        {{Kind::TextChanged, at(1552ms), IDD_ZELUPDATE_DIALOG, IDC_STATUS, 0, "Update Complete"},
         "    1.552  status: Update Complete"},
        {{Kind::TextChanged, at(4ms), IDD_ZELUPDATE_DIALOG, IDC_LATEST_DISPLAY, 0, "V1.12"},
         "    0.004  latest display: V1.12"},
        {{Kind::TextChanged, at(0ms), IDD_ZELUPDATE_DIALOG, IDC_CURRENT_CHARGER, 0, ""},
         "    0.000  current charger: (empty)"},
        {{Kind::TextChanged, at(12ms), IDD_ABOUTBOX, IDC_FIRMWARE_VERSION, 0, "Firmware "},
         "    0.012  firmware: Firmware "},
        {{Kind::EnabledChanged, at(5ms), IDD_ZELUPDATE_DIALOG, IDC_BUTTON_UPDATE, 0, ""},
         "    0.005  Update: disabled"},
        {{Kind::EnabledChanged, at(5ms), IDD_ZELUPDATE_DIALOG, IDC_BUTTON_EXIT, 1, ""}, "    0.005  Exit: enabled"},
        {{Kind::WarningOpened, at(1000ms), IDD_ZELUPDATE_DIALOG, 0, 0, "Programmer Not Found!"},
         "    1.000  warning: Programmer Not Found!"},
        {{Kind::WarningClosed, at(2500ms), IDD_ZELUPDATE_DIALOG, 0, 0, "Programmer Not Found!"},
         "    2.500  warning answered: Programmer Not Found!"},
        {{Kind::UserAction, at(7ms), IDD_ZELUPDATE_DIALOG, IDC_BUTTON_UPDATE, 0, "click"},
         "    0.007  user: click Update"},
        {{Kind::UserRefused, at(7ms), IDD_ZELUPDATE_DIALOG, IDC_BUTTON_UPDATE, 0, "click"},
         "    0.007  user: click Update (no effect)"},
        {{Kind::UserAction, at(7ms), IDD_ABOUTBOX, 0, 0, "esc"}, "    0.007  user: esc"},
        {{Kind::DialogEnded, at(9ms), IDD_ABOUTBOX, 0, IDCANCEL, ""},
         "    0.009  window closed: About QUORVA Field Programmer (Cancel)"},
        {{Kind::DialogEnded, at(9ms), IDD_ZELUPDATE_DIALOG, 0, headless::kStuckResult, ""},
         "    0.009  window closed: QUORVA Field Programmer (no more input)"},
        {{Kind::Stuck, at(9ms), 0, 0, 0, ""}, "    0.009  no more input"},
        {{Kind::TextChanged, at(123456789ms), IDD_ZELUPDATE_DIALOG, 4242, 0, "x"}, "123456.789  control 4242: x"},
        // The programmer's firmware text may hold anything: no byte of it reaches the output as
        // a terminal command or a line break.
        {{Kind::TextChanged, at(12ms), IDD_ABOUTBOX, IDC_FIRMWARE_VERSION, 0, "Firmware V1\x1b[2J\n\xff\\"},
         "    0.012  firmware: Firmware V1\\x1B[2J\\x0A\\xFF\\x5C"},
        // Valid UTF-8 is shown as it is; the C1 controls (0x9B is CSI to a terminal) are not.
        {{Kind::TextChanged, at(12ms), IDD_ABOUTBOX, IDC_FIRMWARE_VERSION, 0, "Firmware V1 \xC3\xA9\xC2\x9B" "2J"},
         "    0.012  firmware: Firmware V1 \xC3\xA9\\xC2\\x9B2J"},
        // Timers are the host's business, not the user's.
        {{Kind::TimerArmed, at(5ms), IDD_ZELUPDATE_DIALOG, 0, 151, "5"}, ""},
        {{Kind::TimerFired, at(5ms), IDD_ZELUPDATE_DIALOG, 0, 151, ""}, ""},
        {{Kind::TimerKilled, at(5ms), IDD_ZELUPDATE_DIALOG, 0, 151, ""}, ""},
    };
    // Texts are expected with escape sequences, line breaks and backslashes written out as \xHH,
    // so no byte of a control's text reaches the terminal unchanged.
    for (const Case& c : cases) EXPECT_EQ(PlainLine(c.event, start), c.line);
}

// LC_ALL overrides LC_CTYPE, which overrides LANG. A variable set to the empty string counts as
// unset, so the next one down decides. Both "UTF-8" and "utf8" spellings count as UTF-8.
TEST(LocaleIsUtf8, FollowsTheVariablesInTheirOrderOfPrecedence) {
    struct Case {
        // A nullptr field means the variable is removed for that case, not set to an empty string.
        const char *all, *ctype, *lang;
        bool utf8;
    };
    const Case cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", true},
        {nullptr, nullptr, "de_DE.utf8", true},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, nullptr, false},
        {"C", nullptr, "en_US.UTF-8", false},  // LC_ALL wins
        {"", "C.UTF-8", "C", true},            // empty means unset
    };
    // Removing a variable rather than setting it to "" keeps the "unset" and "empty" cases apart.
    // The third argument to setenv lets it overwrite a value that is already there.
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    // The values from before the test are kept so the process environment is the same afterwards.
    // std::nullopt records a variable that was not set at all, which is different from one set to
    // an empty string.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        saved.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    // All three variables are set in every case, so no value left over from the previous case can
    // change the result.
    for (const Case& c : cases) {
        set("LC_ALL", c.all);
        set("LC_CTYPE", c.ctype);
        set("LANG", c.lang);
        // An unset variable is printed as "-" in the failure message, so it reads differently from
        // an empty one.
        EXPECT_EQ(LocaleIsUtf8(), c.utf8) << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
                                          << (c.lang ? c.lang : "-");
    }
    // Variables that were unset at the start are removed again rather than left with the tests'
    // values.
    for (const auto& [name, value] : saved) set(name, value ? value->c_str() : nullptr);
}

}  // namespace
}  // namespace zel::term
