// kartolov-parts-image FILE: writes the disk image the parts test splits (tests/parts_test), laid
// out by the project's own builders: an MBR disk of a FAT16 partition (live pictures, one of them
// fragmented, a deleted one, a deleted one holding a GIF whose clusters a live file's lie
// between) and an ext
// partition (a picture whose blocks lie in two runs far apart, its old copy still whole after its
// first run, a deleted inode's picture), then loose pictures after the disk: an icon holding a
// PNG, a JPEG, a copy of a file's PNG, a BMP holding the front of a PNG split by a gap, and a
// program with an icon of a PNG frame.
// Prints the places the test puts part boundaries around, one a line: inside the icon before its
// PNG, inside the ext file's first run, inside the BMP before the PNG's front, and before the GIF
// inside the front of the deleted fragmented PNG, and before the PNG frame of a program's icon.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "disk_images.h"
#include "ext_test_support.h"
#include "pe_test_support.h"
#include "picture_support.h"

namespace {

using namespace kartolov::bench::disk;  // NOLINT: the builders are this program's vocabulary
using kartolov::test::BenchPicture;
using kartolov::test::Gif;
using kartolov::test::IconOfAPng;
using kartolov::test::Png;
using Bytes = std::string;

Bytes Jpeg(int width, int height) { return BenchPicture(kartolov::bench::MakeJpeg, width, height); }

// The clusters from first on that hold n bytes, in order.
std::vector<std::uint32_t> Run(std::uint32_t first, std::size_t n) {
  std::vector<std::uint32_t> clusters;
  for (std::uint32_t c = first; clusters.size() * kSector < n; ++c) clusters.push_back(c);
  return clusters;
}

// n bytes that no picture's walk continues into.
Bytes Filler(std::size_t n, char seed) {
  Bytes bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + i % 13);
  return bytes;
}

