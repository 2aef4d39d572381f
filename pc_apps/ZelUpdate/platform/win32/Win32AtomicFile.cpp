// Win32AtomicFile: see the header for what it implements, uses and absorbs.
#include "platform/win32/Win32AtomicFile.h"

#include <algorithm>

#include "platform/win32/Win32Handles.h"
#include "platform/win32/Win32Text.h"

namespace zel::win32 {

namespace {

std::string ErrorText(const std::string& path, DWORD error) { return path + ": " + SystemErrorText(error); }

UniqueFile CreateTemporary(const std::wstring& temporary) {
    const auto create = [&] {
        return UniqueFile(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
    };
    UniqueFile file = create();
    if (!file && ::GetLastError() == ERROR_FILE_EXISTS && ::DeleteFileW(temporary.c_str())) file = create();
    return file;
}

}  // namespace

std::string Win32AtomicFile::Replace(const std::string& path, std::string_view content) {
    const std::wstring target = WideFromUtf8(path);
    const std::wstring temporary = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    UniqueFile file = CreateTemporary(temporary);
    if (!file) return ErrorText(path, ::GetLastError());
    const auto fail = [&](DWORD error) {
        file.reset();
        ::DeleteFileW(temporary.c_str());
        return ErrorText(path, error);
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 20));
        DWORD done = 0;
        if (!::WriteFile(file.get(), content.data() + written, chunk, &done, nullptr)) return fail(::GetLastError());
        written += done;
    }
    if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
    file.reset();
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(::GetLastError());
    return std::string();
}

}  // namespace zel::win32
