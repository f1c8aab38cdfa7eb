#pragma once
// Windows metafiles (.wmf): a standard metafile header and its records up to the end record,
// either alone or after a placeable header that gives the picture's bounds.

#include <cstdint>
#include <vector>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

// The placeable header's key, its first four bytes.
inline constexpr std::uint8_t kWmfPlaceableSignature[] = {0xD7, 0xCD, 0xC6, 0x9A};
// A standard header without a placeable one, found by its header size (9 words) and version
// (0x300, or 0x100 for the oldest metafiles), 2 bytes into the metafile after its type word.
inline constexpr std::uint8_t kWmfStandardSignature[] = {0x09, 0x00, 0x00, 0x03};
inline constexpr std::uint8_t kWmfStandardV1Signature[] = {0x09, 0x00, 0x00, 0x01};
inline constexpr std::size_t kWmfStandardSignatureOffset = 2;

// What a placeable header says of the standard metafile after it: its bounds, in the metafile's
// own units, and how many of those units make an inch.
struct WmfPlacement {
  std::int16_t left = 0, top = 0, right = 0, bottom = 0;
  std::uint16_t unitsPerInch = 0;
};

// The placeable header, its checksum made, that gives a standard metafile this placement: what a
// container that keeps the metafile without one puts before it.
std::vector<std::uint8_t> WmfPlaceableHeader(const WmfPlacement& placement);

// The placeable metafile whose key lies at signatureAt, or else the standard metafile whose
// header size field lies there.
std::optional<Span> MeasureWmf(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);

inline constexpr ByteView kWmfSignatures[] = {kWmfPlaceableSignature, kWmfStandardSignature,
                                              kWmfStandardV1Signature};
inline constexpr DeepKind kDeepWmf{".wmf", "WMF", kWmfSignatures, MeasureWmf};

}  // namespace kartolov::deep
