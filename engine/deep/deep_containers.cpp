#include <array>

#include "deep/containers/archive/archive_readers.h"
#include "deep/containers/archive/gzip.h"
#include "deep/containers/archive/zip.h"
#include "deep/containers/filesystem/exfat.h"
#include "deep/containers/filesystem/fat.h"
#include "deep/containers/filesystem/partitions.h"
#include "deep/containers/office/ole.h"
#include "deep/containers/pdf/pdf.h"
#include "deep/containers/pe/pe.h"
#include "deep/containers/text/data_uri.h"
#include "deep/containers/text/mime.h"
#include "deep/containers/text/rtf.h"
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
    // RPM before the readers of compressed streams: its payload is decoded once, with its names.
    DeepContainer{"rpm", kRpmSignature, MakeRpmReader},
    DeepContainer{"7z", k7zSignature, Make7zReader},
    DeepContainer{"tar", kTarSignature, MakeTarReader},
    DeepContainer{"ar", kArSignature, MakeArReader},
    DeepContainer{"cpio", kCpioNewcSignature, MakeCpioReader},
    DeepContainer{"cpio", kCpioCrcSignature, MakeCpioReader},
    DeepContainer{"cpio", kCpioOdcSignature, MakeCpioReader},
    DeepContainer{"rar", kRar4Signature, MakeRar4Reader},
    DeepContainer{"rar", kRar5Signature, MakeRar5Reader},
    DeepContainer{"lha", kLhaSignature, MakeLhaReader},
    DeepContainer{"xar", kXarSignature, MakeXarReader},
    // Partition tables and file systems, each opened only where it begins at the data's start.
    DeepContainer{"mbr", kMbrSignature, MakeMbrReader},
    DeepContainer{"gpt", kGptSignature, MakeGptReader},
    DeepContainer{"fat", kFatSignature, MakeFatReader},
    DeepContainer{"exfat", kExfatSignature, MakeExfatReader},
};

}  // namespace

std::span<const DeepContainer> DeepContainers() { return kDeepContainers; }

}  // namespace kartolov::deep
