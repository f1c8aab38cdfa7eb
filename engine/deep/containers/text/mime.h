#pragma once
// MIME parts (mail, saved web pages .mht): bodies in base64 or quoted-printable, decoded from
// the empty line that ends their header to the next boundary line.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The header as mail programs and browsers write it, and its two other spellings in use; the
// index is exact, so each is a signature of its own, and the reader takes any of them.
inline constexpr std::uint8_t kMimeSignature[] = {'C', 'o', 'n', 't', 'e', 'n', 't', '-', 'T',
                                                  'r', 'a', 'n', 's', 'f', 'e', 'r', '-', 'E',
                                                  'n', 'c', 'o', 'd', 'i', 'n', 'g', ':'};
inline constexpr std::uint8_t kMimeSignatureInitialOnly[] = {
    'C', 'o', 'n', 't', 'e', 'n', 't', '-', 't', 'r', 'a', 'n', 's',
    'f', 'e', 'r', '-', 'e', 'n', 'c', 'o', 'd', 'i', 'n', 'g', ':'};
inline constexpr std::uint8_t kMimeSignatureLower[] = {'c', 'o', 'n', 't', 'e', 'n', 't', '-', 't',
                                                       'r', 'a', 'n', 's', 'f', 'e', 'r', '-', 'e',
                                                       'n', 'c', 'o', 'd', 'i', 'n', 'g', ':'};

std::unique_ptr<ContainerReader> MakeMimeReader(ByteView data);

}  // namespace kartolov::deep
