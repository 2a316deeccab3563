// UTF-8 (the controller's texts) to UTF-16 (every Win32 call) and back.
// Invalid input never fails: each bad sequence becomes U+FFFD.
#pragma once

#include <string>

namespace ui::win32 {

std::wstring toUtf16(const std::string& utf8);
std::string toUtf8(const std::wstring& utf16);

}  // namespace ui::win32
