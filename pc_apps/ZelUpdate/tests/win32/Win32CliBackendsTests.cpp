// The command line's Windows backends on real handles and processes (under Wine in the cross
// build): the text conversions and the workers' command lines, the history file, the console
// signals and the worker processes. The workers are this test program again, started with a
// filter that runs only WorkerBody, which does what the environment tells it.
#include <gtest/gtest.h>

#include "platform/win32/Win32Handles.h"

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/Win32ConsoleSignals.h"
#include "platform/win32/Win32HistoryFile.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Workers.h"

namespace zel::win32 {
namespace {

namespace fs = std::filesystem;

// --- Text -------------------------------------------------------------------------------------

TEST(Win32Text, ArgumentsComeBackFromTheCommandLineExactlyAsTheyWere) {
    const std::vector<std::string> arguments{
        "update",  "",        "two words", "QFP\"7\"", "QFP\\8", "ends\\",   "ends with space\\",
        "a\\\\\"b", "\\\\?\\hid#vid_1234&pid_5678#7&2a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        "QFP-\xC3\xA9", "\xF0\x9F\x94\x8C plug", "tab\there"};
    const std::wstring line = CommandLineOf(L"C:\\Program Files\\ZelUpdate\\zelupdate-cli.exe", arguments);
    int count = 0;
    const UniqueHandle<LocalMemoryTraits<LPWSTR*>> argv(::CommandLineToArgvW(line.c_str(), &count));
    ASSERT_TRUE(argv);
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
    EXPECT_EQ(Utf8FromWide(argv.get()[0]), "C:\\Program Files\\ZelUpdate\\zelupdate-cli.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(Utf8FromWide(argv.get()[i + 1]), arguments[i]) << i;
}

TEST(Win32Text, Utf16AndUtf8) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {L"QFP-0001", "QFP-0001"},
        {L"QFP-\u00E9", "QFP-\xC3\xA9"},
        {L"\U0001F50C", "\xF0\x9F\x94\x8C"},  // a surrogate pair
        {L"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8FromWide(c.wide), c.utf8);
        EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
    }
    // A serial number's units need not pair up: the lone surrogate becomes U+FFFD, the rest stays.
    const wchar_t lone[] = {L'Q', 0xD800, L'P', 0};
    EXPECT_EQ(Utf8FromWide(lone), "Q\xEF\xBF\xBDP");
}

// --- History file -----------------------------------------------------------------------------

class HistoryFolder : public ::testing::Test {
protected:
    HistoryFolder() {
        wchar_t temp[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH, temp);
        root = fs::path(temp) / (L"zel-history-" + std::to_wstring(::GetCurrentProcessId()) + L"-\u00E9");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    ~HistoryFolder() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string Utf8(const fs::path& path) const { return Utf8FromWide(path.wstring()); }
    fs::path root;
};

constexpr char kTooLong[] = "(too long)";

// Every line the file hands over, a line too long as kTooLong; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadLines(Win32HistoryFile& file, std::string& error) {
    std::vector<std::string> lines;
    const bool read = file.ForEachLine(
        [&](std::optional<std::string_view> line) { lines.emplace_back(line ? *line : kTooLong); }, error);
    if (!read) return std::nullopt;
    return lines;
}

std::string FileText(const fs::path& path) {
    std::string text;
    if (FILE* file = ::_wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

void AddToFile(const fs::path& path, const std::string& text) {
    FILE* file = ::_wfopen(path.c_str(), L"ab");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
}

std::string LineOf(int writer, int n) {
    const std::size_t length = 100 + static_cast<std::size_t>(writer * 1543 + n * 977) % 12000;
    std::string line = "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(n) + ",\"pad\":\"";
    line.append(length, static_cast<char>('a' + writer));
    return line + "\"}";
}

TEST_F(HistoryFolder, LinesOfWritersAppendingAtOnceNeverInterleave) {
    // Each writer has a handle of its own, as separate processes do; the folders (one of them
    // with a letter outside ASCII) are made by the first line.
    const std::string path = Utf8(root / "Local" / "ZelUpdate" / "history.jsonl");
    constexpr int kWriters = 4;
    constexpr int kLines = 150;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            Win32HistoryFile file(path);
            std::string error;
            for (int n = 0; n < kLines; ++n)
                if (!file.Append(LineOf(w, n), error)) ++failures;
        });
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);

    Win32HistoryFile reader(path);
    std::string error;
    const auto lines = ReadLines(reader, error);
    ASSERT_TRUE(lines) << error;
    ASSERT_EQ(lines->size(), static_cast<std::size_t>(kWriters * kLines));
    std::map<int, int> next;
    for (const std::string& line : *lines) {
        const int writer = line[10] - '0';
        ASSERT_TRUE(writer >= 0 && writer < kWriters) << line.substr(0, 40);
        ASSERT_EQ(line, LineOf(writer, next[writer])) << "a torn or reordered line";
        ++next[writer];
    }
}

TEST_F(HistoryFolder, AMissingFileIsEmptyAndWhatCannotBeWrittenSaysWhere) {
    std::string error;
    Win32HistoryFile missing(Utf8(root / "none" / "history.jsonl"));
    const auto none = ReadLines(missing, error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // The history's name taken by a folder: neither written nor read, and the message names it.
    const fs::path taken = root / "taken" / "history.jsonl";
    fs::create_directories(taken);
    Win32HistoryFile blocked(Utf8(taken));
    EXPECT_FALSE(blocked.Append("{}", error));
    EXPECT_EQ(error.rfind(Utf8(taken) + ": ", 0), 0u) << error;
    EXPECT_FALSE(blocked.Append("two\nlines", error));

    Win32HistoryFile nowhere("");
    EXPECT_FALSE(nowhere.Append("{}", error));
    EXPECT_NE(error.find("LOCALAPPDATA"), std::string::npos) << error;
    EXPECT_FALSE(ReadLines(nowhere, error));
}

// What a history that is not a regular file on disk says, for writing and for reading alike.
void ExpectRefused(const std::string& path, const std::string& kind) {
    SCOPED_TRACE(path);
    const std::string said = path + ": not a regular file (" + kind + ")";
    Win32HistoryFile file(path);
    std::string error;
    EXPECT_FALSE(file.Append("{\"x\":1}", error));
    EXPECT_EQ(error, said);
    EXPECT_FALSE(ReadLines(file, error));
    EXPECT_EQ(error, said);
}

// Only a file on disk is a history: a device and a folder are refused.
TEST_F(HistoryFolder, OnlyARegularFileOnDiskIsAHistory) {
    fs::create_directories(root / "folder");
    ExpectRefused("NUL", "a device");
    ExpectRefused(Utf8(root / "folder"), "a folder");
}

// A symbolic link is not followed: refused, and the file it names is left alone.
TEST_F(HistoryFolder, ALinkIsNotFollowed) {
    fs::create_directories(root);
    const fs::path target = root / "target.jsonl";
    AddToFile(target, "{}\n");
    const fs::path link = root / "link.jsonl";
    // Where the system makes a link that is a reparse point: Wine 8 makes one it cannot even
    // tell the attributes of.
    const DWORD attributes =
        ::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0) ? ::GetFileAttributesW(link.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "no symbolic link that is a reparse point can be made here";
    ExpectRefused(Utf8(link), "a reparse point");
    EXPECT_EQ(FileText(target), "{}\n");
}

// A line cut short is not glued to the next one, whether the writer opened the file before the
// cut or after; a line over the bound is passed over, the lines around it read whole.
TEST_F(HistoryFolder, AnAppendAfterALineCutShortStartsOnAFreshLine) {
    const fs::path path = root / "history.jsonl";
    Win32HistoryFile early(Utf8(path));
    std::string error;
    ASSERT_TRUE(early.Append("{\"n\":1}", error)) << error;
    AddToFile(path, "{\"cut");
    ASSERT_TRUE(early.Append("{\"n\":2}", error)) << error;
    AddToFile(path, std::string(platform::HistoryStore::kMaxLineBytes + 1, 'y'));
    Win32HistoryFile late(Utf8(path));
    ASSERT_TRUE(late.Append("{\"n\":3}", error)) << error;
    EXPECT_EQ(FileText(path), "{\"n\":1}\n{\"cut\n{\"n\":2}\n" + std::string(platform::HistoryStore::kMaxLineBytes + 1, 'y') +
                                  "\n{\"n\":3}\n");
    const auto lines = ReadLines(late, error);
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(*lines, (std::vector<std::string>{"{\"n\":1}", "{\"cut", "{\"n\":2}", kTooLong, "{\"n\":3}"}));
    EXPECT_FALSE(late.Append(std::string(platform::HistoryStore::kMaxLineBytes + 1, 'v'), error));
}

TEST(Win32HistoryFilePath, UnderLocalAppData) {
    EXPECT_EQ(Win32HistoryFile::DefaultPath("C:\\Users\\op\\AppData\\Local"),
              "C:\\Users\\op\\AppData\\Local\\ZelUpdate\\history.jsonl");
    EXPECT_EQ(Win32HistoryFile::DefaultPath("D:\\"), "D:\\ZelUpdate\\history.jsonl");
    EXPECT_EQ(Win32HistoryFile::DefaultPath("\\\\server\\home\\op"), "\\\\server\\home\\op\\ZelUpdate\\history.jsonl");
    EXPECT_EQ(Win32HistoryFile::DefaultPath(nullptr), "");
    EXPECT_EQ(Win32HistoryFile::DefaultPath(""), "");
    EXPECT_EQ(Win32HistoryFile::DefaultPath("AppData\\Local"), "") << "a relative folder";
}

// --- Console signals --------------------------------------------------------------------------

TEST(Win32ConsoleSignals, EventsAreNumberedAsTheSignalsTheyStandFor) {
    EXPECT_EQ(Win32ConsoleSignals::SignalOfEvent(CTRL_C_EVENT), 2);
    EXPECT_EQ(Win32ConsoleSignals::SignalOfEvent(CTRL_BREAK_EVENT), 21);
    EXPECT_EQ(Win32ConsoleSignals::SignalOfEvent(CTRL_CLOSE_EVENT), 1);
    EXPECT_EQ(Win32ConsoleSignals::SignalOfEvent(CTRL_LOGOFF_EVENT), 15);
    EXPECT_EQ(Win32ConsoleSignals::SignalOfEvent(CTRL_SHUTDOWN_EVENT), 15);
    EXPECT_EQ(Win32ConsoleSignals::SignalOfEvent(3), 0);
    EXPECT_EQ(ConsoleSignalName(2), "Ctrl-C");
    EXPECT_EQ(ConsoleSignalName(21), "Ctrl-Break");
}

TEST(Win32ConsoleSignals, OnlyAHoldKeepsASignalAndTheFirstOneStays) {
    Win32ConsoleSignals signals;
    ASSERT_NE(signals.WakeEvent(), nullptr);
    EXPECT_FALSE(signals.Arrive(2)) << "outside a hold the process is to end";
    EXPECT_EQ(signals.HeldSignal(), 0);
    EXPECT_EQ(::WaitForSingleObject(signals.WakeEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    signals.Hold(true);
    EXPECT_TRUE(signals.Arrive(21));
    EXPECT_TRUE(signals.Arrive(2));
    EXPECT_EQ(signals.HeldSignal(), 21);
    EXPECT_EQ(::WaitForSingleObject(signals.WakeEvent(), 0), WAIT_OBJECT_0);
    signals.Hold(false);  // one came: the process is ending, and a later one is held too
    EXPECT_TRUE(signals.Arrive(1));
    EXPECT_EQ(signals.HeldSignal(), 21);
    EXPECT_EQ(signals.Name(21), "Ctrl-Break");
}

TEST(Win32ConsoleSignals, ACtrlCOfTheConsoleIsHeld) {
    // A console of its own when the test runs without one (CTest's pipes); the C runtime keeps
    // writing the test's output where it went.
    const HANDLE standard[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                                ::GetStdHandle(STD_ERROR_HANDLE)};
    const bool ownConsole = ::AllocConsole() != FALSE;
    {
        Win32ConsoleSignals signals;
        signals.Hold(true);
        // Only while held: outside a hold it would end this test program.
        const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        const DWORD error = ::GetLastError();
        if (sent) {
            EXPECT_EQ(::WaitForSingleObject(signals.WakeEvent(), 10000), WAIT_OBJECT_0) << "the handler never ran";
            EXPECT_EQ(signals.HeldSignal(), 2);
        }
        if (ownConsole) ::FreeConsole();
        ::SetStdHandle(STD_INPUT_HANDLE, standard[0]);
        ::SetStdHandle(STD_OUTPUT_HANDLE, standard[1]);
        ::SetStdHandle(STD_ERROR_HANDLE, standard[2]);
        if (!sent) GTEST_SKIP() << "Ctrl-C could not be sent on a console (error " << error << ")";
    }
}

// --- Workers ----------------------------------------------------------------------------------

// Run as a worker only: "pid <its process id>", ZEL_WORKER_LINES lines "<name> <i>" (the last one
// without '\n'), then by ZEL_WORKER_EXIT: an exit code; "wait", a wait with the console signals
// in force (a signal ends it); "hold", the same with the signals held: "holding", then "held N"
// once one comes, then 0.
TEST(Win32WorkersChild, WorkerBody) {
    const char* name = std::getenv("ZEL_WORKER_NAME");
    if (name == nullptr) GTEST_SKIP() << "run as a worker only";
    Win32ConsoleSignals signals(ForwardedSignalPipe());
    std::printf("pid %lu\n", ::GetCurrentProcessId());
    const std::string exit = std::getenv("ZEL_WORKER_EXIT");
    if (exit == "hold") signals.Hold(true);
    const int lines = std::atoi(std::getenv("ZEL_WORKER_LINES"));
    for (int i = 0; i < lines; ++i) std::printf("%s %d%s", name, i, i + 1 < lines ? "\n" : "");
    std::fflush(stdout);
    if (exit == "wait") ::Sleep(INFINITE);
    if (exit == "hold") {
        std::printf("\nholding\n");
        std::fflush(stdout);
        ::WaitForSingleObject(signals.WakeEvent(), INFINITE);
        std::printf("held %d\n", signals.HeldSignal());
        std::fflush(stdout);
        ::_exit(0);
    }
    ::_exit(std::atoi(exit.c_str()));
}

std::optional<std::size_t> StartWorker(Win32Workers& workers, const char* name, int lines, const char* exit) {
    ::SetEnvironmentVariableW(L"ZEL_WORKER_NAME", WideFromUtf8(name).c_str());
    ::SetEnvironmentVariableW(L"ZEL_WORKER_LINES", std::to_wstring(lines).c_str());
    ::SetEnvironmentVariableW(L"ZEL_WORKER_EXIT", WideFromUtf8(exit).c_str());
    auto worker = workers.Start({"--gtest_filter=Win32WorkersChild.WorkerBody"});
    ::SetEnvironmentVariableW(L"ZEL_WORKER_NAME", nullptr);
    return worker;
}

struct Seen {
    std::vector<std::string> lines;
    std::optional<int> exitCode;
};

// Everything up to the end of worker `until`, or (`line`) up to its line that says so.
void Collect(Win32Workers& workers, std::map<std::size_t, Seen>& seen, std::size_t until,
             const std::string& line = {}) {
    while (!seen[until].exitCode) {
        const auto event = workers.Next();
        ASSERT_TRUE(event);
        Seen& of = seen[event->worker];
        ASSERT_FALSE(of.exitCode) << "an event after the end";
        if (event->line)
            of.lines.push_back(*event->line);
        else
            of.exitCode = event->exitCode;
        if (!line.empty() && event->worker == until && event->line == line) return;
    }
}

std::vector<std::string> Tail(const Seen& of, std::size_t n) {
    return std::vector<std::string>(of.lines.end() - static_cast<std::ptrdiff_t>(std::min(n, of.lines.size())),
                                    of.lines.end());
}

TEST(Win32Workers, LinesAndEndsOfSeveralWorkersEachInItsOrder) {
    Win32Workers workers;
    const auto a = StartWorker(workers, "a", 3, "0");
    const auto b = StartWorker(workers, "b", 2000, "7");  // more than a pipe holds
    const auto c = StartWorker(workers, "c", 1, "wait");
    ASSERT_TRUE(a && b && c);
    std::map<std::size_t, Seen> seen;
    Collect(workers, seen, *a);
    Collect(workers, seen, *b);
    // gtest's own lines come first; the worker's are the last ones, the last without '\n'.
    EXPECT_EQ(Tail(seen[*a], 3), (std::vector<std::string>{"a 0", "a 1", "a 2"}));
    EXPECT_EQ(seen[*a].exitCode, 0);
    EXPECT_EQ(Tail(seen[*b], 1), std::vector<std::string>{"b 1999"});
    EXPECT_EQ(seen[*b].exitCode, 7);
    EXPECT_FALSE(seen[*c].exitCode);

    workers.Signal(Win32ConsoleSignals::kCtrlBreak);  // only c still runs: outside a hold, it ends
    Collect(workers, seen, *c);
    EXPECT_EQ(seen[*c].exitCode, 128 + 21);
    EXPECT_FALSE(workers.Next()) << "none is running";
}

// A station runs for a shift: once a worker's end has been told, nothing of it is held here any
// more. Its process object is gone (only an open handle keeps an ended process's object, and with
// it its id) and so is its signal pipe (a named pipe ends with its last handle).
TEST(Win32Workers, AFinishedWorkerLeavesNoHandleBehind) {
    Win32Workers workers;
    for (int n = 1; n <= 3; ++n) {
        const auto worker = StartWorker(workers, "s", 1, "0");
        ASSERT_TRUE(worker);
        std::map<std::size_t, Seen> seen;
        Collect(workers, seen, *worker);
        ASSERT_EQ(seen[*worker].exitCode, 0);
        const auto pid = std::find_if(seen[*worker].lines.begin(), seen[*worker].lines.end(),
                                      [](const std::string& line) { return line.rfind("pid ", 0) == 0; });
        ASSERT_NE(pid, seen[*worker].lines.end());

        // The system may take a moment to let go of an ended process whose last handle went.
        const DWORD id = std::stoul(pid->substr(4));
        const auto processGone = [id] {
            return !UniqueKernelObject(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        };
        bool gone = processGone();
        for (int look = 0; !gone && look < 100; ++look) {
            ::Sleep(20);
            gone = processGone();
        }
        EXPECT_TRUE(gone) << "worker " << n << ": its process is still held open";
        // The pipe's name, as Win32Workers gives it: this process's id and the worker's number.
        const std::wstring pipe = L"\\\\.\\pipe\\ZelUpdate-signals-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(n);
        EXPECT_FALSE(::WaitNamedPipeW(pipe.c_str(), 1));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
            << "worker " << n << ": its signal pipe is still held open";
    }
    EXPECT_FALSE(workers.Next()) << "none is running";
}

TEST(Win32Workers, AWorkerHoldingItsSignalsIsToldTheSignalAndEndsByItself) {
    Win32Workers workers;
    const auto worker = StartWorker(workers, "h", 1, "hold");
    ASSERT_TRUE(worker);
    std::map<std::size_t, Seen> seen;
    Collect(workers, seen, *worker, "holding");
    workers.Signal(Win32ConsoleSignals::kCtrlC);
    Collect(workers, seen, *worker);
    EXPECT_EQ(Tail(seen[*worker], 1), std::vector<std::string>{"held 2"});
    EXPECT_EQ(seen[*worker].exitCode, 0);
}

TEST(Win32Workers, AWakeUpEndsOneWaitAndAWorkerLeftRunningIsEnded) {
    const UniqueKernelObject wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    {
        Win32Workers workers(wake.get());
        const auto worker = StartWorker(workers, "w", 1, "wait");
        ASSERT_TRUE(worker);
        ::SetEvent(wake.get());
        EXPECT_FALSE(workers.Next());  // the wake-up
        // Told once: from now on the wait is for the workers (gtest's lines come first).
        const auto event = workers.Next();
        ASSERT_TRUE(event);
        EXPECT_TRUE(event->line);
    }  // the worker still waits: told to end (15) and waited for here (a worker that did not
       // end would hold the test until CTest's time-out)
}

// The station's wait: a bounded one, also when no worker runs; a line, a worker's end or the
// wake-up end it before its limit. Only lower bounds on the time taken are checked (a wait that
// came back at once, as Next does with nothing running, fails); the upper ones are far off.
TEST(Win32Workers, ABoundedWaitLastsItsLimitUnlessSomethingComes) {
    using namespace std::chrono_literals;
    const UniqueKernelObject wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Win32Workers workers(wake.get());
    const auto timed = [&workers](std::chrono::milliseconds limit) {
        const auto start = std::chrono::steady_clock::now();
        auto event = workers.NextWithin(limit);
        return std::make_pair(std::move(event), std::chrono::steady_clock::now() - start);
    };

    const auto [idle, idleTook] = timed(150ms);
    EXPECT_FALSE(idle) << "nothing runs";
    EXPECT_GE(idleTook, 150ms) << "with no worker running the wait still lasts its limit";

    // "n 0", then "n 1" without its '\n': a part of a line that waits for the rest.
    const auto worker = StartWorker(workers, "n", 2, "wait");
    ASSERT_TRUE(worker);
    std::vector<std::string> lines;
    while (lines.empty() || lines.back() != "n 0") {  // gtest's own lines come first
        const auto [event, took] = timed(60s);
        ASSERT_TRUE(event) << "the worker's lines come before the limit";
        ASSERT_TRUE(event->line);
        EXPECT_LT(took, 30s);
        lines.push_back(*event->line);
    }
    const auto [quiet, quietTook] = timed(150ms);
    EXPECT_FALSE(quiet) << "the worker runs but ends no line";
    EXPECT_GE(quietTook, 150ms);

    ::SetEvent(wake.get());
    const auto [woken, wokenTook] = timed(60s);
    EXPECT_FALSE(woken);
    EXPECT_LT(wokenTook, 30s) << "the wake-up ends the wait";

    workers.Signal(Win32ConsoleSignals::kCtrlBreak);  // outside a hold it ends the worker
    const auto [last, lastTook] = timed(60s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->line, "n 1") << "its part of a line, once it has ended";
    const auto [ended, endedTook] = timed(60s);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->line);
    EXPECT_EQ(ended->exitCode, 128 + 21);
    EXPECT_LT(lastTook + endedTook, 30s);
}

}  // namespace
}  // namespace zel::win32
