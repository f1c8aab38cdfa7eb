// Volumes and disks made against the file system and partition readers: FAT and exFAT chains that
// all loop, folders that hold each other, a million directory entries; partition tables whose
// every entry, or every logical partition of a long chain, names the same volume (GPT, MBR). Each
// holds one PNG in clusters out of order, which only its chain puts back together: the one picture
// deep mode keeps.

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

// Folders of one cluster each, every one holding sixteen others and the root: a graph of
// cycles, each folder to be read once.
Bytes FolderCycles(std::size_t size) {
  const Volume v = Shape(size);
  FatImage fat(32, std::max<std::uint32_t>(v.clusters, 65525), v.clusters);
  const std::uint32_t folders = v.clusters - 64, first = 40;
  for (std::uint32_t f = first; f < folders; ++f) {
    disk::Bytes entries = ShortEntry("ROOT       ", kFolder, 2, 0);
    for (std::uint32_t k = 1; k <= 15; ++k)
      entries += ShortEntry(NumberedName(k).substr(0, 8) + "   ", kFolder,
                            first + (f * 7919u + k * 104729u) % (folders - first), 0);
    fat.Store({f}, entries);
  }
  fat.Root(StorePicture(fat, v.clusters) + ShortEntry("FIRST      ", kFolder, first, 0));
  return Bytes(fat.image.begin(), fat.image.end());
}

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

// A GPT disk of one volume, every entry of its table (as many as half the disk holds) naming
// that same volume: each partition would search it all again.
Bytes GptOverlapping(std::size_t size) {
  const disk::Bytes volume = disk::Sectors(VolumeWithPicture(size / 2));
  const std::size_t volumeSectors = volume.size() / disk::kSector;
  disk::Bytes disk = disk::DiskWithGpt({{0x0C, volume}});
  const std::size_t entrySize = 128, arrayAt = 2 * disk::kSector;
  const std::size_t volumeAt = disk.size() - volume.size();
  const std::size_t count = std::max<std::size_t>(size / 2 / entrySize, 128);
  const disk::Bytes entry = disk.substr(arrayAt, entrySize);
  disk::Bytes array;
  for (std::size_t i = 0; i < count; ++i) array += entry;
  disk::Bytes moved(disk.begin(), disk.begin() + static_cast<std::ptrdiff_t>(arrayAt));
  moved += array;
  moved.resize((moved.size() + disk::kSector - 1) / disk::kSector * disk::kSector, '\0');
  const std::uint64_t first = moved.size() / disk::kSector;
  for (std::size_t i = 0; i < count; ++i) {
    disk::Put(moved, arrayAt + i * entrySize + 32, disk::Le64(first));
    disk::Put(moved, arrayAt + i * entrySize + 40, disk::Le64(first + volumeSectors - 1));
  }
  const disk::Bytes entries = moved.substr(arrayAt, count * entrySize);
  moved += disk.substr(volumeAt);
  disk::Bytes header = moved.substr(disk::kSector, 92);
  disk::Put(header, 48, disk::Le64(first));
  disk::Put(header, 56, disk::Le64(moved.size() / disk::kSector - 1));
  disk::Put(header, 80, disk::Le32(static_cast<std::uint32_t>(count)));
  disk::Put(header, 88, disk::Le32(disk::Crc(entries)));
  disk::Put(header, 16, disk::Le32(0));
  disk::Put(header, 16, disk::Le32(disk::Crc(header)));
  disk::Put(moved, disk::kSector, header);
  return Bytes(moved.begin(), moved.end());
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

using Maker = Bytes (*)(std::size_t);

const std::map<std::string, Maker>& Makers() {
  static const std::map<std::string, Maker> makers{
      {"fat-looping-chains", LoopingChains},      {"fat-folder-cycles", FolderCycles},
      {"fat-million-entries", MillionEntries},    {"exfat-looping-chains", ExfatLoopingChains},
      {"exfat-folder-cycles", ExfatFolderCycles}, {"gpt-overlapping-partitions", GptOverlapping},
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
