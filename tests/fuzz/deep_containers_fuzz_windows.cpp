// Fuzz target for deep mode's readers of Windows containers: cabinets, compiled help files, SZDD
// and KWAJ files, NSIS installers (the checks: stream_readers_fuzz.h).
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cstddef>
#include <cstdint>

#include "deep/containers/windows/cab.h"
#include "deep/containers/windows/chm.h"
#include "deep/containers/windows/expand.h"
#include "deep/containers/windows/nsis.h"
#include "stream_readers_fuzz.h"

namespace {

using kartolov::deep::DeepContainer;

constexpr DeepContainer kReaders[] = {
    {"cab", kartolov::deep::kCabSignature, kartolov::deep::MakeCabReader},
    {"chm", kartolov::deep::kChmSignature, kartolov::deep::MakeChmReader},
    {"szdd", kartolov::deep::kSzddSignature, kartolov::deep::MakeSzddReader},
    {"kwaj", kartolov::deep::kKwajSignature, kartolov::deep::MakeKwajReader},
    {"nsis", kartolov::deep::kNsisSignature, kartolov::deep::MakeNsisReader},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  return kartolov::fuzz::FuzzStreamReaders({"deep_containers_fuzz_windows", kReaders},
                                           kartolov::ByteView(bytes, size));
}
