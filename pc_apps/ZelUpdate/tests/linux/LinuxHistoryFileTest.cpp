// The history file on a real file system: lines of processes that write at the same time stay
// whole, the folders and the file are made with their modes, what cannot be written says so,
// only a regular file is a history, a line cut short is not glued to the next, and a line too
// long to hold is passed over.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/LinuxHistoryFile.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr char kTooLong[] = "(too long)";

// Every line the file hands over, a line too long as kTooLong; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadLines(LinuxHistoryFile& file, std::string& error) {
    std::vector<std::string> lines;
    const bool read = file.ForEachLine(
        [&](std::optional<std::string_view> line) { lines.emplace_back(line ? *line : kTooLong); }, error);
    if (!read) return std::nullopt;
    return lines;
}
std::optional<std::vector<std::string>> ReadLines(const std::string& path, std::string& error) {
    LinuxHistoryFile file(path);
    return ReadLines(file, error);
}

std::string FileText(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

void WriteFile(const std::string& path, const std::string& text, const char* mode = "wb") {
    FILE* file = std::fopen(path.c_str(), mode);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
}

class HistoryFolder : public ::testing::Test {
protected:
    HistoryFolder() {
        std::string pattern = (fs::temp_directory_path() / "zel-history-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    }
    ~HistoryFolder() override {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
    std::string root;
};

// Writer w's line n: long enough (up to 3 pages) that a line written in pieces would be seen
// torn, and telling whose and which it is.
std::string LineOf(int writer, int n) {
    const std::size_t length = 100 + static_cast<std::size_t>(writer * 1543 + n * 977) % 12000;
    std::string line = "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(n) + ",\"pad\":\"";
    line.append(length, static_cast<char>('a' + writer));
    return line + "\"}";
}

TEST_F(HistoryFolder, LinesOfProcessesWritingAtOnceNeverInterleave) {
    ASSERT_FALSE(root.empty());
    const std::string path = root + "/state/zelupdate/history.jsonl";
    constexpr int kWriters = 6;
    constexpr int kLines = 300;
    // Every writer opens its own file description, as separate zelupdate-cli processes do, and
    // starts when all are ready (a pipe closed by the parent), so that their writes overlap.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            char byte;
            while (::read(start[0], &byte, 1) > 0) {
            }
            LinuxHistoryFile file(path);
            std::string error;
            for (int n = 0; n < kLines; ++n)
                if (!file.Append(LineOf(w, n), error)) ::_exit(1);
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string error;
    const std::optional<std::vector<std::string>> lines = ReadLines(path, error);
    ASSERT_TRUE(lines) << error;
    ASSERT_EQ(lines->size(), static_cast<std::size_t>(kWriters * kLines));
    std::map<int, int> next;  // each writer's lines whole, and in its own order
    for (const std::string& line : *lines) {
        const std::size_t comma = line.find(',');
        ASSERT_TRUE(line.starts_with("{\"writer\":") && comma != std::string::npos) << line.substr(0, 80);
        const int writer = std::atoi(line.c_str() + 10);
        ASSERT_EQ(line, LineOf(writer, next[writer])) << "writer " << writer;
        ++next[writer];
    }
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kLines);
}

TEST_F(HistoryFolder, MakesTheFoldersPrivateAndTheFileReadable) {
    ASSERT_FALSE(root.empty());
    const std::string path = root + "/state/zelupdate/history.jsonl";
    LinuxHistoryFile file(path);
    std::string error;
    const std::optional<std::vector<std::string>> none = ReadLines(file, error);
    ASSERT_TRUE(none) << error;  // no file yet: an empty history
    EXPECT_TRUE(none->empty());

    const mode_t previous = ::umask(022);
    const bool written = file.Append("{\"first\":1}", error) && file.Append("{\"second\":2}", error);
    ::umask(previous);
    ASSERT_TRUE(written) << error;
    const auto mode = [](const std::string& where) {
        struct stat info {};
        return ::stat(where.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(mode(root + "/state"), 0700u);
    EXPECT_EQ(mode(root + "/state/zelupdate"), 0700u);
    EXPECT_EQ(mode(path), 0644u);
    EXPECT_EQ(mode(root), 0700u);  // mkdtemp's, left as it was

    const std::optional<std::vector<std::string>> lines = ReadLines(path, error);
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(*lines, (std::vector<std::string>{"{\"first\":1}", "{\"second\":2}"}));

    // A line with a newline would be two lines: refused, and nothing written.
    EXPECT_FALSE(file.Append("{}\n{}", error));
    EXPECT_EQ(ReadLines(path, error)->size(), 2u);
}

TEST_F(HistoryFolder, WhatCannotBeWrittenOrReadSaysWhere) {
    ASSERT_FALSE(root.empty());
    const std::string blocker = root + "/a-file";
    LinuxHistoryFile plain(blocker);
    std::string error;
    ASSERT_TRUE(plain.Append("{}", error)) << error;

    LinuxHistoryFile underAFile(blocker + "/zelupdate/history.jsonl");  // a file where a folder must be
    EXPECT_FALSE(underAFile.Append("{}", error));
    EXPECT_NE(error.find(blocker + "/zelupdate/history.jsonl: "), std::string::npos) << error;
    EXPECT_FALSE(ReadLines(underAFile, error));

    LinuxHistoryFile nowhere("");
    EXPECT_FALSE(nowhere.Append("{}", error));
    EXPECT_NE(error.find("XDG_STATE_HOME"), std::string::npos) << error;
    EXPECT_FALSE(ReadLines(nowhere, error));

    // The last line of a file cut short is still handed over (the reader tells it is no run).
    ASSERT_EQ(::truncate(blocker.c_str(), 2), 0);
    EXPECT_EQ(*ReadLines(blocker, error), std::vector<std::string>{"{}"});
    ASSERT_EQ(::truncate(blocker.c_str(), 1), 0);
    EXPECT_EQ(*ReadLines(blocker, error), std::vector<std::string>{"{"});
}

// A FIFO would block open(2) and read(2) until someone came to its other end, a symbolic link
// would have the line written wherever it points: neither is a history. Each case runs in a
// child process with an alarm, so that a call that blocks fails the test (killed by SIGALRM)
// instead of hanging it.
TEST_F(HistoryFolder, OnlyARegularFileIsAHistoryAndNothingElseIsWaitedOn) {
    ASSERT_FALSE(root.empty());
    const std::string target = root + "/target.jsonl";
    WriteFile(target, "{}\n");
    struct RefusedCase {
        std::string path;
        const char* kind;
    };
    const std::vector<RefusedCase> cases = {
        {root + "/fifo", "a FIFO"},
        {root + "/link", "a symbolic link"},
        {root + "/dangling", "a symbolic link"},
        {root + "/folder", "a folder"},
    };
    ASSERT_EQ(::mkfifo(cases[0].path.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), cases[1].path.c_str()), 0);
    ASSERT_EQ(::symlink((root + "/made-through-a-link").c_str(), cases[2].path.c_str()), 0);
    ASSERT_EQ(::mkdir(cases[3].path.c_str(), 0700), 0);
    for (const RefusedCase& c : cases) {
        const std::string said = c.path + ": not a regular file (" + c.kind + ")";
        EXPECT_EXIT(
            {
                ::alarm(10);
                LinuxHistoryFile file(c.path);
                std::string appendError;
                std::string readError;
                std::size_t lines = 0;
                const bool appended = file.Append("{\"x\":1}", appendError);
                const bool read = file.ForEachLine([&](std::optional<std::string_view>) { ++lines; }, readError);
                std::fprintf(stderr, "appended %d (%s), read %d (%s), %zu lines\n", appended, appendError.c_str(),
                             read, readError.c_str(), lines);
                std::_Exit(!appended && appendError == said && !read && readError == said && lines == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << said;
    }
    EXPECT_EQ(FileText(target), "{}\n");  // the file a link names is left alone
    EXPECT_FALSE(fs::exists(root + "/made-through-a-link"));
}

// A line cut short (a full disk, a writer killed part way) ends where the next line begins: the
// next append starts on a fresh line, whether its file was opened before the cut or after.
TEST_F(HistoryFolder, AnAppendAfterALineCutShortStartsOnAFreshLine) {
    ASSERT_FALSE(root.empty());
    const std::string path = root + "/history.jsonl";
    LinuxHistoryFile early(path);
    std::string error;
    ASSERT_TRUE(early.Append("{\"n\":1}", error)) << error;
    EXPECT_EQ(FileText(path), "{\"n\":1}\n");  // a new file: no empty line first

    WriteFile(path, "{\"cut", "ab");
    ASSERT_TRUE(early.Append("{\"n\":2}", error)) << error;
    WriteFile(path, "{\"cut again", "ab");
    LinuxHistoryFile late(path);
    ASSERT_TRUE(late.Append("{\"n\":3}", error)) << error;
    ASSERT_TRUE(late.Append("{\"n\":4}", error)) << error;
    EXPECT_EQ(FileText(path), "{\"n\":1}\n{\"cut\n{\"n\":2}\n{\"cut again\n{\"n\":3}\n{\"n\":4}\n");
}

// A line longer than the bound is handed over as too long, wherever the file's reads cut it;
// the lines around it are whole. One that long is not written either.
TEST_F(HistoryFolder, ALineLongerThanTheBoundIsPassedOverUnread) {
    ASSERT_FALSE(root.empty());
    const std::string path = root + "/history.jsonl";
    constexpr std::size_t kMax = platform::HistoryStore::kMaxLineBytes;
    const std::string longest(kMax, 'x');
    WriteFile(path, "{\"a\":1}\n" + longest + "\n" + std::string(kMax + 1, 'y') + "\n{\"b\":2}\n" +
                        std::string(3 * 1024 * 1024, 'z') + "\n\n{\"c\":3}\n" + std::string(kMax + 7, 'w'));
    std::string error;
    const std::optional<std::vector<std::string>> lines = ReadLines(path, error);
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(*lines, (std::vector<std::string>{"{\"a\":1}", longest, kTooLong, "{\"b\":2}", kTooLong, "", "{\"c\":3}",
                                                kTooLong}));

    LinuxHistoryFile file(path);
    EXPECT_FALSE(file.Append(std::string(kMax + 1, 'v'), error));
    EXPECT_EQ(error, path + ": a history line may not be longer than 65536 bytes");
    ASSERT_TRUE(file.Append(longest, error)) << error;  // the longest there is: \n first, as the file ends cut
    EXPECT_EQ(ReadLines(path, error)->back(), longest);
}

TEST(LinuxHistoryFile, DefaultPlaceFollowsXdgStateHomeElseHome) {
    struct PlaceCase {
        const char* xdgStateHome;
        const char* home;
        std::string path;
    };
    const std::vector<PlaceCase> cases = {
        {"/srv/state", "/home/op", "/srv/state/zelupdate/history.jsonl"},
        {nullptr, "/home/op", "/home/op/.local/state/zelupdate/history.jsonl"},
        {"", "/home/op", "/home/op/.local/state/zelupdate/history.jsonl"},
        {"relative/state", "/home/op", "/home/op/.local/state/zelupdate/history.jsonl"},  // ignored, as XDG says
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
        {"/srv/state", nullptr, "/srv/state/zelupdate/history.jsonl"},
    };
    for (const PlaceCase& c : cases)
        EXPECT_EQ(LinuxHistoryFile::DefaultPath(c.xdgStateHome, c.home), c.path)
            << (c.xdgStateHome ? c.xdgStateHome : "(unset)") << ' ' << (c.home ? c.home : "(unset)");
}

}  // namespace
}  // namespace zel
