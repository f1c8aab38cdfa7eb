// Input file names that would misbehave as folder names on Windows. The output folder must still
// be made inside the output root, under a name that is a plain folder there and nothing else, or
// the analysis must fail with a clear message. Elsewhere such names are harmless and the folder
// keeps the file's name exactly.

#include <gtest/gtest.h>

#include "analysis.h"
#include "folder_name.h"
#include "test_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(WindowsFolderName, KeepsSafeNamesAndMendsTheRest) {
  struct Case {
    const wchar_t* name;
    const wchar_t* folder;
  };
  const Case cases[] = {
      // Fine as they are.
      {L"report.doc", L"report.doc"},
      {L"archive.tar.gz", L"archive.tar.gz"},
      {L".profile", L".profile"},
      {L"\u0420\u0438\u0441\u0443\u043D\u043A\u0438.doc",
       L"\u0420\u0438\u0441\u0443\u043D\u043A\u0438.doc"},
      {L"CONFIG.SYS", L"CONFIG.SYS"},
      {L"console", L"console"},
      {L"COM10.txt", L"COM10.txt"},
      {L"LPT", L"LPT"},
      {L"COMA", L"COMA"},
      {L"a.CON", L"a.CON"},
      // Trailing dots and blanks, which Windows would drop.
      {L"report.", L"report_"},
      {L"abc  ", L"abc__"},
      {L"a. .", L"a___"},
      {L"...", L"___"},
      // Device names, with or without extensions and blanks before the dot, in any case.
      {L"CON", L"_CON"},
      {L"nul.txt", L"_nul.txt"},
      {L"Nul.tar.gz", L"_Nul.tar.gz"},
      {L"con .doc", L"_con .doc"},
      {L"prn", L"_prn"},
      {L"AUX.bmp", L"_AUX.bmp"},
      {L"COM1", L"_COM1"},
      {L"com0.bin", L"_com0.bin"},
      {L"lpt9.x", L"_lpt9.x"},
      {L"COM\u00B9.txt", L"_COM\u00B9.txt"},
      {L"LPT\u00B3", L"_LPT\u00B3"},
      {L"CONOUT$", L"_CONOUT$"},
      {L"conin$.log", L"_conin$.log"},
      // Both: the ends are mended first, and what is left is no longer a device.
      {L"aux. ", L"aux__"},
      {L"nul .txt.", L"_nul .txt_"},
      // Characters Windows forbids in names; a colon would name a drive or a stream.
      {L"a:b", L"a_b"},
      {L"C:report.doc", L"C_report.doc"},
      {L"what?*.doc", L"what__.doc"},
      {L"<>|\"", L"____"},
      {L"tab\there", L"tab_here"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsFolderName(c.name), c.folder);
}

TEST(HostileNames, OutputFolderIsAPlainFolderInsideTheRoot) {
  struct Case {
    const char* file;
    const char* windowsFolder;
  };
  const Case cases[] = {
      {"nul.txt", "_nul.txt"},   {"CON", "_CON"},
      {"con .doc", "_con .doc"}, {"COM1.tar.gz", "_COM1.tar.gz"},
      {"lpt9", "_lpt9"},         {"report.", "report_"},
      {"abc  ", "abc__"},        {"Рисунки.doc", "Рисунки.doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Folders paths;
    const fs::path file = paths.in / PathFromText(c.file);
    WriteFile(file, BmpOf(42));
    const std::string folder = kWindows ? c.windowsFolder : c.file;

    AnalysisState state;
    RecordingDisplay display;
    // The input itself is read as the file of that name, not as a device or another file.
    ASSERT_EQ(AnalyzeFile(state, display, file, paths.root), AnalysisOutcome::kFinished)
        << LastStatus(display);
    EXPECT_EQ(display.pictures, std::vector<std::string>{"Pic001.bmp"});
    EXPECT_EQ(state.OutDir, paths.root / PathFromText(folder));
    EXPECT_EQ(NamesIn(paths.root), std::vector<std::string>{folder});
    EXPECT_TRUE(fs::is_directory(Literal(state.OutDir)));
    EXPECT_EQ(ReadFile(state.OutDir / "Pic001.bmp"), BmpOf(42));

    // The suffixes follow the mended name.
    ASSERT_EQ(AnalyzeFile(state, display, file, paths.root), AnalysisOutcome::kFinished)
        << LastStatus(display);
    EXPECT_EQ(NamesIn(paths.root), (std::vector<std::string>{folder, folder + ".1"}));
    EXPECT_EQ(ReadFile(state.OutDir / "Pic001.bmp"), BmpOf(42));
  }
}

TEST(HostileNames, NamesWithADriveOrAStreamStayInsideTheRoot) {
  struct Case {
    const char* path;
    const char* windowsFolder;
    const char* otherFolder;
  };
  const Case cases[] = {
      {"C:report.doc", "C_report.doc", "C:report.doc"},
      // Elsewhere a backslash is part of a name, and no separator.
      {"D:\\docs\\report.doc:hidden", "report.doc_hidden", "D:\\docs\\report.doc:hidden"},
      {"\\\\server\\share\\a:b", "a_b", "\\\\server\\share\\a:b"},
      {"back\\slash", "slash", "back\\slash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Folders paths;
    AnalysisState state;
    std::error_code error;
    ASSERT_TRUE(MakeOutputFolder(state, PathFromText(c.path), paths.root, error)) << error;
    const std::string folder = kWindows ? c.windowsFolder : c.otherFolder;
    EXPECT_EQ(state.OutDir, paths.root / PathFromText(folder));
    EXPECT_EQ(NamesIn(paths.root), std::vector<std::string>{folder});
  }
}

TEST(HostileNames, ANameTooLongForTheRootFailsClearly) {
  Folders paths;
  // Windows keeps room under MAX_PATH for the pictures inside; elsewhere a name holds 255 bytes.
  const std::size_t longest = kWindows ? 246 - paths.root.native().size() - 1 : 255;
  const std::string name(longest, 'n');
  const fs::path file = paths.in / name;
  WriteFile(file, BmpOf(42));
  AnalysisState state;
  RecordingDisplay display;
  ASSERT_EQ(AnalyzeFile(state, display, file, paths.root), AnalysisOutcome::kFinished)
      << LastStatus(display);
  EXPECT_EQ(NamesIn(paths.root), std::vector<std::string>{name});

  // name.1 no longer fits.
  EXPECT_EQ(AnalyzeFile(state, display, file, paths.root), AnalysisOutcome::kOutputFolderFailed);
  EXPECT_EQ(LastStatus(display), "Не удалось создать папку " +
                                     PathText(paths.root / (name + ".1")) +
                                     ": слишком длинный путь");
  EXPECT_EQ(display.calls.back(), "ShowBusy(off)");
  EXPECT_EQ(display.calls[display.calls.size() - 2], "EnableOpenFolder(off)");
  EXPECT_EQ(NamesIn(paths.root), std::vector<std::string>{name});

  if (kWindows) {
    const fs::path longer = paths.in / (name + "n");
    WriteFile(longer, BmpOf(42));
    EXPECT_EQ(AnalyzeFile(state, display, longer, paths.root),
              AnalysisOutcome::kOutputFolderFailed);
    EXPECT_EQ(LastStatus(display), "Не удалось создать папку " +
                                       PathText(paths.root / (name + "n")) +
                                       ": слишком длинный путь");
    EXPECT_EQ(NamesIn(paths.root), std::vector<std::string>{name});
  }
}

}  // namespace
}  // namespace kartolov::test
