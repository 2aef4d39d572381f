// The history file on a real file system: lines of processes that write at the same time stay
// whole, the folders and the file are made with their modes, and what cannot be written says so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/LinuxHistoryFile.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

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
    const std::optional<std::vector<std::string>> lines = LinuxHistoryFile(path).ReadAll(error);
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
    const std::optional<std::vector<std::string>> none = file.ReadAll(error);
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

    const std::optional<std::vector<std::string>> lines = LinuxHistoryFile(path).ReadAll(error);
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(*lines, (std::vector<std::string>{"{\"first\":1}", "{\"second\":2}"}));

    // A line with a newline would be two lines: refused, and nothing written.
    EXPECT_FALSE(file.Append("{}\n{}", error));
    EXPECT_EQ(LinuxHistoryFile(path).ReadAll(error)->size(), 2u);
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
    EXPECT_FALSE(underAFile.ReadAll(error));

    LinuxHistoryFile nowhere("");
    EXPECT_FALSE(nowhere.Append("{}", error));
    EXPECT_NE(error.find("XDG_STATE_HOME"), std::string::npos) << error;
    EXPECT_FALSE(nowhere.ReadAll(error));

    // The last line of a file cut short is still handed over (the reader tells it is no run).
    ASSERT_EQ(::truncate(blocker.c_str(), 2), 0);
    EXPECT_EQ(*LinuxHistoryFile(blocker).ReadAll(error), std::vector<std::string>{"{}"});
    ASSERT_EQ(::truncate(blocker.c_str(), 1), 0);
    EXPECT_EQ(*LinuxHistoryFile(blocker).ReadAll(error), std::vector<std::string>{"{"});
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
