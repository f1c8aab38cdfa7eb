#pragma once
// Disk images laid out field by field, for the tests of the partition tables' and file systems'
// readers, their fuzz seeds and the benchmarks against them: a table of partitions (MBR with
// logical partitions, GPT) around partitions' bytes, and FAT12/16/32 and exFAT volumes whose
// clusters, chains and directory entries the caller places itself, so that a file can be
// fragmented, deleted or looped as a case needs.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kartolov::bench::disk {

using Bytes = std::string;  // raw bytes; std::string keeps 00 and every other value

inline Bytes Le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline Bytes Le32(std::uint32_t v) {
  return Le16(static_cast<std::uint16_t>(v)) + Le16(static_cast<std::uint16_t>(v >> 16));
}

constexpr std::size_t kSector = 512;

inline Bytes Le64(std::uint64_t v) {
  return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

inline void Put(Bytes& image, std::size_t at, const Bytes& bytes) {
  if (image.size() < at + bytes.size()) image.resize(at + bytes.size(), '\0');
  image.replace(at, bytes.size(), bytes);
}

// The bytes padded with zeros to a whole number of sectors of that size.
inline Bytes Sectors(Bytes bytes, std::size_t sector = kSector) {
  bytes.resize((bytes.size() + sector - 1) / sector * sector, '\0');
  return bytes;
}

// The UTF-16LE code units of UTF-8 text (the tests' names lie in the BMP).
inline std::vector<std::uint16_t> Utf16(const std::string& text) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
    std::uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : c & 0x0F;
    for (std::size_t k = 1; k < length; ++k) code = code << 6 | (text[i + k] & 0x3F);
    units.push_back(static_cast<std::uint16_t>(code));
    i += length;
  }
  return units;
}

