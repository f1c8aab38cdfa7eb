#pragma once
// The candidate loop shared by the three search methods.

#include "analysis.h"
#include "candidate_end.h"
#include "classic/row_values.h"

namespace kartolov {

// Visits every occurrence o of the row's signature in increasing order, the next one searched
// from just after the current signature (so overlapping and nested pictures are all visited).
// visit(o, next) gets the following candidate too (npos if none). Each candidate ends with one
// PumpEvents, made after the search for the next (GoOnAfterCandidate) at the candidate's place;
// a row without candidates makes none. The row's end is shown as where it stopped (its start
// when it had no candidate), for a display that compares the next search with it.
// The occurrences come from the analysis's signature index; a caller that runs one search method
// on data of its own gets an index of this one signature made here.
template <class Visit>
void ForEachCandidate(AnalysisState& state, AnalysisDisplay& display, const RowValues& row,
                      Visit visit) {
  SignatureIndex own;
  const SignatureIndex* index = &state.Signatures;
  std::size_t slot = index->Slot(state.FileData, row.Signature);
  if (slot == npos) {
    own = SignatureIndex(state.FileData, std::span(&row.Signature, 1));
    index = &own;
    slot = 0;
  }
  SignatureIndex::Finder signature = index->FinderFor(slot);
  SearchProgress progress{row.Index, kPictureKinds.size(), 0, state.FileData.size()};
  std::size_t o = signature.Find(0);
  while (o != npos) {
    const std::size_t next = signature.Find(o + signature.size());
    progress.offset = o;
    visit(o, next);
    o = next;
    if (!GoOnAfterCandidate(state, display, progress)) break;
  }
  display.ShowProgress(progress);
}

// The unsigned little-endian 32-bit value at data[at, at + 4); the caller checks the bounds.
inline std::uint32_t DWordLE(ByteView data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
         static_cast<std::uint32_t>(data[at + 2]) << 16 |
         static_cast<std::uint32_t>(data[at + 3]) << 24;
}

}  // namespace kartolov
