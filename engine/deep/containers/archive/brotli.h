#pragma once
// Brotli (.br): a stream with no signature, so opened only where the input's name says it is one,
// from the input's first byte; decoded by libbrotlidec and searched. Its data is entropy coded
// throughout (its uncompressed meta-blocks aside, which brotli's encoder writes rarely), so no
// header is said to be left out.

#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr char kBrotliName[] = ".br";

std::unique_ptr<ContainerReader> MakeBrotliReader(ByteView data);

}  // namespace kartolov::deep
