#pragma once
// Every text the engine shows, in one place (UTF-8).

#include <cstdint>
#include <optional>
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
// Some pictures could not be written: how many of all, and the first reason.
std::string NotWritten(std::int64_t failed, std::int64_t total, std::error_code firstError);
// Pictures left out so as not to pass the output budget (when given) or to keep the disk's
// reserve (when set), in one sentence.
std::string LeftOut(std::int64_t leftOut, std::int64_t total, std::optional<std::uint64_t> budget,
                    bool reserve);
// Follows the texts above when the folder stays.
std::string FolderAfterFailures(std::string_view folder);
// A size for people: 272 МиБ, 100 КиБ, 17 байт.
std::string SizeText(std::uint64_t bytes);

}  // namespace kartolov::texts
