// Fuzz target for deep mode's readers of Windows containers: cabinets, compiled help files, SZDD
// and KWAJ files, NSIS installers. Each reader is opened at every occurrence of
// its signature, as deep mode opens it, with a sink that checks what the readers must keep: every
// byte of a stream handed over can be read (AddressSanitizer watches), its step names its
// container, it is no longer than the allowance asked, what they say they decoded stays within
// the analysis's budget, and the same input read again gives the same streams. Streams are opened
// in turn with both readers, as the driver nests, to a small depth.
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
#include "deep/containers/windows/cab.h"
#include "deep/containers/windows/chm.h"
#include "deep/containers/windows/expand.h"
#include "deep/containers/windows/nsis.h"

namespace {

using kartolov::ByteView;
using kartolov::deep::ContainerSink;
using kartolov::deep::DeepContainer;
using kartolov::deep::RebuiltPicture;
using kartolov::deep::Unread;

constexpr DeepContainer kReaders[] = {
    {"cab", kartolov::deep::kCabSignature, kartolov::deep::MakeCabReader},
    {"chm", kartolov::deep::kChmSignature, kartolov::deep::MakeChmReader},
    {"szdd", kartolov::deep::kSzddSignature, kartolov::deep::MakeSzddReader},
    {"kwaj", kartolov::deep::kKwajSignature, kartolov::deep::MakeKwajReader},
    {"nsis", kartolov::deep::kNsisSignature, kartolov::deep::MakeNsisReader},
};
// Small enough that bombs meet them at once: the cap on one stream, and on all together.
constexpr std::size_t kStreamCap = 1 << 18;
constexpr std::size_t kBudget = 1 << 20;
constexpr int kDeepest = 2;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "deep_containers_fuzz_windows: %s\n", what.c_str());
  std::abort();
}

// What one reading handed over, for comparing two readings of the same input.
struct Reading {
  std::vector<std::string> streams;  // "depth step @place +size"
  std::size_t decoded = 0;
};

class CheckingSink : public ContainerSink {
 public:
  CheckingSink(const DeepContainer& container, int depth, Reading& reading)
      : container_(container), depth_(depth), reading_(reading) {}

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
    Fail(std::string(step) + ": the Windows containers' readers rebuild no picture");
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

  // Opens every reader at every place its signature lies in data.
  static void OpenEverywhere(ByteView data, int depth, Reading& reading) {
    for (const DeepContainer& container : kReaders) {
      CheckingSink sink(container, depth, reading);
      const auto reader = container.MakeReader(data);
      const kartolov::ByteSearcher signature(container.Signature);
      for (std::size_t at = signature.Find(data, 0); at != kartolov::npos;
           at = signature.Find(data, at + 1))
        reader->Open(at, sink);
    }
  }

 private:
  const DeepContainer& container_;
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
  if (first.streams != second.streams || first.decoded != second.decoded)
    Fail("a second reading differs");
  return 0;
}
