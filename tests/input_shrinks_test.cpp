// An input that another program cuts short while it is analysed: that analysis ends as failed
// and says so once, the pictures written before stay whole, no picture that read vanished bytes
// is left behind, and the next analysis runs as usual. The display makes the cut, at a chosen
// moment of the analysis.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>

#include "input_fault.h"
#include "test_support.h"
#include "texts.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

// Records as RecordingDisplay does, and cuts the input to `keep` bytes at the atPump-th
// PumpEvents, or once afterPictures pictures are written.
class CuttingDisplay final : public RecordingDisplay {
 public:
  fs::path input;
  std::uintmax_t keep = 0;
  int atPump = -1;
  int afterPictures = -1;

  bool Pump() override {
    const bool goOn = RecordingDisplay::Pump();
    if (pumps == atPump) fs::resize_file(input, keep);
    return goOn;
  }
  void PictureFileDone(const fs::path& file, std::error_code error) override {
    RecordingDisplay::PictureFileDone(file, error);
    if (static_cast<int>(written.size()) == afterPictures) fs::resize_file(input, keep);
  }
};

// A bitmap of `size` bytes whose pixels are zeros: nothing in it is a candidate of any row.
Bytes Bitmap(std::uint32_t size) { return "BM" + Le32(size) + Bytes(size - 6, '\0'); }

// data with what placed at offset at.
void Place(Bytes& data, std::size_t at, const Bytes& what) { data.replace(at, what.size(), what); }

class InputShrinks : public ::testing::Test {
 protected:
  void SetUp() override { page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

  // Writes data as the input and analyses it; the display cuts it to one page at the atPump-th
  // PumpEvents or once afterPictures pictures are written.
  AnalysisOutcome Analyze(const Bytes& data, int atPump, int afterPictures = -1,
                          unsigned helperThreads = 0) {
    WriteFile(input(), data);
    display = CuttingDisplay();
    display.input = input();
    display.keep = page_;
    display.atPump = atPump;
    display.afterPictures = afterPictures;
    // Each analysis takes the state the one before left, as in a program, unless it is to have
    // another number of helpers.
    if (state().Options.HelperThreads != helperThreads) {
      AnalysisOptions options;
      options.HelperThreads = helperThreads;
      state_ = std::make_unique<AnalysisState>(options);
    }
    return AnalyzeFile(state(), display, input(), f.root);
  }

  fs::path input() const { return f.in / "input.bin"; }

  // The status the analysis of the cut input ends with; shown once.
  void ExpectShrankOnce() const {
    const std::string shrank =
        texts::InputFailed(PathText(input()), make_error_code(std::errc::bad_address));
    EXPECT_EQ(shrank, "Не удалось прочитать файл " + PathText(input()) +
                          ": входной файл стал короче во время анализа");
    EXPECT_EQ(LastStatus(display), shrank);
    EXPECT_EQ(std::count(display.calls.begin(), display.calls.end(), "ShowStatus(" + shrank + ")"),
              1);
    EXPECT_EQ(display.calls.back(), "ShowBusy(off)");
  }

  // The files left in the output folder, with their sizes; the folder is gone when empty.
  std::map<std::string, std::uintmax_t> Left() const {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(f.root))
      if (entry.is_regular_file()) files[entry.path().filename()] = entry.file_size();
    if (files.empty()) {
      EXPECT_TRUE(fs::is_empty(f.root));
    }
    return files;
  }

  // The names of the files the display was told were written.
  std::map<std::string, std::uintmax_t> Reported() const {
    std::map<std::string, std::uintmax_t> files;
    for (const fs::path& file : display.written) files[file.filename()] = fs::file_size(file);
    return files;
  }

  AnalysisState& state() { return *state_; }

  Folders f;
  std::unique_ptr<AnalysisState> state_ = std::make_unique<AnalysisState>();
  CuttingDisplay display;
  std::size_t page_ = 4096;
};

// Row 1's first candidate fails its test; the input is cut to one page when it ends, so the
// bitmap that straddles the cut can no longer be read whole: its write fails, and it is gone.
TEST_F(InputShrinks, PictureAcrossTheCutIsNotLeftBehind) {
  Bytes data(3 * page_, ' ');
  Place(data, 0, "BM\1\1\1\1\1\1\1\1");  // reserved bytes not zero: no picture
  Place(data, page_ - 100, Bitmap(500));
  // PumpEvents call 1 comes before the input is read, call 2 after the first candidate.
  ASSERT_EQ(Analyze(data, 2), AnalysisOutcome::kInputFailed);
  ExpectShrankOnce();
  EXPECT_EQ(display.pictures, std::vector<std::string>{"Pic001.bmp"});
  EXPECT_TRUE(display.written.empty());
  EXPECT_TRUE(display.failed.empty());  // the shrinking is told once, by the status
  EXPECT_TRUE(Left().empty());
}

// A candidate behind the cut: the search for it reads a vanished page, and the analysis ends
// there, numbering and writing nothing more, not even the bitmap found just before.
TEST_F(InputShrinks, CandidateBehindTheCutEndsTheAnalysis) {
  Bytes data(4 * page_, ' ');
  Place(data, 0, "BM\1\1\1\1\1\1\1\1");
  Place(data, page_ - 100, Bitmap(500));
  Place(data, 3 * page_, BmpOf(64));
  ASSERT_EQ(Analyze(data, 2), AnalysisOutcome::kInputFailed);
  ExpectShrankOnce();
  EXPECT_TRUE(display.pictures.empty());
  EXPECT_EQ(display.calls[display.calls.size() - 2], "EnableOpenFolder(off)");
  EXPECT_TRUE(Left().empty());
}

