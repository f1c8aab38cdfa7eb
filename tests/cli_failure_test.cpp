// kartolov-cli when pictures cannot be written: it goes on with the rest, names each one it could
// not write and why, counts them at the end, and fails.

#include <gtest/gtest.h>

#include "cli_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

TEST(CliFailures, APictureOverTheFileSizeLimitIsNamedCountedAndLeftOut) {
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  WriteFile(scratch / "doc.bin", BmpOf(1000, 'a') + BmpOf(6000, 'b') + BmpOf(2000, 'c'));
  // 8 blocks of 512 bytes; the program must take the limit as a failed write, not be killed.
  const CliRun run = RunCli(scratch.path(), {"-o", "out", "doc.bin"}, "ulimit -f 8");
  const fs::path folder = scratch / "out" / "doc.bin";
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{(folder / "Pic001.bmp").string(),
                                                      (folder / "Pic003.bmp").string()}));
  EXPECT_EQ(Lines(run.err),
            (std::vector<std::string>{
                "Файл: doc.bin", "Идет анализ файла на наличие рисунков...",
                "kartolov-cli: не удалось записать " + (folder / "Pic002.bmp").string() +
                    ": превышен допустимый размер файла",
                "Рисунки: 3",
                "Не удалось записать рисунков: 1 из 3 (превышен допустимый размер файла). Папка: " +
                    folder.string()}));
  EXPECT_EQ(ReadFile(folder / "Pic001.bmp"), BmpOf(1000, 'a'));
  EXPECT_FALSE(fs::exists(folder / "Pic002.bmp"));
  EXPECT_EQ(ReadFile(folder / "Pic003.bmp"), BmpOf(2000, 'c'));
}

TEST(CliFailures, NoPictureWrittenLeavesNoFolderAndFails) {
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  WriteFile(scratch / "doc.bin", BmpOf(6000));
  const CliRun run = RunCli(scratch.path(), {"-q", "-o", "out", "doc.bin"}, "ulimit -f 8");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Lines(run.err).back(),
            "Не удалось записать рисунков: 1 из 1 (превышен допустимый размер файла)");
  EXPECT_TRUE(fs::is_empty(scratch / "out"));
}

}  // namespace
}  // namespace kartolov::test
