// kartolov-cli when pictures cannot be written: it goes on with the rest, names each one it could
// not write and why, counts them at the end, and fails.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "cli_support.h"
#include "container_test_support.h"
#include "deep_test_support.h"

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

// Deep mode cannot have the memory to search a stream (the address space is limited so that the
// 192 MiB it inflates to cannot fit): the analysis says that it could not finish and fails, and
// what it found stays.
TEST(CliFailures, MemoryThatCannotBeHadFailsTheAnalysisAndSaysSo) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory fits under no RLIMIT_AS";
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  const Bytes wmf = deep::StandardWmf();
  WriteFile(scratch / "bomb.bin",
            wmf + deep::Deflated(Bytes(192u << 20, '\0'), deep::Wrapping::kGzip));
  const auto limited = []() -> const char* {
    const rlimit limit{128u << 20, 128u << 20};
    return ::setrlimit(RLIMIT_AS, &limit) == 0 ? nullptr : "cannot limit the address space";
  };
  const CliRun run =
      RunCliSetUp(scratch.path(), {"-q", "-d", "--json", "-o", "out", "bomb.bin"}, limited);
  ASSERT_NE(run.status, kSetUpFailed) << run.err;
  const std::string failure = "Не удалось завершить анализ файла bomb.bin: не хватило памяти";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, failure + "\n");
  const std::string folder = (scratch / "out" / "bomb.bin").string();
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{
                R"({"input":"bomb.bin","path":")" + folder +
                    R"(/Pic001.wmf","kind":"wmf","offset":0,"length":)" +
                    std::to_string(wmf.size()) + R"(,"also_at":[]})",
                R"({"input":"bomb.bin","folder":")" + folder +
                    R"(","pictures":1,"written":1,"failed":0,"incomplete":["no_memory"],)"
                    R"("error":")" +
                    failure + R"("})"}));
  EXPECT_EQ(ReadFile(scratch / "out" / "bomb.bin" / "Pic001.wmf"), wmf);
}

// No helper thread can be started (the user may run no more tasks): the PNGs of a PDF's
// predicted images are made on the analysing thread, and the analysis ends as usual.
TEST(CliFailures, WithoutHelperThreadsThePicturesOfAPdfAreStillMade) {
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  fs::permissions(scratch / "out", fs::perms::all);
  // Two grey 4x2 images whose rows are PNG-predicted (each row filter 0, then its samples).
  const auto image = [](int number, char shade) {
    const Bytes row = Bytes(1, '\0') + Bytes(4, shade);
    const Bytes rows = row + row;
    const Bytes data = deep::Deflated(rows, deep::Wrapping::kZlib);
    return std::to_string(number) +
           " 0 obj\n<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray "
           "/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 "
           "/Columns 4 >> /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  };
  WriteFile(scratch / "two.pdf", "%PDF-1.4\n" + image(1, 10) + image(2, 'x') + "%%EOF\n");
  const auto noMoreTasks = []() -> const char* {
    if (const char* why = AsUnprivilegedUser()) return why;
    // LeakSanitizer checks at exit from a thread of its own, which this limit forbids.
    if (kSanitized && ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1) != 0)
      return "cannot turn the leak check off";
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_NPROC, &none) == 0 ? nullptr : "cannot limit the tasks";
  };
  const CliRun run = RunCliSetUp(scratch.path(), {"-q", "-d", "-o", "out", "two.pdf"}, noMoreTasks);
  if (run.status == kSetUpFailed) KARTOLOV_CANNOT_SET_UP(run.err);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const fs::path folder = scratch / "out" / "two.pdf";
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{(folder / "Pic001.png").string(),
                                                      (folder / "Pic002.png").string()}));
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
