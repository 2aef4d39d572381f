// Win32Text: the conversions between the system's UTF-16 and the UTF-8 every platform contract
// and the command line's logic speak.
//
// Implements: Utf8FromWide, WideFromUtf8, the process's own arguments as UTF-8, and the
// system's text for an error code.
// Uses: WideCharToMultiByte and MultiByteToWideChar (CP_UTF8), GetCommandLineW and
// CommandLineToArgvW (shell32), FormatMessageW, LocalFree.
// Does not implement: any other code page; the program never speaks the ANSI code page.
// Quirks absorbed:
// - A UTF-16 text may hold an unpaired surrogate (a USB string descriptor is only a row of
//   16-bit units, and a command line too): it becomes U+FFFD, as the system's own conversion
//   makes it, so the result is always valid UTF-8. UTF-8 that is not valid becomes U+FFFD the
//   other way round.
// - The arguments are split by the rules of CommandLineToArgvW (the ones the C runtime's own
//   argv follows); argv[0], the program's name, is left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel::win32 {

std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);

// This process's arguments after the program's name, in UTF-8.
std::vector<std::string> Utf8Arguments();

// The command line CreateProcessW needs for `program` and `arguments` (UTF-8): each quoted so
// that CommandLineToArgvW, in the new process, splits it back into exactly these arguments.
std::wstring CommandLineOf(std::wstring_view program, const std::vector<std::string>& arguments);

// The system's text for an error code (FormatMessageW, GetLastError's codes), in UTF-8, without
// its line end and final full stop; "error N" when the system has none.
std::string SystemErrorText(unsigned long error);

}  // namespace zel::win32
