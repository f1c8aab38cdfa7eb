// Writes the seed inputs of the NTFS reader's fuzzer into the folder named on the command line:
// small volumes of each layout the reader treats apart, made by the tests' own image writer.
// Rerun after changing a case:
//   make_ntfs_seeds tests/fuzz/corpus-ntfs

#include <cstdio>
#include <filesystem>

#include "ntfs_test_support.h"

using namespace kartolov::deep::test_ntfs;

namespace {

Bytes Numbered(std::size_t size) {
  Bytes out;
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>(i * 37 % 253);
  return out;
}

// 64 clusters of 512 bytes; 24 records of 1 KiB from cluster 4.
NtfsImage Small() {
  NtfsImage image(64, 512, 1024);
  image.SetMftRuns({{4, 48}});
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ntfs_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const auto write = [&](const char* name, const NtfsImage& image) {
    kartolov::test::WriteFile(folder / name, image.Build());
  };
  const auto data = [](const NonResidentData& d) { return NonResident(d, 512); };

  NtfsImage files = Small();
  files.PutRecord(16, FileRecord({FileName(5, "Pictures")}, kInUse | kDirectoryFlag));
  files.PutRecord(17, FileRecord({FileName(16, "small.txt"), Resident(0x80, Numbered(600))}));
  files.PutRecord(18, FileRecord({FileName(16, "frag.bin", 2), FileName(16, "fragment.bin"),
                                  data({{{60, 1}, {54, 2}, {kSparse, 1}}, 1800})}));
  files.PutRecord(19, FileRecord({FileName(5, "gone.bin"), data({{{56, 2}}, 900})}, 0));
  files.PutClusters(54, Numbered(5 * 512));
  write("files", files);

  NtfsImage listed = Small();
  NonResidentData second{{{62, 1}}, 0};
  second.startVcn = 1;
  listed.PutRecord(
      16, FileRecord({Resident(0x20, ListEntry(0x80, 0, 20, 0) + ListEntry(0x80, 1, 21, 0)),
                      FileName(5, "listed.bin"), Resident(0x80, "x", "side")}));
  listed.PutRecord(20, FileRecord({data({{{61, 1}}, 1000})}, kInUse, 16));
  listed.PutRecord(21, FileRecord({data(second)}, kInUse, 16));
  listed.PutClusters(61, Numbered(1024));
  write("attribute-list", listed);

  NtfsImage packed = Small();
  const Bytes text = Bytes(2000, 'a') + Numbered(700) + Bytes(1500, 'a');
  const Bytes lznt1 = Lznt1(text + Bytes(8192 - text.size(), 'b'));
  NonResidentData compressed{
      {{52, (lznt1.size() + 511) / 512}, {kSparse, 16 - (lznt1.size() + 511) / 512}}, 8192};
  compressed.compressed = true;
  packed.PutRecord(16, FileRecord({FileName(5, "packed.txt"), data(compressed)}));
  packed.PutClusters(52, lznt1);
  write("compressed", packed);

  NtfsImage cycle = Small();
  cycle.PutRecord(16, FileRecord({FileName(17, "A")}, kInUse | kDirectoryFlag));
  cycle.PutRecord(17, FileRecord({FileName(16, "B")}, kInUse | kDirectoryFlag));
  cycle.PutRecord(18, FileRecord({FileName(16, "f"), Resident(0x80, "f")}));
  write("directory-cycle", cycle);

  NtfsImage split = Small();
  split.SetMftRuns({{4, 35}, {44, 13}});
  split.PutRecord(17, FileRecord({FileName(5, "over.txt"), Resident(0x80, Numbered(700))}));
  write("mft-in-two-runs", split);
  return 0;
}
