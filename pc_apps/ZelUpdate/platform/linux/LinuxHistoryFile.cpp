#include "platform/linux/LinuxHistoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zel {

namespace {

std::string ErrorText(const std::string& path, int error) {
    return path + ": " + std::generic_category().message(error);
}

// Makes the folders above `path` that are missing, 0700. Returns 0 or the errno that stopped it.
int MakeParents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

}  // namespace

LinuxHistoryFile::LinuxHistoryFile(std::string path) : m_path(std::move(path)) {}

std::string LinuxHistoryFile::DefaultPath(const char* xdgStateHome, const char* home) {
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/zelupdate/history.jsonl";
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/zelupdate/history.jsonl";
    return {};
}

bool LinuxHistoryFile::Append(std::string_view line, std::string& error) {
    if (m_path.empty()) {
        error = "no place for it: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    if (line.find('\n') != std::string_view::npos) {
        error = m_path + ": a history line may not hold a newline";
        return false;
    }
    if (!m_file) {
        if (const int failure = MakeParents(m_path); failure != 0) {
            error = ErrorText(m_path, failure);
            return false;
        }
        m_file = UniqueFd(::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (!m_file) {
            error = ErrorText(m_path, errno);
            return false;
        }
    }
    std::string whole(line);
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

std::optional<std::vector<std::string>> LinuxHistoryFile::ReadAll(std::string& error) {
    if (m_path.empty()) {
        error = "no place for it: neither XDG_STATE_HOME nor HOME is set";
        return std::nullopt;
    }
    std::vector<std::string> lines;
    const UniqueFd file(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return lines;
        error = ErrorText(m_path, errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = ErrorText(m_path, errno);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    if (begin < text.size()) lines.push_back(text.substr(begin));  // a last line without its newline
    return lines;
}

}  // namespace zel