inline std::uint32_t Crc(const Bytes& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// One partition of a table: its type (MBR) and its bytes, which it is laid out to hold.
struct Partition {
  std::uint8_t type = 0x0C;
  Bytes bytes;
};

// A disk whose MBR lists the primaries, and after them an extended partition (type 0x05) of the
// logical ones, each behind its EBR; every partition begins on a sector after the last's end.
// Gives the byte offset of each partition (primaries, then logical) in places.
inline Bytes DiskWithMbr(const std::vector<Partition>& primaries,
                         const std::vector<Partition>& logical,
                         std::vector<std::size_t>* places = nullptr) {
  Bytes disk(kSector, '\0');
  std::size_t next = 8;  // sectors
  const auto entry = [](std::uint8_t type, std::size_t start, std::size_t sectors) {
    return Bytes(4, '\0') + Bytes(1, static_cast<char>(type)) + Bytes(3, '\0') +
           Le32(static_cast<std::uint32_t>(start)) + Le32(static_cast<std::uint32_t>(sectors));
  };
  std::size_t slot = 0;
  for (const Partition& p : primaries) {
    const Bytes bytes = Sectors(p.bytes);
    Put(disk, 446 + 16 * slot++, entry(p.type, next, bytes.size() / kSector));
    Put(disk, next * kSector, bytes);
    if (places) places->push_back(next * kSector);
    next += bytes.size() / kSector;
  }
  if (!logical.empty()) {
    const std::size_t extended = next;
    for (std::size_t i = 0; i < logical.size(); ++i) {
      const Bytes bytes = Sectors(logical[i].bytes);
      const std::size_t ebr = next;
      Bytes table = entry(logical[i].type, 1, bytes.size() / kSector);
      if (i + 1 < logical.size())
        table += entry(0x05, ebr + 1 + bytes.size() / kSector - extended, 1);
      Put(disk, ebr * kSector + 446, table);
      Put(disk, ebr * kSector + 510, "\x55\xAA");
      Put(disk, (ebr + 1) * kSector, bytes);
      if (places) places->push_back((ebr + 1) * kSector);
      next = ebr + 1 + bytes.size() / kSector;
    }
    Put(disk, 446 + 16 * slot, entry(0x05, extended, next - extended));
  }
  Put(disk, 510, "\x55\xAA");
  return Sectors(disk);
}

// A GPT disk of that sector size: protective MBR, header at LBA 1, 128 entries from LBA 2, the
// partitions after them. Gives each partition's byte offset in places.
inline Bytes DiskWithGpt(const std::vector<Partition>& partitions, std::size_t sector = kSector,
                         std::vector<std::size_t>* places = nullptr) {
  constexpr std::size_t kEntries = 128, kEntrySize = 128;
  Bytes entries;
  std::size_t next = 2 + kEntries * kEntrySize / sector;
  Bytes disk;
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    const Bytes bytes = Sectors(partitions[i].bytes, sector);
    const std::size_t sectors = bytes.size() / sector;
    entries += Bytes("\xA2\xA0\xD0\xEB\xE5\xB9\x33\x44\x87\xC0\x68\xB6\xB7\x26\x99\xC7", 16) +
               Bytes(15, static_cast<char>(i + 1)) + Bytes(1, '\x55') + Le64(next) +
               Le64(next + sectors - 1) + Bytes(kEntrySize - 48, '\0');
    Put(disk, next * sector, bytes);
    if (places) places->push_back(next * sector);
    next += sectors;
  }
  entries.resize(kEntries * kEntrySize, '\0');
  Bytes header = "EFI PART" + Le32(0x00010000) + Le32(92) + Le32(0) + Le32(0) + Le64(1) +
                 Le64(next) + Le64(2 + kEntries * kEntrySize / sector) + Le64(next - 1) +
                 Bytes(16, '\x11') + Le64(2) + Le32(kEntries) + Le32(kEntrySize) +
                 Le32(Crc(entries));
  Put(header, 16, Le32(Crc(header)));
  Put(disk, 446, Bytes(4, '\0') + "\xEE" + Bytes(3, '\0') + Le32(1) + Le32(0xFFFFFFFF));
  Put(disk, 510, "\x55\xAA");
  Put(disk, sector, header);
  Put(disk, 2 * sector, entries);
  return Sectors(disk, sector);
}

// A volume's FAT (or FATs) and its clusters, as FAT and exFAT lay them: the tests write a file's
// bytes into the clusters they choose and chain them in the order they give.
class ClusterImage {
 public:
  Bytes image;

  // Writes the bytes into the clusters, one cluster's worth each, in that order.
  void Write(const std::vector<std::uint32_t>& clusters, const Bytes& bytes) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      Bytes piece =
          i * clusterSize_ < bytes.size() ? bytes.substr(i * clusterSize_, clusterSize_) : Bytes();
      piece.resize(clusterSize_, '\0');
      Put(image, ClusterAt(clusters[i]), piece);
    }
  }
  // Links the clusters in that order in the FAT, the last one ending the chain.
  void Chain(const std::vector<std::uint32_t>& clusters) {
    for (std::size_t i = 0; i < clusters.size(); ++i)
      SetNext(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : EndMark());
  }
  void Store(const std::vector<std::uint32_t>& clusters, const Bytes& bytes) {
    Write(clusters, bytes);
    Chain(clusters);
  }
  // The FAT's entry for the cluster (in every copy of the FAT).
  void SetNext(std::uint32_t cluster, std::uint32_t value) {
    for (std::size_t f = 0; f < fats_; ++f) {
      const std::size_t fat = fatAt_ + f * fatBytes_;
      if (bits_ == 12) {
        const std::size_t at = fat + cluster + cluster / 2;
        const std::uint16_t old =
            static_cast<std::uint8_t>(image[at]) | static_cast<std::uint8_t>(image[at + 1]) << 8;
        const std::uint16_t word =
            cluster & 1 ? static_cast<std::uint16_t>((old & 0x000F) | value << 4)
                        : static_cast<std::uint16_t>((old & 0xF000) | (value & 0xFFF));
        Put(image, at, Le16(word));
      } else if (bits_ == 16) {
        Put(image, fat + 2 * cluster, Le16(static_cast<std::uint16_t>(value)));
      } else {
        Put(image, fat + 4 * cluster, Le32(value));
      }
    }
  }
  std::uint32_t EndMark() const { return endMark_; }
  std::size_t ClusterAt(std::uint32_t cluster) const {
    return heapAt_ + (cluster - 2) * clusterSize_;
  }
  std::size_t clusterSize() const { return clusterSize_; }

 protected:
  int bits_ = 12;
  std::size_t fats_ = 1;
  std::size_t fatAt_ = 0;
  std::size_t fatBytes_ = 0;
  std::size_t heapAt_ = 0;
  std::size_t clusterSize_ = kSector;
  std::uint32_t endMark_ = 0xFFF;
};

