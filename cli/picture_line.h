#pragma once
// The --json line of one picture.

#include <string>
#include <string_view>

#include "analysis.h"
#include "digests.h"

namespace kartolov::cli {

// The line of the picture of input that record tells, with the digests of its file when it was
// written (none: a dry run, or no digest asked for); with no path in a dry run.
std::string PictureLine(std::string_view input, const PictureRecord& record, bool dryRun,
                        const Digests* digests);

}  // namespace kartolov::cli
