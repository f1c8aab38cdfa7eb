#pragma once
// The fuzzing of readers that hand over streams and rebuild no picture (ZIP and gzip, the Windows
// containers). Each reader is opened at every occurrence of its signature, as deep mode opens it,
// with a sink that checks what the readers must keep: every byte of a stream handed over can be
// read (AddressSanitizer watches), its step names its container, it is no longer than the
// allowance asked, what they say they decoded stays within the analysis's budget, every range
// they say they left out lies in the data, and the same input read again gives the same streams
// and ranges. A reader found by the input's name is opened at its start. Streams are opened in
// turn with every reader, as the driver nests, to a small depth.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_search.h"
#include "deep/containers/container.h"

namespace kartolov::fuzz {

// Small enough that bombs meet them at once: the cap on one stream, and on all together.
constexpr std::size_t kStreamCap = 1 << 18;
constexpr std::size_t kBudget = 1 << 20;
constexpr int kDeepest = 2;

// A step a reader may begin with a name other than its own (a Debian package's ar members: "deb").
struct StepAlias {
  std::string_view container;
  std::string_view prefix;
};

// What the target fuzzes: its name for the messages, and its readers.
struct StreamReaders {
  const char* target;
  std::span<const deep::DeepContainer> readers;
  std::span<const StepAlias> aliases = {};
};

[[noreturn]] inline void Fail(const StreamReaders& fuzzed, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", fuzzed.target, what.c_str());
  std::abort();
}

// What one reading handed over, for comparing two readings of the same input.
struct Reading {
  std::vector<std::string> streams;  // "depth step @place +size"
  std::vector<std::string> leftOut;  // "depth start +length"
  std::size_t decoded = 0;
};

class CheckingSink : public deep::ContainerSink {
 public:
  CheckingSink(const StreamReaders& fuzzed, const deep::DeepContainer& container, ByteView data,
               int depth, Reading& reading)
      : fuzzed_(fuzzed),
        container_(container),
        size_(data.size()),
        depth_(depth),
        reading_(reading) {}

  void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
    if (!NamesItsContainer(step)) Fail(fuzzed_, "step " + std::string(step));
    if (bytes.size() > allowance_)
      Fail(fuzzed_, std::string(step) + " hands over " + std::to_string(bytes.size()) +
                        " bytes of " + std::to_string(allowance_) + " allowed");
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) sum += b;  // every byte of the view is readable
    reading_.streams.push_back(std::to_string(depth_) + " " + std::string(step) + " @" +
                               std::to_string(place) + " +" + std::to_string(bytes.size()) + " " +
                               std::to_string(sum));
    if (depth_ < kDeepest) OpenEverywhere(fuzzed_, bytes, depth_ + 1, reading_);
  }
  void Picture(std::string_view step, std::size_t, deep::RebuiltPicture) override {
    Fail(fuzzed_, std::string(step) + ": these readers rebuild no picture");
  }
  std::size_t DecodeAllowance() const override {
    allowance_ = std::min(kStreamCap, kBudget - reading_.decoded);
    return allowance_;
  }
  void Decoded(std::size_t bytes) override {
    if (bytes > kBudget - reading_.decoded) Fail(fuzzed_, "decoded past the budget");
    reading_.decoded += bytes;
  }
  bool FirstDecodeOf(std::size_t start) override { return starts_.insert(start).second; }
  void Unreadable(deep::Unread) override {}
  void LeftOut(std::size_t start, std::size_t length) override {
    if (start > size_ || length > size_ - start)
      Fail(fuzzed_, std::string(container_.Name) + " leaves out " + std::to_string(start) + " +" +
                        std::to_string(length) + " of " + std::to_string(size_));
    reading_.leftOut.push_back(std::to_string(depth_) + " " + std::to_string(start) + " +" +
                               std::to_string(length));
  }

  // Opens every reader at every place its signature lies in data.
  static void OpenEverywhere(const StreamReaders& fuzzed, ByteView data, int depth,
                             Reading& reading) {
    for (const deep::DeepContainer& container : fuzzed.readers) {
      CheckingSink sink(fuzzed, container, data, depth, reading);
      const auto reader = container.MakeReader(data);
      if (container.NamedBy != nullptr) {
        reader->Open(0, sink);
        continue;
      }
      const ByteSearcher signature(container.Signature);
      for (std::size_t at = signature.Find(data, 0); at != npos; at = signature.Find(data, at + 1))
        reader->Open(at, sink);
    }
  }

 private:
  bool NamesItsContainer(std::string_view step) const {
    const auto begins = [&](std::string_view name) {
      return step.size() > name.size() && step.substr(0, name.size()) == name &&
             step[name.size()] == ':';
    };
    if (begins(container_.Name)) return true;
    return std::any_of(fuzzed_.aliases.begin(), fuzzed_.aliases.end(), [&](const StepAlias& a) {
      return a.container == container_.Name && begins(a.prefix);
    });
  }

  const StreamReaders& fuzzed_;
  const deep::DeepContainer& container_;
  std::size_t size_;  // of the data the reader reads
  int depth_;
  Reading& reading_;
  mutable std::size_t allowance_ = 0;  // what the last DecodeAllowance gave
  std::set<std::size_t> starts_;
};

// The input read twice, each reading checked, the two compared.
inline int FuzzStreamReaders(const StreamReaders& fuzzed, ByteView data) {
  Reading first, second;
  CheckingSink::OpenEverywhere(fuzzed, data, 0, first);
  CheckingSink::OpenEverywhere(fuzzed, data, 0, second);
  if (first.streams != second.streams || first.leftOut != second.leftOut ||
      first.decoded != second.decoded)
    Fail(fuzzed, "a second reading differs");
  return 0;
}

}  // namespace kartolov::fuzz
