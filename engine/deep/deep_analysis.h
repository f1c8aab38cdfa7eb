#pragma once
// Deep mode: every picture measured by its format's own structure. One pass of the signature
// index finds the candidates of every deep kind and every container; each kind's walk measures
// the picture a candidate belongs to, and each container's reader hands over the streams it
// holds, decoded, which are searched the same way in turn, and the pictures it rebuilds. The
// pictures are numbered by kind (in the order of their extensions), then by place (a picture
// from inside a container by its container's place, then its place inside); a picture lying
// wholly inside another one kept is part of it, and the same bytes found twice are written once,
// under the first number. Only then is anything written.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.h"
#include "deep/containers/container.h"
#include "deep/kinds/measure.h"

namespace kartolov::deep {

// The kinds deep mode knows, one row each, in the order of their extensions; those only
// containers build have no signature.
std::span<const DeepKind> DeepKinds();
// The containers deep mode opens, and searches what they hold with the kinds.
std::span<const DeepContainer> DeepContainers();

// A kind: its row in the table of kinds given to the analysis, which stands in the order of the
// extensions, so that numbering by row numbers by extension.
using KindRow = std::size_t;

// The row of the kind with this extension, npos where the table has none.
KindRow RowOf(std::span<const DeepKind> kinds, std::string_view ext);

// A picture found in the input: its kind and its span.
struct Found {
  KindRow kind = 0;
  Span span;
};

// A picture to write, and where else the same bytes lie.
struct Kept {
  KindRow kind = 0;
  Span span;
  std::vector<std::size_t> alsoAt;
  ByteView bytes;
  std::size_t offset = 0;  // in the input: its own, or its outermost container's
  std::vector<std::string> in;
  // The path of the file system's file it came from, and whether that file was deleted.
  std::string name;
  bool deleted = false;
  bool startsFile = false;  // it begins that file, and so is the file
  // Which copy of its bytes the analysis keeps, where not in the input; bytes is then empty when
  // the copy is not in memory.
  std::size_t held = npos;
  std::size_t inside = npos;       // with KeepInner, the picture kept around it (its place here)
  std::vector<std::size_t> place;  // the place it is numbered by (PictureDetails::place)
  std::size_t at = npos;           // where it lies in the input, where it was found there
};

// Every picture the kinds' walks find in data, in no particular order. Calls PumpEvents once per
// candidate and stops when it says so (state.StopRequested).
std::vector<Found> FindAll(AnalysisState& state, AnalysisDisplay& display, ByteView data,
                           std::span<const DeepKind> kinds);

// What is written of what was found in data: ordered by kind, then by place; no picture that
// lies wholly inside another one kept; each distinct content once, at its first place in that
// order.
std::vector<Kept> KeepWhole(ByteView data, std::vector<Found> found);

// What the copies of pictures from streams and the records of every picture found may take of
// memory together, besides the streams being searched.
inline constexpr std::size_t kHeldMemory = std::size_t{256} << 20;

// The deep analysis of state.FileData with the kinds (one row each, in the order of their
// extensions) and the containers, writing
// into state.OutDir as RunPictureKinds does. Gives not_enough_memory, having written nothing,
// when what the search finds does not fit in memory. Past heldMemory of records, the pictures
// found after are left out, which the notes say.
std::error_code RunDeepKinds(AnalysisState& state, AnalysisDisplay& display,
                             std::span<const DeepKind> kinds,
                             std::span<const DeepContainer> containers = {},
                             std::size_t heldMemory = kHeldMemory);

}  // namespace kartolov::deep