// A FAT volume of sectors of 512 bytes and clusters of one sector, two FATs, `clusters` clusters
// (which decides its type: FAT12 under 4085, FAT16 under 65525, FAT32 from there); only the first
// `imaged` clusters are in the image, as a volume cut short by whoever imaged it.
class FatImage : public ClusterImage {
 public:
  FatImage(int bits, std::uint32_t clusters, std::uint32_t imaged) {
    bits_ = bits;
    endMark_ = bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    fats_ = 2;
    const std::size_t reserved = bits == 32 ? 32 : 1;
    const std::size_t rootEntries = bits == 32 ? 0 : 512;
    const std::size_t fatSectors = ((clusters + 2) * bits / 8 + kSector) / kSector;
    fatAt_ = reserved * kSector;
    fatBytes_ = fatSectors * kSector;
    rootAt_ = fatAt_ + 2 * fatBytes_;
    heapAt_ = rootAt_ + rootEntries * 32;
    const std::size_t total = heapAt_ / kSector + clusters;
    Bytes boot = Bytes("\xEB\x3C\x90", 3) + "MSWIN4.1" + Le16(kSector) + Bytes(1, '\1') +
                 Le16(static_cast<std::uint16_t>(reserved)) + Bytes(1, '\2') +
                 Le16(static_cast<std::uint16_t>(rootEntries)) +
                 Le16(total < 0x10000 ? static_cast<std::uint16_t>(total) : 0) + "\xF8" +
                 Le16(bits == 32 ? 0 : static_cast<std::uint16_t>(fatSectors)) + Le16(32) +
                 Le16(64) + Le32(0) + Le32(total < 0x10000 ? 0 : static_cast<std::uint32_t>(total));
    if (bits == 32)
      boot += Le32(static_cast<std::uint32_t>(fatSectors)) + Le16(0) + Le16(0) + Le32(2) + Le16(1) +
              Le16(6) + Bytes(12, '\0') + Bytes("\x80\0\x29", 3) + Le32(0x1234) +
              "NO NAME    FAT32   ";
    else
      boot += Bytes("\x80\0\x29", 3) + Le32(0x1234) + Bytes("NO NAME    FAT") +
              std::to_string(bits) + "   ";
    Put(image, 0, boot);
    Put(image, 510, "\x55\xAA");
    image.resize(heapAt_ + imaged * kSector, '\0');
    SetNext(0, 0x0FFFFFF8 & endMark_);
    SetNext(1, EndMark());
  }

  // The root folder's entries: the fixed root of FAT12 and FAT16, FAT32's chain from cluster 2
  // on (as many clusters as they fill, which a test leaves free).
  void Root(const Bytes& entries) {
    if (bits_ != 32) return Put(image, rootAt_, entries);
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t c = 2;
         clusters.size() * clusterSize_ < std::max<std::size_t>(entries.size(), 1); ++c)
      clusters.push_back(c);
    Store(clusters, entries);
  }

 private:
  std::size_t rootAt_ = 0;
};

