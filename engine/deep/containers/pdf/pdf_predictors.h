#pragma once
// The predictors of Flate and LZW streams (ISO 32000-1, 7.4.4.4): TIFF's horizontal differencing
// and PNG's per-row filters, undone in place.

#include <cstdint>
#include <vector>

namespace kartolov::deep {

struct PdfFilterParams;  // pdf_filters.h, which runs these predictors

// Undoes the predictor the parameters name on bytes (a last row may be cut short). False where
// the parameters or a row's filter are no valid ones; the bytes are then emptied.
bool UndoPdfPredictor(std::vector<std::uint8_t>& bytes, const PdfFilterParams& params);

}  // namespace kartolov::deep
