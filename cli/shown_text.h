#pragma once
// Texts shown on a terminal: a name may hold any byte, and the terminal would take its control
// characters as commands (move the cursor, recolour, retitle the window).

#include <string>
#include <string_view>

namespace kartolov::cli {

// text with every control character (C0, DEL, and C1 as UTF-8) written as a backslash and its
// bytes' three octal digits, as ls writes them ("\033"); every other byte as it is.
std::string ControlsEscaped(std::string_view text);

}  // namespace kartolov::cli
