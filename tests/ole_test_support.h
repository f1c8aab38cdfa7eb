#pragma once
// A builder of compound files for the tests of the OLE reader and its fuzzer's seeds: streams in
// the sectors a test chooses (or the lowest free ones), short streams in the mini stream, and
// the allocation table, its DIFAT, the directory and the header laid out around them.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "deep_test_support.h"
#include "test_support.h"

namespace kartolov::deep::test_ole {

using test::Bytes;
using test::Le16;
using test::Le32;

inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

using namespace std::string_literals;

inline Bytes Le64(std::uint64_t v) {
  return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

class CompoundFileBuilder {
 public:
  explicit CompoundFileBuilder(unsigned sectorShift = 9)
      : shift_(sectorShift), sectorSize_(std::size_t{1} << sectorShift) {}

  std::size_t SectorSize() const { return sectorSize_; }

  // A stream of 4096 bytes or more, in `sectors` in that order (as many as it needs), or in
  // the lowest free ones when none are given.
  void AddStream(const std::string& name, const Bytes& data,
                 std::vector<std::uint32_t> sectors = {}) {
    Entry entry{name, data, false, std::move(sectors)};
    entry.sectors.resize(std::min(entry.sectors.size(), SectorsFor(data.size())));
    for (const std::uint32_t n : entry.sectors) taken_.insert(n);
    entries_.push_back(std::move(entry));
  }
  // A stream of fewer than 4096 bytes, in the mini stream after those added before.
  void AddMiniStream(const std::string& name, const Bytes& data) {
    entries_.push_back({name, data, true, {}});
  }

  // FAT entries set after the layout, to make loops and chains that leave the file.
  std::map<std::uint32_t, std::uint32_t> fatPatches;
  // How many FAT sectors to lay out at least (more than 109 needs a DIFAT sector).
  std::uint32_t minimumFatSectors = 1;

  Bytes Build() {
    Layout();
    Bytes file = Header();
    file.resize(sectorSize_, '\0');
    for (std::uint32_t n = 0; n < sectorCount_; ++n) {
      const auto content = contents_.find(n);
      Bytes sector = content == contents_.end() ? Bytes() : content->second;
      sector.resize(sectorSize_, '\0');
      file += sector;
    }
    return file;
  }

  // After Build: where sector n, the FAT entry of sector n, and directory entry i lie.
  std::size_t SectorOffset(std::uint32_t n) const { return (n + 1) * sectorSize_; }
  std::size_t FatEntryOffset(std::uint32_t n) const {
    const std::size_t perSector = sectorSize_ / 4;
    return SectorOffset(fatSectors_[n / perSector]) + n % perSector * 4;
  }
  std::size_t EntryOffset(std::size_t i) const {
    const std::size_t perSector = sectorSize_ / 128;
    return SectorOffset(directorySectors_[i / perSector]) + i % perSector * 128;
  }
  // The sectors each stream (in the order added) and the directory were given.
  const std::vector<std::uint32_t>& StreamSectors(std::size_t i) const {
    return entries_[i].sectors;
  }
  const std::vector<std::uint32_t>& DirectorySectors() const { return directorySectors_; }
  std::uint32_t DifatSectorCount() const {
    return static_cast<std::uint32_t>(difatSectors_.size());
  }

 private:
  struct Entry {
    std::string name;
    Bytes data;
    bool mini;
    std::vector<std::uint32_t> sectors;
    std::uint32_t start = kEndOfChain;
  };

  std::size_t SectorsFor(std::size_t bytes) const {
    return (bytes + sectorSize_ - 1) / sectorSize_;
  }

  std::uint32_t TakeFree() {
    while (taken_.count(nextFree_)) ++nextFree_;
    taken_.insert(nextFree_);
    return nextFree_;
  }
  std::vector<std::uint32_t> TakeFree(std::size_t count) {
    std::vector<std::uint32_t> sectors;
    for (std::size_t i = 0; i < count; ++i) sectors.push_back(TakeFree());
    return sectors;
  }

  // Puts data in the sectors, chained in their order; returns the first, or the end of chain.
  std::uint32_t Place(const Bytes& data, const std::vector<std::uint32_t>& sectors) {
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      contents_[sectors[i]] = data.substr(std::min(data.size(), i * sectorSize_), sectorSize_);
      fat_[sectors[i]] = i + 1 < sectors.size() ? sectors[i + 1] : kEndOfChain;
    }
    return sectors.empty() ? kEndOfChain : sectors[0];
  }

  // The tree of the entries made a list: each stream the right sibling of the one before. Names
  // are UTF-8, each character up to U+FFFF one UTF-16 unit.
  Bytes DirectoryEntry(const std::string& name, std::uint8_t type, std::uint32_t right,
                       std::uint32_t child, std::uint32_t start, std::uint64_t size) const {
    Bytes entry;
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size(); ++i, ++units) {
      const auto byte = static_cast<std::uint8_t>(name[i]);
      if ((byte & 0xF0) == 0xE0 && i + 2 < name.size()) {  // three bytes of UTF-8: one unit
        entry += Le16(static_cast<std::uint16_t>((byte & 0x0F) << 12 | (name[i + 1] & 0x3F) << 6 |
                                                 (name[i + 2] & 0x3F)));
        i += 2;
      } else {
        entry += Le16(byte);
      }
    }
    entry += Le16(0);
    entry.resize(64, '\0');
    entry += Le16(static_cast<std::uint16_t>(2 * (units + 1)));
    entry += static_cast<char>(type);
    entry += '\x01';  // black
    entry += Le32(kNoStream) + Le32(right) + Le32(child) + Bytes(16 + 4 + 16, '\0');
    return entry + Le32(start) + Le64(size);
  }

