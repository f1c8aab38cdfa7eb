// Fuzz target for deep mode's walkers, every kind of the table at every occurrence of each of its
// signatures. It measures, and checks what every walk must keep: the span lies inside the data and
// holds the signature (starts at it, for the kinds whose pictures begin with it), measuring again
// gives the same, the picture alone measures the same (a walk reads nothing after its picture, and
// nothing before it that it does not take), and the picture cut one byte short is no picture, but
// where a box that runs to the end of the data shrinks with it, or where the byte cut is white
// space after an SVG's root element. The walk with a memo over the input, one for each signature
// as deep mode has it, gives what the pure walk gives.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "byte_search.h"
#include "deep/deep_analysis.h"

namespace {

using kartolov::ByteView;
using kartolov::deep::DeepKind;
using kartolov::deep::Span;

// What of a picture may go with its last byte, leaving a picture one byte shorter.
enum class Shrinks {
  kNever,
  kBoxToEnd,      // a box may run to the end of the data
  kTrailingSpace  // white space after the root element belongs to the document
};

// What the pictures of a kind may do or must do that those of others need not.
struct Leeway {
  const char* ext;
  Shrinks shrinks = Shrinks::kNever;
  bool startsAtSignature = false;
};

const Leeway kLeeways[] = {
    {".avif", Shrinks::kBoxToEnd},     {".bmp", Shrinks::kNever, true},
    {".cur", Shrinks::kNever, true},   {".gif", Shrinks::kNever, true},
    {".heic", Shrinks::kBoxToEnd},     {".ico", Shrinks::kNever, true},
    {".jpg", Shrinks::kNever, true},   {".png", Shrinks::kNever, true},
    {".svg", Shrinks::kTrailingSpace}, {".tif", Shrinks::kNever, true},
};

Leeway LeewayOf(const DeepKind& kind) {
  const auto named = std::find_if(std::begin(kLeeways), std::end(kLeeways), [&](const Leeway& l) {
    return std::strcmp(l.ext, kind.Ext) == 0;
  });
  return named != std::end(kLeeways) ? *named : Leeway{kind.Ext};
}

void Check(bool ok, const DeepKind& kind, std::size_t at, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "deep_kinds_fuzz: %s @%zu: %s\n", kind.Ext, at, what);
  std::abort();
}

bool Same(const std::optional<Span>& a, const std::optional<Span>& b) {
  if (!a || !b) return !a && !b;
  return a->start == b->start && a->length == b->length && a->width == b->width &&
         a->height == b->height;
}

void CheckCandidate(const DeepKind& kind, const Leeway& leeway, std::size_t signatureSize,
                    ByteView data, std::size_t at) {
  const auto span = kind.Measure(data, at, nullptr);
  Check(Same(span, kind.Measure(data, at, nullptr)), kind, at, "measured twice, differently");
  if (!span) return;
  Check(span->length > 0, kind, at, "an empty picture");
  Check(span->start <= data.size() && span->length <= data.size() - span->start, kind, at,
        "the picture does not lie inside the data");
  Check(span->start <= at && at - span->start + signatureSize <= span->length, kind, at,
        "the picture does not hold its signature");
  Check(!leeway.startsAtSignature || span->start == at, kind, at,
        "the picture does not start at its signature");

  const ByteView alone = data.subspan(span->start, span->length);
  const std::size_t atAlone = at - span->start;
  const Span expected{0, span->length, span->width, span->height};
  Check(Same(kind.Measure(alone, atAlone, nullptr), expected), kind, at,
        "the picture alone measures differently");
  const auto cut = kind.Measure(alone.first(span->length - 1), atAlone, nullptr);
  const std::uint8_t last = alone.back();
  const bool mayShrink = leeway.shrinks == Shrinks::kBoxToEnd ||
                         (leeway.shrinks == Shrinks::kTrailingSpace &&
                          (last == ' ' || last == '\t' || last == '\n' || last == '\r'));
  const bool shrunk = mayShrink && cut && cut->start == 0 && cut->length == span->length - 1;
  Check(!cut || shrunk, kind, at, "the picture cut one byte short is still one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  for (const DeepKind& kind : kartolov::deep::DeepKinds()) {
    const Leeway leeway = LeewayOf(kind);
    for (const ByteView signature : kind.Signatures) {
      const kartolov::ByteSearcher searcher(signature);
      kartolov::deep::WalkMemo memo;  // one over the input, as deep mode has it
      for (std::size_t at = searcher.Find(data, 0); at != kartolov::npos;
           at = searcher.Find(data, at + 1)) {
        CheckCandidate(kind, leeway, signature.size(), data, at);
        Check(Same(kind.Measure(data, at, &memo), kind.Measure(data, at, nullptr)), kind, at,
              "the walk with a memo measures differently");
      }
    }
  }
  return 0;
}
