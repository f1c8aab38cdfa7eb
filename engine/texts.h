#pragma once
// Every text the engine and the command line show, one table per language (UTF-8). The window
// program shows the Russian one always.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kartolov::texts {

enum class Language { kRussian, kEnglish };

// The texts of one language. A pattern's "{}" stand for what follows it in its comment, in order.
// Only string_views, so that a test can go through all of them.
struct Texts {
  std::string_view pictures;  // before the count
  std::string_view analysing;
  std::string_view nothingFound;

  // Why a file operation failed.
  std::string_view noSuchFile;
  std::string_view noAccess;
  std::string_view isFolder;
  std::string_view notFolder;
  std::string_view notRegularFile;
  std::string_view tooBigForMemory;
  std::string_view fileTooLarge;
  std::string_view diskFull;
  std::string_view pathTooLong;
  std::string_view readOnlyDisk;
  std::string_view fileBusy;
  std::string_view ioError;
  std::string_view inputShrank;
  std::string_view throughLink;
  std::string_view systemError;  // the error's number

  std::string_view inputFailed;          // path, reason
  std::string_view folderUnreadable;     // folder, reason
  std::string_view outputFolderFailed;   // folder, reason
  std::string_view allFolderNamesTaken;  // base, base, last suffix
  std::string_view notWritten;           // failed, total, reason
  // LeftOut: leftOutStart, then leftOutBudget (the budget), leftOutAnd, leftOutReserve as they
  // apply, then leftOutCount (left out, total).
  std::string_view leftOutStart;
  std::string_view leftOutBudget;
  std::string_view leftOutAnd;
  std::string_view leftOutReserve;
  std::string_view leftOutCount;
  std::string_view folderAfterFailures;  // folder
  std::string_view outOfMemory;          // path
  std::string_view partPastEnd;          // path, start, size

  // What deep mode could not search inside containers, each said once.
  std::string_view streamCut;
  std::string_view decodeBudgetSpent;
  std::string_view containersTooDeep;
  std::string_view unknownCoding;
  std::string_view zipMethod;
  std::string_view encrypted;
  std::string_view brokenStream;
  std::string_view noMemoryForStream;
  std::string_view longFilterChain;
  std::string_view tooManyPictures;
  std::string_view notOpened;       // the containers with their codings: "7z (AES-256)"
  std::string_view notAllSearched;  // the reasons, joined by reasonSeparator
  std::string_view reasonSeparator;

  // Sizes: bytes to TiB, and what comes before the tenths.
  std::string_view units[5];
  std::string_view decimalPoint;

  // The command line's own.
  std::string_view file;               // path
  std::string_view notPrinted;         // what, reason
  std::string_view pictureNotWritten;  // path, reason
  std::string_view reportNotWritten;   // file, reason
  std::string_view noDevNull;          // reason
  std::string_view pictureList;        // what notPrinted names
  std::string_view help;
  std::string_view version;
};

extern const Texts kRussian;
extern const Texts kEnglish;

const Texts& For(Language language);
// The language a locale name such as "ru_RU.UTF-8" asks for; English unless it is Russian.
Language LanguageOfLocale(std::string_view locale);

// The pattern with each "{}" replaced by the next of values.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// Why a file operation failed, in words for the user.
std::string Reason(std::error_code error, const Texts& texts = kRussian);

std::string InputFailed(std::string_view path, std::error_code error,
                        const Texts& texts = kRussian);
// A folder of a tree whose files were to be analysed could not be listed.
std::string FolderUnreadable(std::string_view folder, std::error_code error,
                             const Texts& texts = kRussian);
std::string OutputFolderFailed(std::string_view folder, std::error_code error,
                               const Texts& texts = kRussian);
std::string AllFolderNamesTaken(std::string_view base, int lastSuffix,
                                const Texts& texts = kRussian);
// Some pictures could not be written: how many of all, and the first reason.
std::string NotWritten(std::int64_t failed, std::int64_t total, std::error_code firstError,
                       const Texts& texts = kRussian);
// Pictures left out so as not to pass the output budget (when given) or to keep the disk's
// reserve (when set), in one sentence.
std::string LeftOut(std::int64_t leftOut, std::int64_t total, std::optional<std::uint64_t> budget,
                    bool reserve, const Texts& texts = kRussian);
// Deep mode could not have the memory to search some of what the file holds.
std::string OutOfMemory(std::string_view path, const Texts& texts = kRussian);
// The part asked for (--range) begins at or past the end of the file.
std::string PartPastEnd(std::string_view path, std::uint64_t start, std::uint64_t size,
                        const Texts& texts = kRussian);
// Those reasons in one sentence; empty when there are none.
std::string NotAllSearched(std::span<const std::string_view> reasons,
                           const Texts& texts = kRussian);
// Follows the texts above when the folder stays.
std::string FolderAfterFailures(std::string_view folder, const Texts& texts = kRussian);
// A size for people: 272 МиБ, 100 КиБ, 17 байт.
std::string SizeText(std::uint64_t bytes, const Texts& texts = kRussian);

}  // namespace kartolov::texts