  void Layout() {
    for (Entry& entry : entries_) {
      if (entry.mini || entry.sectors.size() == SectorsFor(entry.data.size())) continue;
      const auto more = TakeFree(SectorsFor(entry.data.size()) - entry.sectors.size());
      entry.sectors.insert(entry.sectors.end(), more.begin(), more.end());
    }
    for (Entry& entry : entries_) {
      if (!entry.mini) {
        entry.start = Place(entry.data, entry.sectors);
        continue;
      }
      const auto first = static_cast<std::uint32_t>(miniStream_.size() / 64);
      const std::size_t count = (entry.data.size() + 63) / 64;
      for (std::size_t i = 0; i < count; ++i)
        miniFat_ += Le32(i + 1 < count ? first + static_cast<std::uint32_t>(i) + 1 : kEndOfChain);
      entry.start = count ? first : kEndOfChain;
      miniStream_ += entry.data;
      miniStream_.resize((miniStream_.size() + 63) / 64 * 64, '\0');
    }
    const std::uint32_t miniStreamStart =
        Place(miniStream_, TakeFree(SectorsFor(miniStream_.size())));
    miniFatSectors_ = TakeFree(SectorsFor(miniFat_.size()));
    Place(miniFat_, miniFatSectors_);
    Bytes directory = DirectoryEntry("Root Entry", 5, kNoStream, entries_.empty() ? kNoStream : 1,
                                     miniStreamStart, miniStream_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto right = i + 1 < entries_.size() ? static_cast<std::uint32_t>(i + 2) : kNoStream;
      directory += DirectoryEntry(entries_[i].name, 2, right, kNoStream, entries_[i].start,
                                  entries_[i].data.size());
    }
    directorySectors_ = TakeFree(SectorsFor(directory.size()));
    Place(directory, directorySectors_);
    LayOutFat();
  }

  // The FAT and DIFAT sectors, as many as the sectors they map with themselves take.
  void LayOutFat() {
    const std::size_t perFat = sectorSize_ / 4, perDifat = sectorSize_ / 4 - 1;
    std::size_t used = taken_.empty() ? 0 : *taken_.rbegin() + 1;
    std::size_t fats = minimumFatSectors, difats = 0;
    for (;;) {
      difats = fats > 109 ? (fats - 109 + perDifat - 1) / perDifat : 0;
      if (fats * perFat >= std::max<std::size_t>(used, nextFree_) + fats + difats) break;
      ++fats;
    }
    fatSectors_ = TakeFree(fats);
    difatSectors_ = TakeFree(difats);
    for (const std::uint32_t n : fatSectors_) fat_[n] = kFatSector;
    for (const std::uint32_t n : difatSectors_) fat_[n] = kDifatSector;
    for (const auto& [n, next] : fatPatches) fat_[n] = next;
    sectorCount_ = *taken_.rbegin() + 1;
    Bytes table;
    for (std::uint32_t n = 0; n < fats * perFat; ++n) {
      const auto next = fat_.find(n);
      table += Le32(next == fat_.end() ? kFreeSector : next->second);
    }
    for (std::size_t i = 0; i < fats; ++i)
      contents_[fatSectors_[i]] = table.substr(i * sectorSize_, sectorSize_);
    for (std::size_t i = 0; i < difats; ++i) {
      Bytes sector;
      for (std::size_t j = 0; j < perDifat; ++j) {
        const std::size_t k = 109 + i * perDifat + j;
        sector += Le32(k < fats ? fatSectors_[k] : kFreeSector);
      }
      contents_[difatSectors_[i]] =
          sector + Le32(i + 1 < difats ? difatSectors_[i + 1] : kEndOfChain);
    }
  }

