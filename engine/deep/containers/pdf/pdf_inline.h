#pragma once
// Inline images of PDF content streams (ISO 32000-1, 8.9.7): BI, a dictionary of abbreviated
// keys, ID, one white-space byte, the image's data, EI.

#include <vector>

#include "deep/containers/pdf/pdf_objects.h"

namespace kartolov::deep {

struct PdfInlineImage {
  PdfObject dict;  // its keys written out in full (/W as /Width), its values as they stand
  ByteView data;   // its coded data, inside the content
};

// The inline images of a content stream, in order.
std::vector<PdfInlineImage> FindPdfInlineImages(ByteView content);

}  // namespace kartolov::deep
