#include "deep/containers/pdf_image.h"

namespace kartolov::deep {

// Stands in until the PNG writer lands on main: no image is made a PNG yet.
std::optional<RebuiltPicture> PngFromPdfImage(const PdfImage&) { return std::nullopt; }

}  // namespace kartolov::deep
