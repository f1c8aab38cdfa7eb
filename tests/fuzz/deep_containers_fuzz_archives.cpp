// Fuzz target for deep mode's readers of the archives libarchive reads (7z, tar, ar, cpio, RPM,
// RAR, LHA, xar; the checks: stream_readers_fuzz.h).
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cstddef>
#include <cstdint>

#include "deep/containers/archive/archive_readers.h"
#include "stream_readers_fuzz.h"

namespace {

namespace deep = kartolov::deep;
using deep::DeepContainer;

// With the names their steps begin with: a Debian package's ar members say "deb".
constexpr DeepContainer kReaders[] = {
    {"7z", deep::k7zSignature, deep::Make7zReader},
    {"tar", deep::kTarSignature, deep::MakeTarReader},
    {"ar", deep::kArSignature, deep::MakeArReader},
    {"cpio", deep::kCpioNewcSignature, deep::MakeCpioReader},
    {"cpio", deep::kCpioCrcSignature, deep::MakeCpioReader},
    {"cpio", deep::kCpioOdcSignature, deep::MakeCpioReader},
    {"rpm", deep::kRpmSignature, deep::MakeRpmReader},
    {"rar", deep::kRar4Signature, deep::MakeRar4Reader},
    {"rar", deep::kRar5Signature, deep::MakeRar5Reader},
    {"lha", deep::kLhaSignature, deep::MakeLhaReader},
    {"xar", deep::kXarSignature, deep::MakeXarReader},
};
constexpr kartolov::fuzz::StepAlias kAliases[] = {{"ar", "deb"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  return kartolov::fuzz::FuzzStreamReaders({"deep_containers_fuzz_archives", kReaders, kAliases},
                                           kartolov::ByteView(bytes, size));
}
