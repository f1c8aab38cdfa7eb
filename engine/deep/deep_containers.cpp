#include <array>

#include "deep/containers/archive/gzip.h"
#include "deep/containers/archive/zip.h"
#include "deep/containers/office/ole.h"
#include "deep/containers/pdf/pdf.h"
#include "deep/containers/pe/pe.h"
#include "deep/containers/text/data_uri.h"
#include "deep/containers/text/mime.h"
#include "deep/containers/text/rtf.h"
#include "deep/containers/windows/cab.h"
#include "deep/containers/windows/chm.h"
#include "deep/containers/windows/expand.h"
#include "deep/containers/windows/nsis.h"
#include "deep/deep_analysis.h"

namespace kartolov::deep {
namespace {

// The containers deep mode opens; the order does not matter, each opens its own candidates.
constexpr std::array kDeepContainers{
    DeepContainer{"zip", kZipSignature, MakeZipReader},
    DeepContainer{"gzip", kGzipSignature, MakeGzipReader},
    DeepContainer{"ole", kOleSignature, MakeOleReader},
    DeepContainer{"pe", kPeSignature, MakePeReader},
    DeepContainer{"rtf", kRtfSignature, MakeRtfReader},
    DeepContainer{"mime", kMimeSignature, MakeMimeReader},
    DeepContainer{"mime", kMimeSignatureInitialOnly, MakeMimeReader},
    DeepContainer{"mime", kMimeSignatureLower, MakeMimeReader},
    DeepContainer{"data", kDataImageSignature, MakeDataUriReader},
    DeepContainer{"data", kDataApplicationSignature, MakeDataUriReader},
    DeepContainer{"pdf", kPdfSignature, MakePdfReader},
    DeepContainer{"cab", kCabSignature, MakeCabReader},
    DeepContainer{"chm", kChmSignature, MakeChmReader},
    DeepContainer{"szdd", kSzddSignature, MakeSzddReader},
    DeepContainer{"kwaj", kKwajSignature, MakeKwajReader},
    DeepContainer{"nsis", kNsisSignature, MakeNsisReader},
};

}  // namespace

std::span<const DeepContainer> DeepContainers() { return kDeepContainers; }

}  // namespace kartolov::deep
