#include "texts.h"

#include <iterator>

namespace kartolov::texts {

std::string Reason(std::error_code error) {
  using std::errc;
  if (error == errc::no_such_file_or_directory) return "файл или папка не найдены";
  if (error == errc::permission_denied || error == errc::operation_not_permitted)
    return "нет доступа";
  if (error == errc::is_a_directory) return "это папка, а не файл";
  if (error == errc::not_a_directory) return "это не папка";
  if (error == errc::invalid_argument) return "это не обычный файл";
  if (error == errc::not_enough_memory || error == errc::value_too_large)
    return "файл слишком велик для памяти";
  // A write past the largest file the disk or the process may have (FAT32's 4 GiB, a limit).
  if (error == errc::file_too_large) return "превышен допустимый размер файла";
  if (error == errc::no_space_on_device) return "на диске нет места";
  if (error == errc::filename_too_long) return "слишком длинный путь";
  if (error == errc::read_only_file_system) return "диск защищён от записи";
  if (error == errc::device_or_resource_busy) return "файл занят другой программой";
  if (error == errc::io_error) return "ошибка ввода-вывода";
  // Writing a picture from the mapped input fails so when the input shrank under the analysis.
  if (error == errc::bad_address) return "входной файл стал короче во время анализа";
  // Opening a file of a folder tree follows no link.
  if (error == errc::too_many_symbolic_link_levels) return "путь ведёт через ссылку";
  return "системная ошибка " + std::to_string(error.value());
}

std::string InputFailed(std::string_view path, std::error_code error) {
  return "Не удалось прочитать файл " + std::string(path) + ": " + Reason(error);
}

std::string FolderUnreadable(std::string_view folder, std::error_code error) {
  return "Не удалось прочитать папку " + std::string(folder) + ": " + Reason(error);
}

std::string OutputFolderFailed(std::string_view folder, std::error_code error) {
  return "Не удалось создать папку " + std::string(folder) + ": " + Reason(error);
}

std::string AllFolderNamesTaken(std::string_view base, int lastSuffix) {
  return "Не удалось создать папку для рисунков: имена от " + std::string(base) + " до " +
         std::string(base) + "." + std::to_string(lastSuffix) + " уже заняты";
}

std::string NotWritten(std::int64_t failed, std::int64_t total, std::error_code firstError) {
  return "Не удалось записать рисунков: " + std::to_string(failed) + " из " +
         std::to_string(total) + " (" + Reason(firstError) + ")";
}

std::string LeftOut(std::int64_t leftOut, std::int64_t total, std::optional<std::uint64_t> budget,
                    bool reserve) {
  std::string text = "Не записано рисунков, чтобы ";
  if (budget) text += "не превысить предел вывода в " + SizeText(*budget);
  if (budget && reserve) text += " и ";
  if (reserve) text += "оставить свободное место на диске";
  return text + ": " + std::to_string(leftOut) + " из " + std::to_string(total);
}

std::string FolderAfterFailures(std::string_view folder) {
  return ". Папка: " + std::string(folder);
}

std::string SizeText(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"байт", "КиБ", "МиБ", "ГиБ", "ТиБ"};
  std::size_t unit = 0;
  std::uint64_t whole = bytes, tenths = 0;
  while (unit + 1 < std::size(kUnits) && whole >= 1024) {
    tenths = (whole % 1024) * 10 / 1024;
    whole /= 1024;
    ++unit;
  }
  // Whole units where the size is one (256 МиБ), else to a tenth, rounded down (272,4 МиБ).
  const bool exact = bytes % (std::uint64_t{1} << (10 * unit)) == 0;
  std::string text = std::to_string(whole);
  if (!exact) (text += ',') += std::to_string(tenths);
  return (text += ' ') += kUnits[unit];
}

std::string OutOfMemory(std::string_view path) {
  return "Не удалось завершить анализ файла " + std::string(path) + ": не хватило памяти";
}

std::string NotAllSearched(std::span<const std::string_view> reasons) {
  if (reasons.empty()) return {};
  std::string text = "Просмотрено не всё: ";
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) text += "; ";
    text += reasons[i];
  }
  return text + ".";
}

}  // namespace kartolov::texts
