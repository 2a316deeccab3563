/*
 * Converts between UTF-8 and UTF-16 with the Win32 code page functions, in two passes each way:
 * the first call, given no buffer, returns the length needed, and the second fills a string of
 * exactly that length.
 */
#include "ui/win32/utf16.h"

#include <windows.h>

namespace ui::win32 {

std::wstring toUtf16(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // Passing the byte count rather than -1 adds no terminating null, so the wide string holds
    // only the converted characters.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring utf16(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, utf16.data(), length);
    return utf16;
}

std::string toUtf8(const std::wstring& utf16)
{
    if (utf16.empty())
        return {};
    const int size = static_cast<int>(utf16.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

}  // namespace ui::win32
