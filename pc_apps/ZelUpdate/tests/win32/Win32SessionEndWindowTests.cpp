// Win32SessionEndWindow on real windows and processes (under Wine in the cross build): the
// hidden top-level window on a thread of its own, its answer to WM_QUERYENDSESSION while the
// session's end is held and after, the reason registered on the window's thread, the process's
// shutdown level, and the same answers asked from another process, as the system asks: the
// window's owner there is this test program again, started as a worker (Win32Workers) and told
// what to do over its signal pipe.
#include "platform/win32/Win32SessionEndWindow.h"

#include <gtest/gtest.h>

#include "platform/win32/Win32Handles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Win32ConsoleSignals.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Workers.h"
#include "tests/win32/ShutdownBlockReasonsProbe.h"
#include "tests/win32/WindowProbe.h"

namespace zel::win32 {
namespace {

using namespace zel::win32::test;
using namespace std::chrono_literals;

constexpr const char* kReason = "Updating the programmer";
constexpr const wchar_t* kTitle = L"zelupdate-cli";

// The top-level windows of the session-end class that process `processId` has.
std::vector<HWND> SessionEndWindowsOf(DWORD processId) {
    return TopLevelWindowsOf(processId, Utf8FromWide(kSessionEndWindowClass));
}

struct ShutdownParameters {
    DWORD level = 0;
    DWORD flags = 0;
    bool operator==(const ShutdownParameters&) const = default;
};
ShutdownParameters ProcessShutdownParameters() {
    ShutdownParameters now;
    EXPECT_TRUE(GetProcessShutdownParameters(&now.level, &now.flags));
    return now;
}

// A hidden top-level window, of its own class, made by a thread of the object's own, asked
// early at the session's end for the object's life; nothing of it is left once the object goes.
TEST(Win32SessionEndWindow, AHiddenTopLevelWindowOnAThreadOfItsOwn) {
    const ShutdownParameters before = ProcessShutdownParameters();
    ASSERT_NE(before.level, 0x3FEu);
    HWND hwnd = nullptr;
    {
        RecordingShutdownBlockReasons reasons;
        Win32SessionEndWindow window(kTitle, 0x3FE, &reasons);
        hwnd = window.Window();
        ASSERT_NE(hwnd, nullptr);
        EXPECT_TRUE(IsWindow(hwnd));
        EXPECT_FALSE(IsWindowVisible(hwnd));
        EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), GetDesktopWindow()) << "a top-level window, not a message-only one";
        EXPECT_EQ(SessionEndWindowsOf(GetCurrentProcessId()), std::vector<HWND>{hwnd});
        EXPECT_NE(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
        EXPECT_EQ(WindowText(hwnd), "zelupdate-cli");
        EXPECT_EQ(ProcessShutdownParameters(), (ShutdownParameters{0x3FE, before.flags}));

        // Its answer does not depend on this thread taking messages: this one takes none.
        EXPECT_EQ(QueryEndSession(hwnd, ENDSESSION_LOGOFF), TRUE);
        // A close request from outside (taskkill without /F) does not end it.
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(hwnd));
        EXPECT_TRUE(reasons.calls.empty());
    }
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(SessionEndWindowsOf(GetCurrentProcessId()).empty());
    EXPECT_EQ(ProcessShutdownParameters(), before) << "the process's level is put back";

    // Without a level the process's is left alone; a second object after the first makes its
    // window of the class the first registered.
    Win32SessionEndWindow window(kTitle);
    EXPECT_NE(window.Window(), nullptr);
    EXPECT_EQ(ProcessShutdownParameters(), before);
}

// WM_QUERYENDSESSION answered FALSE exactly while the session's end is held, and the reason
// (UTF-8 given, UTF-16 registered) registered for that time on the window's own thread,
// whether or not the system takes it; removed when the hold is lifted and when the object goes
// holding, while the window still exists. WM_ENDSESSION and a close request change nothing.
class SessionEndHoldTest : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(SessionEndHoldTest, QueryEndSessionIsRefusedOnlyWhileHeld) {
    const RegistrationCase& c = GetParam();
    RecordingShutdownBlockReasons reasons;
    reasons.createSucceeds = c.createSucceeds;
    std::vector<long long> answers;
    {
        Win32SessionEndWindow window(kTitle, 0, &reasons);
        const HWND hwnd = window.Window();
        ASSERT_NE(hwnd, nullptr);
        reasons.window = hwnd;
        const auto ask = [&](LPARAM why) { answers.push_back(QueryEndSession(hwnd, why)); };
        ask(0);  // shutdown
        window.HoldSessionEnd(kReason);
        window.HoldSessionEnd(kReason);  // held already: nothing new
        ask(0);
        ask(ENDSESSION_LOGOFF);
        SendMessageW(hwnd, WM_ENDSESSION, FALSE, 0);  // another program cancelled it
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
        ask(0);
        window.HoldSessionEnd("");
        ask(0);
        window.HoldSessionEnd("Mise \xC3\xA0 jour");
        ask(ENDSESSION_CLOSEAPP);
    }  // goes holding
    EXPECT_EQ(answers, (std::vector<long long>{TRUE, FALSE, FALSE, FALSE, TRUE, FALSE}));
    EXPECT_EQ(reasons.calls, c.expectedCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Registration, SessionEndHoldTest,
    ::testing::Values(
        RegistrationCase{"Taken",
                         true,
                         {"create Updating the programmer", "destroy", "create Mise \xC3\xA0 jour", "destroy"}},
        // Refused, as under Wine: nothing to remove, and the answer is FALSE all the same.
        RegistrationCase{"Refused", false, {"create Updating the programmer", "create Mise \xC3\xA0 jour"}}),
    NameOf);

// With user32's own calls, read back on the window's thread right after each one, where user32
// has ShutdownBlockReasonQuery (Windows; Wine 8 has none, and its Create and Destroy are stubs).
class QueriedSystemReasons final : public Win32ShutdownBlockReasons {
public:
    explicit QueriedSystemReasons(ShutdownBlockReasonQueryCall query) : m_query(query) {}
    std::vector<std::wstring> seen;

