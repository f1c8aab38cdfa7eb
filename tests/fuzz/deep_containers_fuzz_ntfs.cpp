// Fuzz target for deep mode's NTFS reader. It opens the reader as deep mode does (at the
// signature's place at the start of the input) with a sink that checks what every reader must
// keep: each file handed over is readable to its last byte (the sanitizer sees a view outside
// memory it may read), no longer than the reader may decode, named "ntfs:/..." with the same
// path as its facts; no more is decoded than allowed; what is said left out lies in the data.
// It also decodes the input as LZNT1, checking the limit is kept.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "byte_search.h"
#include "deep/containers/filesystem/lznt1.h"
#include "deep/containers/filesystem/ntfs.h"

namespace {

using kartolov::ByteView;
using namespace kartolov::deep;

[[noreturn]] void Fail(std::string_view step, std::size_t place, const std::string& what) {
  std::fprintf(stderr, "deep_containers_fuzz_ntfs: %.*s @%zu: %s\n", static_cast<int>(step.size()),
               step.data(), place, what.c_str());
  std::abort();
}

class CheckingSink : public ContainerSink {
 public:
  explicit CheckingSink(ByteView data) : data_(data) {}

  void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
    Fail(step, place, "a stream handed over as no file");
    (void)bytes;
  }
  void File(std::string_view step, std::size_t place, ByteView bytes, FileFacts facts) override {
    if (bytes.size() > kAllowance) Fail(step, place, "a file past the allowance");
    if (step.substr(0, 5) != "ntfs:" || step.substr(5) != facts.path ||
        !facts.path.starts_with('/'))
      Fail(step, place, "a step that is not the file's path");
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : bytes) sum = static_cast<std::uint8_t>(sum + byte);
    sink_ = static_cast<std::uint8_t>(sink_ + sum);
  }
  void Picture(std::string_view step, std::size_t place, RebuiltPicture) override {
    Fail(step, place, "a rebuilt picture");
  }
  std::size_t DecodeAllowance() const override { return kAllowance - decoded_; }
  void Decoded(std::size_t bytes) override {
    if (bytes > kAllowance - decoded_) Fail("sink", decoded_, "decoded past the allowance");
    decoded_ += bytes;
  }
  bool FirstDecodeOf(std::size_t) override { return true; }
  void Unreadable(Unread) override {}
  void LeftOut(std::size_t start, std::size_t length) override {
    if (start > data_.size() || length > data_.size() - start)
      Fail("left out", start, "a range outside the data");
  }

 private:
  // Small, so that the fuzzer meets the limit as often as files that fit.
  static constexpr std::size_t kAllowance = std::size_t{1} << 18;
  ByteView data_;
  std::size_t decoded_ = 0;
  std::uint8_t sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  CheckingSink sink(data);
  MakeNtfsReader(data)->Open(kNtfsSignatureOffset, sink);
  constexpr std::size_t kLimit = 1 << 16;
  std::vector<std::uint8_t> out;
  DecodeLznt1(data, kLimit, out);
  if (out.size() > kLimit) Fail("lznt1", 0, "decoded past the limit");
  return 0;
}
