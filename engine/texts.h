#pragma once
// Every text the engine shows, in one place (UTF-8).

#include <cstdint>
#include <optional>
#include <span>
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
// A folder of a tree whose files were to be analysed could not be listed.
std::string FolderUnreadable(std::string_view folder, std::error_code error);
std::string OutputFolderFailed(std::string_view folder, std::error_code error);
std::string AllFolderNamesTaken(std::string_view base, int lastSuffix);
// Some pictures could not be written: how many of all, and the first reason.
std::string NotWritten(std::int64_t failed, std::int64_t total, std::error_code firstError);
// Pictures left out so as not to pass the output budget (when given) or to keep the disk's
// reserve (when set), in one sentence.
std::string LeftOut(std::int64_t leftOut, std::int64_t total, std::optional<std::uint64_t> budget,
                    bool reserve);
// What deep mode could not search inside containers, each said once.
inline constexpr std::string_view kStreamCut =
    "потоки длиннее 256 МиБ после распаковки просмотрены лишь до этого предела";
inline constexpr std::string_view kDecodeBudgetSpent =
    "распаковано столько, сколько допускается для одного файла, и остальные сжатые потоки не "
    "просмотрены";
inline constexpr std::string_view kContainersTooDeep =
    "вложенные друг в друга контейнеры просмотрены лишь до шестого уровня";
inline constexpr std::string_view kUnknownCoding =
    "потоки в кодировках, которые не распаковываются (JBIG2, CCITT и другие), пропущены";
inline constexpr std::string_view kZipMethod =
    "файлы в ZIP-архивах, сжатые неизвестным методом, пропущены";
inline constexpr std::string_view kEncrypted = "зашифрованное содержимое не просмотрено";
inline constexpr std::string_view kBrokenStream =
    "в повреждённых потоках просмотрено то, что удалось распаковать";
inline constexpr std::string_view kNoMemoryForStream =
    "потоки, для которых не хватило памяти, пропущены";
inline constexpr std::string_view kLongFilterChain =
    "потоки, закодированные более чем восемью фильтрами подряд, пропущены";
inline constexpr std::string_view kTooManyPictures =
    "рисунков найдено больше, чем умещается в памяти, и не уместившиеся пропущены";
// Deep mode could not have the memory to search some of what the file holds.
std::string OutOfMemory(std::string_view path);
// Those reasons in one sentence; empty when there are none.
std::string NotAllSearched(std::span<const std::string_view> reasons);
// Follows the texts above when the folder stays.
std::string FolderAfterFailures(std::string_view folder);
// A size for people: 272 МиБ, 100 КиБ, 17 байт.
std::string SizeText(std::uint64_t bytes);

}  // namespace kartolov::texts
