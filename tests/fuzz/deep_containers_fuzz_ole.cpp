// Fuzz target for deep mode's compound file reader. It opens the reader at every compound file
// signature of the input, and also looks for BLIP records and joins workbook records over the
// input itself, with a sink that checks what every reader must keep: each stream handed over is
// readable to its last byte (the sanitizer sees a view outside memory it may read) and no longer
// than the reader may decode; no more is decoded than allowed; each rebuilt picture measures
// whole with its kind's walker and carries no range outside the data.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byte_search.h"
#include "deep/containers/office/biff.h"
#include "deep/containers/office/office_blips.h"
#include "deep/containers/office/ole.h"
#include "deep/kinds/bmp.h"
#include "deep/kinds/emf.h"
#include "deep/kinds/wmf.h"

namespace {

using kartolov::ByteView;
using namespace kartolov::deep;

[[noreturn]] void Fail(std::string_view step, std::size_t place, const std::string& what) {
  std::fprintf(stderr, "deep_containers_fuzz_ole: %.*s @%zu: %s\n", static_cast<int>(step.size()),
               step.data(), place, what.c_str());
  std::abort();
}

// The length the picture's walker measures, or 0 where it is no whole picture of its kind.
std::size_t Measured(const RebuiltPicture& picture) {
  const ByteView bytes = picture.bytes;
  std::optional<Span> span;
  if (std::strcmp(picture.ext, ".bmp") == 0) span = MeasureBmp(bytes, 0);
  if (std::strcmp(picture.ext, ".emf") == 0) span = MeasureEmf(bytes, kEmfSignatureOffset);
  if (std::strcmp(picture.ext, ".wmf") == 0) span = MeasureWmf(bytes, 0);
  return span && span->start == 0 ? span->length : 0;
}

class CheckingSink : public ContainerSink {
 public:
  explicit CheckingSink(ByteView data) : data_(data) {}

  void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
    if (bytes.size() > kAllowance) Fail(step, place, "a stream past the allowance");
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : bytes) sum = static_cast<std::uint8_t>(sum + byte);
    sink_ = static_cast<std::uint8_t>(sink_ + sum);
  }
  void Picture(std::string_view step, std::size_t place, RebuiltPicture picture) override {
    if (picture.ext == nullptr) Fail(step, place, "a picture without extension");
    if (Measured(picture) != picture.bytes.size())
      Fail(step, place,
           std::string(picture.ext) + " of " + std::to_string(picture.bytes.size()) +
               " bytes is no whole picture");
    for (const Span& carried : picture.carried)
      if (carried.start > data_.size() || carried.length > data_.size() - carried.start)
        Fail(step, place, "carries a range outside the data");
  }
  std::size_t DecodeAllowance() const override { return kAllowance - decoded_; }
  void Decoded(std::size_t bytes) override {
    if (bytes > kAllowance - decoded_) Fail("sink", decoded_, "decoded past the allowance");
    decoded_ += bytes;
  }
  bool FirstDecodeOf(std::size_t) override { return true; }
  void Unreadable(Unread) override {}

 private:
  // Small, so that the fuzzer meets the limit as often as streams that fit.
  static constexpr std::size_t kAllowance = std::size_t{1} << 18;
  ByteView data_;
  std::size_t decoded_ = 0;
  std::uint8_t sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  CheckingSink sink(data);
  const auto reader = MakeOleReader(data);
  const kartolov::ByteSearcher signature(kOleSignature);
  for (std::size_t at = signature.Find(data, 0); at != kartolov::npos;
       at = signature.Find(data, at + 1))
    reader->Open(at, sink);
  ReadOfficeBlips("blips", data, sink);
  std::vector<std::uint8_t> workbook(data.begin(), data.end());
  JoinContinuedRecords(workbook);
  if (workbook.size() > size) Fail("biff", 0, "joined records grew");
  return 0;
}
