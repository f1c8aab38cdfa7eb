#include <array>

#include "deep/containers/archive/archive_readers.h"
#include "deep/containers/archive/brotli.h"
#include "deep/containers/archive/bzip2.h"
#include "deep/containers/archive/gzip.h"
#include "deep/containers/archive/lz4.h"
#include "deep/containers/archive/lzip.h"
#include "deep/containers/archive/lzma_alone.h"
#include "deep/containers/archive/xz.h"
#include "deep/containers/archive/zip.h"
#include "deep/containers/archive/zstd.h"
#include "deep/containers/filesystem/exfat.h"
#include "deep/containers/filesystem/ext.h"
#include "deep/containers/filesystem/fat.h"
#include "deep/containers/filesystem/iso9660.h"
#include "deep/containers/filesystem/ntfs.h"
#include "deep/containers/filesystem/partitions.h"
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

// The containers deep mode opens, each at its own candidates, row after row: a range two rows
// could decode is decoded by the first (FirstDecodeOf).
constexpr std::array kDeepContainers{
    // RPM before the readers of compressed streams: its payload is decoded once, with its names.
    DeepContainer{"rpm", kRpmSignature, MakeRpmReader},
    DeepContainer{"zip", kZipSignature, MakeZipReader},
    DeepContainer{"gzip", kGzipSignature, MakeGzipReader},
    DeepContainer{"xz", kXzSignature, MakeXzReader},
    DeepContainer{"lzma", kLzmaAloneSignature, MakeLzmaAloneReader},
    DeepContainer{"lzma", {}, MakeLzmaAloneReader, kLzmaAloneName},
    DeepContainer{"lzip", kLzipSignature, MakeLzipReader},
    DeepContainer{"bzip2", kBzip2Signature, MakeBzip2Reader},
    DeepContainer{"zstd", kZstdSignature, MakeZstdReader},
    DeepContainer{"lz4", kLz4Signature, MakeLz4Reader},
    DeepContainer{"lz4", kLz4LegacySignature, MakeLz4LegacyReader},
    DeepContainer{"br", {}, MakeBrotliReader, kBrotliName},
    DeepContainer{"ole", kOleSignature, MakeOleReader},
    DeepContainer{"pe", kPeSignature, MakePeReader},
    DeepContainer{"rtf", kRtfSignature, MakeRtfReader},
    DeepContainer{"mime", kMimeSignature, MakeMimeReader},
    DeepContainer{"mime", kMimeSignatureInitialOnly, MakeMimeReader},
    DeepContainer{"mime", kMimeSignatureLower, MakeMimeReader},
    DeepContainer{"data", kDataImageSignature, MakeDataUriReader},
    DeepContainer{"data", kDataApplicationSignature, MakeDataUriReader},
    DeepContainer{"pdf", kPdfSignature, MakePdfReader},
    DeepContainer{"7z", k7zSignature, Make7zReader},
    DeepContainer{"tar", kTarSignature, MakeTarReader, nullptr, kAnywhere, true},
    DeepContainer{"ar", kArSignature, MakeArReader, nullptr, kAnywhere, true},
    DeepContainer{"cpio", kCpioNewcSignature, MakeCpioReader, nullptr, kAnywhere, true},
    DeepContainer{"cpio", kCpioCrcSignature, MakeCpioReader, nullptr, kAnywhere, true},
    DeepContainer{"cpio", kCpioOdcSignature, MakeCpioReader, nullptr, kAnywhere, true},
    DeepContainer{"rar", kRar4Signature, MakeRar4Reader},
    DeepContainer{"rar", kRar5Signature, MakeRar5Reader},
    DeepContainer{"lha", kLhaSignature, MakeLhaReader},
    DeepContainer{"xar", kXarSignature, MakeXarReader},
    // Partition tables and file systems, each opened only where it begins at the data's start.
    DeepContainer{"mbr", kMbrSignature, MakeMbrReader, nullptr, kMbrSignatureAt, false, true},
    DeepContainer{"gpt", kGptSignature, MakeGptReader, nullptr, kGptSignatureAt, false, true},
    DeepContainer{"gpt", kGptSignature, MakeGptReader, nullptr, kGptSignatureAtLargeSectors, false,
                  true},
    DeepContainer{"fat", kFatSignature, MakeFatReader, nullptr, kBootSignatureAt},
    DeepContainer{"exfat", kExfatSignature, MakeExfatReader, nullptr, kExfatSignatureAt},
    DeepContainer{"cab", kCabSignature, MakeCabReader},
    DeepContainer{"chm", kChmSignature, MakeChmReader},
    DeepContainer{"szdd", kSzddSignature, MakeSzddReader},
    DeepContainer{"kwaj", kKwajSignature, MakeKwajReader},
    DeepContainer{"nsis", kNsisSignature, MakeNsisReader},
    DeepContainer{"ntfs", kNtfsSignature, MakeNtfsReader, nullptr, kNtfsSignatureOffset},
    DeepContainer{"ext", kExtSignature, MakeExtReader, nullptr, kExtSignatureAt},
    DeepContainer{"iso", kIsoSignature, MakeIsoReader, nullptr, kIsoSignatureAt},
};

}  // namespace

std::span<const DeepContainer> DeepContainers() { return kDeepContainers; }

}  // namespace kartolov::deep
