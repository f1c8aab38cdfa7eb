// PDF images made PNG files, in bytes of samples per second: a 20 MB RGB photograph-like image
// through the samples path (filtered and compressed here) and through the predicted path (a
// zlib stream of PNG-filtered rows, checked and taken as it is).
//
// Every run checks its output: the PNG measures whole; the first run of the samples path
// decodes to the samples, and the predicted path's image data is the stream itself.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bytes/byte_reader.h"
#include "deep/containers/inflate.h"
#include "deep/containers/pdf/pdf_image.h"
#include "deep/kinds/png.h"
#include "untimed_check.h"

namespace kartolov::bench {
namespace {

using deep::ByteReader;
using deep::PdfImage;

constexpr std::uint32_t kWidth = 2600, kHeight = 2600;  // 3 bytes a pixel: 20.3 MB
constexpr std::size_t kRowBytes = 3 * std::size_t{kWidth};

// Smooth shading with a little grain, as a photograph has: neither flat nor noise.
const std::vector<std::uint8_t>& Samples() {
  static const std::vector<std::uint8_t> samples = [] {
    std::vector<std::uint8_t> bytes(kRowBytes * kHeight);
    std::uint32_t seed = 1;
    for (std::size_t y = 0; y < kHeight; ++y)
      for (std::size_t x = 0; x < kWidth; ++x)
        for (std::size_t c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          const double shade = 128 + 90 * std::sin(0.004 * x * (c + 1) + 0.003 * y) *
                                         std::cos(0.002 * y * (3 - c) + 0.001 * x);
          bytes[y * kRowBytes + 3 * x + c] =
              static_cast<std::uint8_t>(std::lround(shade) + (seed >> 28));
        }
    return bytes;
  }();
  return samples;
}

int PaethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The samples' rows under Paeth, as a PDF writer's /Predictor 15 commonly leaves them, at
// zlib's default level.
const std::vector<std::uint8_t>& PredictedStream() {
  static const std::vector<std::uint8_t> stream = [] {
    const auto& samples = Samples();
    std::vector<std::uint8_t> rows;
    rows.reserve((kRowBytes + 1) * kHeight);
    for (std::size_t y = 0; y < kHeight; ++y) {
      rows.push_back(4);
      for (std::size_t i = 0; i < kRowBytes; ++i) {
        const int a = i >= 3 ? samples[y * kRowBytes + i - 3] : 0;
        const int b = y > 0 ? samples[(y - 1) * kRowBytes + i] : 0;
        const int c = i >= 3 && y > 0 ? samples[(y - 1) * kRowBytes + i - 3] : 0;
        rows.push_back(static_cast<std::uint8_t>(samples[y * kRowBytes + i] - PaethOf(a, b, c)));
      }
    }
    std::vector<std::uint8_t> packed(compressBound(rows.size()));
    uLongf size = packed.size();
    compress(packed.data(), &size, rows.data(), rows.size());
    packed.resize(size);
    return packed;
  }();
  return stream;
}

bool Whole(const std::vector<std::uint8_t>& png) {
  const auto span = deep::MeasurePng(png, 0);
  return span && span->length == png.size() && span->width == kWidth && span->height == kHeight;
}

// The data of the PNG's IDAT chunks, joined (the file measured whole).
std::vector<std::uint8_t> ImageData(const std::vector<std::uint8_t>& png) {
  const ByteReader in(png);
  std::vector<std::uint8_t> data;
  for (std::size_t at = 8; in.Has(at, 12);) {
    const std::uint32_t length = *in.DWordBE(at);
    if (in.Matches(at + 4, {reinterpret_cast<const std::uint8_t*>("IDAT"), 4}))
      data.insert(data.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + std::size_t{length};
  }
  return data;
}

// Whether the PNG's rows, filtered None or Up, are the samples.
bool HoldsTheSamples(const std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> rows;
  const std::size_t size = (kRowBytes + 1) * kHeight;
  if (!deep::Inflate(ImageData(png), deep::Wrapping::kZlib, size, rows).ended ||
      rows.size() != size)
    return false;
  const auto& samples = Samples();
  for (std::size_t y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = rows.data() + y * (kRowBytes + 1);
    if (row[0] != 0 && row[0] != 2) return false;
    for (std::size_t i = 0; i < kRowBytes; ++i) {
      const std::uint8_t above = row[0] == 2 && y > 0 ? samples[(y - 1) * kRowBytes + i] : 0;
      if (static_cast<std::uint8_t>(row[1 + i] + above) != samples[y * kRowBytes + i]) return false;
    }
  }
  return true;
}

PdfImage RgbImage() {
  PdfImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.space = PdfImage::Space::kRgb;
  return image;
}

void FromSamples(benchmark::State& state) {
  PdfImage image = RgbImage();
  image.samples = Samples();
  bool checked = false;
  for (auto _ : state) {
    const auto png = deep::PngFromPdfImage(image);
    CheckUntimed(state, "the PNG does not hold the samples", [&] {
      const bool holds = png && Whole(png->bytes) && (checked || HoldsTheSamples(png->bytes));
      checked = true;
      state.counters["png_bytes"] = png ? static_cast<double>(png->bytes.size()) : 0;
      return holds;
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Samples().size()));
}

void FromPredicted(benchmark::State& state) {
  PdfImage image = RgbImage();
  image.pngPredicted = PredictedStream();
  for (auto _ : state) {
    const auto png = deep::PngFromPdfImage(image);
    CheckUntimed(state, "the PNG's image data is not the stream", [&] {
      return png && Whole(png->bytes) && ImageData(png->bytes) == PredictedStream();
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Samples().size()));
}

BENCHMARK(FromSamples)->Name("pdf_image/rgb8_20MB/samples")->Unit(benchmark::kMillisecond);
BENCHMARK(FromPredicted)->Name("pdf_image/rgb8_20MB/predicted")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kartolov::bench
