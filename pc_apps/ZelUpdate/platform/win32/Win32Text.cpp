// Win32Text: see the header for what it implements, uses and absorbs.
#include "platform/win32/Win32Text.h"

#include "platform/win32/Win32Handles.h"

#include <shellapi.h>

namespace zel::win32 {

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring WideFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

std::vector<std::string> Utf8Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    const UniqueHandle<LocalMemoryTraits<LPWSTR*>> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!argv) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromWide(argv.get()[i]));
    return arguments;
}

namespace {

// One argument as CommandLineToArgvW reads it back: quoted when it is empty or holds a space,
// a tab or a quote; backslashes doubled only where a quote follows them.
void AppendQuoted(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // before the closing quote
    line += L'"';
}

}  // namespace

std::wstring CommandLineOf(std::wstring_view program, const std::vector<std::string>& arguments) {
    std::wstring line;
    // The program's name is read up to the next quote, without escapes: quoted as it is.
    line += L'"';
    line += program;
    line += L'"';
    for (const std::string& argument : arguments) {
        line += L' ';
        AppendQuoted(line, WideFromUtf8(argument));
    }
    return line;
}

std::string SystemErrorText(unsigned long error) {
    wchar_t* raw = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const UniqueHandle<LocalMemoryTraits<wchar_t*>> owned(raw);
    std::string text = owned ? Utf8FromWide(std::wstring_view(raw, length)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

}  // namespace zel::win32
