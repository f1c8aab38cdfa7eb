// Fuzz target for deep mode as a whole: every kind and every container over arbitrary bytes,
// with the pictures kept in memory. Checks what deep mode promises of what it writes: every
// picture measures whole by its own kind's walk, no two pictures have the same bytes, a picture
// that lies in the input lies inside it and inside no other one written, the kinds come in the
// order of their extensions, and the analysis ends.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpora and regression inputs in every build.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis.h"
#include "deep/deep_analysis.h"

namespace {

using kartolov::ByteView;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "deep_analysis_fuzz: %s\n", what.c_str());
  std::abort();
}

void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// Whether the walk of the kind with this extension, at some place of one of its signatures (a
// box's type follows its size, an SVG's root may follow its prolog), measures the bytes as one
// whole picture. Kinds no walk knows (those only containers build) pass.
bool MeasuresWhole(const std::string& ext, ByteView bytes) {
  const auto kinds = kartolov::deep::DeepKinds();
  const std::size_t row = kartolov::deep::RowOf(kinds, ext);
  if (row == kartolov::npos || !kinds[row].Measure) return true;
  for (const ByteView signature : kinds[row].Signatures) {
    for (std::size_t at = 0; at + signature.size() <= bytes.size(); ++at) {
      if (!std::equal(signature.begin(), signature.end(), bytes.begin() + at)) continue;
      const auto span = kinds[row].Measure(bytes, at, nullptr);
      if (span && span->start == 0 && span->length == bytes.size()) return true;
    }
  }
  return false;
}

class KeepingDisplay final : public kartolov::SilentDisplay {
 public:
  std::vector<kartolov::PictureRecord> records;
  void PictureDone(const kartolov::PictureRecord& record) override { records.push_back(record); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  kartolov::AnalysisState state;
  state.FileData = input;
  state.OutDir = "pictures";
  std::map<std::string, std::vector<std::uint8_t>> files;
  state.Numbering.WritePicture = [&](kartolov::OutputFolder&, const std::string& name,
                                     ByteView bytes) {
    files[name].assign(bytes.begin(), bytes.end());
    return std::error_code();
  };
  KeepingDisplay display;
  Check(!kartolov::deep::RunDeepKinds(state, display, kartolov::deep::DeepKinds(),
                                      kartolov::deep::DeepContainers()),
        "ran out of memory");

  std::set<std::string> contents;  // strings: GCC 12 warns wrongly on sets of vectors
  std::vector<std::pair<std::size_t, std::size_t>> inInput;  // (offset, end) of those lying there
  std::string lastExt;
  for (const kartolov::PictureRecord& record : display.records) {
    const std::string name = record.file.filename().string();
    Check(!record.error, name + " failed");
    const auto file = files.find(name);
    Check(file != files.end(), name + " reported but not written");
    const std::vector<std::uint8_t>& bytes = file->second;
    Check(record.length == bytes.size(), name + ": length differs from what was written");
    Check(MeasuresWhole(record.ext, bytes), name + " is no whole picture of its kind");
    Check(contents.emplace(bytes.begin(), bytes.end()).second,
          name + " has the bytes of a picture before it");
    Check(lastExt <= record.ext, name + " comes after a kind later in the order");
    lastExt = record.ext;
    if (!record.details.in.empty()) continue;
    Check(record.offset <= size && bytes.size() <= size - record.offset,
          name + " does not lie inside the input");
    Check(std::equal(bytes.begin(), bytes.end(), data + record.offset),
          name + " is not the bytes at its offset");
    inInput.emplace_back(record.offset, record.offset + bytes.size());
  }
  std::sort(inInput.begin(), inInput.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  std::size_t reach = 0;
  for (std::size_t i = 0; i < inInput.size(); ++i) {
    Check(i == 0 || inInput[i].second > reach,
          "the picture @" + std::to_string(inInput[i].first) + " lies inside another one");
    reach = std::max(reach, inInput[i].second);
  }
  return 0;
}
