#include "texts.h"

#include <iterator>

namespace kartolov::texts {

const Texts kRussian = {
    .pictures = "Рисунки: ",
    .analysing = "Идет анализ файла на наличие рисунков...",
    .nothingFound = "В данном файле рисунки не обнаружены",
    .noSuchFile = "файл или папка не найдены",
    .noAccess = "нет доступа",
    .isFolder = "это папка, а не файл",
    .notFolder = "это не папка",
    .notRegularFile = "это не обычный файл",
    .tooBigForMemory = "файл слишком велик для памяти",
    .fileTooLarge = "превышен допустимый размер файла",
    .diskFull = "на диске нет места",
    .pathTooLong = "слишком длинный путь",
    .readOnlyDisk = "диск защищён от записи",
    .fileBusy = "файл занят другой программой",
    .ioError = "ошибка ввода-вывода",
    .inputShrank = "входной файл стал короче во время анализа",
    .throughLink = "путь ведёт через ссылку",
    .systemError = "системная ошибка {}",
    .inputFailed = "Не удалось прочитать файл {}: {}",
    .folderUnreadable = "Не удалось прочитать папку {}: {}",
    .outputFolderFailed = "Не удалось создать папку {}: {}",
    .allFolderNamesTaken = "Не удалось создать папку для рисунков: имена от {} до {}.{} уже заняты",
    .notWritten = "Не удалось записать рисунков: {} из {} ({})",
    .leftOutStart = "Не записано рисунков, чтобы ",
    .leftOutBudget = "не превысить предел вывода в {}",
    .leftOutAnd = " и ",
    .leftOutReserve = "оставить свободное место на диске",
    .leftOutCount = ": {} из {}",
    .folderAfterFailures = ". Папка: {}",
    .outOfMemory = "Не удалось завершить анализ файла {}: не хватило памяти",
    .partPastEnd = "Часть файла {} с байта {} не существует: в файле {} байт",
    .streamCut = "потоки длиннее 256 МиБ после распаковки просмотрены лишь до этого предела",
    .decodeBudgetSpent =
        "распаковано столько, сколько допускается для одного файла, и остальные "
        "сжатые потоки не просмотрены",
    .containersTooDeep = "вложенные друг в друга контейнеры просмотрены лишь до шестого уровня",
    .unknownCoding =
        "потоки в кодировках, которые не распаковываются (JBIG2, CCITT и другие), пропущены",
    .zipMethod = "файлы в ZIP-архивах, сжатые неизвестным методом, пропущены",
    .encrypted = "зашифрованное содержимое не просмотрено",
    .brokenStream = "в повреждённых потоках просмотрено то, что удалось распаковать",
    .noMemoryForStream = "потоки, для которых не хватило памяти, пропущены",
    .longFilterChain = "потоки, закодированные более чем восемью фильтрами подряд, пропущены",
    .tooManyPictures =
        "рисунков найдено больше, чем умещается в памяти, и не уместившиеся пропущены",
    .notOpened = "не открыто: {}",
    .notAllSearched = "Просмотрено не всё: {}.",
    .reasonSeparator = "; ",
    .units = {"байт", "КиБ", "МиБ", "ГиБ", "ТиБ"},
    .decimalPoint = ",",
    .file = "Файл: {}",
    .notPrinted = "kartolov-cli: не удалось вывести {}: {}",
    .pictureNotWritten = "kartolov-cli: не удалось записать {}: {}",
    .reportNotWritten = "kartolov-cli: не удалось записать отчёт {}: {}",
    .noDevNull = "kartolov-cli: не удалось открыть /dev/null: {}",
    .pictureList = "список рисунков",
    .help = "справку",
    .version = "номер версии",
};

const Texts kEnglish = {
    .pictures = "Pictures: ",
    .analysing = "Analysing the file for pictures...",
    .nothingFound = "No pictures found in this file",
    .noSuchFile = "no such file or folder",
    .noAccess = "no access",
    .isFolder = "it is a folder, not a file",
    .notFolder = "it is not a folder",
    .notRegularFile = "it is not a regular file",
    .tooBigForMemory = "the file is too large for memory",
    .fileTooLarge = "the file would pass the largest size allowed",
    .diskFull = "no space left on the disk",
    .pathTooLong = "the path is too long",
    .readOnlyDisk = "the disk is write-protected",
    .fileBusy = "the file is in use by another program",
    .ioError = "input/output error",
    .inputShrank = "the input file got shorter during the analysis",
    .throughLink = "the path goes through a link",
    .systemError = "system error {}",
    .inputFailed = "Could not read file {}: {}",
    .folderUnreadable = "Could not read folder {}: {}",
    .outputFolderFailed = "Could not create folder {}: {}",
    .allFolderNamesTaken =
        "Could not create a folder for the pictures: the names {} to {}.{} are all taken",
    .notWritten = "Could not write {} of {} pictures ({})",
    .leftOutStart = "Pictures left out so as ",
    .leftOutBudget = "not to pass the output limit of {}",
    .leftOutAnd = " and ",
    .leftOutReserve = "to keep free space on the disk",
    .leftOutCount = ": {} of {}",
    .folderAfterFailures = ". Folder: {}",
    .outOfMemory = "Could not finish analysing file {}: out of memory",
    .partPastEnd = "File {} has no part from byte {}: it holds {} bytes",
    .streamCut = "streams longer than 256 MiB once unpacked were searched only up to that limit",
    .decodeBudgetSpent =
        "as much was unpacked as one file is allowed, and the remaining "
        "compressed streams were not searched",
    .containersTooDeep = "containers nested in one another were searched only to the sixth level",
    .unknownCoding =
        "streams in codings that cannot be unpacked (JBIG2, CCITT and others) were "
        "skipped",
    .zipMethod = "files in ZIP archives compressed with an unknown method were skipped",
    .encrypted = "encrypted content was not searched",
    .brokenStream = "of damaged streams, what could be unpacked was searched",
    .noMemoryForStream = "streams there was not enough memory for were skipped",
    .longFilterChain = "streams encoded with more than eight filters in a row were skipped",
    .tooManyPictures =
        "more pictures were found than fit in memory, and those that did not fit were skipped",
    .notOpened = "not opened: {}",
    .notAllSearched = "Not everything was searched: {}.",
    .reasonSeparator = "; ",
    .units = {"bytes", "KiB", "MiB", "GiB", "TiB"},
    .decimalPoint = ".",
    .file = "File: {}",
    .notPrinted = "kartolov-cli: could not print the {}: {}",
    .pictureNotWritten = "kartolov-cli: could not write {}: {}",
    .reportNotWritten = "kartolov-cli: could not write the report {}: {}",
    .noDevNull = "kartolov-cli: could not open /dev/null: {}",
    .pictureList = "list of pictures",
    .help = "help",
    .version = "version number",
};

const Texts& For(Language language) { return language == Language::kRussian ? kRussian : kEnglish; }

Language LanguageOfLocale(std::string_view locale) {
  return locale.starts_with("ru") ? Language::kRussian : Language::kEnglish;
}

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  const std::string_view* next = values.begin();
  for (std::size_t at = 0;;) {
    const std::size_t hole = pattern.find("{}", at);
    if (hole == std::string_view::npos || next == values.end()) {
      text += pattern.substr(at);
      return text;
    }
    (text += pattern.substr(at, hole - at)) += *next++;
    at = hole + 2;
  }
}

