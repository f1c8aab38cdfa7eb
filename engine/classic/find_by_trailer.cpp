// Pictures that end with a fixed trailer: GIF, JPEG (JFIF) and PNG.
//
// Every trailer query goes through a ForwardFinder, so a row costs one pass over the data however
// many candidates share one trailer: the first-trailer queries (at o) and the GIF end queries
// (just before the next signature) rise together, and so do the JPEG second-marker queries.

#include "analysis.h"
#include "classic/candidates.h"
#include "classic/row_values.h"

namespace kartolov {
namespace {

// "GIF8" must go on with "7a" or "9a"; bytes past the end do not match.
bool HasGifVersion(ByteView data, std::size_t o) {
  if (data.size() - o < 6) return false;
  return (data[o + 4] == 0x37 || data[o + 4] == 0x39) && data[o + 5] == 0x61;
}

}  // namespace

void FindByTrailer(AnalysisState& state, AnalysisDisplay& display, const RowValues& row) {
  const ByteView data = state.FileData;
  const std::size_t trailerSize = row.Trailer.size();
  const bool gif = row.Rule == RowRule::kGifVersionAndRunOn;
  const bool jpeg = row.Rule == RowRule::kJfifEmbedded;
  ForwardFinder firstTrailer(data, row.Trailer);
  ForwardFinder laterTrailer(data, row.Trailer);
  std::size_t lastTrailer = npos;  // the last trailer in the whole data, found when first needed

  ForEachCandidate(state, display, row, [&](std::size_t o, std::size_t next) {
    if (gif && !HasGifVersion(data, o)) return;
    std::size_t t = firstTrailer.Find(o);
    if (t == npos) return;
    // The next signature (these signatures never overlap themselves), or L - 1 when none.
    const std::size_t n = next != npos ? next : data.size() - 1;
    if (jpeg && n < t) {
      // An embedded JFIF picture ends at the first marker; this one at the marker after it.
      t = laterTrailer.Find(t + 1);
      if (t == npos) return;
    }
    if (gif && t + trailerSize < n) {
      // Walking from trailer to trailer until one ends at or after n stops at the first trailer
      // at or after n - T, or at the last trailer of all when there is none.
      t = firstTrailer.Find(n - trailerSize);
      if (t == npos) {
        if (lastTrailer == npos) lastTrailer = ByteSearcher(row.Trailer).FindLast(data);
        t = lastTrailer;
      }
    }
    EmitPicture(state, display, row.PicExt, data.subspan(o, t + trailerSize - o));
  });
}

}  // namespace kartolov
