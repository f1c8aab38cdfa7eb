#include "deep/kinds/wmf.h"

#include <initializer_list>
#include <iterator>

#include "bytes/byte_reader.h"
#include "bytes/byte_writer.h"
#include "bytes/chain_memo.h"
#include "bytes/extent.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kChecksummedWords = 10;
constexpr std::size_t kHeaderSize = 18;  // 9 words
constexpr std::uint32_t kHeaderWords = 9;
constexpr std::size_t kEndRecordSize = 6;  // 3 words: its size, then function 0
constexpr std::uint16_t kEndFunction = 0x0000;

// Whether the records from `at` run by their sizes to an end record that ends exactly at `end`
// (at most the data's size), each at least 3 words and inside the metafile.
bool RecordsReachEnd(const ByteReader& r, std::size_t at, std::size_t end) {
  while (end - at >= kEndRecordSize) {
    const auto words = r.DWordLE(at);
    const auto function = r.WordLE(at + 4);
    if (!words || !function || *words < 3 || *words > (end - at) / 2) return false;
    // An end record of 3 words: the size check leaves no other when it is the last 6 bytes.
    if (*function == kEndFunction) return end - at == kEndRecordSize;
    at += std::size_t{*words} * 2;
  }
  return false;
}

// Whether the end record of the chain of records from `at`, as earlier walks found it, ends
// exactly at `end`. RecordsReachEnd's rules: every record at least 3 words, the first of function
// 0 the end record, of 3 words (the only size it can have as the last 6 bytes); those before it
// then lie inside the metafile.
bool ChainReachesEnd(const ByteReader& r, std::size_t at, std::size_t end,
                     ChainMemo<NoSummary>& records) {
  const auto rest = records.Follow(at, [&](std::size_t place) -> Link<NoSummary> {
    const auto words = r.DWordLE(place);
    const auto function = r.WordLE(place + 4);
    if (!words || !function || *words < 3) return {};
    if (*function == kEndFunction) return {LinkKind::kLast};
    if (!Fits(r.size(), place, std::uint64_t{*words} * 2)) return {};
    return {LinkKind::kNext, place + std::size_t{*words} * 2};
  });
  return rest.lastKind == LinkKind::kLast && end >= kEndRecordSize &&
         rest.lastAt == end - kEndRecordSize && r.DWordLE(rest.lastAt) == 3u;
}

// The length of the standard metafile whose header begins at `start`, as its header gives it and
// its records confirm (by the chains remembered, where given); nothing if it is no whole metafile.
std::optional<std::size_t> MetafileLength(const ByteReader& r, std::size_t start,
                                          ChainMemo<NoSummary>* records) {
  const auto type = r.WordLE(start);
  const auto headerWords = r.WordLE(start + 2);
  const auto version = r.WordLE(start + 4);
  const auto sizeWords = r.DWordLE(start + 6);
  const auto members = r.WordLE(start + 16);  // unused by the format: always 0
  if (type != 1 && type != 2) return std::nullopt;
  if (headerWords != kHeaderWords || (version != 0x0100 && version != 0x0300)) return std::nullopt;
  if (!sizeWords || members != 0) return std::nullopt;
  const std::uint64_t length = std::uint64_t{*sizeWords} * 2;
  if (length < kHeaderSize + kEndRecordSize || !Fits(r.size(), start, length)) return std::nullopt;
  const std::size_t end = start + static_cast<std::size_t>(length);
  const bool whole = records ? ChainReachesEnd(r, start + kHeaderSize, end, *records)
                             : RecordsReachEnd(r, start + kHeaderSize, end);
  if (!whole) return std::nullopt;
  return static_cast<std::size_t>(length);
}

// The checksum of the placeable header at `start`: the XOR of its first ten words, which lie in
// the data.
std::uint16_t PlaceableChecksum(const ByteReader& r, std::size_t start) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < kChecksummedWords; ++i) sum ^= *r.WordLE(start + 2 * i);
  return sum;
}

// Whether the placeable header at `start` has its handle and reserved fields zero and its
// checksum right.
bool PlaceableHeaderFits(const ByteReader& r, std::size_t start) {
  const auto handle = r.WordLE(start + 4);
  const auto reserved = r.DWordLE(start + 16);
  const auto checksum = r.WordLE(start + 2 * kChecksummedWords);
  if (handle != 0 || reserved != 0 || !checksum) return false;
  return PlaceableChecksum(r, start) == *checksum;
}

std::optional<Span> MeasurePlaceable(ByteView data, std::size_t signatureAt,
                                     ChainMemo<NoSummary>* records) {
  const ByteReader r(data);
  if (!r.Matches(signatureAt, kWmfPlaceableSignature) || !r.Has(signatureAt, kPlaceableSize) ||
      !PlaceableHeaderFits(r, signatureAt))
    return std::nullopt;
  const auto length = MetafileLength(r, signatureAt + kPlaceableSize, records);
  if (!length) return std::nullopt;
  return Span{signatureAt, kPlaceableSize + *length, 0, 0};
}

std::optional<Span> MeasureStandard(ByteView data, std::size_t signatureAt,
                                    ChainMemo<NoSummary>* records) {
  if (signatureAt < kWmfStandardSignatureOffset) return std::nullopt;
  const std::size_t start = signatureAt - kWmfStandardSignatureOffset;
  const auto length = MetafileLength(ByteReader(data), start, records);
  if (!length) return std::nullopt;
  return Span{start, *length, 0, 0};
}

}  // namespace

std::vector<std::uint8_t> WmfPlaceableHeader(const WmfPlacement& placement) {
  std::vector<std::uint8_t> header(std::begin(kWmfPlaceableSignature),
                                   std::end(kWmfPlaceableSignature));
  header.reserve(kPlaceableSize);
  ByteWriter out(header);
  out.WordLE(0);  // no metafile handle
  for (const std::int16_t bound :
       {placement.left, placement.top, placement.right, placement.bottom})
    out.WordLE(static_cast<std::uint16_t>(bound));
  out.WordLE(placement.unitsPerInch);
  out.DWordLE(0);  // reserved
  out.WordLE(PlaceableChecksum(ByteReader(header), 0));
  return header;
}

std::optional<Span> MeasureWmf(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  ChainMemo<NoSummary>* records = memo ? &memo->Own<ChainMemo<NoSummary>>() : nullptr;
  // A standard header's size field cannot hold the placeable key: the walks never both apply.
  if (ByteReader(data).Matches(signatureAt, kWmfPlaceableSignature))
    return MeasurePlaceable(data, signatureAt, records);
  return MeasureStandard(data, signatureAt, records);
}

}  // namespace kartolov::deep
