#pragma once
// PDF (ISO 32000-1): a header, numbered objects, streams of coded data. Deep mode hands over
// every stream decoded, makes image samples PNG files and JPEG 2000 streams files of their own.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"
#include "deep/containers/pdf/pdf_image.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kPdfSignature[] = {'%', 'P', 'D', 'F', '-'};

std::unique_ptr<ContainerReader> MakePdfReader(ByteView data);
// The same reader making its PNG files with toPng (the tests look at each image given it).
std::unique_ptr<ContainerReader> MakePdfReader(ByteView data, PdfPngMaker toPng);

}  // namespace kartolov::deep
