#pragma once
// What the Windows file code of the engine shares: literal paths and portable error codes.

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kartolov {

// Win32 codes turned into portable conditions, so that messages need not know the platform.
std::error_code FromWin32(DWORD code);

// The path in the form that Win32 takes literally ("\\?\C:\dir\name"), so that a file whose
// name ends in a dot or a blank, or reads like a device (nul.txt, "con .doc"), is that very file
// and never the device or another file. A path already in a device form, or one that cannot be
// made absolute, stays as it is.
std::wstring LiteralPath(const std::filesystem::path& path);

}  // namespace kartolov
