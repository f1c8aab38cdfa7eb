// Fuzz target for deep mode's compressed-stream readers (xz, .lzma, lzip, bzip2, zstd, lz4 and
// its legacy format, brotli; the checks: stream_readers_fuzz.h).
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cstddef>
#include <cstdint>

#include "deep/containers/archive/brotli.h"
#include "deep/containers/archive/bzip2.h"
#include "deep/containers/archive/lz4.h"
#include "deep/containers/archive/lzip.h"
#include "deep/containers/archive/lzma_alone.h"
#include "deep/containers/archive/xz.h"
#include "deep/containers/archive/zstd.h"
#include "stream_readers_fuzz.h"

namespace {

namespace deep = kartolov::deep;
using deep::DeepContainer;

constexpr DeepContainer kReaders[] = {
    {"xz", deep::kXzSignature, deep::MakeXzReader},
    {"lzma", deep::kLzmaAloneSignature, deep::MakeLzmaAloneReader},
    {"lzma", {}, deep::MakeLzmaAloneReader, deep::kLzmaAloneName},
    {"lzip", deep::kLzipSignature, deep::MakeLzipReader},
    {"bzip2", deep::kBzip2Signature, deep::MakeBzip2Reader},
    {"zstd", deep::kZstdSignature, deep::MakeZstdReader},
    {"lz4", deep::kLz4Signature, deep::MakeLz4Reader},
    {"lz4", deep::kLz4LegacySignature, deep::MakeLz4LegacyReader},
    {"br", {}, deep::MakeBrotliReader, deep::kBrotliName},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  return kartolov::fuzz::FuzzStreamReaders({"deep_containers_fuzz_streams", kReaders},
                                           kartolov::ByteView(bytes, size));
}