std::string Reason(std::error_code error, const Texts& texts) {
  using std::errc;
  if (error == errc::no_such_file_or_directory) return std::string(texts.noSuchFile);
  if (error == errc::permission_denied || error == errc::operation_not_permitted)
    return std::string(texts.noAccess);
  if (error == errc::is_a_directory) return std::string(texts.isFolder);
  if (error == errc::not_a_directory) return std::string(texts.notFolder);
  if (error == errc::invalid_argument) return std::string(texts.notRegularFile);
  if (error == errc::not_enough_memory || error == errc::value_too_large)
    return std::string(texts.tooBigForMemory);
  // A write past the largest file the disk or the process may have (FAT32's 4 GiB, a limit).
  if (error == errc::file_too_large) return std::string(texts.fileTooLarge);
  if (error == errc::no_space_on_device) return std::string(texts.diskFull);
  if (error == errc::filename_too_long) return std::string(texts.pathTooLong);
  if (error == errc::read_only_file_system) return std::string(texts.readOnlyDisk);
  if (error == errc::device_or_resource_busy) return std::string(texts.fileBusy);
  if (error == errc::io_error) return std::string(texts.ioError);
  // Writing a picture from the mapped input fails so when the input shrank under the analysis.
  if (error == errc::bad_address) return std::string(texts.inputShrank);
  // Opening a file of a folder tree follows no link.
  if (error == errc::too_many_symbolic_link_levels) return std::string(texts.throughLink);
  return Fill(texts.systemError, {std::to_string(error.value())});
}

