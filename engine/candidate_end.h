#pragma once
// How every search of both modes ends a candidate.

#include "analysis.h"
#include "input_fault.h"

namespace kartolov {

// Ends each candidate: false when the analysis must end now, because pages of the input were
// replaced (state.InputShrank; what was read may be zeros) or PumpEvents asked to stop
// (state.StopRequested). Every search loop ends each candidate with it, saying where the search
// stands.
[[nodiscard]] inline bool GoOnAfterCandidate(AnalysisState& state, AnalysisDisplay& display,
                                             const SearchProgress& progress) {
  if (state.InputShrank || InputPagesReplaced()) {
    state.InputShrank = true;
    return false;
  }
  if (!display.PumpEvents(progress)) {
    state.StopRequested = true;
    return false;
  }
  return true;
}

}  // namespace kartolov
