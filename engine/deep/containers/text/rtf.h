#pragma once
// RTF documents: the pictures of their \pict groups, kept as hex digits or \bin bytes, and the
// data of their embedded objects (\objdata), which hold compound files and other containers.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kRtfSignature[] = {'{', '\\', 'r', 't', 'f'};

std::unique_ptr<ContainerReader> MakeRtfReader(ByteView data);

}  // namespace kartolov::deep
