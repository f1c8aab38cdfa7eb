#include "deep/containers/office/office_blips.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "bytes/byte_reader.h"
#include "deep/containers/inflate.h"
#include "deep/containers/office/dib.h"
#include "deep/kinds/emf.h"
#include "deep/kinds/wmf.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kRecordHeaderSize = 8;
constexpr std::size_t kUidSize = 16;
constexpr std::size_t kTagSize = 1;
constexpr std::size_t kMetafileHeaderSize = 34;
constexpr std::uint8_t kDeflated = 0x00;
constexpr std::uint8_t kStored = 0xFE;
constexpr std::int64_t kEmusPerInch = 914400;
constexpr std::uint16_t kTwipsPerInch = 1440;

enum class BlipKind { kEmf, kWmf, kPict, kRaster, kDib };

// A BLIP record's type and the instance that says one UID follows; the instance one higher says
// two follow.
struct BlipType {
  std::uint16_t type;
  std::uint16_t instance;
  BlipKind kind;
};

constexpr BlipType kBlipTypes[] = {
    {0xF01A, 0x3D4, BlipKind::kEmf},    {0xF01B, 0x216, BlipKind::kWmf},
    {0xF01C, 0x542, BlipKind::kPict},   {0xF01D, 0x46A, BlipKind::kRaster},
    {0xF01D, 0x6E2, BlipKind::kRaster}, {0xF01E, 0x6E0, BlipKind::kRaster},
    {0xF01F, 0x7A8, BlipKind::kDib},    {0xF029, 0x6E4, BlipKind::kRaster},
    {0xF02A, 0x46A, BlipKind::kRaster}, {0xF02A, 0x6E2, BlipKind::kRaster},
};

// A BLIP record found in a stream: its kind, where its body begins and how long it is.
struct BlipRecord {
  BlipKind kind;
  std::size_t uids;  // bytes of UIDs at the body's start
  ByteView body;
};

// The BLIP record whose header lies at `at`, if its version, type, instance and length are ones
// a BLIP has and its body lies in the stream.
std::optional<BlipRecord> BlipAt(const ByteReader& in, ByteView stream, std::size_t at) {
  const auto versionAndInstance = in.WordLE(at);
  const auto type = in.WordLE(at + 2);
  const auto length = in.DWordLE(at + 4);
  if (!length || (*versionAndInstance & 0xF) != 0) return std::nullopt;
  const std::uint16_t instance = *versionAndInstance >> 4;
  for (const BlipType& blip : kBlipTypes) {
    if (blip.type != *type || (instance & ~1u) != blip.instance) continue;
    if (!in.Has(at + kRecordHeaderSize, *length)) return std::nullopt;
    const std::size_t uids = kUidSize * (instance == blip.instance ? 1 : 2);
    return BlipRecord{blip.kind, uids, stream.subspan(at + kRecordHeaderSize, *length)};
  }
  return std::nullopt;
}

// Whether the two bytes at `at` can be the type of a BLIP record: 0xF01A to 0xF02A.
bool MayBeBlipType(ByteView stream, std::size_t at) {
  return stream[at + 1] == 0xF0 && stream[at] >= 0x1A && stream[at] <= 0x2A;
}

std::int16_t Clamped16(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, INT16_MIN, INT16_MAX));
}

// The placement a WMF needs for its size: the bounds of rcBounds, in the metafile's own units,
// and as many of them to the inch as make the width ptSize gives (in EMUs); twips where the two
// give no scale.
WmfPlacement Placement(const ByteReader& header) {
  std::int32_t bounds[4];
  for (int i = 0; i < 4; ++i) bounds[i] = static_cast<std::int32_t>(*header.DWordLE(4 + 4 * i));
  const std::int64_t width = std::int64_t{bounds[2]} - bounds[0];
  const std::int64_t emus = static_cast<std::int32_t>(*header.DWordLE(20));
  std::int64_t inch = kTwipsPerInch;
  if (width > 0 && emus > 0)
    inch = std::clamp<std::int64_t>(width * kEmusPerInch / emus, 1, 0xFFFF);
  return WmfPlacement{Clamped16(bounds[0]), Clamped16(bounds[1]), Clamped16(bounds[2]),
                      Clamped16(bounds[3]), static_cast<std::uint16_t>(inch)};
}

