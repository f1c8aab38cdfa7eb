// Fuzz target for the file system readers (ext2/3/4 and ISO 9660). Each reader over the input,
// as deep mode makes it, opens the input where its structure begins, and the sink checks what it
// hands over: each file's bytes lie in memory it may read (every byte is read, for the
// sanitizers to see), its step is the reader's prefix and the path it says, its place lies in
// the data, nothing is decoded past the allowance, and a file system opened again reports
// nothing more.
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
#include "deep/containers/filesystem/ext.h"
#include "deep/containers/filesystem/iso9660.h"

namespace {

using kartolov::ByteView;
using kartolov::deep::FileFacts;
using kartolov::deep::RebuiltPicture;
using kartolov::deep::Unread;

[[noreturn]] void Fail(std::string_view reader, const std::string& what) {
  std::fprintf(stderr, "deep_containers_fuzz_filesystem: %.*s: %s\n",
               static_cast<int>(reader.size()), reader.data(), what.c_str());
  std::abort();
}

unsigned Touch(ByteView bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return sum;
}

class CheckingSink : public kartolov::deep::ContainerSink {
 public:
  CheckingSink(ByteView data, std::string_view prefix) : data_(data), prefix_(prefix) {}

  std::size_t reports = 0;
  volatile unsigned touched = 0;

  void Stream(std::string_view step, std::size_t, ByteView) override {
    Fail(prefix_, "a stream without a file's facts: " + std::string(step));
  }
  void File(std::string_view step, std::size_t place, ByteView bytes, FileFacts facts) override {
    ++reports;
    touched = touched + Touch(bytes);
    if (step.substr(0, prefix_.size()) != prefix_) Fail(prefix_, "step " + std::string(step));
    if (!facts.path.empty() && step.substr(prefix_.size()) != facts.path)
      Fail(prefix_, "step " + std::string(step) + " for path " + std::string(facts.path));
    if (place >= data_.size()) Fail(prefix_, "place " + std::to_string(place));
    if (bytes.empty()) Fail(prefix_, "an empty file handed over");
  }
  void Picture(std::string_view step, std::size_t, RebuiltPicture) override {
    Fail(prefix_, "a rebuilt picture " + std::string(step));
  }
  std::size_t DecodeAllowance() const override { return kAllowance - decoded_; }
  void Decoded(std::size_t bytes) override {
    if (bytes > kAllowance - decoded_) Fail(prefix_, "decoded past the allowance");
    decoded_ += bytes;
  }
  bool FirstDecodeOf(std::size_t start) override { return starts_.insert(start).second; }
  void Unreadable(Unread) override {}

 private:
  static constexpr std::size_t kAllowance = std::size_t{1} << 22;
  ByteView data_;
  std::string_view prefix_;
  std::size_t decoded_ = 0;
  std::set<std::size_t> starts_;
};

template <typename Make>
void OpenTwice(ByteView data, Make make, std::size_t at, std::string_view prefix) {
  const auto reader = make(data);
  CheckingSink sink(data, prefix);
  reader->Open(at, sink);
  const std::size_t before = sink.reports;
  reader->Open(at, sink);
  if (sink.reports != before) Fail(prefix, "a file system opened again reported again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  OpenTwice(data, kartolov::deep::MakeExtReader, kartolov::deep::kExtSignatureAt, "ext:");
  OpenTwice(data, kartolov::deep::MakeIsoReader, kartolov::deep::kIsoSignatureAt, "iso:");
  return 0;
}
