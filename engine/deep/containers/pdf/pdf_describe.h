#pragma once
// What a PDF stream's dictionary says of its coding and, for an image, of its samples.

#include <optional>
#include <span>
#include <vector>

#include "deep/containers/pdf/pdf_filters.h"
#include "deep/containers/pdf/pdf_image.h"
#include "deep/containers/pdf/pdf_objects.h"

namespace kartolov::deep {

// The objects a dictionary's references name.
class PdfResolver {
 public:
  virtual ~PdfResolver() = default;
  // The object through references; null where they end nowhere or loop. It lives as long as the
  // dictionary being read.
  virtual const PdfObject& Resolve(const PdfObject& object) = 0;
  // The decoded bytes, at most `limit`, of the stream `reference` names; empty where none.
  virtual ByteView StreamBytes(const PdfObject& reference, std::size_t limit) = 0;
};

// The stages /Filter names, each with its /DecodeParms, in order (none without a filter); nothing
// where /Filter is neither a name nor an array of names.
std::optional<std::vector<PdfFilterStage>> PdfFilterStages(const PdfObject& dict,
                                                           PdfResolver& objects);

// The layout of an image's samples as its dictionary (an image XObject's, or an inline image's
// with its keys written out) gives it, the samples themselves left empty; nothing where it has no
// size or a colour space deep mode does not render (Separation, DeviceN, Lab, a pattern).
std::optional<PdfImage> DescribePdfImage(const PdfObject& dict, PdfResolver& objects);

// The components of each of the image's pixels: 1 for a mask and an index.
unsigned PdfComponents(const PdfImage& image);

// Whether the stages are one Flate stage whose PNG-predicted rows are exactly the image's: its
// components, bits and width.
bool IsPngPredicted(const PdfImage& image, std::span<const PdfFilterStage> stages);

}  // namespace kartolov::deep
