#include "deep/containers/filesystem/partitions.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytes/byte_reader.h"
#include "deep/containers/filesystem/exfat.h"
#include "deep/containers/filesystem/fat.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kEntriesAt = 446;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::uint8_t kProtective = 0xEE;
constexpr std::size_t kMostLogical = 1024;  // a longer chain of EBRs is a made one

bool Extended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

struct MbrEntry {
  std::uint8_t type = 0;
  std::uint64_t start = 0;  // sectors, from the table's base
  std::uint64_t length = 0;
};

// Where the data holds a GPT header whose CRC is right, at 512 or 4096: its sector size.
std::optional<std::size_t> GptSectorSize(ByteView data);

// The four entries of the table in the sector at `at`, each sane (boot flag 0 or 0x80, a
// partition neither empty nor beginning at the table's own sector nor out of 32-bit sectors),
// the empty ones all zero in type; nothing where one is not or none is used.
std::optional<std::vector<MbrEntry>> ReadTable(const ByteReader& in, std::size_t at) {
  if (!in.Matches(at + 510, kMbrSignature)) return std::nullopt;
  std::vector<MbrEntry> entries;
  bool used = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t entry = at + kEntriesAt + i * kMbrEntrySize;
    const auto flag = in.Byte(entry), type = in.Byte(entry + 4);
    const auto start = in.DWordLE(entry + 8), length = in.DWordLE(entry + 12);
    if (*flag != 0 && *flag != 0x80) return std::nullopt;
    if (*type != 0 && (*start == 0 || *length == 0)) return std::nullopt;
    if (*type == 0 && (*flag != 0 || *start != 0 || *length != 0)) return std::nullopt;
    used = used || *type != 0;
    entries.push_back({*type, *start, *length});
  }
  if (!used) return std::nullopt;
  return entries;
}

// Hands the partition of `length` sectors at `start` (bytes from the data's start: the sector
// count checked) as far as the data holds it; one that begins past the data's end is no
// partition of this image.
bool HandPartition(ByteView data, std::uint64_t start, std::uint64_t length, std::size_t sectorSize,
                   const std::string& step, ContainerSink& sink) {
  const std::uint64_t at = start * sectorSize;
  if (at >= data.size() || length == 0) return false;
  const std::uint64_t room = data.size() - at;
  const std::uint64_t bytes = length > room / sectorSize ? room : length * sectorSize;
  sink.Part(step, static_cast<std::size_t>(at),
            data.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(bytes)));
  return true;
}

// Ranges of sectors that lie apart, [first, last] each.
class SectorRanges {
 public:
  // Adds the range unless it overlaps one taken before.
  bool Take(std::uint64_t first, std::uint64_t last) {
    const auto after = lastOf_.lower_bound(first);
    if (after != lastOf_.end() && after->first <= last) return false;
    if (after != lastOf_.begin() && std::prev(after)->second >= first) return false;
    lastOf_.emplace_hint(after, first, last);
    return true;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> lastOf_;  // by first sector
};

class MbrReader : public ContainerReader {
 public:
  explicit MbrReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (signatureAt != kMbrSignatureAt || opened_) return;
    opened_ = true;
    const ByteReader in(data_);
    // A volume's boot sector, or a GPT disk's protective MBR, is no table of partitions.
    if (IsFatBootSector(data_) || in.Matches(3, kExfatSignature) ||
        in.Matches(3, ByteView(reinterpret_cast<const std::uint8_t*>("NTFS    "), 8)) ||
        GptSectorSize(data_))
      return;
    const auto entries = ReadTable(in, 0);
    if (!entries || !Plausible(*entries)) return;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const MbrEntry& entry = (*entries)[i];
      if (entry.type == 0 || entry.type == kProtective) continue;
      if (Extended(entry.type)) {
        ReadLogical(entry.start, sink);
        continue;
      }
      handed_.Take(entry.start, entry.start + entry.length - 1);  // apart: Plausible says so
      HandPartition(data_, entry.start, entry.length, kSector, "mbr:" + std::to_string(i + 1),
                    sink);
    }
  }

 private:
  // Whether the partitions lie where a disk could hold them: no two overlap, and one at least
  // begins inside the data (an image cut short may have lost the others).
  bool Plausible(std::vector<MbrEntry> entries) const {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const MbrEntry& e) { return e.type == 0; }),
                  entries.end());
    std::sort(entries.begin(), entries.end(),
              [](const MbrEntry& a, const MbrEntry& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < entries.size(); ++i)
      if (entries[i - 1].start + entries[i - 1].length > entries[i].start) return false;
    return entries[0].start * kSector < data_.size();
  }

  // The logical partitions: each EBR's first entry one (from the EBR), its second the next EBR
  // (from the extended partition's start); a chain that comes back or breaks ends there.
  void ReadLogical(std::uint64_t extendedStart, ContainerSink& sink) {
    const ByteReader in(data_);
    std::vector<std::uint64_t> seen;
    std::uint64_t ebr = extendedStart;
    std::size_t number = 5;
    while (seen.size() < kMostLogical) {
      if (ebr * kSector >= data_.size() || std::find(seen.begin(), seen.end(), ebr) != seen.end())
        return sink.Unreadable(Unread::kBroken);
      seen.push_back(ebr);
      const auto table = ReadTable(in, static_cast<std::size_t>(ebr * kSector));
      if (!table) return sink.Unreadable(Unread::kBroken);
      const MbrEntry& logical = (*table)[0];
      if (logical.type != 0 &&
          !handed_.Take(ebr + logical.start, ebr + logical.start + logical.length - 1)) {
        sink.Unreadable(Unread::kBroken);  // over another partition: no disk lays them so
      } else if (logical.type != 0 &&
                 HandPartition(data_, ebr + logical.start, logical.length, kSector,
                               "mbr:" + std::to_string(number), sink)) {
        ++number;
      }
      const MbrEntry& next = (*table)[1];
      if (!Extended(next.type)) return;
      ebr = extendedStart + next.start;
    }
    sink.Unreadable(Unread::kBroken);
  }

  ByteView data_;
  bool opened_ = false;
  SectorRanges handed_;  // the partitions handed: the logical ones lie apart from them
};

