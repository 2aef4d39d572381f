// LinuxHistoryFile: the command line's history as a file of lines (history.jsonl).
//
// Implements: platform::HistoryStore.
// Uses: open(2) with O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC (and O_RDWR | O_APPEND |
// O_CREAT to append), fstat(2) and lstat(2) to tell a regular file, flock(2), pread(2) of the
// last byte, one write(2) per line, mkdir(2) for the missing folders above the file, read(2) in
// pieces of 64 KiB.
// Does not implement: rotation or trimming; the file only grows.
// Quirks it absorbs:
// - Only a regular file is a history: a symbolic link in the last place of the path is not
//   followed (O_NOFOLLOW: the file it names, perhaps another user's, is never written), and a
//   FIFO, device, socket or folder is refused with "<path>: not a regular file (a FIFO)" and the
//   like. The open never waits (O_NONBLOCK, which changes nothing for a regular file): a FIFO
//   with nobody at its other end would block open(2) and read(2) for ever. O_NOCTTY keeps a
//   terminal named by mistake from becoming ours. Folders higher up the path are followed.
// - Lines of processes writing at the same time never interleave: each line and its newline go
//   out in a single write() on a descriptor opened with O_APPEND, which the kernel places at the
//   end of the file and copies whole with the file's lock held (on local file systems; NFS does
//   not keep O_APPEND atomic). A write that is interrupted before it copies anything is
//   repeated; one that copies part of a line (a full disk) is reported, never completed by a
//   second write that another process's line could come between.
// - A line cut short (a full disk, a writer killed part way) is not glued to the next one: the
//   writer looks at the file's last byte and, when it is not a newline, writes one before its
//   line, in the same write(). The look and the write are one step for every writer of the file
//   under an exclusive flock(2) held for that step only (a writer that dies loses it with its
//   descriptor); where the file system takes no such lock (ENOLCK, EOPNOTSUPP) the step goes
//   on without it, and at worst two writers that both saw the cut line each start a fresh one:
//   an empty line, which readers skip.
// - The file is made 0644 (less the umask): it holds programmer ids and versions, nothing
//   secret, and a station's supervisor or a report script under another account may read it.
//   Folders that are missing are made 0700, as the XDG base directory rules ask of the state
//   folder; existing folders keep their modes.
// - A file that does not exist yet is an empty history. Reading holds at most one line (up to
//   HistoryStore::kMaxLineBytes) and one 64 KiB piece of the file.
#pragma once

#include <string>
#include <string_view>

#include "platform/HistoryStore.h"
#include "platform/linux/UniqueFd.h"

namespace zel {

class LinuxHistoryFile final : public platform::HistoryStore {
public:
    // `path` empty: the system names no place for the history; every call fails and says so.
    explicit LinuxHistoryFile(std::string path);

    // The history's place: $XDG_STATE_HOME/zelupdate/history.jsonl, or with XDG_STATE_HOME
    // unset, empty or relative (which the XDG rules say to ignore)
    // $HOME/.local/state/zelupdate/history.jsonl; empty when neither is usable. The arguments
    // are the two variables' values (null: unset).
    static std::string DefaultPath(const char* xdgStateHome, const char* home);

    const std::string& Path() const { return m_path; }

    bool Append(std::string_view line, std::string& error) override;
    bool ForEachLine(const LineVisitor& visit, std::string& error) override;

private:
    // The file opened with `flags` (O_CREAT: made 0644); a file that is not a regular one is
    // refused. When it cannot be had: an invalid descriptor, `error` saying why and `failure`
    // the errno (0 for a file refused).
    UniqueFd Open(int flags, std::string& error, int& failure) const;

    std::string m_path;
    UniqueFd m_file;  // opened for appending at the first line
};

}  // namespace zel
