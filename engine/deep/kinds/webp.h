#pragma once
// WebP (.webp): a RIFF chunk of form "WEBP" whose chunks, walked by their even-padded sizes,
// fill it exactly; the first is a VP8 or VP8L bitstream or the VP8X extended header.

#include <cstdint>

#include "deep/kinds/measure.h"
#include "deep/kinds/webp_data.h"

namespace kartolov::deep {

// "WEBPVP8", the form type and the first chunk's tag but its last letter (' ', 'L' or 'X'),
// 8 bytes into the file after "RIFF" and its size: rarer than "RIFF", which every WAV and AVI
// begins with.
inline constexpr std::uint8_t kWebpSignature[] = {0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38};
inline constexpr std::size_t kWebpSignatureOffset = 8;

// The WebP file whose form type lies at signatureAt.
std::optional<Span> MeasureWebp(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);

inline constexpr ByteView kWebpSignatures[] = {kWebpSignature};
inline constexpr DeepKind kDeepWebp{".webp", "WebP", kWebpSignatures, MeasureWebp, WebpDataDecodes};

}  // namespace kartolov::deep
