// Fuzz target for deep mode's PDF reader. It opens the reader at every "%PDF-" of the input, as
// the driver does, with a sink that checks what every reader must keep: each view handed over
// is readable to its end (AddressSanitizer sees a read outside it), a place and every carried
// range lie inside the data, no stream decodes past its allowance, and each rebuilt picture
// measures whole with its kind's walker.
// Each image the reader describes has its views read as well, then goes to the PNG maker.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "byte_search.h"
#include "deep/containers/pdf/pdf.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/png.h"

namespace {

using kartolov::ByteView;
using namespace kartolov::deep;

[[noreturn]] void Fail(std::string_view step, const std::string& what) {
  std::fprintf(stderr, "deep_containers_fuzz_pdf: %.*s: %s\n", static_cast<int>(step.size()),
               step.data(), what.c_str());
  std::abort();
}

// Reads every byte, so that a view into freed or foreign memory is caught.
unsigned Touch(ByteView bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return sum;
}

bool IsWhole(const RebuiltPicture& picture) {
  const std::string_view ext = picture.ext ? picture.ext : "";
  const ByteView bytes = picture.bytes;
  if (ext == ".jpg" || ext == ".png") {
    const auto span = ext == ".jpg" ? MeasureJpeg(bytes, 0) : MeasurePng(bytes, 0);
    return span && span->length == bytes.size();
  }
  static constexpr std::uint8_t kJp2[] = {0,   0,   0,    0x0C, 'j',  'P',
                                          ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::uint8_t kJ2k[] = {0xFF, 0x4F, 0xFF, 0x51};
  const ByteView signature = ext == ".jp2" ? ByteView(kJp2) : ByteView(kJ2k);
  return (ext == ".jp2" || ext == ".j2k") && bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

class CheckingSink : public ContainerSink {
 public:
  explicit CheckingSink(ByteView data) : data_(data) {}

  void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
    CheckPlace(step, place);
    sum_ += Touch(bytes);
  }
  void Picture(std::string_view step, std::size_t place, RebuiltPicture picture) override {
    CheckPlace(step, place);
    if (!IsWhole(picture)) Fail(step, "a picture that is not whole");
    for (const auto& range : picture.carried)
      if (range.start > data_.size() || range.length > data_.size() - range.start)
        Fail(step, "carries a range outside the data");
  }
  std::size_t DecodeAllowance() const override {
    const std::size_t left = decoded_ >= kBudget ? 0 : kBudget - decoded_;
    return std::min(kPerStream, left);
  }
  void Decoded(std::size_t bytes) override {
    // Every stage of a chain counted, a stream decodes to no more than it was allowed.
    if (bytes > DecodeAllowance()) Fail("decoded", std::to_string(bytes) + " past the allowance");
    decoded_ += bytes;
  }
  bool FirstDecodeOf(std::size_t start) override { return starts_.insert(start).second; }
  void Unreadable(Unread) override {}

 private:
  static constexpr std::size_t kPerStream = std::size_t{1} << 20, kBudget = std::size_t{4} << 20;

  void CheckPlace(std::string_view step, std::size_t place) const {
    if (place >= data_.size()) Fail(step, "place " + std::to_string(place) + " past the data");
  }

  ByteView data_;
  std::size_t decoded_ = 0;
  std::set<std::size_t> starts_;
  unsigned sum_ = 0;
};

std::optional<RebuiltPicture> CheckImage(const PdfImage& image) {
  volatile unsigned sum = Touch(image.samples) + Touch(image.lookup) + Touch(image.pngPredicted);
  (void)sum;
  if (image.width == 0 || image.height == 0) Fail("image", "no size");
  return PngFromPdfImage(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  CheckingSink sink(data);
  const auto reader = MakePdfReader(data, CheckImage);
  const kartolov::ByteSearcher header(kPdfSignature);
  for (std::size_t at = header.Find(data, 0); at != kartolov::npos; at = header.Find(data, at + 1))
    reader->Open(at, sink);
  return 0;
}
