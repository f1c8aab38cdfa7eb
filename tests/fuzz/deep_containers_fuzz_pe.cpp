// Fuzz target for the reader of Windows programs' resources. One reader over the input, as deep
// mode makes it, opens every "MZ" in it, and the sink checks what the reader hands over: each
// view lies in memory it may read (every byte is read, for the sanitizers to see), each rebuilt
// picture measures whole with its kind's walker, its place and the ranges it carries lie in the
// data, nothing is decoded past the allowance, and a program opened again reports nothing more.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "byte_search.h"
#include "deep/containers/container.h"
#include "deep/containers/pe/pe.h"
#include "deep/kinds/bmp.h"
#include "deep/kinds/icon.h"

namespace {

using kartolov::ByteView;
using kartolov::deep::RebuiltPicture;
using kartolov::deep::Span;
using kartolov::deep::Unread;

[[noreturn]] void Fail(std::size_t at, const std::string& what) {
  std::fprintf(stderr, "deep_containers_fuzz_pe: MZ @%zu: %s\n", at, what.c_str());
  std::abort();
}

// Reads every byte, so that a view into freed or foreign memory is seen by the sanitizers.
unsigned Touch(ByteView bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return sum;
}

std::optional<Span> MeasureWhole(std::string_view ext, ByteView bytes) {
  if (ext == kartolov::deep::kDeepIco.Ext) return kartolov::deep::MeasureIcon(bytes, 0);
  if (ext == kartolov::deep::kDeepCur.Ext) return kartolov::deep::MeasureCursor(bytes, 0);
  if (ext == kartolov::deep::kDeepBmp.Ext) return kartolov::deep::MeasureBmp(bytes, 0);
  return std::nullopt;
}

class CheckingSink : public kartolov::deep::ContainerSink {
 public:
  explicit CheckingSink(ByteView data) : data_(data) {}

  std::size_t at = 0;  // the candidate being opened
  std::size_t reports = 0;
  volatile unsigned touched = 0;

  void Stream(std::string_view step, std::size_t, ByteView bytes) override {
    ++reports;
    touched = touched + Touch(bytes) + static_cast<unsigned>(step.size());
  }

  void Picture(std::string_view step, std::size_t place, RebuiltPicture picture) override {
    ++reports;
    if (step.substr(0, 3) != "pe:") Fail(at, "step " + std::string(step));
    if (place >= data_.size()) Fail(at, "place " + std::to_string(place));
    if (picture.ext == nullptr) Fail(at, "no extension");
    const auto whole = MeasureWhole(picture.ext, picture.bytes);
    if (!whole || whole->length != picture.bytes.size())
      Fail(at, std::string(picture.ext) + " of " + std::to_string(picture.bytes.size()) +
                   " bytes is no whole picture");
    for (const Span& carried : picture.carried) {
      if (carried.start > data_.size() || carried.length > data_.size() - carried.start)
        Fail(at, "carries a range outside the data");
      touched = touched + Touch(data_.subspan(carried.start, carried.length));
    }
  }

  std::size_t DecodeAllowance() const override { return kAllowance - decoded_; }
  void Decoded(std::size_t bytes) override {
    if (bytes > kAllowance - decoded_) Fail(at, "decoded past the allowance");
    decoded_ += bytes;
  }
  bool FirstDecodeOf(std::size_t start) override { return starts_.insert(start).second; }
  void Unreadable(Unread) override {}

 private:
  static constexpr std::size_t kAllowance = std::size_t{1} << 24;
  ByteView data_;
  std::size_t decoded_ = 0;
  std::set<std::size_t> starts_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  const auto reader = kartolov::deep::MakePeReader(data);
  CheckingSink sink(data);
  const kartolov::ByteSearcher signature(kartolov::deep::kPeSignature);
  for (std::size_t at = signature.Find(data, 0); at != kartolov::npos;
       at = signature.Find(data, at + 1)) {
    sink.at = at;
    reader->Open(at, sink);
    const std::size_t before = sink.reports;
    reader->Open(at, sink);
    if (sink.reports != before) Fail(at, "a program opened again reported again");
  }
  return 0;
}
