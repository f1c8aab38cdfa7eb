// Deep mode's check of a JPEG's entropy-coded data, in bytes of the picture per second: a photo
// of 12 megapixels from the bench's own encoder (about 2.9 MB), as it is, with restart markers,
// progressive, and spliced (its front followed by another photo's back, which the check must find
// broken).
//
// Every run checks the verdict it got and fails the benchmark on a wrong one.

#include <benchmark/benchmark.h>

#include <string>

#include "deep/kinds/jpeg_scans.h"
#include "photo_jpeg.h"
#include "untimed_check.h"

namespace kartolov::bench {
namespace {

constexpr int kWidth = 4000, kHeight = 3000;

Bytes Photo(unsigned seed, int restartInterval) {
  Random random(seed);
  return MakePhotoJpeg(random, kWidth, kHeight, restartInterval);
}

const Bytes& Whole() {
  static const Bytes photo = Photo(1, 0);
  return photo;
}
const Bytes& WithRestarts() {
  static const Bytes photo = Photo(2, 64);
  return photo;
}
// The front half of one photo, then the back of another of the same size, whose Huffman codes
// are not the front's: the check breaks soon after the splice, half of the bytes decoded.
const Bytes& Spliced() {
  static const Bytes photo = [] {
    Bytes front = Photo(3, 0);
    const Bytes back = Photo(4, 0);
    const std::size_t half = front.size() / 2;
    front.resize(half);
    front.insert(front.end(),
                 back.begin() + static_cast<std::ptrdiff_t>(std::min(half, back.size())),
                 back.end());
    return front;
  }();
  return photo;
}

// The same size progressive (4:4:4), its AC coefficients in one scan a component.
const Bytes& Progressive() {
  static const Bytes photo = [] {
    Random random(5);
    return MakeProgressivePhotoJpeg(random, kWidth, kHeight);
  }();
  return photo;
}

void Check(benchmark::State& state, const Bytes& jpeg, deep::ScanVerdict expected) {
  for (auto _ : state) {
    const deep::ScanCheck check = deep::CheckJpegScans(jpeg, 0);
    benchmark::DoNotOptimize(check);
    CheckUntimed(state, "wrong verdict", [&] { return check.verdict == expected; });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jpeg.size()));
}

void PhotoWhole(benchmark::State& state) { Check(state, Whole(), deep::ScanVerdict::kWhole); }
void PhotoRestarts(benchmark::State& state) {
  Check(state, WithRestarts(), deep::ScanVerdict::kWhole);
}
void PhotoProgressive(benchmark::State& state) {
  Check(state, Progressive(), deep::ScanVerdict::kWhole);
}
void PhotoSpliced(benchmark::State& state) { Check(state, Spliced(), deep::ScanVerdict::kBroken); }

BENCHMARK(PhotoWhole)->Name("jpeg_scans/photo_12MP")->Unit(benchmark::kMillisecond);
BENCHMARK(PhotoRestarts)->Name("jpeg_scans/photo_12MP_restarts")->Unit(benchmark::kMillisecond);
BENCHMARK(PhotoProgressive)
    ->Name("jpeg_scans/photo_12MP_progressive")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PhotoSpliced)->Name("jpeg_scans/photo_12MP_spliced")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kartolov::bench
