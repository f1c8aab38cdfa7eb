#pragma once
// The --report file: Digital Forensics XML (DFXML 1.0), as forensic tools write it, with one
// <source> per input analysed and one <fileobject> per picture written. What DFXML has no
// element for (the input a picture came from, its kind, the containers it was inside, the path
// a file system gave the file it came from) is in elements and attributes of the kartolov
// namespace.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "analysis.h"
#include "digests.h"

namespace kartolov::cli {

// text as XML character data, fit for elements and attributes alike: markup characters, tab,
// newline and carriage return as references (so that a parser keeps them as they are), and each
// byte that is not well-formed UTF-8 and each character XML 1.0 does not allow (other controls,
// U+FFFE, U+FFFF) replaced by U+FFFD.
std::string XmlText(std::string_view text);
// Whether XmlText keeps every character of text, replacing none.
bool IsXmlText(std::string_view text);

// The arguments as one line for a shell: those holding a space, a quote or nothing in quotes.
std::string CommandLineText(std::string_view program, const std::vector<std::string>& args);

class DfxmlReport {
 public:
  DfxmlReport() = default;
  DfxmlReport(const DfxmlReport&) = delete;
  DfxmlReport& operator=(const DfxmlReport&) = delete;
  ~DfxmlReport();  // an unfinished report leaves nothing behind

  // Starts the report that Finish gives the path file: until then it is written as file.part
  // beside it, so that a run that fails leaves the report whole or none. Returns what failed.
  std::error_code Begin(const std::filesystem::path& file, std::string_view commandLine);
  // One input analysed, after its pictures.
  // sha256: none for a part of the input (--range), which reads only its own stretch of it.
  void AddSource(std::string_view input, std::uint64_t size,
                 const std::optional<std::string>& sha256);
  // One picture of input, and its digests when its file was written (none in a dry run).
  void AddPicture(std::string_view input, const PictureRecord& record, const Digests* digests);
  // Ends the report and gives it its name. Returns the first thing that failed since Begin, and
  // then nothing of the report is left.
  std::error_code Finish();

 private:
  void Put(std::string_view text);
  // <name>text</name> on a line of its own, indented; with the bytes in hex too when XmlText
  // had to replace some, for a script that must find the file.
  void PutText(int indent, std::string_view name, std::string_view text);
  void Discard();

  std::filesystem::path file_;
  std::filesystem::path partial_;
  std::ofstream out_;
  std::error_code error_;
};

}  // namespace kartolov::cli
