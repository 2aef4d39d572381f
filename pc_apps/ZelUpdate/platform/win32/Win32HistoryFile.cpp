// Win32HistoryFile: see the header for what it implements, uses and absorbs.
#include "platform/win32/Win32HistoryFile.h"

#include "platform/win32/Win32Text.h"

#include <string>
#include <utility>

namespace zel::win32 {

namespace {

constexpr char kNoPlace[] = "no place for it: LOCALAPPDATA is not set";

std::string ErrorText(const std::string& path, DWORD error) { return path + ": " + SystemErrorText(error); }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Makes the folders above `path` that are missing. Returns 0 or the error that stopped it.
DWORD MakeParents(const std::wstring& path) {
    // The root is not made: past "C:\" or "\\server\share\".
    std::size_t from = 0;
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) {
        from = 3;
    } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t separators = 0;
        for (from = 2; from < path.size() && separators < 2; ++from)
            if (IsSeparator(path[from])) ++separators;
    }
    for (std::size_t at = from; at < path.size(); ++at) {
        if (!IsSeparator(path[at])) continue;
        const std::wstring folder = path.substr(0, at);
        if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_ALREADY_EXISTS) return error;
        }
    }
    return 0;
}

std::string NotRegularText(const std::string& path, const char* kind) {
    return path + ": not a regular file (" + kind + ")";
}

// What a path that could not be opened is, when that is why: a folder (opened without backup
// semantics it is refused as "access denied") or a reparse point. Null for anything else.
const char* KindAt(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a reparse point";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
    return nullptr;
}

// What an open file is when it is not a regular file on disk; null for a regular file, and
// for one whose information cannot be had (its reads and writes will say).
const char* KindOf(HANDLE file) {
    switch (::GetFileType(file)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_CHAR:
        return "a device";
    case FILE_TYPE_PIPE:
        return "a pipe";
    default:
        return "not on disk";
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) return nullptr;
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a reparse point";
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
    return nullptr;
}

// The byte every writer of a history locks while it appends: far past any line ever written, so
// that no reader of the lines meets the lock (Windows' byte-range locks are mandatory).
constexpr DWORD kLockByteHigh = 0x7FFFFFFF;

// The append lock of one history file, held for the life of the object: writers of this
// program, in any process, append one at a time. Not held (and not needed: the append alone is
// whole there) where the file system takes no locks.
class AppendLock {
public:
    explicit AppendLock(HANDLE file) : m_file(file) {
        m_at.OffsetHigh = kLockByteHigh;
        m_held = ::LockFileEx(m_file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &m_at) != FALSE;
    }
    ~AppendLock() {
        if (m_held) ::UnlockFileEx(m_file, 0, 1, 0, &m_at);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    HANDLE m_file;
    OVERLAPPED m_at{};
    bool m_held = false;
};

}  // namespace

Win32HistoryFile::Win32HistoryFile(std::string path) : m_path(std::move(path)) {}

std::string Win32HistoryFile::DefaultPath(const char* localAppData) {
    if (localAppData == nullptr) return {};
    const std::string folder(localAppData);
    const bool drive = folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
    const bool share = folder.size() >= 3 && folder[0] == '\\' && folder[1] == '\\';
    if (!drive && !share) return {};
    const bool ends = folder.back() == '\\' || folder.back() == '/';
    return folder + (ends ? "" : "\\") + "ZelUpdate\\history.jsonl";
}

UniqueFile Win32HistoryFile::Open(DWORD access, DWORD disposition, std::string& error, DWORD& failure) const {
    const std::wstring path = WideFromUtf8(m_path);
    UniqueFile file(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        failure = ::GetLastError();
        const char* kind = failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND ? nullptr : KindAt(path);
        error = kind != nullptr ? NotRegularText(m_path, kind) : ErrorText(m_path, failure);
        return file;
    }
    if (const char* kind = KindOf(file.get())) {
        failure = 0;
        error = NotRegularText(m_path, kind);
        return UniqueFile();
    }
    return file;
}

bool Win32HistoryFile::Append(std::string_view line, std::string& error) {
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
        if (const DWORD failure = MakeParents(WideFromUtf8(m_path)); failure != 0) {
            error = ErrorText(m_path, failure);
            return false;
        }
        // Append and read, never write in place: every write goes to the end of the file. (Read
        // access is what the append lock and the look at the last byte need.)
        DWORD failure = 0;
        m_file = Open(FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE, OPEN_ALWAYS, error, failure);
        if (!m_file) return false;
    }
    DWORD written = 0;
    BOOL wrote = FALSE;
    std::string whole;
    {
        const AppendLock lock(m_file.get());
        LARGE_INTEGER size{};
        char last = '\n';
        DWORD got = 0;
        if (!::GetFileSizeEx(m_file.get(), &size)) {
            error = ErrorText(m_path, ::GetLastError());
            return false;
        }
        if (size.QuadPart > 0) {
            OVERLAPPED at{};
            const ULONGLONG offset = static_cast<ULONGLONG>(size.QuadPart) - 1;
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            if (!::ReadFile(m_file.get(), &last, 1, &got, &at) && ::GetLastError() != ERROR_HANDLE_EOF) {
                error = ErrorText(m_path, ::GetLastError());
                return false;
            }
            if (got == 0) last = '\n';  // cut shorter since, by someone else than a writer
        }
        whole.reserve(line.size() + 2);
        if (last != '\n') whole += '\n';  // the last line was cut short: it ends here, ours starts afresh
        whole += line;
        whole += '\n';
        wrote = ::WriteFile(m_file.get(), whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
    }
    if (!wrote) {
        error = ErrorText(m_path, ::GetLastError());
        return false;
    }
    if (written != whole.size()) {
        error = m_path + ": only part of the line was written (is the disk full?)";
        return false;
    }
    return true;
}

bool Win32HistoryFile::ForEachLine(const LineVisitor& visit, std::string& error) {
    if (m_path.empty()) {
        error = kNoPlace;
        return false;
    }
    DWORD failure = 0;
    std::string refused;
    const UniqueFile file = Open(GENERIC_READ, OPEN_EXISTING, refused, failure);
    if (!file) {
        if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) return true;  // no file yet: no lines
        error = std::move(refused);
        return false;
    }
    platform::HistoryLineSplitter lines(visit);
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            error = ErrorText(m_path, ::GetLastError());
            return false;
        }
        if (got == 0) break;
        lines.Feed(std::string_view(buffer, got));
    }
    lines.Finish();
    return true;
}

}  // namespace zel::win32
