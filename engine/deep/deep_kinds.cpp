#include <array>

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

// In the order of the extensions, as the seven rows of the window program stand; the entries
// of a kind with several signatures side by side.
constexpr std::array kDeepKinds{
    kDeepAvif,
    kDeepBmp,
    kDeepCur,
    kDeepEmf,
    kDeepGif,
    kDeepHeic,
    kDeepIco,
    kDeepJpeg,
    kDeepPng,
    kDeepSvg,
    kDeepTiffLittleEndian,
    kDeepTiffBigEndian,
    kDeepBigTiffLittleEndian,
    kDeepBigTiffBigEndian,
    kDeepWebp,
    kDeepWmfPlaceable,
    kDeepWmfStandard,
    kDeepWmfStandardV1,
};

// JPEG 2000 streams of PDFs, as codestreams or in their file format's boxes.
constexpr const char* kRebuiltOnly[] = {".j2k", ".jp2"};

}  // namespace

std::span<const DeepKind> DeepKinds() { return kDeepKinds; }
std::span<const char* const> RebuiltOnlyKinds() { return kRebuiltOnly; }

}  // namespace kartolov::deep
