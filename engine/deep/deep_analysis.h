#pragma once
// Deep mode: every picture measured by its format's own structure. One pass of the signature
// index finds the candidates of every deep kind; each kind's walk measures the picture a
// candidate belongs to; the spans are numbered by kind (in the order of their extensions), then
// by place; a picture lying wholly inside another one kept is part of it, and the same bytes
// found twice are written once, under the first number. Only then is anything written.

#include <cstddef>
#include <span>
#include <vector>

#include "analysis.h"
#include "deep/containers/container.h"
#include "deep/kinds/measure.h"

namespace kartolov::deep {

// The kinds deep mode knows, in the order of their extensions; a kind with several signatures
// has one entry for each, side by side.
std::span<const DeepKind> DeepKinds();
// The containers deep mode opens, and searches what they hold with the kinds.
std::span<const DeepContainer> DeepContainers();

// A picture a walk found: its kind's place in the table and its span in the data.
struct Found {
  std::size_t kind = 0;
  Span span;
};

// A picture to write, and where else in the data the same bytes lie.
struct Kept {
  std::size_t kind = 0;
  Span span;
  std::vector<std::size_t> alsoAt;
};

// Every picture the kinds' walks find in data, in no particular order. Calls PumpEvents once per
// candidate and stops when it says so (state.StopRequested).
std::vector<Found> FindAll(AnalysisState& state, AnalysisDisplay& display, ByteView data,
                           std::span<const DeepKind> kinds);

// What is written of what was found: ordered by kind (entries of one extension counting as one
// kind), then by place; no picture that lies wholly inside another one kept; each distinct
// content once, at its first place in that order.
std::vector<Kept> KeepWhole(ByteView data, std::vector<Found> found);

// The deep analysis of state.FileData with the kinds (in the order of their extensions; a kind
// with several signatures has one entry for each, side by side), writing into state.OutDir as
// RunPictureKinds does.
void RunDeepKinds(AnalysisState& state, AnalysisDisplay& display, std::span<const DeepKind> kinds);

}  // namespace kartolov::deep
