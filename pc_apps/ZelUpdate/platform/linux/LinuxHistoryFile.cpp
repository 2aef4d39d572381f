#include "platform/linux/LinuxHistoryFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <system_error>

namespace zel {

namespace {

constexpr char kNoPlace[] = "no place for it: neither XDG_STATE_HOME nor HOME is set";

std::string ErrorText(const std::string& path, int error) {
    return path + ": " + std::generic_category().message(error);
}

std::string NotRegularText(const std::string& path, mode_t mode) {
    const char* kind = S_ISLNK(mode)    ? "a symbolic link"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                         : "of another kind";
    return path + ": not a regular file (" + kind + ")";
}

// Makes the folders above `path` that are missing, 0700. Returns 0 or the errno that stopped it.
int MakeParents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

// The exclusive flock of a history file while one line goes in. Not held where the file system
// takes no such lock: the append goes on without it.
class AppendLock {
public:
    explicit AppendLock(int file) : m_file(file) {
        int result;
        do {
            result = ::flock(m_file, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        m_held = result == 0;
    }
    ~AppendLock() {
        if (m_held) ::flock(m_file, LOCK_UN);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    int m_file;
    bool m_held = false;
};

// Whether the file's last byte is a newline, or it is empty. Nullopt, with errno, when it
// cannot be read.
std::optional<bool> EndsLine(int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return std::nullopt;
    if (info.st_size == 0) return true;
    char last = 0;
    ssize_t got;
    do {
        got = ::pread(file, &last, 1, info.st_size - 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    return got == 0 || last == '\n';  // none: cut shorter since, by someone else than a writer
}

}  // namespace

LinuxHistoryFile::LinuxHistoryFile(std::string path) : m_path(std::move(path)) {}

std::string LinuxHistoryFile::DefaultPath(const char* xdgStateHome, const char* home) {
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/zelupdate/history.jsonl";
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/zelupdate/history.jsonl";
    return {};
}

UniqueFd LinuxHistoryFile::Open(int flags, std::string& error, int& failure) const {
    UniqueFd file(::open(m_path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    struct stat info {};
    if (!file) {
        failure = errno;
        // A symbolic link (ELOOP), a socket (ENXIO), a folder (EISDIR): said as what it is.
        if (failure != ENOENT && ::lstat(m_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            error = NotRegularText(m_path, info.st_mode);
        else
            error = ErrorText(m_path, failure);
        return file;
    }
    if (::fstat(file.Get(), &info) != 0) {
        failure = errno;
        error = ErrorText(m_path, failure);
        return UniqueFd();
    }
    if (!S_ISREG(info.st_mode)) {
        failure = 0;
        error = NotRegularText(m_path, info.st_mode);
        return UniqueFd();
    }
    return file;
}

bool LinuxHistoryFile::Append(std::string_view line, std::string& error) {
    if (m_path.empty()) {
        error = kNoPlace;
        return false;
    }
    if (line.find('\n') != std::string_view::npos) {
        error = m_path + ": a history line may not hold a newline";
        return false;
    }
    if (line.size() > kMaxLineBytes) {
        error = m_path + ": a history line may not be longer than " + std::to_string(kMaxLineBytes) + " bytes";
        return false;
    }
    if (!m_file) {
        if (const int failure = MakeParents(m_path); failure != 0) {
            error = ErrorText(m_path, failure);
            return false;
        }
        int failure = 0;
        m_file = Open(O_RDWR | O_APPEND | O_CREAT, error, failure);  // read: the last byte
        if (!m_file) return false;
    }
    const AppendLock lock(m_file.Get());
    const std::optional<bool> endsLine = EndsLine(m_file.Get());
    if (!endsLine) {
        error = ErrorText(m_path, errno);
        return false;
    }
    std::string whole;
    whole.reserve(line.size() + 2);
    if (!*endsLine) whole += '\n';  // the last line was cut short: it ends here, ours starts afresh
    whole += line;
    whole += '\n';
    ssize_t written;
    do {
        written = ::write(m_file.Get(), whole.data(), whole.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        error = ErrorText(m_path, errno);
        return false;
    }
    if (static_cast<std::size_t>(written) != whole.size()) {
        error = m_path + ": only part of the line was written (is the disk full?)";
        return false;
    }
    return true;
}

bool LinuxHistoryFile::ForEachLine(const LineVisitor& visit, std::string& error) {
    if (m_path.empty()) {
        error = kNoPlace;
        return false;
    }
    int failure = 0;
    std::string refused;
    const UniqueFd file = Open(O_RDONLY, refused, failure);
    if (!file) {
        if (failure == ENOENT) return true;  // no file yet: no lines
        error = std::move(refused);
        return false;
    }
    platform::HistoryLineSplitter lines(visit);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = ErrorText(m_path, errno);
            return false;
        }
        if (got == 0) break;
        lines.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    lines.Finish();
    return true;
}

}  // namespace zel
