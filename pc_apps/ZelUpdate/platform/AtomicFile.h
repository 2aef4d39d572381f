// A file put in place whole: whoever opens it sees the content before or the content after,
// never a part (node_exporter's textfile collector reading the station's metrics while they are
// written). Implemented on Linux by platform/linux/LinuxAtomicFile, on Windows by
// platform/win32/Win32AtomicFile.
#pragma once

#include <string>
#include <string_view>

namespace zel::platform {

class AtomicFile {
public:
    virtual ~AtomicFile() = default;
    // Puts `content` at `path` (UTF-8), replacing the file there in one step: a temporary file
    // beside it, written, flushed to the disk, then renamed over it. Empty when done; otherwise
    // what failed, in the system's words ("/srv/m.prom: Permission denied"); the file at `path`
    // is then as it was, and no temporary file is left behind.
    virtual std::string Replace(const std::string& path, std::string_view content) = 0;
};

}  // namespace zel::platform
