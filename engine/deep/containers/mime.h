#pragma once
// MIME parts (mail, saved web pages .mht): bodies in base64 or quoted-printable, decoded from
// the empty line that ends their header to the next boundary line.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The header as mail programs and browsers write it; the index is exact, so other spellings of
// its case are not looked for.
inline constexpr std::uint8_t kMimeSignature[] = {'C', 'o', 'n', 't', 'e', 'n', 't', '-', 'T',
                                                  'r', 'a', 'n', 's', 'f', 'e', 'r', '-', 'E',
                                                  'n', 'c', 'o', 'd', 'i', 'n', 'g', ':'};

std::unique_ptr<ContainerReader> MakeMimeReader(ByteView data);

}  // namespace kartolov::deep
