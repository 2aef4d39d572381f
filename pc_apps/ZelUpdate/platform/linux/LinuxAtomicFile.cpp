// LinuxAtomicFile: see the header for what it implements, uses and absorbs.
#include "platform/linux/LinuxAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/UniqueFd.h"

namespace zel {

namespace {

std::string Failed(const std::string& path, int error) { return path + ": " + std::strerror(error); }

}  // namespace

std::string LinuxAtomicFile::Replace(const std::string& path, std::string_view content) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "." + name + ".XXXXXX";
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return Failed(path, errno);
    temporary.assign(pattern.data());
    const auto fail = [&](int error) {
        fd.Reset();
        ::unlink(temporary.c_str());
        return Failed(path, error);
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd.Get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.Get(), 0644) != 0) return fail(errno);
    if (::fsync(fd.Get()) != 0) return fail(errno);
    if (::close(fd.Release()) != 0) return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    return std::string();
}

}  // namespace zel