// The metafile of an EMF or WMF record, checked whole by its walker, from the metafile bytes
// (inflated) and the record's metafile header.
std::optional<RebuiltPicture> Metafile(BlipKind kind, const ByteReader& header,
                                       std::vector<std::uint8_t> metafile) {
  RebuiltPicture picture;
  std::optional<Span> whole;
  if (kind == BlipKind::kEmf) {
    picture.ext = kDeepEmf.Ext;
    picture.bytes = std::move(metafile);
    whole = MeasureEmf(picture.bytes, kEmfSignatureOffset);
  } else {
    picture.ext = kDeepWmf.Ext;
    picture.bytes = WmfPlaceableHeader(Placement(header));
    picture.bytes.insert(picture.bytes.end(), metafile.begin(), metafile.end());
    whole = MeasureWmf(picture.bytes, 0);
  }
  if (!whole || whole->start != 0) return std::nullopt;
  picture.bytes.resize(whole->length);
  return picture;
}

// The metafile of an EMF or WMF record inflated and checked whole. One stored as it is lies in
// the stream, where its search finds it.
std::optional<RebuiltPicture> InflatedMetafile(const BlipRecord& record, ContainerSink& sink) {
  const ByteView rest = record.body.subspan(std::min(record.uids, record.body.size()));
  const ByteReader header(rest);
  if (!header.Has(0, kMetafileHeaderSize)) return std::nullopt;
  const std::uint32_t size = *header.DWordLE(0);
  const std::uint32_t saved = *header.DWordLE(28);
  const std::uint8_t compression = *header.Byte(32);
  if (compression == kStored) return std::nullopt;
  if (compression != kDeflated) {
    sink.Unreadable(Unread::kFilter);
    return std::nullopt;
  }
  const ByteView packed = rest.subspan(kMetafileHeaderSize);
  const std::size_t allowance = sink.DecodeAllowance();
  if (allowance == 0) {
    sink.Unreadable(Unread::kBudgetSpent);
    return std::nullopt;
  }
  std::vector<std::uint8_t> metafile;
  const Inflated inflated =
      Inflate(packed.first(std::min<std::size_t>(saved, packed.size())), Wrapping::kZlib,
              std::min<std::size_t>(size, allowance), metafile);
  sink.Decoded(metafile.size());
  if (inflated.limited && size > allowance) {
    sink.Unreadable(Unread::kStreamCut);
    return std::nullopt;
  }
  // A size that says too little, or a stream that breaks after the metafile, still leaves a
  // whole one: its walker decides.
  auto picture = Metafile(record.kind, header, std::move(metafile));
  if (!picture && !inflated.ended) sink.Unreadable(Unread::kBroken);
  return picture;
}

// The picture rebuilt from a record, where its kind needs one rebuilt.
std::optional<RebuiltPicture> Rebuilt(const BlipRecord& record, ContainerSink& sink) {
  switch (record.kind) {
    case BlipKind::kDib:
      if (record.body.size() < record.uids + kTagSize) return std::nullopt;
      return BmpFromDib(record.body.subspan(record.uids + kTagSize));
    case BlipKind::kEmf:
    case BlipKind::kWmf:
      return InflatedMetafile(record, sink);
    case BlipKind::kPict:    // no walker checks a PICT
    case BlipKind::kRaster:  // it lies whole in the stream
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void ReadOfficeBlips(std::string_view step, ByteView stream, ContainerSink& sink) {
  const ByteReader in(stream);
  std::size_t at = 0;
  while (in.Has(at, kRecordHeaderSize)) {
    const auto record = MayBeBlipType(stream, at + 2) ? BlipAt(in, stream, at) : std::nullopt;
    if (!record) {
      ++at;
      continue;
    }
    if (auto picture = Rebuilt(*record, sink)) sink.Picture(step, at, std::move(*picture));
    at += kRecordHeaderSize + record->body.size();
  }
}

}  // namespace kartolov::deep
