#pragma once
// Texts cross the Win32 calls as UTF-16; inside the program they are UTF-8.

#include <string>
#include <string_view>

namespace kartolov::ui {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace kartolov::ui
