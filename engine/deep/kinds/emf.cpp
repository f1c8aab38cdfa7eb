#include "deep/kinds/emf.h"

#include "bytes/byte_reader.h"
#include "bytes/chain_memo.h"
#include "bytes/extent.h"

namespace kartolov::deep {
namespace {

constexpr std::uint32_t kHeaderType = 1;
constexpr std::uint32_t kEndType = 14;
constexpr std::uint32_t kLastType = 122;  // the highest record type the format defines
constexpr std::uint32_t kFixedHeaderSize = 88;
constexpr std::uint32_t kVersion = 0x00010000;
constexpr std::uint32_t kRecordHeaderSize = 8;
constexpr std::uint32_t kEndRecordSize = 20;  // type, size, palette count and offset, size again

// What the header record says of the whole metafile.
struct Header {
  std::uint32_t size;  // of the header record
  std::uint32_t bytes;
  std::uint32_t records;
};

// Whether a record size can be one: whole 32-bit units, at least a type and a size.
bool IsRecordSize(std::uint32_t size) { return size >= kRecordHeaderSize && size % 4 == 0; }

// Whether the description, if there is one, lies in the header record after its fixed part.
bool DescriptionFits(const ByteReader& r, std::size_t start, std::uint32_t headerSize) {
  const auto characters = r.DWordLE(start + 60);
  const auto offset = r.DWordLE(start + 64);
  if (!characters || !offset) return false;
  if (*characters == 0 || *offset == 0) return true;
  return *offset >= kFixedHeaderSize && Fits(headerSize, *offset, std::uint64_t{*characters} * 2);
}

// The header record at `start`, if its fields are ones the format allows and the metafile it
// announces lies whole in the data.
std::optional<Header> ReadHeader(const ByteReader& r, std::size_t start) {
  const auto type = r.DWordLE(start);
  const auto size = r.DWordLE(start + 4);
  const auto version = r.DWordLE(start + 44);
  const auto bytes = r.DWordLE(start + 48);
  const auto records = r.DWordLE(start + 52);
  const auto reserved = r.WordLE(start + 58);  // after the handle count
  if (type != kHeaderType || version != kVersion || reserved != 0) return std::nullopt;
  if (!size || !bytes || !records) return std::nullopt;
  if (*size < kFixedHeaderSize || !IsRecordSize(*size) || *size > *bytes) return std::nullopt;
  if (!Fits(r.size(), start, *bytes)) return std::nullopt;
  if (!DescriptionFits(r, start, *size)) return std::nullopt;
  return Header{*size, *bytes, *records};
}

// Whether an end record's record count, `seen` of the records after the header with it, fits
// the header's. Writers disagree on whether that count takes in the header itself, so it may be
// one off.
bool CountFits(std::uint64_t seen, const Header& header) {
  return seen + 1 == header.records || seen == header.records;
}

// Whether an end record of `size` bytes at `at` ends exactly at `end`, its size repeated last.
bool EndRecordFits(const ByteReader& r, std::size_t at, std::uint32_t size, std::size_t end) {
  return size >= kEndRecordSize && size == end - at && r.DWordLE(at + size - 4) == size;
}

// Whether the records after the header, walked by their sizes, end with the end record exactly
// at the metafile's end.
bool RecordsReachEnd(const ByteReader& r, std::size_t start, const Header& header) {
  const std::size_t end = start + header.bytes;
  std::size_t at = start + header.size;
  for (std::uint32_t seen = 1; seen <= header.records && end - at >= kRecordHeaderSize; ++seen) {
    const auto type = r.DWordLE(at);
    const auto size = r.DWordLE(at + 4);
    if (!type || !size || *type <= kHeaderType || *type > kLastType) return false;
    if (!IsRecordSize(*size) || *size > end - at) return false;
    if (*type == kEndType) return CountFits(seen, header) && EndRecordFits(r, at, *size, end);
    at += *size;
  }
  return false;
}

// The end record's size, which the chain's last link holds.
struct EndRecord {
  std::uint32_t size = 0;
  EndRecord Then(const EndRecord& rest) const { return rest; }
};

// The same by the chains of records that earlier walks found: the first end record on the chain
// after the header, as many records on as the count says, ending the metafile; the records
// before it then lie inside it.
bool ChainReachesEnd(const ByteReader& r, std::size_t start, const Header& header,
                     ChainMemo<EndRecord>& records) {
  const auto rest = records.Follow(start + header.size, [&](std::size_t at) -> Link<EndRecord> {
    const auto type = r.DWordLE(at);
    const auto size = r.DWordLE(at + 4);
    if (!type || !size || *type <= kHeaderType || *type > kLastType) return {};
    if (!IsRecordSize(*size) || *size > r.size() - at) return {};
    if (*type == kEndType) return {LinkKind::kLast, 0, {*size}};
    return {LinkKind::kNext, at + *size};
  });
  return rest.lastKind == LinkKind::kLast && CountFits(rest.links, header) &&
         EndRecordFits(r, rest.lastAt, rest.summary.size, start + header.bytes);
}

std::optional<Span> Measure(ByteView data, std::size_t signatureAt, ChainMemo<EndRecord>* records) {
  const ByteReader r(data);
  if (signatureAt < kEmfSignatureOffset || !r.Matches(signatureAt, kEmfSignature))
    return std::nullopt;
  const std::size_t start = signatureAt - kEmfSignatureOffset;
  const auto header = ReadHeader(r, start);
  if (!header) return std::nullopt;
  const bool whole =
      records ? ChainReachesEnd(r, start, *header, *records) : RecordsReachEnd(r, start, *header);
  if (!whole) return std::nullopt;
  return Span{start, header->bytes, 0, 0};
}

}  // namespace

std::optional<Span> MeasureEmf(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  return Measure(data, signatureAt, memo ? &memo->Own<ChainMemo<EndRecord>>() : nullptr);
}

}  // namespace kartolov::deep
