#include "deep/deep_analysis.h"
#include "deep/kinds/bmp.h"
#include "deep/kinds/emf.h"
#include "deep/kinds/gif.h"
#include "deep/kinds/heif.h"
#include "deep/kinds/icon.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/png.h"
#include "deep/kinds/svg.h"
#include "deep/kinds/tiff.h"
#include "deep/kinds/webp.h"
#include "deep/kinds/wmf.h"

namespace kartolov::deep {
namespace {

// One row per kind, in the order of their extensions: a kind's row is its place in the numbering,
// as the seven rows of the window program stand. JPEG 2000 streams of PDFs, as codestreams or in
// their file format's boxes, are only rebuilt: no walk finds them.
constexpr DeepKind kDeepKinds[] = {
    kDeepAvif,
    kDeepBmp,
    kDeepCur,
    kDeepEmf,
    kDeepGif,
    kDeepHeic,
    kDeepIco,
    {".j2k", "JPEG 2000 codestream", {}},
    {".jp2", "JPEG 2000", {}},
    kDeepJpeg,
    kDeepPng,
    kDeepSvg,
    kDeepTiff,
    kDeepWebp,
    kDeepWmf,
};

}  // namespace

std::span<const DeepKind> DeepKinds() { return kDeepKinds; }

}  // namespace kartolov::deep
