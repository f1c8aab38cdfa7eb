#pragma once
// data: URIs in base64 (HTML, CSS, SVG, XML): data:<type>/<subtype>[;parameters];base64,<data>.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kDataImageSignature[] = {'d', 'a', 't', 'a', ':', 'i',
                                                       'm', 'a', 'g', 'e', '/'};
// Documents (PDF) and fonts carried the same way.
inline constexpr std::uint8_t kDataApplicationSignature[] = {
    'd', 'a', 't', 'a', ':', 'a', 'p', 'p', 'l', 'i', 'c', 'a', 't', 'i', 'o', 'n', '/'};

std::unique_ptr<ContainerReader> MakeDataUriReader(ByteView data);

}  // namespace kartolov::deep