std::string InputFailed(std::string_view path, std::error_code error, const Texts& texts) {
  return Fill(texts.inputFailed, {path, Reason(error, texts)});
}

std::string FolderUnreadable(std::string_view folder, std::error_code error, const Texts& texts) {
  return Fill(texts.folderUnreadable, {folder, Reason(error, texts)});
}

std::string OutputFolderFailed(std::string_view folder, std::error_code error, const Texts& texts) {
  return Fill(texts.outputFolderFailed, {folder, Reason(error, texts)});
}

std::string AllFolderNamesTaken(std::string_view base, int lastSuffix, const Texts& texts) {
  return Fill(texts.allFolderNamesTaken, {base, base, std::to_string(lastSuffix)});
}

std::string NotWritten(std::int64_t failed, std::int64_t total, std::error_code firstError,
                       const Texts& texts) {
  return Fill(texts.notWritten,
              {std::to_string(failed), std::to_string(total), Reason(firstError, texts)});
}

std::string LeftOut(std::int64_t leftOut, std::int64_t total, std::optional<std::uint64_t> budget,
                    bool reserve, const Texts& texts) {
  std::string text(texts.leftOutStart);
  if (budget) text += Fill(texts.leftOutBudget, {SizeText(*budget, texts)});
  if (budget && reserve) text += texts.leftOutAnd;
  if (reserve) text += texts.leftOutReserve;
  return text + Fill(texts.leftOutCount, {std::to_string(leftOut), std::to_string(total)});
}

std::string FolderAfterFailures(std::string_view folder, const Texts& texts) {
  return Fill(texts.folderAfterFailures, {folder});
}

std::string SizeText(std::uint64_t bytes, const Texts& texts) {
  std::size_t unit = 0;
  std::uint64_t whole = bytes, tenths = 0;
  while (unit + 1 < std::size(texts.units) && whole >= 1024) {
    tenths = (whole % 1024) * 10 / 1024;
    whole /= 1024;
    ++unit;
  }
  // Whole units where the size is one (256 МиБ), else to a tenth, rounded down (272,4 МиБ).
  const bool exact = bytes % (std::uint64_t{1} << (10 * unit)) == 0;
  std::string text = std::to_string(whole);
  if (!exact) (text += texts.decimalPoint) += std::to_string(tenths);
  return (text += ' ') += texts.units[unit];
}

std::string OutOfMemory(std::string_view path, const Texts& texts) {
  return Fill(texts.outOfMemory, {path});
}

std::string PartPastEnd(std::string_view path, std::uint64_t start, std::uint64_t size,
                        const Texts& texts) {
  return Fill(texts.partPastEnd, {path, std::to_string(start), std::to_string(size)});
}

std::string NotAllSearched(std::span<const std::string_view> reasons, const Texts& texts) {
  if (reasons.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) joined += texts.reasonSeparator;
    joined += reasons[i];
  }
  return Fill(texts.notAllSearched, {joined});
}

}  // namespace kartolov::texts
