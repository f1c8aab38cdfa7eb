#pragma once
// A benchmark's check of its result, made with the timer stopped.

#include <benchmark/benchmark.h>

namespace kartolov::bench {

// Runs check with the timing paused and fails the run with `failure` unless it holds. The run
// fails only after the timing resumed: a run that failed may not resume it.
template <typename Check>
void CheckUntimed(benchmark::State& state, const char* failure, Check check) {
  state.PauseTiming();
  const bool holds = check();
  state.ResumeTiming();
  if (!holds) state.SkipWithError(failure);
}

}  // namespace kartolov::bench
