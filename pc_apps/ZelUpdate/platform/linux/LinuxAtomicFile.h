// LinuxAtomicFile: a file put in place whole (the station's metrics for node_exporter's textfile
// collector).
//
// Implements: platform::AtomicFile.
// Uses: mkstemp in the file's own folder (a hidden name, ".<name>.XXXXXX", that the collector,
// which reads *.prom, passes over), write, fchmod 0644 (mkstemp makes 0600; the collector runs
// as another user), fsync, close, rename(2) over the path; unlink of the temporary file when a
// step fails.
// Does not implement: fsync of the folder after the rename (after a power loss the folder may
// still name the old file, which is whole: metrics need no more), file locking (one writer).
// Quirks it absorbs: short writes and EINTR are written on; a path with no folder part is in the
// working folder; the rename replaces a file another process has open (it keeps reading the
// old one).
#pragma once

#include <string>
#include <string_view>

#include "platform/AtomicFile.h"

namespace zel {

class LinuxAtomicFile final : public platform::AtomicFile {
public:
    std::string Replace(const std::string& path, std::string_view content) override;
};

}  // namespace zel
