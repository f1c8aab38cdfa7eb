#include "deep/containers/pdf/pdf_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "deep/kinds/png_predicted.h"
#include "deep/containers/pdf/png_writer.h"
#include "deep/kinds/png.h"

namespace kartolov::deep {
namespace {

using Space = PdfImage::Space;

// A PNG's sides are at most 2^31 - 1 pixels; an image of more pixels than that is no real one.
constexpr std::uint32_t kLargestSide = 0x7FFFFFFF;
constexpr std::uint64_t kLargestPixels = std::uint64_t{1} << 31;
// Neither the samples nor the PNG's rows take more than one decoded stream may.
constexpr std::uint64_t kLargestImageBytes = std::uint64_t{1} << 30;

// What a row of samples needs to become a row of the PNG.
enum class RowWork {
  kAsTheyAre,  // the PNG's samples are the PDF's
  kInverted,   // every bit flipped: Decode [1 0] on grey and on masks
  kMapped,     // each sample through its component's map
  kCmykToRgb,  // each component through its map to 8 bits, then the pixel made RGB
};

// One component's pair of the /Decode array: what its lowest and highest samples stand for.
struct Range {
  double low = 0;
  double high = 1;
  bool operator==(const Range&) const = default;
};

struct Plan {
  PngHeader png;
  unsigned components = 1;  // of the PDF's samples
  unsigned bits = 8;
  RowWork work = RowWork::kAsTheyAre;
  // For kMapped and kCmykToRgb: each component's decode range, and below 16 bits its value at
  // the depth it is mapped to for each sample (at 16 bits a table would cost more to build than
  // most images take to convert).
  std::array<Range, 4> ranges;
  unsigned mappedDepth = 8;
  std::array<std::vector<std::uint16_t>, 4> maps;
  std::vector<std::uint8_t> palette;
  std::uint64_t inRowBytes = 0;  // a row of the PDF's samples
};

// The image's decode ranges, one per component: the default ones (0 to top) where the array is
// empty or, as viewers take it, not one finite pair for each component.
std::vector<Range> DecodeRanges(const PdfImage& image, unsigned components, double top) {
  std::vector<Range> ranges(components, Range{0, top});
  const auto& decode = image.decode;
  if (decode.size() != 2 * components) return ranges;
  if (!std::all_of(decode.begin(), decode.end(), [](double d) { return std::isfinite(d); }))
    return ranges;
  for (unsigned i = 0; i < components; ++i) ranges[i] = {decode[2 * i], decode[2 * i + 1]};
  return ranges;
}

bool All(const std::vector<Range>& ranges, Range range) {
  return std::all_of(ranges.begin(), ranges.end(), [&](Range r) { return r == range; });
}

double Top(unsigned bits) { return static_cast<double>((1u << bits) - 1); }

// What sample x stands for: Dmin + x (Dmax - Dmin) / (2^bits - 1), held to [0, top].
double Decoded(Range range, unsigned x, unsigned bits, double top) {
  const double value = range.low + x * (range.high - range.low) / Top(bits);
  return value >= 0 ? std::min(value, top) : 0;  // NaN too (from infinities) is taken as 0
}

// Sample x's value at `depth` bits.
std::uint16_t AtDepth(Range range, unsigned x, unsigned bits, unsigned depth) {
  return static_cast<std::uint16_t>(std::lround(Decoded(range, x, bits, 1) * Top(depth)));
}

// Each component mapped by its decode range to `depth` bits.
void PlanMaps(const std::vector<Range>& ranges, unsigned depth, Plan& plan) {
  plan.mappedDepth = depth;
  for (unsigned c = 0; c < ranges.size(); ++c) {
    plan.ranges[c] = ranges[c];
    if (plan.bits == 16) continue;
    plan.maps[c].resize(std::size_t{1} << plan.bits);
    for (unsigned x = 0; x < plan.maps[c].size(); ++x)
      plan.maps[c][x] = AtDepth(ranges[c], x, plan.bits, depth);
  }
}

// Sample x of component c, mapped.
std::uint16_t Mapped(const Plan& plan, unsigned c, unsigned x) {
  return plan.bits == 16 ? AtDepth(plan.ranges[c], x, 16, plan.mappedDepth) : plan.maps[c][x];
}

std::uint8_t CmykPart(unsigned colourant, unsigned black) {
  return static_cast<std::uint8_t>(((255 - colourant) * (255 - black) + 127) / 255);
}

// Image masks: 1-bit grey, 0 black where the mask paints; Decode [1 0] paints with 1.
bool PlanMask(const PdfImage& image, Plan& plan) {
  if (plan.bits != 1) return false;
  const Range range = DecodeRanges(image, 1, 1)[0];
  plan.work = range.low > range.high ? RowWork::kInverted : RowWork::kAsTheyAre;
  plan.png.bitDepth = 1;
  return true;
}

// Grey and RGB: the same samples where they can be, else each mapped to 8 bits (16 from 16).
bool PlanGreyOrRgb(const PdfImage& image, unsigned components, Plan& plan) {
  plan.components = components;
  plan.png.colourType = components == 1 ? kPngGrey : kPngTrueColour;
  const auto ranges = DecodeRanges(image, components, 1);
  // PNG's true colour has 8 or 16 bits only; its grey any depth of PDF's.
  const bool depthFits = components == 1 || plan.bits >= 8;
  plan.png.bitDepth = static_cast<std::uint8_t>(plan.bits);
  if (depthFits && All(ranges, {0, 1})) return true;
  if (components == 1 && All(ranges, {1, 0})) {
    plan.work = RowWork::kInverted;
    return true;
  }
  plan.work = RowWork::kMapped;
  plan.png.bitDepth = plan.bits == 16 ? 16 : 8;
  PlanMaps(ranges, plan.png.bitDepth, plan);
  return true;
}

bool PlanCmyk(const PdfImage& image, Plan& plan) {
  plan.components = 4;
  plan.work = RowWork::kCmykToRgb;
  plan.png = {0, 0, 8, kPngTrueColour};
  PlanMaps(DecodeRanges(image, 4, 1), 8, plan);
  return true;
}

unsigned BaseComponents(Space base) {
  switch (base) {
    case Space::kGray:
      return 1;
    case Space::kRgb:
      return 3;
    case Space::kCmyk:
      return 4;
    case Space::kIndexed:
      break;
  }
  return 0;
}

// The RGB of one entry of the lookup table, whose components lie at `entry`.
std::array<std::uint8_t, 3> EntryRgb(Space base, const std::uint8_t* entry) {
  switch (base) {
    case Space::kGray:
      return {entry[0], entry[0], entry[0]};
    case Space::kCmyk:
      return {CmykPart(entry[0], entry[3]), CmykPart(entry[1], entry[3]),
              CmykPart(entry[2], entry[3])};
    default:
      return {entry[0], entry[1], entry[2]};
  }
}

// Indexed: a palette of an entry for every sample value, so that no sample points past it. The
// decode range maps samples to indices, held to [0, highest index]; entries the lookup table
// lacks are black.
bool PlanIndexed(const PdfImage& image, Plan& plan) {
  const unsigned perEntry = BaseComponents(image.base);
  if (plan.bits > 8 || image.highestIndex > 255 || perEntry == 0 || image.lookup.empty())
    return false;
  plan.png = {0, 0, static_cast<std::uint8_t>(plan.bits), kPngIndexed};
  const Range range = DecodeRanges(image, 1, Top(plan.bits))[0];
  const std::size_t entries = std::size_t{1} << plan.bits;
  for (unsigned x = 0; x < entries; ++x) {
    const auto index = static_cast<std::size_t>(
        std::lround(Decoded(range, x, plan.bits, static_cast<double>(image.highestIndex))));
    std::array<std::uint8_t, 4> entry{};  // CMYK's 4 components at most
    if ((index + 1) * perEntry <= image.lookup.size())
      std::memcpy(entry.data(), image.lookup.data() + index * perEntry, perEntry);
    else if (image.base == Space::kCmyk)
      entry[3] = 255;  // black in CMYK too
    const auto rgb = EntryRgb(image.base, entry.data());
    plan.palette.insert(plan.palette.end(), rgb.begin(), rgb.end());
  }
  return true;
}

bool LegalBits(unsigned bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Sizes in range: each side and the pixels, and the bytes of the samples and of the PNG's rows.
bool SizesFit(const PdfImage& image, Plan& plan) {
  const std::uint32_t width = image.width, height = image.height;
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return false;
  if (std::uint64_t{width} * height > kLargestPixels) return false;
  plan.png.width = width;
  plan.png.height = height;
  plan.inRowBytes = (std::uint64_t{width} * plan.components * plan.bits + 7) / 8;
  return plan.inRowBytes * height <= kLargestImageBytes &&
         (PngRowBytes(plan.png) + 1) * height <= kLargestImageBytes;
}

std::optional<Plan> PlanFor(const PdfImage& image) {
  Plan plan;
  plan.bits = image.bitsPerComponent;
  if (!LegalBits(plan.bits)) return std::nullopt;
  bool planned = false;
  if (image.imageMask)
    planned = PlanMask(image, plan);
  else if (image.space == Space::kIndexed)
    planned = PlanIndexed(image, plan);
  else if (image.space == Space::kCmyk)
    planned = PlanCmyk(image, plan);
  else
    planned = PlanGreyOrRgb(image, image.space == Space::kRgb ? 3 : 1, plan);
  if (!planned || !SizesFit(image, plan)) return std::nullopt;
  return plan;
}

// The index-th sample of a row, of `bits` bits (a whole number of them in a byte, or 16).
unsigned Sample(ByteView row, std::size_t index, unsigned bits) {
  if (bits == 8) return row[index];
  if (bits == 16) return unsigned{row[2 * index]} << 8 | row[2 * index + 1];
  const std::size_t bit = index * bits;
  return row[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
}

void MapRow(const Plan& plan, ByteView in, std::span<std::uint8_t> out, std::uint32_t width) {
  const std::size_t samples = std::size_t{width} * plan.components;
  const bool wide = plan.png.bitDepth == 16;
  for (std::size_t s = 0; s < samples; ++s) {
    const std::uint16_t value = Mapped(plan, s % plan.components, Sample(in, s, plan.bits));
    if (wide) {
      out[2 * s] = static_cast<std::uint8_t>(value >> 8);
      out[2 * s + 1] = static_cast<std::uint8_t>(value);
    } else {
      out[s] = static_cast<std::uint8_t>(value);
    }
  }
}

void CmykRow(const Plan& plan, ByteView in, std::span<std::uint8_t> out, std::uint32_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    std::array<unsigned, 4> cmyk;
    for (unsigned c = 0; c < 4; ++c) cmyk[c] = Mapped(plan, c, Sample(in, 4 * x + c, plan.bits));
    for (unsigned c = 0; c < 3; ++c) out[3 * x + c] = CmykPart(cmyk[c], cmyk[3]);
  }
}

void ConvertRow(const Plan& plan, ByteView in, std::span<std::uint8_t> out, std::uint32_t width) {
  switch (plan.work) {
    case RowWork::kAsTheyAre:
      std::memcpy(out.data(), in.data(), out.size());
      return;
    case RowWork::kInverted:
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
      return;
    case RowWork::kMapped:
      MapRow(plan, in, out, width);
      return;
    case RowWork::kCmykToRgb:
      CmykRow(plan, in, out, width);
      return;
  }
}

// The rows of samples given whole.
class SampleRows {
 public:
  SampleRows(ByteView samples, std::size_t rowBytes) : samples_(samples), rowBytes_(rowBytes) {}
  std::optional<ByteView> Next() {
    const ByteView row = samples_.subspan(at_, rowBytes_);  // the caller checked they fill
    at_ += rowBytes_;
    return row;
  }

 private:
  ByteView samples_;
  std::size_t rowBytes_;
  std::size_t at_ = 0;
};

// Each row from `rows` (SampleRows or PngPredictedRows) converted and compressed into png.
template <typename Rows>
bool DeflateRows(const Plan& plan, Rows& rows, PngWriter& png) {
  PngRowDeflater deflater(png, plan.png);
  for (std::uint32_t y = 0; y < plan.png.height; ++y) {
    const auto row = rows.Next();
    if (!row) return false;
    ConvertRow(plan, *row, deflater.NextRow(), plan.png.width);
  }
  return deflater.Finish();
}

bool WriteImageData(const PdfImage& image, const Plan& plan, PngWriter& png) {
  if (image.pngPredicted.empty()) {
    if (image.samples.size() < plan.inRowBytes * plan.png.height) return false;
    SampleRows rows(image.samples, plan.inRowBytes);
    return DeflateRows(plan, rows, png);
  }
  if (plan.work == RowWork::kAsTheyAre) {
    const auto length = PngPredictedLength(image.pngPredicted, plan.inRowBytes, plan.png.height);
    if (!length) return false;
    png.ImageData(image.pngPredicted.first(*length));
    return true;
  }
  const std::size_t bytesPerPixel = std::max(1u, plan.components * plan.bits / 8);
  PngPredictedRows rows(image.pngPredicted, plan.inRowBytes, bytesPerPixel, plan.png.height);
  return DeflateRows(plan, rows, png) && rows.EndsWhole();
}

}  // namespace

std::optional<RebuiltPicture> PngFromPdfImage(const PdfImage& image) {
  const auto plan = PlanFor(image);
  if (!plan) return std::nullopt;
  PngWriter png(plan->png, plan->palette);
  if (!WriteImageData(image, *plan, png)) return std::nullopt;
  RebuiltPicture picture;
  picture.ext = kDeepPng.Ext;
  picture.bytes = png.Finish();
  const auto whole = MeasurePngChunks(picture.bytes, 0);
  if (!whole || whole->length != picture.bytes.size()) return std::nullopt;
  picture.width = whole->width;
  picture.height = whole->height;
  return picture;
}

}  // namespace kartolov::deep