constexpr std::uint8_t kFile = 0x20;
constexpr std::uint8_t kFolder = 0x10;

// An 8.3 entry: name11 the 11 bytes of name and extension, space-padded.
inline Bytes ShortEntry(const std::string& name11, std::uint8_t attributes, std::uint32_t first,
                        std::uint32_t size) {
  return name11 + Bytes(1, static_cast<char>(attributes)) + Bytes(8, '\0') +
         Le16(static_cast<std::uint16_t>(first >> 16)) + Bytes(4, '\0') +
         Le16(static_cast<std::uint16_t>(first)) + Le32(size);
}

inline std::uint8_t ShortChecksum(const std::string& name11) {
  std::uint8_t sum = 0;
  for (char c : name11)
    sum =
        static_cast<std::uint8_t>((sum & 1 ? 0x80 : 0) + (sum >> 1) + static_cast<std::uint8_t>(c));
  return sum;
}

// The long-name entries of name (UTF-8), last part first, then its 8.3 entry.
inline Bytes NamedEntry(const std::string& name, const std::string& name11, std::uint8_t attributes,
                        std::uint32_t first, std::uint32_t size) {
  std::vector<std::uint16_t> units = Utf16(name);
  const std::size_t parts = (units.size() + 12) / 13;
  if (units.size() % 13 != 0) units.push_back(0);
  units.resize(parts * 13, 0xFFFF);
  Bytes entries;
  for (std::size_t part = parts; part-- > 0;) {
    const auto unit = [&](std::size_t i) { return Le16(units[part * 13 + i]); };
    Bytes e(1, static_cast<char>((part + 1) | (part + 1 == parts ? 0x40 : 0)));
    for (std::size_t i = 0; i < 5; ++i) e += unit(i);
    e += Bytes("\x0F\0", 2) + Bytes(1, static_cast<char>(ShortChecksum(name11)));
    for (std::size_t i = 5; i < 11; ++i) e += unit(i);
    e += Le16(0) + unit(11) + unit(12);
    entries += e;
  }
  return entries + ShortEntry(name11, attributes, first, size);
}

// The entries as a delete leaves them: each one's first byte 0xE5.
inline Bytes Deleted(Bytes entries) {
  for (std::size_t at = 0; at < entries.size(); at += 32) entries[at] = '\xE5';
  return entries;
}

// The entries with their 8.3 entry's (the last one's) write date and time set.
inline Bytes WrittenAt(Bytes entries, std::uint16_t date, std::uint16_t time) {
  Put(entries, entries.size() - 32 + 22, Le16(time) + Le16(date));
  return entries;
}

// An exFAT volume of sectors and clusters of 512 bytes: FAT at sector 24, the allocation bitmap
// in cluster 2 (in the volume's last clusters when it needs more than one), the root folder from
// cluster 3 (as many clusters as its entries fill).
class ExfatImage : public ClusterImage {
 public:
  explicit ExfatImage(std::uint32_t clusters)
      : clusters_(clusters),
        bitmapClusters_(static_cast<std::uint32_t>((clusters + 8 * kSector - 1) / (8 * kSector))),
        bitmapFirst_(bitmapClusters_ == 1 ? 2 : clusters + 2 - bitmapClusters_) {
    bits_ = 32;
    endMark_ = 0xFFFFFFFF;
    fatAt_ = 24 * kSector;
    fatBytes_ = ((clusters + 2) * 4 + kSector - 1) / kSector * kSector;
    heapAt_ = fatAt_ + fatBytes_;
    const std::size_t heapSector = heapAt_ / kSector;
    Bytes boot = Bytes("\xEB\x76\x90", 3) + "EXFAT   " + Bytes(53, '\0') + Le64(0) +
                 Le64(heapSector + clusters) + Le32(24) +
                 Le32(static_cast<std::uint32_t>(fatBytes_ / kSector)) +
                 Le32(static_cast<std::uint32_t>(heapSector)) + Le32(clusters) + Le32(3) +
                 Le32(0x1234) + Le16(0x0100) + Le16(0) + Bytes(1, '\x09') + Bytes(1, '\0') +
                 Bytes(1, '\1') + Bytes(1, '\x80') + Bytes(1, '\0');
    Put(image, 0, boot);
    Put(image, 510, "\x55\xAA");
    image.resize(heapAt_ + clusters * kSector, '\0');
    SetNext(0, 0xFFFFFFF8);
    SetNext(1, 0xFFFFFFFF);
    std::vector<std::uint32_t> bitmap;
    for (std::uint32_t c = bitmapFirst_; c < bitmapFirst_ + bitmapClusters_; ++c)
      bitmap.push_back(c);
    Chain(bitmap);
    Allocate(bitmap);
  }

