// Volumes and disks made against the file system and partition readers: FAT and exFAT chains that
// all loop, folders that hold each other (live or deleted), a million directory entries; partition
// tables whose every entry, or every logical partition of a long chain, names the same volume
// (GPT, MBR). Each holds one PNG in clusters out of order, which only its chain puts back
// together: the one picture deep mode keeps.

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "disk_images.h"
#include "inputs.h"

namespace kartolov::bench {
namespace {

using disk::ExfatImage;
using disk::ExfatSet;
using disk::FatImage;
using disk::kFile;
using disk::kFolder;
using disk::ShortEntry;

constexpr std::uint32_t kCluster = 512;

// An 8.3 name of the entry's number: "F0000042BIN".
std::string NumberedName(std::uint32_t number) {
  std::string name = "F0000000BIN";
  for (std::size_t at = 7; number != 0 && at > 0; --at, number /= 10)
    name[at] = static_cast<char>('0' + number % 10);
  return name;
}

disk::Bytes Picture() {
  Random random(7);
  const Bytes png = MakePng(random, 64, 48);
  return disk::Bytes(png.begin(), png.end());
}

// The clusters that hold the picture backwards from `last`, so that no stretch of the volume
// holds it whole.
std::vector<std::uint32_t> Backwards(std::uint32_t last, std::size_t bytes) {
  std::vector<std::uint32_t> clusters;
  for (std::uint32_t i = 0; i * kCluster < bytes; ++i) clusters.push_back(last - i);
  return clusters;
}

// The PNG stored backwards from `last`; its entry.
disk::Bytes StorePicture(FatImage& fat, std::uint32_t last) {
  const disk::Bytes bytes = Picture();
  const std::vector<std::uint32_t> clusters = Backwards(last, bytes.size());
  fat.Store(clusters, bytes);
  return ShortEntry("PICTURE PNG", kFile, clusters[0], static_cast<std::uint32_t>(bytes.size()));
}

// The same in an exFAT volume: its entry set, the clusters allocated.
disk::Bytes StorePicture(ExfatImage& exfat, std::uint32_t last) {
  const disk::Bytes bytes = Picture();
  const std::vector<std::uint32_t> clusters = Backwards(last, bytes.size());
  exfat.Store(clusters, bytes);
  exfat.Allocate(clusters);
  return ExfatSet("picture.png", kFile, clusters[0], bytes.size(), false);
}

struct Volume {
  std::uint32_t clusters;
  std::uint32_t rootClusters;  // FAT32's root from cluster 2; FAT12/16 hold 512 in their own
};

Volume Shape(std::size_t size) {
  const auto clusters = static_cast<std::uint32_t>(size / kCluster);
  return {clusters, clusters / 2};
}

// Every file's chain loops back after eight clusters; each claims 2 GiB.
Bytes LoopingChains(std::size_t size) {
  const Volume v = Shape(size);
  FatImage fat(32, std::max<std::uint32_t>(v.clusters, 65525), v.clusters);
  const std::uint32_t first = 2 + v.rootClusters, last = v.clusters - 64;
  disk::Bytes entries = StorePicture(fat, v.clusters);
  for (std::uint32_t c = first; c < last; ++c) fat.SetNext(c, c % 8 == 7 ? c - 7 : c + 1);
  for (std::uint32_t i = 0; entries.size() + 32 <= std::uint64_t{v.rootClusters - 1} * kCluster;
       ++i)
    entries += ShortEntry(NumberedName(i), kFile, first + i % (last - first), 0x7FFFFFFF);
  fat.Root(entries);
  return Bytes(fat.image.begin(), fat.image.end());
}

// Folders of one cluster each, every one holding fifteen others and the root: a graph of
// cycles, each folder to be read once. Deleted ones (their entries marked, their clusters
// free, each beginning with its "." and ".." entries) are walked from what their clusters
// hold, each cluster once too.
Bytes Cycles(std::size_t size, bool deleted) {
  const Volume v = Shape(size);
  FatImage fat(32, std::max<std::uint32_t>(v.clusters, 65525), v.clusters);
  const std::uint32_t folders = v.clusters - 64, first = 40;
  const auto folder = [&](const std::string& name, std::uint32_t cluster) {
    disk::Bytes entry = ShortEntry(name, kFolder, cluster, 0);
    if (deleted) entry[0] = '\xE5';
    return entry;
  };
  for (std::uint32_t f = first; f < folders; ++f) {
    // A deleted one's own entries first, which name it; sixteen entries fill the cluster.
    disk::Bytes entries = deleted ? ShortEntry(".          ", kFolder, f, 0) +
                                        ShortEntry("..         ", kFolder, 2, 0)
                                  : disk::Bytes();
    entries += folder("ROOT       ", 2);
    for (std::uint32_t k = 1; entries.size() < kCluster; ++k)
      entries += folder(NumberedName(k).substr(0, 8) + "   ",
                        first + (f * 7919u + k * 104729u) % (folders - first));
    if (deleted)
      fat.Write({f}, entries);
    else
      fat.Store({f}, entries);
  }
  fat.Root(StorePicture(fat, v.clusters) + folder("FIRST      ", first));
  return Bytes(fat.image.begin(), fat.image.end());
}
Bytes FolderCycles(std::size_t size) { return Cycles(size, false); }
Bytes DeletedFolderCycles(std::size_t size) { return Cycles(size, true); }

// Half the volume one folder of small files, about a million entries in 64 MiB, which name
// the clusters of the other half again and again.
Bytes MillionEntries(std::size_t size) {
  const Volume v = Shape(size);
  FatImage fat(32, std::max<std::uint32_t>(v.clusters, 65525), v.clusters);
  const std::uint32_t first = 2 + v.rootClusters, files = v.clusters - 64 - first;
  for (std::uint32_t c = first; c < first + files; ++c) fat.Store({c}, disk::Bytes(kCluster, 'f'));
  disk::Bytes entries = StorePicture(fat, v.clusters);
  for (std::uint32_t i = 0; entries.size() + 32 <= std::uint64_t{v.rootClusters - 1} * kCluster;
       ++i)
    entries += ShortEntry(NumberedName(i), kFile, first + i % files, kCluster);
  fat.Root(entries);
  return Bytes(fat.image.begin(), fat.image.end());
}

// exFAT volumes of `size` bytes of 512-byte clusters, the root from cluster 3 on.
std::uint32_t ExfatClusters(std::size_t size) {
  return static_cast<std::uint32_t>(size / kCluster);
}

// Every exFAT file's chain loops back after eight clusters; each claims 1 TiB.
Bytes ExfatLoopingChains(std::size_t size) {
  const std::uint32_t clusters = ExfatClusters(size);
  ExfatImage exfat(clusters);
  const std::uint32_t first = 3 + clusters / 2, last = exfat.LastFree() - 64;
  disk::Bytes entries = StorePicture(exfat, exfat.LastFree());
  for (std::uint32_t c = first; c < last; ++c) exfat.SetNext(c, c % 8 == 7 ? c - 7 : c + 1);
  for (std::uint32_t i = 0; entries.size() + 96 <= std::uint64_t{clusters / 2 - 2} * kCluster; ++i)
    entries +=
        ExfatSet(NumberedName(i), kFile, first + i % (last - first), std::uint64_t{1} << 40, false);
  exfat.Root(entries);
  return Bytes(exfat.image.begin(), exfat.image.end());
}

// exFAT folders of one cluster each, every one holding ten others: a graph of cycles, each
// folder to be read once.
Bytes ExfatFolderCycles(std::size_t size) {
  const std::uint32_t clusters = ExfatClusters(size);
  ExfatImage exfat(clusters);
  const std::uint32_t first = 40, folders = exfat.LastFree() - 64;
  for (std::uint32_t f = first; f < folders; ++f) {
    disk::Bytes entries;
    for (std::uint32_t k = 1; k <= 5; ++k)
      entries += ExfatSet(NumberedName(k).substr(0, 8), kFolder,
                          first + (f * 7919u + k * 104729u) % (folders - first), kCluster, false);
    exfat.Store({f}, entries);
    exfat.Allocate({f});
  }
  exfat.Root(StorePicture(exfat, exfat.LastFree()) +
             ExfatSet("first", kFolder, first, kCluster, false));
  return Bytes(exfat.image.begin(), exfat.image.end());
}

// A FAT16 volume of about `size` bytes (within FAT16's count of clusters) holding the PNG
// through its chain.
disk::Bytes VolumeWithPicture(std::size_t size) {
  const auto clusters =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(size / kCluster, 4200, 65524));
  FatImage fat(16, clusters, clusters);
  fat.Root(StorePicture(fat, clusters + 1));
  return fat.image;
}

// An MBR disk whose extended partition holds a chain of a thousand EBRs, one per sector, every
// one's logical partition naming the same volume after them.
Bytes MbrLogicalChain(std::size_t size) {
  const disk::Bytes volume = disk::Sectors(VolumeWithPicture(size / 2));
  const std::size_t ebrs = 1000;                               // just under what a chain may hold
  const std::size_t extended = 8, volumeAt = extended + ebrs;  // sectors
  const std::size_t total = volumeAt + volume.size() / disk::kSector;
  disk::Bytes disk(total * disk::kSector, '\0');
  const auto entry = [](std::uint8_t type, std::size_t start, std::size_t sectors) {
    return disk::Bytes(4, '\0') + disk::Bytes(1, static_cast<char>(type)) + disk::Bytes(3, '\0') +
           disk::Le32(static_cast<std::uint32_t>(start)) +
           disk::Le32(static_cast<std::uint32_t>(sectors));
  };
  disk::Put(disk, 446, entry(0x05, extended, total - extended));
  disk::Put(disk, 510, "\x55\xAA");
  for (std::size_t k = 0; k < ebrs; ++k) {
    const std::size_t ebr = extended + k;
    disk::Bytes table = entry(0x0E, volumeAt - ebr, total - volumeAt);
    if (k + 1 < ebrs) table += entry(0x05, k + 1, 1);
    disk::Put(disk, ebr * disk::kSector + 446, table);
    disk::Put(disk, ebr * disk::kSector + 510, "\x55\xAA");
  }
  disk::Put(disk, volumeAt * disk::kSector, volume);
  return Bytes(disk.begin(), disk.end());
}

// A GPT disk whose entry array, an eighth of it, names one partition over and over: the FAT
// volume after it, with the PNG. However many entries name it, it is searched once.
Bytes OverlappingPartitions(std::size_t size) {
  constexpr std::size_t kEntrySize = 128;
  const std::size_t entries = std::max<std::size_t>(128, size / 8 / kEntrySize);
  const std::size_t first = 2 + entries * kEntrySize / disk::kSector;
  const Volume v = Shape(size - std::min(size, first * disk::kSector));
  FatImage fat(32, std::max<std::uint32_t>(v.clusters, 65525), v.clusters);
  fat.Root(StorePicture(fat, v.clusters));
  const std::size_t last = first + fat.image.size() / disk::kSector - 1;
  disk::Bytes array;
  for (std::size_t i = 0; i < entries; ++i)
    array += disk::Bytes(16, '\x0B') + disk::Le64(i + 1) + disk::Le64(0) + disk::Le64(first) +
             disk::Le64(last) + disk::Bytes(kEntrySize - 48, '\0');
  disk::Bytes header = "EFI PART" + disk::Le32(0x00010000) + disk::Le32(92) + disk::Le32(0) +
                       disk::Le32(0) + disk::Le64(1) + disk::Le64(last + 1) + disk::Le64(first) +
                       disk::Le64(last) + disk::Bytes(16, '\x11') + disk::Le64(2) +
                       disk::Le32(static_cast<std::uint32_t>(entries)) + disk::Le32(kEntrySize) +
                       disk::Le32(disk::Crc(array));
  disk::Put(header, 16, disk::Le32(disk::Crc(header)));
  disk::Bytes image;
  disk::Put(image, 446,
            disk::Bytes(4, '\0') + "\xEE" + disk::Bytes(3, '\0') + disk::Le32(1) +
                disk::Le32(0xFFFFFFFF));
  disk::Put(image, 510, "\x55\xAA");
  disk::Put(image, disk::kSector, header);
  disk::Put(image, 2 * disk::kSector, array);
  disk::Put(image, first * disk::kSector, fat.image);
  return Bytes(image.begin(), image.end());
}

using Maker = Bytes (*)(std::size_t);

const std::map<std::string, Maker>& Makers() {
  static const std::map<std::string, Maker> makers{
      {"fat-looping-chains", LoopingChains},
      {"fat-folder-cycles", FolderCycles},
      {"fat-deleted-folder-cycles", DeletedFolderCycles},
      {"fat-million-entries", MillionEntries},
      {"exfat-looping-chains", ExfatLoopingChains},
      {"exfat-folder-cycles", ExfatFolderCycles},
      {"gpt-overlapping-partitions", OverlappingPartitions},
      {"mbr-logical-chain", MbrLogicalChain},
  };
  return makers;
}

}  // namespace

std::vector<std::string> HostileFilesystemNames() {
  std::vector<std::string> names;
  for (const auto& [name, maker] : Makers()) names.push_back(name);
  return names;
}

Input MakeHostileFilesystem(const std::string& name, std::size_t size) {
  const auto maker = Makers().find(name);
  if (maker == Makers().end()) throw std::invalid_argument("no input " + name);
  Input input;
  input.name = name;
  input.bytes = maker->second(size);
  input.deepPictures = 1;
  return input;
}

}  // namespace kartolov::bench