std::uint32_t Size(const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The PNG with a private chunk holding the picture, after its IHDR; gives where the picture
// begins in it.
Bytes WithPrivateChunk(const Bytes& png, const Bytes& held, std::size_t& heldAt) {
  constexpr std::size_t kAfterHeader = 8 + 25;  // the signature, IHDR
  const Bytes typed = "prVt" + held;
  const Bytes chunk = Be32(Size(held)) + typed + Be32(Crc(typed));
  heldAt = kAfterHeader + 8;
  return png.substr(0, kAfterHeader) + chunk + png.substr(kAfterHeader);
}

// The FAT16 volume, the PNG one of its files holds (copied loose after the disk), and where the
// GIF inside the deleted fragmented PNG lies in it.
Bytes FatVolume(Bytes& livePng, std::size_t& heldGifAt) {
  FatImage fat(16, 5000, 900);
  livePng = Png(64, 48);
  const std::vector<std::uint32_t> live = Run(20, livePng.size());
  fat.Store(live, livePng);
  const Bytes fragmented = Png(40, 30);
  std::vector<std::uint32_t> scattered;
  for (std::uint32_t c = 0; c * kSector < fragmented.size(); ++c)
    scattered.push_back(c % 2 ? 300 - c : 200 + c);
  fat.Store(scattered, fragmented);
  const Bytes gone = Gif(50, 40);
  fat.Write(Run(400, gone.size()), gone);  // its chain cleared, as a delete leaves it
  const Bytes photo = Jpeg(64, 48);
  const std::vector<std::uint32_t> photoRun = Run(500, photo.size());
  fat.Store(photoRun, photo);
  // A deleted PNG in two runs with a live file's clusters between them, a GIF inside its front.
  std::size_t gifInSplit = 0;
  const Bytes split = WithPrivateChunk(Png(60, 45), Gif(8, 8), gifInSplit);
  const std::vector<std::uint32_t> front = Run(600, split.size() / 2 / kSector * kSector);
  const auto gapAt = static_cast<std::uint32_t>(600 + front.size());
  const Bytes text = Filler(3 * kSector, 'a');
  const std::vector<std::uint32_t> textRun = Run(gapAt, text.size());
  const std::vector<std::uint32_t> back = Run(gapAt + 3, split.size() - front.size() * kSector);
  fat.Write(front, split.substr(0, front.size() * kSector));
  fat.Write(back, split.substr(front.size() * kSector));
  fat.Store(textRun, text);
  heldGifAt = fat.ClusterAt(front[0]) + gifInSplit;
  fat.Root(NamedEntry("Закат.png", "ZAKAT   PNG", kFile, live[0], Size(livePng)) +
           NamedEntry("frag.png", "FRAG    PNG", kFile, scattered[0], Size(fragmented)) +
           Deleted(NamedEntry("old.gif", "OLD     GIF", kFile, 400, Size(gone))) +
           NamedEntry("photo.jpg", "PHOTO   JPG", kFile, photoRun[0], Size(photo)) +
           Deleted(NamedEntry("split.png", "SPLIT   PNG", kFile, 600, Size(split))) +
           NamedEntry("notes.txt", "NOTES   TXT", kFile, textRun[0], Size(text)));
  return fat.image;
}

// The ext volume; runAt: where its fragmented file's first run begins in it.
Bytes ExtVolume(std::size_t& runAt) {
  using namespace kartolov::ext_build;  // NOLINT
  Image im(1024, false, 512, 32);
  const std::uint32_t f = im.FirstFree();
  im.PutDirectory(2, f, {{12, "far.png"}, {13, "photo.jpg"}}, 2, {{20, "gone.gif"}});
  const Bytes far = Png(90, 70);
  const std::uint32_t firstRun = 4;
  const std::uint32_t blocks = static_cast<std::uint32_t>((far.size() + 1023) / 1024);
  // Written whole at first, then its back moved: its old bytes still follow its first run.
  im.PutBlock(f + 10, far);
  im.PutBlock(f + 400, far.substr(firstRun * 1024));
  Inode farInode;
  farInode.size = far.size();
  farInode.flags = kExtentsFlag;
  farInode.block = ExtentNode({{0, static_cast<std::uint16_t>(firstRun), f + 10},
                               {firstRun, static_cast<std::uint16_t>(blocks - firstRun), f + 400}});
  im.PutInode(12, farInode);
  runAt = std::size_t{f + 10} * 1024;
  // A file of these bytes in one extent from that block on.
  const auto contiguous = [&](const Bytes& bytes, std::uint32_t block) {
    im.PutBlock(block, bytes);
    Inode inode;
    inode.size = bytes.size();
    inode.flags = kExtentsFlag;
    inode.block =
        ExtentNode({{0, static_cast<std::uint16_t>((bytes.size() + 1023) / 1024), block}});
    return inode;
  };
  im.PutInode(13, contiguous(Jpeg(80, 60), f + 100));
  Inode goneInode = contiguous(Gif(30, 20), f + 300);
  goneInode.links = 0;
  goneInode.dtime = 1234567;
  im.PutInode(20, goneInode);
  return im.bytes();
}

// A program whose one icon is a PNG frame, which deep mode writes as the icon it rebuilds; gives
// where the frame lies in it.
Bytes ProgramWithAnIcon(std::size_t& frameAt) {
  using namespace kartolov::deep::pe_build;  // NOLINT
  const Bytes frame = Png(64, 64);
  const ResourceSection rsrc = ResourceSectionOf(
      {{{kRtIcon}, {1}, 1033, frame},
       {{kRtGroupIcon}, {101}, 1033, IconGroupData({{64, 64, 32, Size(frame), 1}})}},
      kResourceRva);
  frameAt = kResourceAt + rsrc.dataAt[0];
  return ProgramOf(rsrc.bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kartolov-parts-image FILE\n", stderr);
    return 2;
  }
  Bytes livePng;
  std::size_t runInExt = 0;
  std::vector<std::size_t> at;
  std::size_t heldGif = 0;
  const Bytes fat = FatVolume(livePng, heldGif);
  const Bytes ext = ExtVolume(runInExt);
  Bytes image = DiskWithMbr({{0x06, fat}, {0x83, ext}}, {}, &at);
  image += Filler(4096, 'b');
  const std::size_t iconAt = image.size();
  image += IconOfAPng(48) + Filler(3000, 'c') + Jpeg(120, 90) + Filler(2000, 'd') + livePng +
           Filler(1000, 'e');
  // A BMP whose pixels hold the front of a PNG, on a sector's boundary; the PNG's back lies past
  // the BMP after a gap, where gap carving would join them but for the BMP around the front.
  image += Filler(kSector - image.size() % kSector, 'f');
  const std::size_t bmpAt = image.size();
  Bytes bmp = BenchPicture(kartolov::bench::MakeBmp, 100, 60);
  const Bytes png = Png(70, 50);
  bmp.replace(4 * kSector, 2 * kSector, png.substr(0, 2 * kSector));
  image += bmp;
  image += Filler(kSector - image.size() % kSector + 2 * kSector, 'g');
  image += png.substr(2 * kSector) + Filler(1000, 'h');
  std::size_t frameInProgram = 0;
  const std::size_t programAt = image.size();
  image += ProgramWithAnIcon(frameInProgram) + Filler(500, 'i');
  std::ofstream out(argv[1], std::ios::binary);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  if (!out.flush()) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%zu\n%zu\n%zu\n%zu\n%zu\n", iconAt + 10, at[1] + runInExt + 1024, bmpAt + kSector,
              at[0] + heldGif - 20, programAt + frameInProgram - 20);
  return 0;
}
