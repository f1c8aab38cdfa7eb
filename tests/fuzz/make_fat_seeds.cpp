// Writes the seed inputs of deep_containers_fuzz_fat into the folder it is given: volumes
// and disks built as the file system readers' tests build them (see make-fat-seeds).

#include <cstdio>
#include <filesystem>

#include "filesystem_test_support.h"
#include "test_support.h"

namespace {

using namespace kartolov::deep::fs_test;  // NOLINT: the builders are this file's vocabulary

Bytes Pattern(char seed, std::size_t size) {
  Bytes bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i);
  return bytes;
}

// A FAT volume: a folder, a file in clusters out of order under a long name, a deleted one, and
// a deleted folder holding another.
Bytes Fat(int bits, std::uint32_t clusters) {
  FatImage fat(bits, clusters, 24);
  fat.Store({12, 9, 14}, Pattern('f', 1300));
  fat.Write({18}, Pattern('d', 400));
  fat.Write({20}, ShortEntry(".          ", kFolder, 20, 0) +
                      ShortEntry("..         ", kFolder, 0, 0) +
                      Deleted(ShortEntry("GONE    PNG", kFile, 21, 300)));
  fat.Write({21}, Pattern('g', 300));
  fat.Root(ShortEntry("DCIM       ", kFolder, 6, 0) +
           Deleted(NamedEntry("deleted.jpg", "DELETED JPG", kFile, 18, 400)) +
           Deleted(ShortEntry("OLD        ", kFolder, 20, 0)));
  fat.Store({6}, ShortEntry(".          ", kFolder, 6, 0) +
                     NamedEntry("Фото.jpg", "____~1  JPG", kFile, 12, 1300));
  return fat.image;
}

Bytes Exfat() {
  ExfatImage volume(40);
  volume.Store({20, 12, 22}, Pattern('c', 1300));
  volume.Allocate({20, 12, 22, 8});
  volume.Write({30, 31}, Pattern('g', 700));
  volume.Store({8}, ExfatSet("Фото.jpg", 0x20, 20, 1300, false));
  volume.Write({34}, ExfatSet("gone.png", 0x20, 36, 300, true, true));
  volume.Write({36}, Pattern('p', 300));
  volume.Root(ExfatSet("DCIM", 0x10, 8, 512, true) +
              ExfatSet("gone.jpg", 0x20, 30, 700, false, true) +
              ExfatSet("old", 0x10, 34, 512, true, true));
  return volume.image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fat_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const Bytes fat12 = Fat(12, 200);
  kartolov::test::WriteFile(out / "fat12", fat12);
  kartolov::test::WriteFile(out / "fat16", Fat(16, 5000));
  kartolov::test::WriteFile(out / "exfat", Exfat());
  kartolov::test::WriteFile(out / "mbr-logical",
                            DiskWithMbr({{0x01, fat12}}, {{0x07, "five"}, {0x0C, "last"}}));
  kartolov::test::WriteFile(out / "gpt", DiskWithGpt({{0, fat12}, {0, "data"}}));
  return 0;
}