  // Marks the clusters in use in the allocation bitmap.
  void Allocate(const std::vector<std::uint32_t>& clusters) {
    for (const std::uint32_t c : clusters)
      image[ClusterAt(bitmapFirst_) + (c - 2) / 8] =
          static_cast<char>(image[ClusterAt(bitmapFirst_) + (c - 2) / 8] | 1 << ((c - 2) % 8));
  }

  // The root's entries after its bitmap entry, from cluster 3 on, allocated and chained.
  void Root(const Bytes& entries) {
    const Bytes all = Bytes(1, '\x81') + Bytes(19, '\0') + Le32(bitmapFirst_) +
                      Le64((clusters_ + 7) / 8) + entries;
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t c = 3; (c - 3) * clusterSize_ < all.size(); ++c) clusters.push_back(c);
    Store(clusters, all);
    Allocate(clusters);
  }

  // The last cluster the bitmap leaves free.
  std::uint32_t LastFree() const { return bitmapClusters_ == 1 ? clusters_ + 1 : bitmapFirst_ - 1; }

 private:
  std::uint32_t clusters_;
  std::uint32_t bitmapClusters_;
  std::uint32_t bitmapFirst_;
};

// An exFAT file's entry set: file, stream extension, name entries; deleted ones with the
// in-use bit of each entry clear; `modified` its last modified time stamp.
inline Bytes ExfatSet(const std::string& name, std::uint16_t attributes, std::uint32_t first,
                      std::uint64_t size, bool noFatChain, bool deleted = false,
                      std::uint32_t modified = 0) {
  const std::vector<std::uint16_t> units = Utf16(name);
  const std::size_t nameEntries = (units.size() + 14) / 15;
  Bytes set = Bytes(1, '\x85') + Bytes(1, static_cast<char>(1 + nameEntries)) + Le16(0) +
              Le16(attributes) + Bytes(6, '\0') + Le32(modified) + Bytes(16, '\0');
  set += Bytes(1, '\xC0') + Bytes(1, static_cast<char>(noFatChain ? 3 : 1)) + Bytes(1, '\0') +
         Bytes(1, static_cast<char>(units.size())) + Le16(0) + Bytes(2, '\0') + Le64(size) +
         Bytes(4, '\0') + Le32(first) + Le64(size);
  for (std::size_t e = 0; e < nameEntries; ++e) {
    set += Bytes(1, '\xC1') + Bytes(1, '\0');
    for (std::size_t i = 0; i < 15; ++i) {
      const std::size_t u = e * 15 + i;
      set += Le16(u < units.size() ? units[u] : 0);
    }
  }
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i)
    if (i != 2 && i != 3)
      sum = static_cast<std::uint16_t>((sum & 1 ? 0x8000 : 0) + (sum >> 1) +
                                       static_cast<std::uint8_t>(set[i]));
  Put(set, 2, Le16(sum));
  if (deleted)
    for (std::size_t at = 0; at < set.size(); at += 32) set[at] = static_cast<char>(set[at] & 0x7F);
  return set;
}

}  // namespace kartolov::bench::disk