// The pictures written before the cut stay and are reported, the rows after it stop at their
// first read of a vanished page, and the next file is analysed as usual.
TEST_F(InputShrinks, PicturesWrittenBeforeStayAndTheNextFileIsAnalysed) {
  for (const unsigned helpers : {0u, 4u}) {
    SCOPED_TRACE(helpers);
    Bytes data;
    for (std::uint32_t i = 0; i < 50; ++i) data += BmpOf(20 + i);
    for (int i = 0; i < (8 << 20) / 4; ++i) data += Bytes("\0\0\1\0", 4);  // icon candidates
    ASSERT_EQ(Analyze(data, -1, 50, helpers), AnalysisOutcome::kInputFailed);
    ExpectShrankOnce();
    EXPECT_EQ(display.pictures.size(), 50u);
    EXPECT_EQ(display.calls[display.calls.size() - 2], "EnableOpenFolder(on)");
    std::map<std::string, std::uintmax_t> expected;
    for (std::uint32_t i = 0; i < 50; ++i) expected[PictureName(i + 1, ".bmp")] = 20 + i;
    EXPECT_EQ(Reported(), expected);
    EXPECT_EQ(Left(), expected);
    fs::remove_all(state().OutDir);

    WriteFile(f.in / "small.bin", BmpOf(42));
    RecordingDisplay next;
    ASSERT_EQ(AnalyzeFile(state(), next, f.in / "small.bin", f.root), AnalysisOutcome::kFinished)
        << LastStatus(next);
    EXPECT_EQ(ReadFile(state().OutDir / "Pic001.bmp"), BmpOf(42));
    fs::remove_all(state().OutDir);
  }
}

// A large picture goes to a helper thread, and the input is cut while it may still be written:
// whether the analysis meets the cut before, during or after that write, the picture is left
// whole and reported, or not at all (nor with the zeros that stand for the vanished pages).
TEST_F(InputShrinks, PictureOnAHelperThreadIsWholeOrGone) {
  const std::size_t large = PictureWrites::kHandOverFrom + page_;
  Bytes data(large + 4 * page_, ' ');
  const Bytes picture = BmpOf(static_cast<std::uint32_t>(large));
  Place(data, 0, picture);
  Place(data, large + 2 * page_, BmpOf(64));
  // The cut meets the write at a different point each time: twenty tries.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Analyze(data, 2, -1, 4), AnalysisOutcome::kInputFailed);
    ExpectShrankOnce();
    const auto left = Left();
    EXPECT_EQ(left, Reported());
    for (const auto& [name, size] : left)
      EXPECT_TRUE(ReadFile(state().OutDir / name) == picture) << name << " left with other bytes";
    fs::remove_all(f.root);
    fs::create_directory(f.root);
  }
}

// The writer itself refuses bytes read after pages were replaced: they may be those zeros.
TEST_F(InputShrinks, APictureWrittenFromReplacedPagesIsNotLeft) {
  WriteFile(input(), Bytes(3 * page_, 'x'));
  std::error_code error;
  const FileBytes bytes = FileBytes::Load(input(), error);
  ASSERT_FALSE(error) << error.message();
  ForgetReplacedPages();
  fs::resize_file(input(), page_);
  const auto* vanished = reinterpret_cast<const volatile std::uint8_t*>(&bytes.View()[page_]);
  EXPECT_EQ(*vanished, 0);  // the page that faulted now holds zeros
  EXPECT_TRUE(InputPagesReplaced());
  OutputFolder folder;
  ASSERT_TRUE(folder.Make(f.root, "pictures", error)) << error.message();
  EXPECT_TRUE(WritePictureFile(folder, "Pic001.bmp", bytes.View()));
  EXPECT_TRUE(fs::is_empty(f.root / "pictures"));  // neither the picture nor its temporary file
}

// An index marked over replaced pages describes zeros, not the input: no row may trust it.
TEST_F(InputShrinks, PagesReplacedBeforeTheRowsRunEndTheRun) {
  WriteFile(input(), Bytes(3 * page_, ' '));
  std::error_code error;
  const FileBytes bytes = FileBytes::Load(input(), error);
  ASSERT_FALSE(error) << error.message();
  ForgetReplacedPages();
  fs::resize_file(input(), page_);
  EXPECT_EQ(*reinterpret_cast<const volatile std::uint8_t*>(&bytes.View()[page_]), 0);
  state().FileData = bytes.View();
  state().OutDir = f.root;
  RunPictureKinds(state(), display);
  EXPECT_TRUE(state().InputShrank);
}

// The same input left alone gives its pictures as usual.
TEST_F(InputShrinks, UnchangedInputIsAnalysedWhole) {
  Bytes data(3 * page_, ' ');
  Place(data, page_ - 100, Bitmap(500));
  ASSERT_EQ(Analyze(data, -1), AnalysisOutcome::kFinished) << LastStatus(display);
  EXPECT_EQ(Left(), (std::map<std::string, std::uintmax_t>{{"Pic001.bmp", 500}}));
}

// Only the inputs' pages are replaced: a vanished page of any other mapping still ends the
// process, as it would without the handler.
TEST(InputFaults, AFaultOutsideTheInputKeepsItsDefaultAction) {
  Folders f;
  const fs::path input = f.in / "input.bin", other = f.in / "other.bin";
  WriteFile(input, Bytes(8192, 'i'));
  WriteFile(other, Bytes(8192, 'o'));
  EXPECT_EXIT(
      {
        std::error_code error;
        const FileBytes watched = FileBytes::Load(input, error);  // the handler is in place
        const int fd = ::open(other.c_str(), O_RDONLY);
        const auto* bytes =
            static_cast<const volatile char*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
        fs::resize_file(other, 0);
        std::_Exit(bytes[4096] == 'o' ? 0 : 1);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace kartolov::test
