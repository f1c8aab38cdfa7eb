#pragma once
// Enhanced metafiles (.emf): a header record, then records walked by their sizes to the end
// record, which ends exactly where the header says the metafile ends.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

// " EMF", the header record's signature, 40 bytes into the metafile.
inline constexpr std::uint8_t kEmfSignature[] = {0x20, 0x45, 0x4D, 0x46};
inline constexpr std::size_t kEmfSignatureOffset = 40;

// The metafile whose header signature lies at signatureAt.
std::optional<Span> MeasureEmf(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);

inline constexpr ByteView kEmfSignatures[] = {kEmfSignature};
inline constexpr DeepKind kDeepEmf{".emf", "EMF", kEmfSignatures, MeasureEmf};

}  // namespace kartolov::deep
