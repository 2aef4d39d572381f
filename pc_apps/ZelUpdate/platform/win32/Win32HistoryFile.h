// Win32HistoryFile: the command line's history as a file of lines (history.jsonl).
//
// Implements: platform::HistoryStore.
// Uses: CreateFileW with FILE_APPEND_DATA (and FILE_READ_DATA, never FILE_WRITE_DATA),
// OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT and sharing for reading and writing; GetFileType,
// GetFileInformationByHandle and GetFileAttributesW to tell a file on disk; LockFileEx and
// UnlockFileEx on one byte far past the lines; GetFileSizeEx and a ReadFile at an offset for
// the last byte; one WriteFile per line; CreateDirectoryW for the missing folders above the
// file; ReadFile in pieces of 64 KiB; FormatMessageW for the errors.
// Does not implement: rotation or trimming; the file only grows.
// Quirks it absorbs:
// - Only a file on disk is a history, and as far as Windows lets a program tell: a reparse
//   point in the last place of the path (a symbolic link, a junction, a mount point, a cloud
//   file's placeholder) is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT), never followed, and
//   refused; so are a folder and whatever is not on disk (GetFileType: "NUL", "CON", a COM
//   port, a named pipe), with "<path>: not a regular file (a device)" and the like. No such
//   open waits: a pipe's client end is opened at once or refused as busy, and the refusal comes
//   before any read. Folders higher up the path are followed. (Wine 8 makes no link that is a
//   reparse point, so the tests there see only the devices and folders refused.)
// - Lines of processes writing at the same time never interleave or overwrite each other: a
//   handle without FILE_WRITE_DATA has every write placed at the end of the file by the system
//   (the Windows counterpart of O_APPEND), and each line and its newline go out in one
//   WriteFile, under an exclusive lock of one byte at offset 0x7FFFFFFF00000000 that every
//   writer of the history takes. Windows' NTFS places such appends whole by itself; Wine does
//   not (it finds the end and then writes there, so two writers at once wrote over each other's
//   lines in the tests), and the lock makes them one at a time on both. The byte lies far past
//   the lines, so readers never meet it (byte-range locks are mandatory on Windows); a holder
//   that dies loses its lock with its handle. A write that copies part of a line (a full disk)
//   is reported, never completed by a second one.
// - A line cut short (a full disk, a writer ended part way) is not glued to the next one: under
//   the same lock the writer reads the file's last byte and, when it is not a newline, writes
//   one before its line, in the same WriteFile.
// - Paths are UTF-8 here and UTF-16 for the system: a user's folder with letters outside ASCII
//   works. The folders are made with the default security of their parent (the user's own
//   folder under %LOCALAPPDATA%).
// - Lines end in "\n" alone, as on Linux: the same file reads the same on both.
// - A file that does not exist yet is an empty history. Reading holds at most one line (up to
//   HistoryStore::kMaxLineBytes) and one 64 KiB piece of the file.
#pragma once

#include <string>
#include <string_view>

#include "platform/HistoryStore.h"
#include "platform/win32/Win32Handles.h"

namespace zel::win32 {

class Win32HistoryFile final : public platform::HistoryStore {
public:
    // `path` (UTF-8) empty: the system names no place for the history; every call fails and says so.
    explicit Win32HistoryFile(std::string path);

    // The history's place: <localAppData>\ZelUpdate\history.jsonl, where `localAppData` is the
    // value of %LOCALAPPDATA% in UTF-8 (null: unset); empty when it is unset or not an absolute
    // path (a drive's "C:\..." or a share's "\\server\...").
    static std::string DefaultPath(const char* localAppData);

    const std::string& Path() const { return m_path; }

    bool Append(std::string_view line, std::string& error) override;
    bool ForEachLine(const LineVisitor& visit, std::string& error) override;

private:
    // The file opened with `access` and `disposition`; a file that is not a regular one on disk
    // is refused. When it cannot be had: an invalid handle, `error` saying why and `failure` the
    // system's error (0 for a file refused).
    UniqueFile Open(DWORD access, DWORD disposition, std::string& error, DWORD& failure) const;

    std::string m_path;
    UniqueFile m_file;  // opened for appending at the first line
};

}  // namespace zel::win32
