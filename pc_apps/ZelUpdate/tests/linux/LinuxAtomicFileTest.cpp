// The metrics file put in place whole, for real in a folder of the test's own: a reader holding
// the old file reads it whole, a write that fails part way leaves the old file as it was, and no
// temporary file is ever left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/LinuxAtomicFile.h"

namespace zel {
namespace {

class LinuxAtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zel-atomic-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        for (const std::string& name : Names()) ::unlink((m_folder + "/" + name).c_str());
        ::rmdir(m_folder.c_str());
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* folder = ::opendir(m_folder.c_str())) {
            while (const dirent* entry = ::readdir(folder))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
            ::closedir(folder);
        }
        return names;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::string m_folder;
};

TEST_F(LinuxAtomicFileTest, ReplacesWholeWhileAReaderKeepsTheOldOne) {
    const std::string path = m_folder + "/zelupdate.prom";
    LinuxAtomicFile file;
    ASSERT_EQ(file.Replace(path, "old 1\n"), "");
    EXPECT_EQ(Read(path), "old 1\n");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "the collector runs as another user";

    std::ifstream reader(path, std::ios::binary);  // the collector, in the middle of a read
    const std::string big(200000, 'x');
    ASSERT_EQ(file.Replace(path, big), "");
    std::ostringstream seen;
    seen << reader.rdbuf();
    EXPECT_EQ(seen.str(), "old 1\n") << "an open reader reads the old file whole";
    EXPECT_EQ(Read(path), big);
    EXPECT_EQ(Names(), std::vector<std::string>{"zelupdate.prom"});
}

TEST_F(LinuxAtomicFileTest, AWriteThatFailsPartWayLeavesTheOldFile) {
    const std::string path = m_folder + "/zelupdate.prom";
    LinuxAtomicFile file;
    ASSERT_EQ(file.Replace(path, "old\n"), "");
    // Files may grow to 100 bytes: the write of a longer one fails in its middle (EFBIG; the
    // signal that would come with it is ignored).
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{}, saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string error = file.Replace(path, std::string(1000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(error, path + ": File too large");
    EXPECT_EQ(Read(path), "old\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"zelupdate.prom"}) << "no temporary file left";
}

TEST_F(LinuxAtomicFileTest, APlaceThatCannotTakeTheFileSaysWhy) {
    LinuxAtomicFile file;
    ASSERT_EQ(::mkdir((m_folder + "/a folder").c_str(), 0755), 0);
    struct Case {
        std::string path, error;
    };
    const std::vector<Case> cases{
        {m_folder + "/missing/zelupdate.prom", m_folder + "/missing/zelupdate.prom: No such file or directory"},
        // The rename fails: the temporary file was made, and goes again.
        {m_folder + "/a folder", m_folder + "/a folder: Is a directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file.Replace(c.path, "x\n"), c.error);
        EXPECT_EQ(Names(), std::vector<std::string>{"a folder"});
    }
    ::rmdir((m_folder + "/a folder").c_str());
}

}  // namespace
}  // namespace zel
