#pragma once
// Every text the engine shows, in one place (UTF-8).

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace kartolov::texts {

inline constexpr std::string_view kPictures = "Рисунки: ";
inline constexpr std::string_view kAnalysing = "Идет анализ файла на наличие рисунков...";
inline constexpr std::string_view kNothingFound = "В данном файле рисунки не обнаружены";

// Why a file operation failed, in words for the user.
std::string Reason(std::error_code error);

std::string InputFailed(std::string_view path, std::error_code error);
std::string OutputFolderFailed(std::string_view folder, std::error_code error);
std::string AllFolderNamesTaken(std::string_view base, int lastSuffix);
// Some pictures could not be written: how many, the first reason, and the folder when it stays.
std::string SomeNotWritten(std::int64_t failed, std::int64_t total, std::error_code firstError,
                           std::string_view folder);

}  // namespace kartolov::texts
