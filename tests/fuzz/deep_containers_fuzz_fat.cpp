// Fuzz target for the readers of partition tables (MBR, GPT) and of the FAT family (FAT12/16/32,
// exFAT). Each reader, as deep mode makes it over the input, opens every place its signature
// lies, and the partitions it hands over are opened in turn by the file systems' readers, as
// deep mode searches each partition from its own start. The sink checks what is handed over:
// each view lies in memory it may read (every byte is read, for the sanitizers to see), each
// step carries its reader's prefix and each file an absolute path, a partition lies in the data
// it came from, nothing is decoded past the allowance, and a place opened again reports nothing
// more. libFuzzer's timeout catches a walk that does not end in linear time.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "byte_search.h"
#include "deep/containers/container.h"
#include "deep/containers/filesystem/exfat.h"
#include "deep/containers/filesystem/fat.h"
#include "deep/containers/filesystem/partitions.h"

namespace {

using kartolov::ByteView;
using kartolov::deep::ContainerReader;
using kartolov::deep::FileFacts;
using kartolov::deep::RebuiltPicture;
using kartolov::deep::Unread;

struct Reader {
  const char* prefix;
  ByteView signature;
  std::unique_ptr<ContainerReader> (*make)(ByteView);
};

const std::array kTables{
    Reader{"mbr:", kartolov::deep::kMbrSignature, kartolov::deep::MakeMbrReader},
    Reader{"gpt:", kartolov::deep::kGptSignature, kartolov::deep::MakeGptReader},
};
const std::array kFileSystems{
    Reader{"fat:", kartolov::deep::kFatSignature, kartolov::deep::MakeFatReader},
    Reader{"exfat:", kartolov::deep::kExfatSignature, kartolov::deep::MakeExfatReader},
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "deep_containers_fuzz_fat: %s\n", what.c_str());
  std::abort();
}

unsigned Touch(ByteView bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return sum;
}

bool Within(ByteView inner, ByteView outer) {
  return inner.empty() || (inner.data() >= outer.data() &&
                           inner.data() + inner.size() <= outer.data() + outer.size());
}

void OpenAll(const Reader& reader, ByteView data, std::size_t depth);

class CheckingSink : public kartolov::deep::ContainerSink {
 public:
  CheckingSink(const Reader& reader, ByteView data, std::size_t depth)
      : reader_(reader), data_(data), depth_(depth) {}

  std::size_t reports = 0;
  volatile unsigned touched = 0;

  void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
    ++reports;
    CheckStep(step);
    if (!Within(bytes, data_) || place != static_cast<std::size_t>(bytes.data() - data_.data()))
      Fail(std::string(step) + ": a partition outside the data it came from");
    touched = touched + Touch(bytes);
    if (depth_ == 0)
      for (const Reader& fs : kFileSystems) OpenAll(fs, bytes, depth_ + 1);
  }
  void File(std::string_view step, std::size_t place, ByteView bytes, FileFacts facts) override {
    ++reports;
    CheckStep(step);
    if (facts.path.empty() || facts.path[0] != '/') Fail(std::string(step) + ": no path");
    if (place >= data_.size()) Fail(std::string(step) + ": placed past the data");
    touched = touched + Touch(bytes);
  }
  void Picture(std::string_view step, std::size_t, RebuiltPicture) override {
    Fail(std::string(step) + ": a picture rebuilt");
  }
  std::size_t DecodeAllowance() const override { return kAllowance - decoded_; }
  void Decoded(std::size_t bytes) override {
    if (bytes > kAllowance - decoded_) Fail("decoded past the allowance");
    decoded_ += bytes;
  }
  bool FirstDecodeOf(std::size_t start) override { return starts_.insert(start).second; }
  void Unreadable(Unread) override {}

 private:
  void CheckStep(std::string_view step) const {
    if (step.substr(0, std::string_view(reader_.prefix).size()) != reader_.prefix)
      Fail("step " + std::string(step) + " from " + reader_.prefix);
  }

  static constexpr std::size_t kAllowance = std::size_t{1} << 22;
  const Reader& reader_;
  ByteView data_;
  std::size_t depth_;
  std::size_t decoded_ = 0;
  std::set<std::size_t> starts_;
};

void OpenAll(const Reader& reader, ByteView data, std::size_t depth) {
  const auto opened = reader.make(data);
  CheckingSink sink(reader, data, depth);
  const kartolov::ByteSearcher signature(reader.signature);
  for (std::size_t at = signature.Find(data, 0); at != kartolov::npos;
       at = signature.Find(data, at + 1)) {
    opened->Open(at, sink);
    const std::size_t before = sink.reports;
    opened->Open(at, sink);
    if (sink.reports != before) Fail(std::string(reader.prefix) + " opened again reported again");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  for (const Reader& table : kTables) OpenAll(table, data, 0);
  for (const Reader& fs : kFileSystems) OpenAll(fs, data, 1);
  return 0;
}
