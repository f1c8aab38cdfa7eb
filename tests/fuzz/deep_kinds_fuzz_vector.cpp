// Fuzz target for the deep-mode walkers of icons and cursors, metafiles, TIFF, WebP, HEIF and
// SVG. At every occurrence of each kind's signature it measures, and checks what every walk must
// keep: the span lies inside the data and holds the signature, measuring again gives the same,
// the picture alone measures the same (a walk reads nothing after its picture, and nothing
// before it that it does not take), and the picture cut one byte short is no picture, but where
// a box that runs to the end of the data shrinks with it, or where the byte cut is white space
// after an SVG's root element. The kind's remembering walk, with one memo over the input as deep
// mode has it, gives what the pure walk gives.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "byte_search.h"
#include "deep/kinds/emf.h"
#include "deep/kinds/heif.h"
#include "deep/kinds/icon.h"
#include "deep/kinds/svg.h"
#include "deep/kinds/tiff.h"
#include "deep/kinds/webp.h"
#include "deep/kinds/wmf.h"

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

struct FuzzedKind {
  const DeepKind& kind;
  Shrinks shrinks;
};

const FuzzedKind kKinds[] = {
    {kartolov::deep::kDeepIco, Shrinks::kNever},
    {kartolov::deep::kDeepCur, Shrinks::kNever},
    {kartolov::deep::kDeepWmfPlaceable, Shrinks::kNever},
    {kartolov::deep::kDeepWmfStandard, Shrinks::kNever},
    {kartolov::deep::kDeepWmfStandardV1, Shrinks::kNever},
    {kartolov::deep::kDeepEmf, Shrinks::kNever},
    {kartolov::deep::kDeepTiffLittleEndian, Shrinks::kNever},
    {kartolov::deep::kDeepTiffBigEndian, Shrinks::kNever},
    {kartolov::deep::kDeepBigTiffLittleEndian, Shrinks::kNever},
    {kartolov::deep::kDeepBigTiffBigEndian, Shrinks::kNever},
    {kartolov::deep::kDeepWebp, Shrinks::kNever},
    {kartolov::deep::kDeepAvif, Shrinks::kBoxToEnd},
    {kartolov::deep::kDeepHeic, Shrinks::kBoxToEnd},
    {kartolov::deep::kDeepSvg, Shrinks::kTrailingSpace},
};

void Check(bool ok, const DeepKind& kind, std::size_t at, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "deep_kinds_fuzz_vector: %s @%zu: %s\n", kind.Ext, at, what);
  std::abort();
}

bool Same(const std::optional<Span>& a, const std::optional<Span>& b) {
  if (!a || !b) return !a && !b;
  return a->start == b->start && a->length == b->length && a->width == b->width &&
         a->height == b->height;
}

void CheckCandidate(const FuzzedKind& fuzzed, ByteView data, std::size_t at) {
  const DeepKind& kind = fuzzed.kind;
  const auto span = kind.Measure(data, at);
  Check(Same(span, kind.Measure(data, at)), kind, at, "measured twice, differently");
  if (!span) return;
  Check(span->length > 0, kind, at, "an empty picture");
  Check(span->start <= data.size() && span->length <= data.size() - span->start, kind, at,
        "the picture does not lie inside the data");
  Check(span->start <= at && at - span->start + kind.Signature.size() <= span->length, kind, at,
        "the picture does not hold its signature");

  const ByteView alone = data.subspan(span->start, span->length);
  const std::size_t atAlone = at - span->start;
  const Span expected{0, span->length, span->width, span->height};
  Check(Same(kind.Measure(alone, atAlone), expected), kind, at,
        "the picture alone measures differently");
  const auto cut = kind.Measure(alone.first(span->length - 1), atAlone);
  const std::uint8_t last = alone.back();
  const bool mayShrink = fuzzed.shrinks == Shrinks::kBoxToEnd ||
                         (fuzzed.shrinks == Shrinks::kTrailingSpace &&
                          (last == ' ' || last == '\t' || last == '\n' || last == '\r'));
  const bool shrunk = mayShrink && cut && cut->start == 0 && cut->length == span->length - 1;
  Check(!cut || shrunk, kind, at, "the picture cut one byte short is still one");
}

// The remembering walk, after those of the candidates before, gives what the pure walk gives.
void CheckRemembering(const DeepKind& kind, ByteView data, std::size_t at,
                      kartolov::deep::WalkMemo& memo) {
  if (!kind.MeasureRemembering) return;
  Check(Same(kind.MeasureRemembering(data, at, memo), kind.Measure(data, at)), kind, at,
        "the remembering walk measures differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  for (const FuzzedKind& fuzzed : kKinds) {
    const kartolov::ByteSearcher signature(fuzzed.kind.Signature);
    kartolov::deep::WalkMemo memo;  // one over the input, as deep mode has it
    for (std::size_t at = signature.Find(data, 0); at != kartolov::npos;
         at = signature.Find(data, at + 1)) {
      CheckCandidate(fuzzed, data, at);
      CheckRemembering(fuzzed.kind, data, at, memo);
    }
  }
  return 0;
}
