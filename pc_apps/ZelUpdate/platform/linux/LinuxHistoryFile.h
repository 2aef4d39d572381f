// LinuxHistoryFile: the command line's history as a file of lines (history.jsonl).
//
// Implements: platform::HistoryStore.
// Uses: open(2) with O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, one write(2) per line, mkdir(2)
// for the missing folders above the file, read(2).
// Does not implement: locking, rotation or trimming; the file only grows.
// Quirks it absorbs:
// - Lines of processes writing at the same time never interleave: each line and its newline go
//   out in a single write() on a descriptor opened with O_APPEND, which the kernel places at the
//   end of the file and copies whole with the file's lock held (on local file systems; NFS does
//   not keep O_APPEND atomic). A write that is interrupted before it copies anything is
//   repeated; one that copies part of a line (a full disk) is reported, never completed by a
//   second write that another process's line could come between.
// - The file is made 0644 (less the umask): it holds programmer ids and versions, nothing
//   secret, and a station's supervisor or a report script under another account may read it.
//   Folders that are missing are made 0700, as the XDG base directory rules ask of the state
//   folder; existing folders keep their modes.
// - A file that does not exist yet is an empty history.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    std::optional<std::vector<std::string>> ReadAll(std::string& error) override;

private:
    std::string m_path;
    UniqueFd m_file;  // opened for appending at the first line
};

}  // namespace zel