    bool Create(HWND window, const std::wstring& reason) override {
        const bool created = System().Create(window, reason);
        seen.push_back(RegisteredReason(m_query, window));
        return created;
    }
    bool Destroy(HWND window) override {
        const bool destroyed = System().Destroy(window);
        seen.push_back(RegisteredReason(m_query, window));
        return destroyed;
    }

private:
    ShutdownBlockReasonQueryCall m_query;
};

TEST(Win32SessionEndWindow, SystemRegistersTheReasonWhileHeld) {
    const auto query = ShutdownBlockReasonQueryOfUser32();
    if (query == nullptr) GTEST_SKIP() << "user32 has no ShutdownBlockReasonQuery here";
    QueriedSystemReasons reasons(query);
    {
        Win32SessionEndWindow window(kTitle, 0, &reasons);
        window.HoldSessionEnd(kReason);
        window.HoldSessionEnd("");
        window.HoldSessionEnd(kReason);
    }
    EXPECT_EQ(reasons.seen, (std::vector<std::wstring>{L"Updating the programmer", L"(none)",
                                                       L"Updating the programmer", L"(none)"}));
}

// --- From another process ---------------------------------------------------------------------

// The commands the child takes, one byte each over its signal pipe.
constexpr int kHold = 1;
constexpr int kRelease = 2;
constexpr int kEnd = 3;

// One byte from the (overlapped) signal pipe; -1 once it has ended.
int ReadCommand(HANDLE pipe) {
    const UniqueKernelObject done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    unsigned char command = 0;
    DWORD got = 0;
    if (!ReadFile(pipe, &command, 1, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) return -1;
    if (!GetOverlappedResult(pipe, &overlapped, &got, TRUE) || got != 1) return -1;
    return command;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Run as the child only: its window with the system's calls, "window <process id>", then per
// command "held" or "released"; at kEnd (or 15, or the pipe's end) the object goes, "ended".
TEST(Win32SessionEndWindowChild, Body) {
    if (std::getenv("ZEL_SESSION_END_CHILD") == nullptr) GTEST_SKIP() << "run as the child only";
    const UniqueFile commands = ForwardedSignalPipe();
    ASSERT_TRUE(commands);
    {
        Win32SessionEndWindow window(kTitle);
        Say("window " + std::to_string(GetCurrentProcessId()));
        for (int command = ReadCommand(commands.get()); command == kHold || command == kRelease;
             command = ReadCommand(commands.get())) {
            window.HoldSessionEnd(command == kHold ? kReason : "");
            Say(command == kHold ? "held" : "released");
        }
    }
    Say("ended");
    std::_Exit(0);
}

// The child's next line that begins with `prefix` (gtest's own lines are passed over); none if
// it ends or 30 s go by first.
std::optional<std::string> LineOf(Win32Workers& child, const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto event = child.NextWithin(1s);
        if (!event) continue;
        if (!event->line) return std::nullopt;
        if (event->line->rfind(prefix, 0) == 0) return event->line;
    }
    return std::nullopt;
}

// The system's question, asked by another process: refused exactly while the window's owner
// holds the session's end, whatever its own thread does; the window goes with its object.
TEST(Win32SessionEndWindow, AnotherProcessIsRefusedOnlyWhileTheHoldLasts) {
    Win32Workers child;
    SetEnvironmentVariableW(L"ZEL_SESSION_END_CHILD", L"1");
    const auto started = child.Start({"--gtest_filter=Win32SessionEndWindowChild.Body"});
    SetEnvironmentVariableW(L"ZEL_SESSION_END_CHILD", nullptr);
    ASSERT_TRUE(started);

    const auto ready = LineOf(child, "window ");
    ASSERT_TRUE(ready);
    const std::vector<HWND> found = SessionEndWindowsOf(std::stoul(ready->substr(7)));
    ASSERT_EQ(found.size(), 1u) << "one hidden window, found by its class among the top-level ones";
    const HWND window = found.front();
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(QueryEndSession(window, 0), TRUE);
    EXPECT_EQ(QueryEndSession(window, ENDSESSION_LOGOFF), TRUE);

    child.Signal(kHold);
    ASSERT_TRUE(LineOf(child, "held"));
    EXPECT_EQ(QueryEndSession(window, 0), FALSE);
    EXPECT_EQ(QueryEndSession(window, ENDSESSION_LOGOFF), FALSE);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, 0, SMTO_ABORTIFHUNG, 5000, &ignored);  // cancelled
    EXPECT_EQ(QueryEndSession(window, ENDSESSION_LOGOFF), FALSE) << "still held after a cancelled end";

    child.Signal(kRelease);
    ASSERT_TRUE(LineOf(child, "released"));
    EXPECT_EQ(QueryEndSession(window, ENDSESSION_LOGOFF), TRUE);

    child.Signal(kHold);
    ASSERT_TRUE(LineOf(child, "held"));
    EXPECT_EQ(QueryEndSession(window, 0), FALSE);
    child.Signal(kEnd);
    ASSERT_TRUE(LineOf(child, "ended"));
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace zel::win32
