#include "picture_line.h"

#include "json_line.h"

namespace kartolov::cli {

std::string PictureLine(std::string_view input, const PictureRecord& record, bool dryRun,
                        const Digests* digests) {
  JsonObject line;
  line.Path("input", input);
  if (!dryRun) line.Path("path", PathText(record.file));
  line.Text("kind", std::string_view(record.ext).substr(1))
      .Number("offset", record.offset)
      .Number("length", record.length)
      .Numbers("also_at", record.details.alsoAt);
  if (record.details.width != 0) line.Number("width", record.details.width);
  if (record.details.height != 0) line.Number("height", record.details.height);
  if (!record.details.in.empty()) line.Texts("in", record.details.in);
  if (!record.details.inside.empty()) line.Text("inside", record.details.inside);
  if (!record.details.name.empty()) line.Path("name", record.details.name);
  if (record.details.deleted) line.True("deleted");
  if (digests != nullptr) line.Text("sha256", digests->sha256).Text("md5", digests->md5);
  // A part's (--range), for gathering the parts.
  if (!record.details.place.empty()) line.Numbers("place", record.details.place);
  if (record.details.at) line.Number("at", *record.details.at);
  return line.Line();
}

}  // namespace kartolov::cli
