/*
 * Reads a PDF stream's dictionary into plain descriptions: the filters its data went through, and
 * the size, depth and colour space of an image. Dictionary values come through Entry and array
 * items through Resolve, so either may be an indirect reference. A filter parameter that cannot be
 * used falls back to its default, while an image property that is needed and cannot be used gives
 * up the whole description. IsPngPredicted compares the two descriptions with each other.
 */
#include "deep/containers/pdf/pdf_describe.h"

#include <algorithm>
#include <limits>

namespace kartolov::deep {
namespace {

using Type = PdfObject::Type;
using Space = PdfImage::Space;

// Entry returns a reference, so a missing key needs an object that outlives the call.
const PdfObject kNull;

const PdfObject& Entry(const PdfObject& dict, std::string_view key, PdfResolver& objects) {
  const PdfObject* value = dict.Get(key);
  return value ? objects.Resolve(*value) : kNull;
}

// An integer entry within [low, high]; nothing where it is missing or out of range.
std::optional<std::int64_t> IntegerEntry(const PdfObject& dict, std::string_view key,
                                         PdfResolver& objects, std::int64_t low,
                                         std::int64_t high) {
  const auto value = Entry(dict, key, objects).Integer();
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

PdfFilterParams ParamsOf(const PdfObject& parms, PdfResolver& objects) {
  constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
  PdfFilterParams params;
  // A value that is missing, negative or too large for an int leaves the default PdfFilterParams
  // starts with; the cast returns it to the type of that field.
  const auto get = [&](std::string_view key, auto fallback) {
    return static_cast<decltype(fallback)>(
        IntegerEntry(parms, key, objects, 0, kIntMax).value_or(fallback));
  };
  params.predictor = get("Predictor", params.predictor);
  params.colors = get("Colors", params.colors);
  params.bitsPerComponent = get("BitsPerComponent", params.bitsPerComponent);
  params.columns = get("Columns", params.columns);
  params.earlyChange = get("EarlyChange", params.earlyChange);
  return params;
}

unsigned Components(Space space) {
  switch (space) {
    case Space::kRgb:
      return 3;
    case Space::kCmyk:
      return 4;
    // Gray has one component, and so has Indexed: its sample is a single index, however many
    // components the base colour has.
    default:
      return 1;
  }
}

// A colour space that is no Indexed one: its name, or an array naming a family.
std::optional<Space> DirectSpace(const PdfObject& space, PdfResolver& objects) {
  const PdfObject& resolved = objects.Resolve(space);
  const PdfObject& family = resolved.Is(Type::kArray) && !resolved.items.empty()
                                ? objects.Resolve(resolved.items[0])
                                : resolved;
  if (!family.Is(Type::kName)) return std::nullopt;
  const std::string_view name = family.text;
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return Space::kGray;
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return Space::kRgb;
  if (name == "DeviceCMYK" || name == "CMYK") return Space::kCmyk;
  if (name != "ICCBased" || resolved.items.size() < 2) return std::nullopt;
  // The profile's stream: its dictionary tells how many components it has.
  const auto n = IntegerEntry(objects.Resolve(resolved.items[1]), "N", objects, 1, 4);
  if (n == 1) return Space::kGray;
  if (n == 3) return Space::kRgb;
  if (n == 4) return Space::kCmyk;
  // Reached when N is missing, out of range or 2, which fits none of the three spaces.
  return std::nullopt;
}

// [/Indexed base hival lookup], the lookup a string or a stream.
bool TakeIndexed(const PdfObject& space, PdfResolver& objects, PdfImage& image) {
  // The image is changed only once every check has passed. After a false the caller tries
  // DirectSpace, which does not know the Indexed family, so a malformed Indexed space ends as no
  // description.
  if (!space.Is(Type::kArray) || space.items.size() < 4) return false;
  const PdfObject& family = objects.Resolve(space.items[0]);
  if (!family.IsName("Indexed") && !family.IsName("I")) return false;
  // DirectSpace refuses an Indexed base, so a palette never leads to another palette.
  const auto base = DirectSpace(space.items[1], objects);
  const auto highest = objects.Resolve(space.items[2]).Integer();
  if (!base || !highest || *highest < 0 || *highest > 255) return false;
  // One base colour for each index from 0 to the highest: 255 over an RGB base takes 256 * 3 = 768
  // bytes.
  const std::size_t size = (static_cast<std::size_t>(*highest) + 1) * Components(*base);
  const PdfObject& lookup = objects.Resolve(space.items[3]);
  ByteView bytes;
  if (lookup.Is(Type::kString)) {
    bytes = {reinterpret_cast<const std::uint8_t*>(lookup.text.data()), lookup.text.size()};
  } else {
    bytes = objects.StreamBytes(space.items[3], size);
  }
  image.space = Space::kIndexed;
  image.base = *base;
  image.highestIndex = static_cast<unsigned>(*highest);
  // Bytes beyond the last index are dropped, but a short lookup stays short: image.lookup may hold
  // fewer colours than highestIndex + 1.
  image.lookup = bytes.first(std::min(bytes.size(), size));
  return true;
}

}  // namespace

std::optional<std::vector<PdfFilterStage>> PdfFilterStages(const PdfObject& dict,
                                                           PdfResolver& objects) {
  const PdfObject& filter = Entry(dict, "Filter", objects);
  const PdfObject& parms = Entry(dict, "DecodeParms", objects);
  std::vector<PdfFilterStage> stages;
  // No filter is an empty list, the data lying uncoded; nullopt means that the entry could not be
  // understood.
  if (filter.Is(Type::kNull)) return stages;
  const bool many = filter.Is(Type::kArray);
  if (!many && !filter.Is(Type::kName)) return std::nullopt;
  const std::size_t count = many ? filter.items.size() : 1;
  for (std::size_t i = 0; i < count; ++i) {
    const PdfObject& name = many ? objects.Resolve(filter.items[i]) : filter;
    if (!name.Is(Type::kName)) return std::nullopt;
    // An array of parameters is matched to the filters by position, and filters past its end get
    // none. A lone dictionary goes to the first filter only.
    const PdfObject& stageParms =
        parms.Is(Type::kArray) ? (i < parms.items.size() ? objects.Resolve(parms.items[i]) : kNull)
                               : (i == 0 || !many ? parms : kNull);
    stages.push_back({PdfFilterNamed(name.text), ParamsOf(stageParms, objects)});
  }
  return stages;
}

std::optional<PdfImage> DescribePdfImage(const PdfObject& dict, PdfResolver& objects) {
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
  PdfImage image;
  const auto width = IntegerEntry(dict, "Width", objects, 1, kMaxSide);
  const auto height = IntegerEntry(dict, "Height", objects, 1, kMaxSide);
  if (!width || !height) return std::nullopt;
  image.width = static_cast<std::uint32_t>(*width);
  image.height = static_cast<std::uint32_t>(*height);
  // Read before the mask test, because a mask returns early and its Decode must be kept too.
  for (const PdfObject& bound : Entry(dict, "Decode", objects).items)
    image.decode.push_back(objects.Resolve(bound).number);
  const PdfObject& mask = Entry(dict, "ImageMask", objects);
  // A mask has one bit per sample and no colour space, so neither entry is asked for.
  if (mask.Is(Type::kBool) && mask.boolean) {
    image.imageMask = true;
    image.bitsPerComponent = 1;
    return image;
  }
  const auto bits = IntegerEntry(dict, "BitsPerComponent", objects, 1, 16);
  // Only powers of two pass, 1, 2, 4, 8 and 16: for 12, 12 & 11 is 8, and the image is refused.
  if (!bits || (*bits & (*bits - 1)) != 0) return std::nullopt;
  image.bitsPerComponent = static_cast<unsigned>(*bits);
  const PdfObject& space = Entry(dict, "ColorSpace", objects);
  if (TakeIndexed(space, objects, image)) return image;
  const auto direct = DirectSpace(space, objects);
  if (!direct) return std::nullopt;
  image.space = *direct;
  return image;
}

// A mask's space is never set from the dictionary, so it is not consulted.
unsigned PdfComponents(const PdfImage& image) {
  return image.imageMask ? 1 : Components(image.space);
}

// True where inflating the data once gives rows laid out as PNG's own: a filter byte, then the
// samples. The predictor's geometry must be the image's: for RGB of 8 bits and width 100, Colors
// 3, BitsPerComponent 8 and Columns 100, which makes rows of 1 + 300 bytes. A second filter or any
// difference makes it false.
bool IsPngPredicted(const PdfImage& image, std::span<const PdfFilterStage> stages) {
  if (stages.size() != 1 || stages[0].filter != PdfFilter::kFlate) return false;
  const PdfFilterParams& p = stages[0].params;
  return p.predictor >= 10 && p.predictor <= 15 &&
         p.colors == static_cast<int>(PdfComponents(image)) &&
         p.bitsPerComponent == static_cast<int>(image.bitsPerComponent) && p.columns == image.width;
}

}  // namespace kartolov::deep
