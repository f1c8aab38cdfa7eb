// The file system readers over images built against them, at growing sizes: each must stay
// linear in the image (Google Benchmark fits the times to O(N) and prints the fit).
//   ext/extent-loop: every inode's extent tree points at one index node that points at itself;
//   ext/block-map-loop: every inode's double indirect block points at itself;
//   ext/directory-cycle: directories whose blocks list one another and themselves;
//   ext/huge-sizes: every inode claims 2^60 bytes over one extent running to the image's end;
//   iso/directory-cycle: directories whose records point at one another, and files whose
//     extents all run to the image's end.
// The sink reads every byte handed to it, as the search of a stream would.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "deep/containers/filesystem/ext.h"
#include "deep/containers/filesystem/iso9660.h"
#include "ext_test_support.h"
#include "iso_test_support.h"
#include "untimed_check.h"

namespace kartolov::bench {
namespace {

using deep::FileFacts;
using deep::RebuiltPicture;
using deep::Unread;
using Image = ext_build::Image;
using Bytes = std::string;

class ReadingSink : public deep::ContainerSink {
 public:
  std::uint64_t handed = 0;
  std::uint64_t files = 0;
  std::uint64_t sum = 0;
  bool broken = false;

  void Stream(std::string_view, std::size_t, ByteView bytes) override { Read(bytes); }
  void File(std::string_view, std::size_t, ByteView bytes, FileFacts) override { Read(bytes); }
  void Picture(std::string_view, std::size_t, RebuiltPicture) override {}
  std::size_t DecodeAllowance() const override { return kAllowance - decoded_; }
  void Decoded(std::size_t bytes) override { decoded_ += bytes; }
  bool FirstDecodeOf(std::size_t start) override { return starts_.insert(start).second; }
  void Unreadable(Unread why) override { broken = broken || why == Unread::kBroken; }

