#pragma once
// Excel's workbook stream (BIFF8): records of a 2-byte type and a 2-byte length, a body of at
// most 8224 bytes; a longer body (a drawing, its pictures) goes on in Continue records.

#include <cstdint>
#include <vector>

namespace kartolov::deep {

// Takes the headers of the records that continue another (Continue records, and a drawing group
// record right after another) out of the workbook stream, in place, so that a body split over
// them reads as one run of bytes. Bytes after a record that runs past the end stay as they are.
// Gives where the headers taken out lay in the stream, in order.
std::vector<std::size_t> JoinContinuedRecords(std::vector<std::uint8_t>& workbook);

}  // namespace kartolov::deep
