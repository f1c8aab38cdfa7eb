#pragma once
// The row of the picture kind table a search of the default mode runs, and the searches.

#include <cstddef>
#include <string>

#include "analysis.h"
#include "classic/picture_kinds.h"

namespace kartolov {

// What a search needs of its row, copied from the table.
struct RowValues {
  std::size_t Index = 0;  // its place in the table, for the progress shown
  ByteView Signature;
  ByteView Trailer;
  int SizeOffset = 0;
  int SizeScale = 0;
  int SizeBias = 0;
  std::string PicExt;
  RowRule Rule = RowRule::kNone;
};

// The values of the table's row `row`, as each row of an analysis takes them before its search.
RowValues LoadRow(std::size_t row);
// Runs one search method over the whole of state.FileData with the row's values.
void RunSearch(AnalysisState& state, AnalysisDisplay& display, const RowValues& row,
               SearchMethod method);

// The three search methods; each runs the row over the whole of state.FileData.
void FindByTrailer(AnalysisState& state, AnalysisDisplay& display, const RowValues& row);
void FindBySize(AnalysisState& state, AnalysisDisplay& display, const RowValues& row);
void FindIconDir(AnalysisState& state, AnalysisDisplay& display, const RowValues& row);

}  // namespace kartolov
