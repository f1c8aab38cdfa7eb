#pragma once
// The codings of PDF streams (ISO 32000-1, 7.4) that deep mode undoes, each output bounded.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

enum class PdfFilter {
  kFlate,
  kLzw,
  kAsciiHex,
  kAscii85,
  kRunLength,
  kDct,         // a JPEG: the picture itself
  kJpx,         // a JPEG 2000 code stream or file: the picture itself
  kUnreadable,  // JBIG2, CCITT fax, Crypt, or a name no PDF uses
};

// The filter of a /Filter name, full or abbreviated as inline images write it (/Fl, /A85, ...).
PdfFilter PdfFilterNamed(std::string_view name);

// A stage's /DecodeParms as far as deep mode uses them.
struct PdfFilterParams {
  int predictor = 1;  // 1 none, 2 TIFF, 10-15 PNG
  int colors = 1;
  int bitsPerComponent = 8;
  std::uint64_t columns = 1;
  int earlyChange = 1;  // LZW only
};

struct PdfFilterStage {
  PdfFilter filter = PdfFilter::kFlate;
  PdfFilterParams params;
};

// The most stages deep mode undoes in one stream: writers chain two or three, and every stage
// decodes the whole stream again.
inline constexpr std::size_t kMaxPdfFilterStages = 8;

struct PdfDecoded {
  std::vector<std::uint8_t> bytes;
  std::size_t decoded = 0;  // what the stages gave together, each stage's output counted
  bool cut = false;         // a stage's output went on past the limit
  bool broken = false;      // a stage's coding broke before its end (what came before is kept)
};

// The stages (at least one; none of them kDct, kJpx or kUnreadable) undone in order over `in`,
// the outputs of all of them together no longer than `limit`. A stage cut short or broken hands
// on what it gave.
PdfDecoded DecodePdfFilters(ByteView in, std::span<const PdfFilterStage> stages, std::size_t limit);

}  // namespace kartolov::deep
