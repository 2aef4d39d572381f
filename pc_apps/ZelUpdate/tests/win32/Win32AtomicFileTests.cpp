// The metrics file put in place whole on Windows, in a folder of the test's own (a name outside
// ASCII in its path): replaced whole, and a place that cannot take it says why and leaves neither
// a temporary file nor a changed one.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/Win32AtomicFile.h"
#include "platform/win32/Win32Text.h"

namespace zel::win32 {
namespace {

namespace fs = std::filesystem;

class AtomicFileFolder : public ::testing::Test {
protected:
    AtomicFileFolder() {
        wchar_t temp[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH, temp);
        root = fs::path(temp) / (L"zel-atomic-" + std::to_wstring(::GetCurrentProcessId()) + L"-\u00E9");
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::create_directories(root);
    }
    ~AtomicFileFolder() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string Utf8(const fs::path& path) const { return Utf8FromWide(path.wstring()); }
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().wstring());
        return names;
    }
    static std::string Text(const fs::path& path) {
        std::string text;
        if (FILE* file = ::_wfopen(path.c_str(), L"rb")) {
            char buffer[4096];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
            std::fclose(file);
        }
        return text;
    }
    fs::path root;
};

TEST_F(AtomicFileFolder, ReplacesTheFileWhole) {
    const fs::path path = root / L"zelupdate.prom";
    Win32AtomicFile file;
    ASSERT_EQ(file.Replace(Utf8(path), "old\n"), "");
    const std::string big(3 << 20, 'x');  // more than one write
    ASSERT_EQ(file.Replace(Utf8(path), big), "");
    EXPECT_EQ(Text(path), big);
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"zelupdate.prom"});
}

TEST_F(AtomicFileFolder, APlaceThatCannotTakeItSaysWhyAndLeavesNothing) {
    Win32AtomicFile file;
    fs::create_directories(root / L"a folder");
    const std::vector<fs::path> paths{root / L"missing" / L"zelupdate.prom", root / L"a folder"};
    for (const fs::path& path : paths) {
        const std::string error = file.Replace(Utf8(path), "x\n");
        EXPECT_EQ(error.rfind(Utf8(path) + ": ", 0), 0u) << error;
        EXPECT_GT(error.size(), Utf8(path).size() + 2) << "the system's words follow the path";
        EXPECT_EQ(Names(), std::vector<std::wstring>{L"a folder"});
    }
}

}  // namespace
}  // namespace zel::win32
