// kartolov-make-input: writes one benchmark input and prints the pictures it must give.
//   kartolov-make-input FILE document MIB [SEED [KINDS]]   (KINDS: e.g. bmp,png; default all)
//   kartolov-make-input FILE NAME          (NAME: one of the adversarial inputs, 8 MiB)
//   kartolov-make-input FILE NAME MIB      (NAME: one of the inputs against deep mode's walks
//                                           or its memory, or the FAT volumes against its file
//                                           system readers, of MIB MiB)
//   kartolov-make-input FILE pdf-rl-chain STAGES MIB   (a PDF of chained run-length filters)
// Prints one line per row, "ext pictures", then "total pictures", for an input made against deep
// mode "deep pictures", those deep mode keeps, and for a document one line per picture it holds,
// in order: "picture ext offset length".

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "classic/picture_kinds.h"
#include "inputs.h"

namespace {

constexpr const char* kUsage =
    "usage: kartolov-make-input FILE document MIB [SEED [KINDS]]\n"
    "       kartolov-make-input FILE NAME [MIB]\n"
    "       kartolov-make-input FILE pdf-rl-chain STAGES MIB\n";

int Write(const std::string& file, const kartolov::bench::Input& input) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(input.bytes.data()),
            static_cast<std::streamsize>(input.bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "kartolov-make-input: cannot write %s\n", file.c_str());
    return 1;
  }
  for (std::size_t row = 0; row < kartolov::bench::kRows; ++row) {
    std::printf("%s %lld\n", std::string(kartolov::kPictureKinds[row].PicExt.substr(1)).c_str(),
                static_cast<long long>(input.pictures[row]));
  }
  std::printf("total %lld\n", static_cast<long long>(input.TotalPictures()));
  if (input.deepPictures != kartolov::bench::kUnknown)
    std::printf("deep %lld\n", static_cast<long long>(input.deepPictures));
  for (const kartolov::bench::Planted& picture : input.planted) {
    std::printf("picture %s %zu %zu\n",
                std::string(kartolov::kPictureKinds[picture.row].PicExt.substr(1)).c_str(),
                picture.offset, picture.length);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kartolov::bench;
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string file = argv[1];
  const std::string name = argv[2];
  try {
    if (name == "document") {
      if (argc < 4) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      const std::size_t mib = std::stoull(argv[3]);
      const std::uint64_t seed = argc > 4 ? std::stoull(argv[4]) : 1;
      const Kinds kinds = argc > 5 ? ParseKinds(argv[5]) : kAllKinds;
      return Write(file, MakeDocument(mib * kMiB, seed, kinds));
    }
    if (name == "pdf-rl-chain") {
      if (argc < 5) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      return Write(file, MakePdfFilterChain(std::stoull(argv[3]), std::stoull(argv[4])));
    }
    if (argc < 4) return Write(file, MakeAdversarial(name));
    const std::size_t size = std::stoull(argv[3]) * kMiB;
    const std::vector<std::string> memory = HostileMemoryNames();
    const std::vector<std::string> volumes = HostileFilesystemNames();
    if (std::find(volumes.begin(), volumes.end(), name) != volumes.end())
      return Write(file, MakeHostileFilesystem(name, size));
    const bool against = std::find(memory.begin(), memory.end(), name) != memory.end();
    return Write(file, against ? MakeHostileMemory(name, size) : MakeHostileDeep(name, size));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kartolov-make-input: %s\n%s", error.what(), kUsage);
    return 2;
  }
}
