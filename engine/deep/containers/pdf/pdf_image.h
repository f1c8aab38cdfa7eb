#pragma once
// A PDF image's samples made a PNG file.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include "deep/containers/container.h"
namespace kartolov::deep {
struct PdfImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bitsPerComponent = 8;  // 1, 2, 4, 8 or 16; 1 for an image mask
  enum class Space { kGray, kRgb, kCmyk, kIndexed } space = Space::kGray;
  // For kIndexed: the base space (kGray, kRgb or kCmyk), the highest index and the lookup
  // table's bytes (components of the base space per entry, 8 bits each).
  Space base = Space::kRgb;
  unsigned highestIndex = 0;
  ByteView lookup;
  bool imageMask =
      false;  // 1-bit stencil: 0 paints (black), 1 leaves (white), unless decode says otherwise
  std::vector<double> decode;  // the /Decode array; empty for the default
  // The samples, rows starting on byte boundaries, after every filter and predictor...
  ByteView samples;
  // ...or, instead, a zlib stream whose rows carry PNG predictor bytes for exactly this image's
  // components, bits and width (FlateDecode with /Predictor 10-15 and matching /Colors,
  // /BitsPerComponent, /Columns, and no other filter): it may become the PNG's image data as it is.
  ByteView pngPredicted;
};
// The PNG of the image (ext ".png", its size), or nothing where the samples do not fill it.
std::optional<RebuiltPicture> PngFromPdfImage(const PdfImage& image);
// What makes an image's samples a picture file.
using PdfPngMaker = std::function<std::optional<RebuiltPicture>(const PdfImage&)>;
}  // namespace kartolov::deep
