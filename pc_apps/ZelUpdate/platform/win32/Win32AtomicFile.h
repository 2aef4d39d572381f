// Win32AtomicFile: a file put in place whole (the station's metrics for windows_exporter's
// textfile collector, or any reader).
//
// Implements: platform::AtomicFile.
// Uses: CreateFileW (CREATE_NEW) of a temporary file beside the path ("<name>.<pid>.tmp", which a
// collector reading *.prom passes over), WriteFile, FlushFileBuffers, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH over the path, DeleteFileW of the temporary
// file when a step fails; FormatMessageW for the errors; paths UTF-8 made UTF-16.
// Does not implement: ACLs (the file takes its folder's), retrying.
// Quirks it absorbs:
// - A temporary file left by a process that died is taken over (CREATE_NEW refuses it: it is
//   deleted and made again once).
// - A reader that holds the old file open without FILE_SHARE_DELETE makes the replacement fail
//   (access denied): the caller says so and tries again later; the old file stays whole.
#pragma once

#include <string>
#include <string_view>

#include "platform/AtomicFile.h"

namespace zel::win32 {

class Win32AtomicFile final : public platform::AtomicFile {
public:
    std::string Replace(const std::string& path, std::string_view content) override;
};

}  // namespace zel::win32
