// Fuzz target for deep mode's compressed-stream readers (xz, .lzma, lzip, bzip2, zstd, lz4 and
// its legacy format, brotli). Each reader is opened at every occurrence of its signature (brotli,
// found by the input's name, at the start), as deep mode opens it, with a sink that checks what
// the readers must keep: every byte of a stream handed over can be read (AddressSanitizer
// watches), its step names its container, it is no longer than the allowance asked, what they say
// they decoded stays within the analysis's budget, every range they say they left out lies in the
// data, and the same input read again gives the same streams and ranges. Streams are opened in
// turn with every reader, as the driver nests, to a small depth.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "byte_search.h"
#include "deep/containers/archive/brotli.h"
#include "deep/containers/archive/bzip2.h"
#include "deep/containers/archive/lz4.h"
#include "deep/containers/archive/lzip.h"
#include "deep/containers/archive/lzma_alone.h"
#include "deep/containers/archive/xz.h"
#include "deep/containers/archive/zstd.h"

namespace {

using kartolov::ByteView;
using kartolov::deep::ContainerSink;
using kartolov::deep::DeepContainer;
using kartolov::deep::RebuiltPicture;
using kartolov::deep::Unread;

namespace deep = kartolov::deep;
constexpr DeepContainer kReaders[] = {
    {"xz", deep::kXzSignature, deep::MakeXzReader},
    {"lzma", deep::kLzmaAloneSignature, deep::MakeLzmaAloneReader},
    {"lzma", {}, deep::MakeLzmaAloneReader, deep::kLzmaAloneName},
    {"lzip", deep::kLzipSignature, deep::MakeLzipReader},
    {"bzip2", deep::kBzip2Signature, deep::MakeBzip2Reader},
    {"zstd", deep::kZstdSignature, deep::MakeZstdReader},
    {"lz4", deep::kLz4Signature, deep::MakeLz4Reader},
    {"lz4", deep::kLz4LegacySignature, deep::MakeLz4LegacyReader},
    {"br", {}, deep::MakeBrotliReader, deep::kBrotliName},
};
// Small enough that bombs meet them at once: the cap on one stream, and on all together.
constexpr std::size_t kStreamCap = 1 << 18;
constexpr std::size_t kBudget = 1 << 20;
constexpr int kDeepest = 2;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "deep_containers_fuzz_streams: %s\n", what.c_str());
  std::abort();
}

// What one reading handed over, for comparing two readings of the same input.
struct Reading {
  std::vector<std::string> streams;  // "depth step @place +size"
  std::vector<std::string> leftOut;  // "depth start +length"
  std::size_t decoded = 0;
};

class CheckingSink : public ContainerSink {
 public:
  CheckingSink(const DeepContainer& container, ByteView data, int depth, Reading& reading)
      : container_(container), size_(data.size()), depth_(depth), reading_(reading) {}

  void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
    const std::string name = std::string(container_.Name) + ":";
    if (step.substr(0, name.size()) != name) Fail("step " + std::string(step));
    if (bytes.size() > allowance_)
      Fail(std::string(step) + " hands over " + std::to_string(bytes.size()) + " bytes of " +
           std::to_string(allowance_) + " allowed");
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) sum += b;  // every byte of the view is readable
    reading_.streams.push_back(std::to_string(depth_) + " " + std::string(step) + " @" +
                               std::to_string(place) + " +" + std::to_string(bytes.size()) + " " +
                               std::to_string(sum));
    if (depth_ < kDeepest) OpenEverywhere(bytes, depth_ + 1, reading_);
  }
  void Picture(std::string_view step, std::size_t, RebuiltPicture) override {
    Fail(std::string(step) + ": the stream readers rebuild no picture");
  }
  std::size_t DecodeAllowance() const override {
    allowance_ = std::min(kStreamCap, kBudget - reading_.decoded);
    return allowance_;
  }
  void Decoded(std::size_t bytes) override {
    if (bytes > kBudget - reading_.decoded) Fail("decoded past the budget");
    reading_.decoded += bytes;
  }
  bool FirstDecodeOf(std::size_t start) override { return starts_.insert(start).second; }
  void Unreadable(Unread) override {}
  void LeftOut(std::size_t start, std::size_t length) override {
    if (length == 0 || start > size_ || length > size_ - start)
      Fail(std::string(container_.Name) + " leaves out " + std::to_string(start) + " +" +
           std::to_string(length) + " of " + std::to_string(size_));
    reading_.leftOut.push_back(std::to_string(depth_) + " " + std::to_string(start) + " +" +
                               std::to_string(length));
  }

  // Opens every reader at every place its signature lies in data.
  static void OpenEverywhere(ByteView data, int depth, Reading& reading) {
    for (const DeepContainer& container : kReaders) {
      CheckingSink sink(container, data, depth, reading);
      const auto reader = container.MakeReader(data);
      if (container.NamedBy != nullptr) {
        reader->Open(0, sink);
        continue;
      }
      const kartolov::ByteSearcher signature(container.Signature);
      for (std::size_t at = signature.Find(data, 0); at != kartolov::npos;
           at = signature.Find(data, at + 1))
        reader->Open(at, sink);
    }
  }

 private:
  const DeepContainer& container_;
  std::size_t size_;  // of the data the reader reads
  int depth_;
  Reading& reading_;
  mutable std::size_t allowance_ = 0;  // what the last DecodeAllowance gave
  std::set<std::size_t> starts_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  Reading first, second;
  CheckingSink::OpenEverywhere(data, 0, first);
  CheckingSink::OpenEverywhere(data, 0, second);
  if (first.streams != second.streams || first.leftOut != second.leftOut ||
      first.decoded != second.decoded)
    Fail("a second reading differs");
  return 0;
}