std::uint32_t Crc32(ByteView bytes) {
  uLong sum = crc32(0L, Z_NULL, 0);
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    sum = crc32(sum, bytes.data() + done, static_cast<uInt>(piece));
    done += piece;
  }
  return static_cast<std::uint32_t>(sum);
}

// The header at LBA 1 for the sector size: its size, its own LBA, its CRC (computed with the
// CRC field zero).
bool GptHeaderAt(ByteView data, std::size_t sectorSize) {
  const ByteReader in(data);
  const auto headerSize = in.DWordLE(sectorSize + 12), crc = in.DWordLE(sectorSize + 16);
  const auto myLba = in.QWordLE(sectorSize + 24);
  if (!in.Matches(sectorSize, kGptSignature) || !headerSize || *headerSize < 92 ||
      *headerSize > sectorSize || !in.Has(sectorSize, *headerSize) || *myLba != 1)
    return false;
  std::vector<std::uint8_t> header(data.begin() + sectorSize,
                                   data.begin() + sectorSize + *headerSize);
  std::fill(header.begin() + 16, header.begin() + 20, 0);
  return Crc32(header) == *crc;
}

std::optional<std::size_t> GptSectorSize(ByteView data) {
  for (const std::size_t size : {std::size_t{512}, std::size_t{4096}})
    if (GptHeaderAt(data, size)) return size;
  return std::nullopt;
}

class GptReader : public ContainerReader {
 public:
  explicit GptReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if ((signatureAt != kGptSignatureAt && signatureAt != kGptSignatureAtLargeSectors) || opened_)
      return;
    if (!GptHeaderAt(data_, signatureAt)) return;
    opened_ = true;
    const ByteReader in(data_);
    const std::size_t sectorSize = signatureAt;
    const std::uint64_t arrayLba = *in.QWordLE(sectorSize + 72);
    const std::uint32_t count = *in.DWordLE(sectorSize + 80);
    const std::uint32_t entrySize = *in.DWordLE(sectorSize + 84);
    if (entrySize < 128 || entrySize % 8 != 0 || arrayLba > data_.size() / sectorSize) return;
    const std::uint64_t arrayAt = arrayLba * sectorSize;
    const std::uint64_t arrayBytes = std::uint64_t{count} * entrySize;
    if (arrayAt > data_.size() || arrayBytes > data_.size() - arrayAt) return;
    const ByteView array =
        data_.subspan(static_cast<std::size_t>(arrayAt), static_cast<std::size_t>(arrayBytes));
    if (Crc32(array) != *in.DWordLE(sectorSize + 88)) return;
    SectorRanges handed;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = static_cast<std::size_t>(arrayAt) + std::size_t{i} * entrySize;
      if (*in.QWordLE(entry) == 0 && *in.QWordLE(entry + 8) == 0) continue;  // unused
      const std::uint64_t first = *in.QWordLE(entry + 32), last = *in.QWordLE(entry + 40);
      // No partition holds the table itself (its header, its entries), nor one taken before.
      const bool holdsTable =
          first <= 1 ||
          (arrayBytes != 0 && first <= (arrayAt + arrayBytes - 1) / sectorSize && last >= arrayLba);
      if (last < first || first > data_.size() / sectorSize || holdsTable ||
          !handed.Take(first, last)) {
        sink.Unreadable(Unread::kBroken);
        continue;
      }
      HandPartition(data_, first, last - first + 1, sectorSize, "gpt:" + std::to_string(i + 1),
                    sink);
    }
  }

 private:
  ByteView data_;
  bool opened_ = false;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeMbrReader(ByteView data) {
  return std::make_unique<MbrReader>(data);
}

std::unique_ptr<ContainerReader> MakeGptReader(ByteView data) {
  return std::make_unique<GptReader>(data);
}

}  // namespace kartolov::deep
