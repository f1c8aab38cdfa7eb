// kartolov-cli when pictures cannot be written: it goes on with the rest, names each one it could
// not write and why, counts them at the end, and fails.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// Another program cuts the input short while it is analysed (here the test, once the 50th picture
// stands): that FILE fails with one message, the pictures written before stay and are printed,
// and the next FILE is analysed.
TEST(CliFailures, AnInputCutShortFailsAloneAndTheNextFileIsAnalysed) {
  ScratchDir scratch;
  fs::create_directory(scratch / "o7");
  Bytes data;
  std::vector<Bytes> bitmaps;
  for (std::uint32_t i = 0; i < 50; ++i) {
    bitmaps.push_back(BmpOf(20 + i, static_cast<char>('a' + i % 26)));
    data += bitmaps.back();
  }
  // 00 00 01 00 again and again: icon candidates, each failing its test, whose analysis lasts
  // a good part of a second.
  Bytes candidates(256u << 20, '\0');
  for (std::size_t i = 2; i < candidates.size(); i += 4) candidates[i] = '\1';
  data += candidates;
  WriteFile(scratch / "shrink.bin", data);
  WriteFile(scratch / "small.bin", BmpOf(42));

  CliProcess cli(scratch.path(), {"-o", "o7", "shrink.bin", "small.bin"});
  const fs::path folder = scratch / "o7" / "shrink.bin";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(folder / "Pic050.bmp") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fs::resize_file(scratch / "shrink.bin", 4096);  // the pictures lie before the cut
  const CliRun run = cli.Wait();

  EXPECT_EQ(run.status, 1) << run.err;
  std::vector<std::string> printed;
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    const fs::path file = folder / PictureName(static_cast<std::int64_t>(i + 1), ".bmp");
    printed.push_back(file.string());
    EXPECT_EQ(ReadFile(file), bitmaps[i]) << file;
  }
  printed.push_back((scratch / "o7" / "small.bin" / "Pic001.bmp").string());
  EXPECT_EQ(Lines(run.out), printed);
  EXPECT_EQ(Lines(run.err),
            (std::vector<std::string>{
                "Файл: shrink.bin", "Идет анализ файла на наличие рисунков...",
                "Не удалось прочитать файл shrink.bin: входной файл стал короче во время анализа",
                "Файл: small.bin", "Идет анализ файла на наличие рисунков...", "Рисунки: 1",
                (scratch / "o7" / "small.bin").string()}));
  EXPECT_EQ(NamesIn(scratch / "o7"), (std::vector<std::string>{"shrink.bin", "small.bin"}));
}

}  // namespace
}  // namespace kartolov::test