 private:
  void Read(ByteView bytes) {
    ++files;
    handed += bytes.size();
    for (const std::uint8_t b : bytes) sum += b;
  }
  static constexpr std::size_t kAllowance = std::size_t{1} << 30;
  std::size_t decoded_ = 0;
  std::set<std::size_t> starts_;
};

constexpr std::uint32_t kBlock = 4096;

// "f12": a name and a number (appended, as GCC 12 warns wrongly of "f" + a string).
std::string Named(const char* prefix, std::uint32_t number) {
  std::string name(prefix);
  name.append(std::to_string(number));
  return name;
}

// An image of `mib` MiB with one inode per 4 blocks, each made by `inode` (given the image and
// the inode's number); the root lists as many as its one block holds, the others are deleted.
Bytes ExtWith(std::size_t mib, const std::function<void(Image&, std::uint32_t)>& inode,
              const std::function<void(Image&)>& before = {}, std::uint32_t blockSize = kBlock) {
  const auto blocks = static_cast<std::uint32_t>(mib * 1024 * 1024 / blockSize);
  Image im(blockSize, false, blocks, std::min<std::uint32_t>(blocks / 4, blockSize * 8));
  if (before) before(im);
  std::vector<ext_build::Entry> entries;
  for (std::uint32_t n = 12; n <= im.inodes(); ++n) {
    inode(im, n);
    if (entries.size() < blockSize / 16) {  // what one directory block holds
      entries.push_back({n, Named("f", n)});
      continue;
    }
    ext_build::Put16(im.bytes(), im.InodeAt(n) + 0x1A, 0);  // the rest deleted
    ext_build::Put32(im.bytes(), im.InodeAt(n) + 0x14, 1);
  }
  im.PutDirectory(2, im.FirstFree(), entries, 2);
  return im.bytes();
}

ext_build::Inode FileInode(std::uint64_t size, Bytes block, std::uint32_t flags) {
  ext_build::Inode inode;
  inode.size = size;
  inode.flags = flags;
  inode.block = std::move(block);
  return inode;
}

Bytes ExtentLoop(std::size_t mib) {
  return ExtWith(
      mib,
      [](Image& im, std::uint32_t n) {
        const std::uint32_t node = im.FirstFree() + 1;
        im.PutInode(n, FileInode(std::uint64_t{1} << 40, ext_build::ExtentNode({{0, 0, node}}, 2),
                                 ext_build::kExtentsFlag));
      },
      [](Image& im) {
        const std::uint32_t node = im.FirstFree() + 1;
        std::vector<ext_build::Extent> self(kBlock / 12 - 1, {0, 0, node});
        im.PutBlock(node, ext_build::ExtentNode(self, 1, kBlock));
      });
}

// In 1 KiB blocks, so that a file of the volume's size reaches its double indirect block.
Bytes BlockMapLoop(std::size_t mib) {
  return ExtWith(
      mib,
      [](Image& im, std::uint32_t n) {
        im.PutInode(n, FileInode(std::uint64_t{1} << 40,
                                 ext_build::BlockMap({}, 0, im.FirstFree() + 1), 0));
      },
      [](Image& im) {
        Bytes self(im.blockSize(), '\0');
        for (std::size_t i = 0; i < self.size(); i += 4)
          ext_build::Put32(self, i, im.FirstFree() + 1);
        im.PutBlock(im.FirstFree() + 1, self);
      },
      1024);
}

Bytes HugeSizes(std::size_t mib) {
  return ExtWith(mib, [](Image& im, std::uint32_t n) {
    const std::uint64_t blocks = im.bytes().size() / kBlock;
    const std::uint64_t start = im.FirstFree() + 1 + n % (blocks - im.FirstFree() - 2);
    im.PutInode(
        n, FileInode(
               std::uint64_t{1} << 60,
               ext_build::ExtentNode(
                   {{0, static_cast<std::uint16_t>(std::min<std::uint64_t>(32768, blocks - start)),
                     start}}),
               ext_build::kExtentsFlag));
  });
}

// Every inode a directory in a block of its own, listing 300 others (itself and the root among
// them).
Bytes DirectoryCycle(std::size_t mib) {
  const auto blocks = static_cast<std::uint32_t>(mib * 1024 * 1024 / kBlock);
  Image im(kBlock, false, blocks, blocks / 2);
  const std::uint32_t first = im.FirstFree();
  for (std::uint32_t n = 2; n <= im.inodes() && first + n < blocks; ++n) {
    if (n > 2 && n < 12) continue;
    std::vector<ext_build::Entry> entries;
    for (std::uint32_t k = 0; k < 300; ++k) {
      const std::uint32_t to = 12 + (n * 7919 + k * 104729) % (im.inodes() - 12);
      entries.push_back({k == 0 ? 2 : to, Named("d", k), 2});
    }
    im.PutDirectory(n, first + n, entries, 2);
  }
  return im.bytes();
}

// Directories of one sector each whose records point at one another, and at files whose
// extents run from sectors all over the image to its end.
Bytes IsoCycle(std::size_t mib) {
  using namespace iso_build;  // NOLINT: the builders are this function's vocabulary
  const auto sectors = static_cast<std::uint32_t>(mib * 1024 * 1024 / kSector);
  Bytes image(std::size_t{sectors} * kSector, '\0');
  image.replace(16 * kSector, kSector, VolumeDescriptor(1, 18, sectors));
  image.replace(17 * kSector, kSector, Terminator());
  for (std::uint32_t d = 18; d < sectors; ++d) {
    Bytes dir = Record(d, kSector, kDirectoryFlag, Bytes(1, '\0')) +
                Record(18, kSector, kDirectoryFlag, Bytes(1, '\1'));
    for (std::uint32_t k = 0; dir.size() + 40 < kSector; ++k) {
      const std::uint32_t to = 18 + (d * 7919 + k * 104729) % (sectors - 18);
      const bool file = k % 2 == 1;
      dir += Record(to, file ? (sectors - to) * std::uint32_t{kSector} : kSector,
                    file ? 0 : kDirectoryFlag, Named("N", k));
    }
    image.replace(std::size_t{d} * kSector, dir.size(), dir);
  }
  return image;
}

// What a run must have given, beside ending: no file through a map that loops, nothing past
// the reader's bound on what it hands (4 bytes a byte of the image) where sizes lie.
enum class Expect { kNothingBroken, kNoFile, kBounded };

bool Holds(const ReadingSink& sink, Expect expect, std::size_t size) {
  switch (expect) {
    case Expect::kNothingBroken:
      return sink.files == 0 && sink.broken;
    case Expect::kNoFile:
      return sink.files == 0;
    case Expect::kBounded:
      return sink.files > 0 && sink.handed <= 4 * std::uint64_t{size};
  }
  return false;
}

template <typename Make>
void Run(benchmark::State& state, Make make,
         std::unique_ptr<deep::ContainerReader> (*reader)(ByteView), std::size_t at,
         Expect expect) {
  const Bytes image = make(static_cast<std::size_t>(state.range(0)));
  const ByteView data(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  std::uint64_t handed = 0;
  for (auto _ : state) {
    ReadingSink sink;
    reader(data)->Open(at, sink);
    benchmark::DoNotOptimize(sink.sum);
    handed = sink.handed;
    CheckUntimed(state, "handed over what it must not",
                 [&] { return Holds(sink, expect, image.size()); });
  }
  state.SetComplexityN(static_cast<std::int64_t>(image.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
  state.counters["handed_per_byte"] =
      static_cast<double>(handed) / static_cast<double>(image.size());
}

void ExtExtentLoop(benchmark::State& s) {
  Run(s, ExtentLoop, deep::MakeExtReader, deep::kExtSignatureAt, Expect::kNothingBroken);
}
void ExtBlockMapLoop(benchmark::State& s) {
  Run(s, BlockMapLoop, deep::MakeExtReader, deep::kExtSignatureAt, Expect::kNothingBroken);
}
void ExtDirectoryCycle(benchmark::State& s) {
  Run(s, DirectoryCycle, deep::MakeExtReader, deep::kExtSignatureAt, Expect::kNoFile);
}
void ExtHugeSizes(benchmark::State& s) {
  Run(s, HugeSizes, deep::MakeExtReader, deep::kExtSignatureAt, Expect::kBounded);
}
void IsoDirectoryCycle(benchmark::State& s) {
  Run(s, IsoCycle, deep::MakeIsoReader, deep::kIsoSignatureAt, Expect::kBounded);
}

#define KARTOLOV_FILESYSTEM_BENCH(function, name) \
  BENCHMARK(function)                             \
      ->Name(name)                                \
      ->RangeMultiplier(4)                        \
      ->Range(1, 64)                              \
      ->Complexity(benchmark::oN)                 \
      ->Unit(benchmark::kMillisecond)

KARTOLOV_FILESYSTEM_BENCH(ExtExtentLoop, "ext/extent-loop");
KARTOLOV_FILESYSTEM_BENCH(ExtBlockMapLoop, "ext/block-map-loop");
KARTOLOV_FILESYSTEM_BENCH(ExtDirectoryCycle, "ext/directory-cycle");
KARTOLOV_FILESYSTEM_BENCH(ExtHugeSizes, "ext/huge-sizes");
KARTOLOV_FILESYSTEM_BENCH(IsoDirectoryCycle, "iso/directory-cycle");

}  // namespace
}  // namespace kartolov::bench
