// Fuzz target for deep mode's ZIP and gzip readers (the checks: stream_readers_fuzz.h).
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cstddef>
#include <cstdint>

#include "deep/containers/archive/gzip.h"
#include "deep/containers/archive/zip.h"
#include "stream_readers_fuzz.h"

namespace {

using kartolov::deep::DeepContainer;

constexpr DeepContainer kReaders[] = {
    {"zip", kartolov::deep::kZipSignature, kartolov::deep::MakeZipReader},
    {"gzip", kartolov::deep::kGzipSignature, kartolov::deep::MakeGzipReader},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  return kartolov::fuzz::FuzzStreamReaders({"deep_containers_fuzz_zip", kReaders},
                                           kartolov::ByteView(bytes, size));
}
