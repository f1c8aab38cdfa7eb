// Fuzz target for deep mode's raster walkers (JPEG, PNG, GIF, BMP). At every occurrence of each
// kind's signature it measures the picture and checks what every walk must keep: the span starts
// at the signature and lies inside the data; the same call gives the same span; the picture cut
// out of the data alone gives it again (nothing after it counts); and one byte less of it gives
// nothing (a picture cut short is no picture). The kind's remembering walk, with one memo over
// the input as deep mode has it, gives what the pure walk gives.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "byte_search.h"
#include "deep/kinds/bmp.h"
#include "deep/kinds/gif.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/png.h"

namespace {

using kartolov::ByteView;
using kartolov::deep::DeepKind;
using kartolov::deep::Span;

[[noreturn]] void Fail(const DeepKind& kind, std::size_t at, const std::string& what) {
  std::fprintf(stderr, "deep_kinds_fuzz_raster: %s @%zu: %s\n", kind.Ext, at, what.c_str());
  std::abort();
}

bool Same(const std::optional<Span>& a, const std::optional<Span>& b) {
  if (!a || !b) return !a && !b;
  return a->start == b->start && a->length == b->length && a->width == b->width &&
         a->height == b->height;
}

void CheckCandidate(const DeepKind& kind, ByteView data, std::size_t at) {
  const auto span = kind.Measure(data, at);
  if (!Same(span, kind.Measure(data, at))) Fail(kind, at, "a second call differs");
  if (!span) return;
  if (span->start != at) Fail(kind, at, "starts at " + std::to_string(span->start));
  if (span->length < kind.Signature.size() || span->length > data.size() - at)
    Fail(kind, at, "length " + std::to_string(span->length) + " of " + std::to_string(data.size()));
  const ByteView upToEnd = data.first(at + span->length);
  if (!Same(kind.Measure(upToEnd, at), span)) Fail(kind, at, "differs without the bytes after it");
  if (kind.Measure(upToEnd.first(upToEnd.size() - 1), at))
    Fail(kind, at, "a picture one byte short still measures");
}

// The remembering walk, after those of the candidates before, gives what the pure walk gives.
void CheckRemembering(const DeepKind& kind, ByteView data, std::size_t at,
                      kartolov::deep::WalkMemo& memo) {
  if (!kind.MeasureRemembering) return;
  if (!Same(kind.MeasureRemembering(data, at, memo), kind.Measure(data, at)))
    Fail(kind, at, "the remembering walk measures differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  for (const DeepKind* kind : {&kartolov::deep::kDeepJpeg, &kartolov::deep::kDeepPng,
                               &kartolov::deep::kDeepGif, &kartolov::deep::kDeepBmp}) {
    const kartolov::ByteSearcher signature(kind->Signature);
    kartolov::deep::WalkMemo memo;  // one over the input, as deep mode has it
    for (std::size_t at = signature.Find(data, 0); at != kartolov::npos;
         at = signature.Find(data, at + 1)) {
      CheckCandidate(*kind, data, at);
      CheckRemembering(*kind, data, at, memo);
    }
  }
  return 0;
}
