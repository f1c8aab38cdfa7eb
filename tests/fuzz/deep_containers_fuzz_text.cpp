// Fuzz target for deep mode's text-coded containers: RTF, MIME and data URIs. At every place
// where a container's signature lies it opens the container, as the driver does, with a sink
// that checks what it is handed: each step is named after its container; every byte of every
// view is read (so that AddressSanitizer sees a view outside live memory); no stream is longer,
// and no reader counts more decoded, than the allowance it asked for; each rebuilt picture
// measures whole from its start with its kind's walk, and carries only ranges of the data. The
// streams are opened again with the same containers, a few levels deep.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "byte_search.h"
#include "bytes/extent.h"
#include "deep/containers/text/data_uri.h"
#include "deep/containers/text/mime.h"
#include "deep/containers/text/rtf.h"
#include "deep/kinds/bmp.h"
#include "deep/kinds/emf.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/png.h"
#include "deep/kinds/wmf.h"

namespace {

using kartolov::ByteView;
using namespace kartolov::deep;

const DeepContainer kContainers[] = {
    {"rtf", kRtfSignature, MakeRtfReader},
    {"mime", kMimeSignature, MakeMimeReader},
    {"data", kDataImageSignature, MakeDataUriReader},
    {"data", kDataApplicationSignature, MakeDataUriReader},
};

// Small enough that inputs of the fuzzer's size meet both limits.
constexpr std::size_t kStreamCap = 4096;
constexpr std::size_t kBudget = 1 << 16;
constexpr int kDeepest = 3;

[[noreturn]] void Fail(const DeepContainer& container, std::size_t at, const std::string& what) {
  std::fprintf(stderr, "deep_containers_fuzz_text: %s @%zu: %s\n", container.Name, at,
               what.c_str());
  std::abort();
}

// Whether the picture is whole by its kind's walk, from its first byte to its last.
bool MeasuresWhole(const RebuiltPicture& picture) {
  const ByteView bytes = picture.bytes;
  const DeepKind* kinds[] = {&kDeepPng, &kDeepJpeg, &kDeepBmp, &kDeepWmf, &kDeepEmf};
  for (const DeepKind* kind : kinds) {
    if (std::strcmp(kind->Ext, picture.ext) != 0) continue;
    const std::size_t at = kind == &kDeepEmf ? kEmfSignatureOffset : 0;
    const auto span = kind->Measure(bytes, at, nullptr);
    return span && span->start == 0 && span->length == bytes.size();
  }
  return false;
}

void OpenAll(ByteView data, int depth, std::size_t& budget);

class CheckingSink final : public ContainerSink {
 public:
  CheckingSink(ByteView data, const DeepContainer& container, std::size_t at, int depth,
               std::size_t& budget)
      : data_(data), container_(container), at_(at), depth_(depth), budget_(budget) {}

  void Stream(std::string_view step, std::size_t, ByteView bytes) override {
    CheckStep(step);
    if (bytes.size() > asked_) Fail(container_, at_, "a stream past its allowance");
    Read(bytes);
    if (depth_ < kDeepest) OpenAll(bytes, depth_ + 1, budget_);
  }
  void Picture(std::string_view step, std::size_t, RebuiltPicture picture) override {
    CheckStep(step);
    if (!picture.ext || !MeasuresWhole(picture))
      Fail(container_, at_,
           std::string("a rebuilt picture not whole: ") + (picture.ext ? picture.ext : "no kind"));
    for (const Span& carried : picture.carried)
      if (!Fits(data_.size(), carried.start, carried.length))
        Fail(container_, at_, "carries a range outside the data");
  }
  std::size_t DecodeAllowance() const override {
    asked_ = std::min(kStreamCap, budget_);
    return asked_;
  }
  void Decoded(std::size_t bytes) override {
    if (bytes > asked_) Fail(container_, at_, "decoded past its allowance");
    budget_ -= bytes;
  }
  bool FirstDecodeOf(std::size_t start) override { return starts_.insert(start).second; }
  void Unreadable(Unread) override {}

 private:
  void CheckStep(std::string_view step) const {
    const std::string_view name = container_.Name;
    if (step.substr(0, name.size()) != name || step.substr(name.size(), 1) != ":")
      Fail(container_, at_, "a step not named after its container: " + std::string(step));
  }
  static void Read(ByteView bytes) {
    volatile std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  }

  ByteView data_;
  const DeepContainer& container_;
  std::size_t at_;
  int depth_;
  std::size_t& budget_;
  mutable std::size_t asked_ = 0;  // what the reader last asked it may decode
  std::set<std::size_t> starts_;
};

void OpenAll(ByteView data, int depth, std::size_t& budget) {
  for (const DeepContainer& container : kContainers) {
    const auto reader = container.MakeReader(data);
    const kartolov::ByteSearcher signature(container.Signature);
    for (std::size_t at = signature.Find(data, 0); at != kartolov::npos;
         at = signature.Find(data, at + 1)) {
      CheckingSink sink(data, container, at, depth, budget);
      reader->Open(at, sink);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::size_t budget = kBudget;
  OpenAll(ByteView(bytes, size), 0, budget);
  return 0;
}
