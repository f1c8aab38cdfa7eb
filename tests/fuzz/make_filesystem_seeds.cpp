// Writes the seed inputs of deep_containers_fuzz_filesystem into the folder it is given: small
// ext and ISO 9660 images built with the readers' tests' own writers (see make-filesystem-seeds).

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ext_test_support.h"
#include "iso_test_support.h"

namespace {

using kartolov::ext_build::Bytes;

void Write(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 64 blocks of 1 KiB: a folder, a file by extents in two runs, one by a block map through its
// indirect block, one inline, and a deleted one.
Bytes ExtSeed(bool is64) {
  using namespace kartolov::ext_build;  // NOLINT: the builders are this function's vocabulary
  Image im(1024, is64, 64);
  const std::uint32_t f = im.FirstFree();
  im.PutDirectory(2, f, {{12, "d", 2}, {13, "a.png"}, {14, "m"}, {15, "i"}}, 2, {{16, "x"}});
  im.PutDirectory(12, f + 1, {{2, "up", 2}}, 2);
  im.PutBlock(f + 3, Bytes(1500, 'a'));
  im.PutBlock(f + 7, Bytes(100, 'b'));
  Inode extents;
  extents.size = 2100;
  extents.flags = kExtentsFlag;
  extents.block = ExtentNode({{0, 1, f + 3}, {1, 1, f + 4}, {2, 1, f + 7}});
  im.PutInode(13, extents);
  std::vector<std::uint32_t> direct;
  for (std::uint32_t i = 0; i < 12; ++i) direct.push_back(f + 20 + i);
  Bytes indirect(1024, '\0');
  Put32(indirect, 0, f + 40);
  im.PutBlock(f + 35, indirect);
  Inode mapped;
  mapped.size = 13 * 1024;
  mapped.block = BlockMap(direct, f + 35);
  im.PutInode(14, mapped);
  Inode inlined;
  inlined.size = 70;
  inlined.flags = kInlineFlag;
  inlined.block = Bytes(60, 'i');
  inlined.inlineTail = Bytes(10, 'j');
  im.PutInode(15, inlined);
  Inode deleted;
  deleted.size = 0;
  deleted.links = 0;
  deleted.dtime = 1;
  deleted.flags = kExtentsFlag;
  deleted.block = ExtentNode({{0, 2, f + 50}}, 0, 60, 0);
  im.PutInode(16, deleted);
  return im.bytes();
}

Bytes IsoSeed(kartolov::iso_build::IsoOptions options) {
  using kartolov::iso_build::IsoOf;
  return IsoOf({{"", "README.;1", "readme", Bytes(300, 'r')},
                {"pics", "A.JPG;1", "a.jpg", Bytes(1000, 'a')},
                {"pics", "B.JPG;1", "b photo.jpg", Bytes(2500, 'b'), true}},
               options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_filesystem_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  Write(out / "ext-32", ExtSeed(false));
  Write(out / "ext-64", ExtSeed(true));
  Write(out / "iso-joliet", IsoSeed({true, true, true}));
  Write(out / "iso-rock-ridge", IsoSeed({false, true, false}));
  // Cut after the blocks it uses: the descriptors of the groups past it are then none.
  Write(out / "ext-meta-groups",
        kartolov::ext_build::MetaGroupsImage(0x1, 0, 33, Bytes(700, 'n'), Bytes(900, 'f'))
            .bytes()
            .substr(0, 43 * 1024));
  Write(out / "iso-relocated", kartolov::iso_build::RelocatedDisc(Bytes(700, 'p')));
  return 0;
}
