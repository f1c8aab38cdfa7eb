#include "deep/kinds/heif.h"

#include <array>

#include "bytes/byte_reader.h"
#include "bytes/chain_memo.h"
#include "bytes/extent.h"

namespace kartolov::deep {
namespace {

enum class Family { kNone, kHeic, kAvif };

using FourCC = std::array<std::uint8_t, 4>;

constexpr FourCC Code(const char (&text)[5]) {
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
          static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

constexpr FourCC kMeta = Code("meta");
constexpr FourCC kMediaData = Code("mdat");
constexpr FourCC kHandler = Code("hdlr");
constexpr FourCC kPictureHandler = Code("pict");
constexpr std::array kAvifBrands{Code("avif"), Code("avis")};
constexpr std::array kHeicBrands{Code("heic"), Code("heix"), Code("hevc"), Code("heim"),
                                 Code("heis"), Code("mif1"), Code("msf1")};
// The boxes that ISO base media files hold at their top level.
constexpr std::array kTopLevelBoxes{
    Code("ftyp"), Code("meta"), Code("mdat"), Code("moov"), Code("moof"), Code("mfra"),
    Code("free"), Code("skip"), Code("uuid"), Code("pdin"), Code("meco"), Code("styp"),
    Code("sidx"), Code("ssix"), Code("prft"), Code("emsg"), Code("etyp")};

constexpr std::uint32_t kMajorBrandAt = 8;
constexpr std::uint32_t kFileTypeHead = 16;       // size, type, major brand, minor version
constexpr std::uint32_t kMaxFileTypeSize = 1024;  // room for some 250 compatible brands
constexpr std::uint64_t kBoxHeaderSize = 8;
constexpr std::uint64_t kLargeBoxHeaderSize = 16;
constexpr std::uint64_t kFullBoxHeaderSize = 4;  // version and flags
constexpr std::uint64_t kHandlerTypeAt = 4;      // after pre_defined, past the full box header

struct Box {
  std::size_t at = 0;
  FourCC type{};
  std::uint64_t headerSize = 0;
  std::uint64_t size = 0;  // the whole box
};

template <std::size_t N>
bool IsOneOf(const FourCC& code, const std::array<FourCC, N>& set) {
  for (const FourCC& c : set)
    if (c == code) return true;
  return false;
}

std::optional<FourCC> ReadCode(const ByteReader& r, std::size_t at) {
  if (!r.Has(at, 4)) return std::nullopt;
  return FourCC{*r.Byte(at), *r.Byte(at + 1), *r.Byte(at + 2), *r.Byte(at + 3)};
}

// The family that a brand names, if any.
Family FamilyOf(const FourCC& brand) {
  if (IsOneOf(brand, kAvifBrands)) return Family::kAvif;
  if (IsOneOf(brand, kHeicBrands)) return Family::kHeic;
  return Family::kNone;
}

// The family that the file-type box's brands name, major or compatible, the box lying whole in
// the data; AVIF wins over the HEIC brands that AVIF files list too (mif1, msf1).
Family FamilyOf(const ByteReader& r, std::size_t at, std::uint32_t size) {
  Family family = FamilyOf(*ReadCode(r, at + kMajorBrandAt));
  for (std::size_t i = kFileTypeHead; i < size && family != Family::kAvif; i += 4) {
    const Family named = FamilyOf(*ReadCode(r, at + i));
    if (named != Family::kNone) family = named;
  }
  return family;
}

enum class BoxRead { kBox, kNotABox, kCutShort };

// The box at `at` among boxes that end by `end`: a box (its size 0 meaning "to `end`" only where
// allowed), something else, or a box that would pass `end`.
BoxRead ReadBox(const ByteReader& r, std::size_t at, std::size_t end, bool toEndAllowed, Box& box) {
  if (end - at < kBoxHeaderSize) return BoxRead::kNotABox;
  const std::uint32_t size32 = *r.DWordBE(at);  // in bounds: at + 8 <= end <= size
  box = Box{at, *ReadCode(r, at + 4), kBoxHeaderSize, size32};
  if (size32 == 1) {
    if (end - at < kLargeBoxHeaderSize) return BoxRead::kCutShort;
    box.headerSize = kLargeBoxHeaderSize;
    box.size = *r.QWordBE(at + 8);
  } else if (size32 == 0 && toEndAllowed) {
    box.size = end - at;
  }
  if (box.size < box.headerSize) return BoxRead::kNotABox;
  return box.size > end - at ? BoxRead::kCutShort : BoxRead::kBox;
}

// Whether a handler box, lying whole in the data, is one for pictures.
bool IsPictureHandler(const ByteReader& r, const Box& handler) {
  const std::uint64_t typeAt = handler.headerSize + kFullBoxHeaderSize + kHandlerTypeAt;
  return handler.size >= typeAt + 4 &&
         ReadCode(r, handler.at + static_cast<std::size_t>(typeAt)) == kPictureHandler;
}

// The handler box that ends a chain of child boxes: whether it is for pictures, and its end.
struct Handler {
  bool picture = false;
  std::size_t end = 0;
  Handler Then(const Handler& rest) const { return rest; }
};

// What earlier walks found: the chains of boxes inside metadata boxes, which nested candidates'
// metadata boxes may begin anywhere in and then run along.
struct HeifMemo {
  ChainMemo<Handler> children;
};

// Where a metadata box's children begin and end; nothing if it is no full box of version 0.
std::optional<std::pair<std::size_t, std::size_t>> MetadataChildren(const ByteReader& r,
                                                                    const Box& meta) {
  const std::size_t bodyAt = meta.at + static_cast<std::size_t>(meta.headerSize);
  const std::size_t end = meta.at + static_cast<std::size_t>(meta.size);
  if (end - bodyAt < kFullBoxHeaderSize || r.DWordBE(bodyAt) != 0) return std::nullopt;
  return std::pair{bodyAt + kFullBoxHeaderSize, end};
}

// Whether a metadata box is a full box of version 0 holding a handler box for pictures.
bool IsPictureMetadata(const ByteReader& r, const Box& meta, HeifMemo* memo) {
  const auto children = MetadataChildren(r, meta);
  if (!children) return false;
  const auto [first, end] = *children;
  if (memo) {
    // The chain of boxes from the first child, within the data, to the first handler: the box is
    // one if that handler ends inside it.
    const auto rest = memo->children.Follow(first, [&](std::size_t at) -> Link<Handler> {
      Box child;
      if (ReadBox(r, at, r.size(), false, child) != BoxRead::kBox) return {};
      if (child.type != kHandler)
        return {LinkKind::kNext, at + static_cast<std::size_t>(child.size)};
      return {LinkKind::kLast,
              0,
              {IsPictureHandler(r, child), at + static_cast<std::size_t>(child.size)}};
    });
    return rest.lastKind == LinkKind::kLast && rest.summary.end <= end && rest.summary.picture;
  }
  Box child;
  for (std::size_t at = first; at != end; at += static_cast<std::size_t>(child.size)) {
    if (ReadBox(r, at, end, false, child) != BoxRead::kBox) return false;
    if (child.type == kHandler) return IsPictureHandler(r, child);
  }
  return false;
}

constexpr std::uint32_t kSawMetadata = 1;
constexpr std::uint32_t kSawMediaData = 2;

// The top-level boxes from `at` on: where the last of them ends, and whether picture metadata and
// media data came among them.
WalkOutcome WalkTopLevel(const ByteReader& r, std::size_t at, WalkTrail& trail, HeifMemo* memo) {
  for (Box box;; at += static_cast<std::size_t>(box.size)) {
    if (const WalkOutcome* known = trail.Known(at)) return trail.End(*known);
    const BoxRead read = ReadBox(r, at, r.size(), true, box);
    if (read == BoxRead::kNotABox || !IsOneOf(box.type, kTopLevelBoxes)) return trail.End({at});
    if (read == BoxRead::kCutShort) return trail.End({});
    trail.Pass(at, box.type == kMeta ? kSawMetadata : box.type == kMediaData ? kSawMediaData : 0);
    if (box.type == kMeta && !IsPictureMetadata(r, box, memo)) return trail.End({});
  }
}

// The picture of the given family whose file-type box begins at `start`: it ends after the last
// of the top-level boxes that follow it, and must hold picture metadata and media data.
std::optional<Span> MeasureFamily(ByteView data, std::size_t start, Family wanted, WalkMemo* memo) {
  const ByteReader r(data);
  const auto fileTypeSize = r.DWordBE(start);
  if (!fileTypeSize || *fileTypeSize < kFileTypeHead || *fileTypeSize > kMaxFileTypeSize ||
      *fileTypeSize % 4 != 0 || !r.Has(start, *fileTypeSize))
    return std::nullopt;
  if (FamilyOf(r, start, *fileTypeSize) != wanted) return std::nullopt;

  WalkTrail trail(memo);
  const WalkOutcome boxes =
      WalkTopLevel(r, start + *fileTypeSize, trail, memo ? &memo->Own<HeifMemo>() : nullptr);
  if (boxes.end == npos || boxes.flags != (kSawMetadata | kSawMediaData)) return std::nullopt;
  return Span{start, boxes.end - start, 0, 0};
}

std::optional<Span> MeasureAt(ByteView data, std::size_t signatureAt, Family wanted,
                              WalkMemo* memo) {
  if (signatureAt < kHeifSignatureOffset || !ByteReader(data).Matches(signatureAt, kHeifSignature))
    return std::nullopt;
  return MeasureFamily(data, signatureAt - kHeifSignatureOffset, wanted, memo);
}

}  // namespace

std::optional<Span> MeasureHeic(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  return MeasureAt(data, signatureAt, Family::kHeic, memo);
}

std::optional<Span> MeasureAvif(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  return MeasureAt(data, signatureAt, Family::kAvif, memo);
}

}  // namespace kartolov::deep