  Bytes Header() const {
    Bytes header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header += Bytes(16, '\0') + Le16(0x3E) + Le16(shift_ == 12 ? 4 : 3) + Le16(0xFFFE) +
              Le16(static_cast<std::uint16_t>(shift_)) + Le16(6) + Bytes(6, '\0');
    header += Le32(shift_ == 12 ? static_cast<std::uint32_t>(directorySectors_.size()) : 0);
    header += Le32(static_cast<std::uint32_t>(fatSectors_.size())) + Le32(directorySectors_[0]) +
              Le32(0) + Le32(4096);
    header += Le32(miniFatSectors_.empty() ? kEndOfChain : miniFatSectors_[0]) +
              Le32(static_cast<std::uint32_t>(miniFatSectors_.size()));
    header += Le32(difatSectors_.empty() ? kEndOfChain : difatSectors_[0]) +
              Le32(static_cast<std::uint32_t>(difatSectors_.size()));
    for (std::size_t i = 0; i < 109; ++i)
      header += Le32(i < fatSectors_.size() ? fatSectors_[i] : kFreeSector);
    return header;
  }

  unsigned shift_;
  std::size_t sectorSize_;
  std::vector<Entry> entries_;
  std::set<std::uint32_t> taken_;
  std::uint32_t nextFree_ = 0;
  std::map<std::uint32_t, Bytes> contents_;
  std::map<std::uint32_t, std::uint32_t> fat_;
  Bytes miniStream_, miniFat_;
  std::vector<std::uint32_t> miniFatSectors_, directorySectors_, fatSectors_, difatSectors_;
  std::uint32_t sectorCount_ = 0;
};

// The records that compound files hold, and what they hold.

// Bytes that differ from one offset to the next, so that a sector out of place shows.
inline Bytes Numbered(std::size_t size, unsigned seed = 1) {
  Bytes bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 7 + i / 251 + seed) % 256);
  return bytes;
}

// A BLIP record: its header (version 0, the instance, the type, the length), then its body.
inline Bytes Blip(std::uint16_t instance, std::uint16_t type, const Bytes& body) {
  return Le16(static_cast<std::uint16_t>(instance << 4)) + Le16(type) +
         Le32(static_cast<std::uint32_t>(body.size())) + body;
}
inline const Bytes kUid(16, '\x5A');

inline Bytes Deflated(const Bytes& data) {
  uLongf size = compressBound(data.size());
  Bytes out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  out.resize(size);
  return out;
}

// A metafile BLIP's body after its UID: the metafile header, then the metafile as stored.
inline Bytes MetafileBody(const Bytes& metafile, std::uint8_t compression,
                          std::int32_t right = 1000, std::int32_t bottom = 500,
                          std::int32_t emusWide = 2 * 914400) {
  const Bytes stored = compression == 0 ? Deflated(metafile) : metafile;
  return Le32(static_cast<std::uint32_t>(metafile.size())) + Le32(0) + Le32(0) +
         Le32(static_cast<std::uint32_t>(right)) + Le32(static_cast<std::uint32_t>(bottom)) +
         Le32(static_cast<std::uint32_t>(emusWide)) + Le32(914400) +
         Le32(static_cast<std::uint32_t>(stored.size())) + static_cast<char>(compression) + "\xFE" +
         stored;
}

// A 2x2 24-bit DIB.
inline Bytes Dib() {
  return Le32(40) + Le32(2) + Le32(2) + Le16(1) + Le16(24) + Bytes(24, '\0') + Bytes(16, '\x33');
}

// A compound file holding one stream.
inline Bytes FileWith(const std::string& name, const Bytes& stream) {
  CompoundFileBuilder builder;
  if (stream.size() < 4096)
    builder.AddMiniStream(name, stream);
  else
    builder.AddStream(name, stream);
  return builder.Build();
}

// A PNG of one grey pixel, whole.
inline Bytes Chunk(const Bytes& type, const Bytes& data) {
  const Bytes crced = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(crced.data()), static_cast<uInt>(crced.size())));
  return Be32(static_cast<std::uint32_t>(data.size())) + crced + Be32(crc);
}
inline Bytes Png() {
  return "\x89PNG\r\n\x1A\n"s + Chunk("IHDR", Be32(1) + Be32(1) + "\x08\x00\x00\x00\x00"s) +
         Chunk("IDAT", Deflated("\x00\x7F"s)) + Chunk("tEXt", "Comment\0"s + Bytes(400, 'c')) +
         Chunk("IEND", "");
}

inline Bytes BiffRecord(std::uint16_t type, const Bytes& body) {
  return Le16(type) + Le16(static_cast<std::uint16_t>(body.size())) + body;
}

}  // namespace kartolov::deep::test_ole
