/*
 * Scans a content stream for the word BI, parses the dictionary after it up to ID, then settles
 * where the data ends. Unfiltered samples have a size that can be computed, which is tried first;
 * otherwise, or when no EI follows there, the first EI standing as a word ends the data. The scan
 * resumes at the end of each image found, so a BI inside its data starts nothing. The data handed
 * out are views into content.
 */
#include "deep/containers/pdf/pdf_inline.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "deep/containers/pdf/pdf_describe.h"

namespace kartolov::deep {
namespace {

// An inline image's dictionary is short; reading no further keeps hostile content linear.
constexpr std::size_t kMaxDictBytes = 8192;
constexpr int kMaxEntries = 64;

std::string Expanded(std::string key) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"},
      {"DP", "DecodeParms"},       {"F", "Filter"},      {"H", "Height"},
      {"IM", "ImageMask"},         {"I", "Interpolate"}, {"W", "Width"}};
  for (const auto& [brief, full] : kKeys)
    if (key == brief) return std::string(full);
  return key;
}

// Inline dictionaries hold no references: every value is itself.
class Direct : public PdfResolver {
 public:
  const PdfObject& Resolve(const PdfObject& object) override { return object; }
  ByteView StreamBytes(const PdfObject&, std::size_t) override { return {}; }
};

// The dictionary after BI, up to ID; `at` moves to the ID.
std::optional<PdfObject> DictionaryAt(ByteView content, std::size_t& at) {
  // Cut only at its end, so that offsets in the window are offsets in content too.
  const ByteView window = content.first(std::min(content.size(), at + kMaxDictBytes));
  PdfObject dict;
  dict.type = PdfObject::Type::kDict;
  // The extra round lets ID follow the 64th pair; a 65th pair ends in failure.
  for (int entries = 0; entries <= kMaxEntries; ++entries) {
    at = SkipPdfBlanks(window, at);
    if (PdfKeywordAt(window, at, "ID")) return dict;
    auto key = ParsePdfObject(window, at);
    if (!key || !key->Is(PdfObject::Type::kName)) return std::nullopt;
    auto value = ParsePdfObject(window, at);
    if (!value) return std::nullopt;
    dict.keys.push_back(Expanded(std::move(key->text)));
    dict.items.push_back(std::move(*value));
  }
  return std::nullopt;
}

// The bytes of samples without a filter: rows of whole bytes.
std::optional<std::uint64_t> PlainSize(const PdfObject& dict) {
  Direct direct;
  const auto image = DescribePdfImage(dict, direct);
  if (!image || dict.Get("Filter")) return std::nullopt;
  // Rounded up to whole bytes: 10 pixels of one 1-bit component take (10 + 7) / 8 = 2.
  const std::uint64_t row =
      (std::uint64_t{image->width} * PdfComponents(*image) * image->bitsPerComponent + 7) / 8;
  return row * image->height;
}

// The byte before EI must be blank too, since PdfKeywordAt checks only the one after.
bool EndsAt(ByteView content, std::size_t at) {
  return PdfKeywordAt(content, at, "EI") && at > 0 && IsPdfBlank(content[at - 1]);
}

}  // namespace

std::vector<PdfInlineImage> FindPdfInlineImages(ByteView content) {
  std::vector<PdfInlineImage> images;
  const ByteSearcher begin(PdfBytes("BI"));
  ForwardFinder end(content, PdfBytes("EI"));
  for (std::size_t at = begin.Find(content, 0); at != npos; at = begin.Find(content, at + 1)) {
    if (!PdfKeywordAt(content, at, "BI") || (at > 0 && !IsPdfBlank(content[at - 1]))) continue;
    std::size_t id = at + 2;
    auto dict = DictionaryAt(content, id);
    if (!dict) continue;
    // Past ID and its one blank: an ID at 40 puts the data at 43. The min covers an ID at the very
    // end.
    const std::size_t start = std::min(content.size(), id + 3);
    std::size_t stop = npos;
    if (const auto size = PlainSize(*dict); size && *size <= content.size() - start) {
      const std::size_t after = SkipPdfBlanks(content, start + *size);
      if (EndsAt(content, after)) stop = start + static_cast<std::size_t>(*size);
    }
    std::size_t ei = stop == npos ? end.Find(start) : npos;
    while (ei != npos && !EndsAt(content, ei)) ei = end.Find(ei + 1);
    if (stop == npos && ei == npos) break;  // no EI after it, nor after any later BI
    // Leaves out the blank before EI. Where EI lies right at start this gives start - 1, which the
    // max below turns into empty data.
    if (stop == npos) stop = ei - 1;
    images.push_back({std::move(*dict), content.subspan(start, std::max(stop, start) - start)});
    at = stop;
  }
  return images;
}

}  // namespace kartolov::deep
