#include "deep/containers/office/ole.h"

#include <algorithm>
#include <optional>
#include <string>

#include "bytes/byte_reader.h"
#include "bytes/extent.h"
#include "bytes/read_stretches.h"
#include "deep/containers/office/biff.h"
#include "deep/containers/office/msi_names.h"
#include "deep/containers/office/office_blips.h"
#include "deep/containers/office/utf16.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderFatSectors = 109;  // the DIFAT's first entries, in the header
constexpr std::size_t kHeaderDifatAt = 0x4C;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kMiniSectorSize = 64;
constexpr std::uint64_t kMiniStreamCutoff = 4096;  // shorter streams lie in the mini stream
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint8_t kStreamEntry = 2;
constexpr std::uint8_t kRootEntry = 5;
constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};

// The header fields the reader uses.
struct Header {
  std::size_t sectorSize;
  std::uint32_t fatSectors;
  std::uint32_t firstDirectorySector;
  std::uint32_t firstMiniFatSector;
  std::uint32_t miniFatSectors;
  std::uint32_t firstDifatSector;
  std::uint32_t difatSectors;
};

std::optional<Header> ReadHeader(const ByteReader& in, std::size_t base) {
  if (!in.Matches(base, kOleSignature) || !in.Has(base, kHeaderSize)) return std::nullopt;
  const std::uint16_t byteOrder = *in.WordLE(base + 0x1C);
  const std::uint16_t sectorShift = *in.WordLE(base + 0x1E);
  const std::uint16_t miniSectorShift = *in.WordLE(base + 0x20);
  if (byteOrder != 0xFFFE || (sectorShift != 9 && sectorShift != 12) || miniSectorShift != 6)
    return std::nullopt;
  return Header{std::size_t{1} << sectorShift, *in.DWordLE(base + 0x2C), *in.DWordLE(base + 0x30),
                *in.DWordLE(base + 0x3C),      *in.DWordLE(base + 0x40), *in.DWordLE(base + 0x44),
                *in.DWordLE(base + 0x48)};
}

// The numbers of one table's sectors a compound file has used: each belongs to one chain, once.
// Numbers from `capacity` on lie past the data and are never used.
class UsedSectors {
 public:
  explicit UsedSectors(std::uint64_t capacity) : capacity_(capacity) {}

  // Marks sector n used; false if it was already, or lies past the data.
  bool Use(std::uint32_t n) {
    if (n >= capacity_) return false;
    // Grown only as far as used: as far as the data a compound file reads, never further.
    if (n >= used_.size()) used_.resize(std::size_t{n} + 1);
    if (used_[n]) return false;
    used_[n] = true;
    return true;
  }

 private:
  std::uint64_t capacity_;
  std::vector<bool> used_;
};

// Walks the chain from `first` until `limit` sectors were visited or the chain ends; each sector
// is used once (a chain that comes back on itself or on another chain is cut there).
// visit(n) takes sector n, false if it does not lie in the data; next(n) gives the sector after
// n, nothing where the table does not say. Returns false where the chain broke: at a sector
// past the data, used before, or not in the table.
template <class Visit, class Next>
bool WalkChain(std::uint32_t first, std::uint64_t limit, UsedSectors& used, Visit visit,
               Next next) {
  std::uint32_t n = first;
  for (std::uint64_t visited = 0; visited < limit && n != kEndOfChain;) {
    if (!used.Use(n) || !visit(n)) return false;
    if (++visited == limit) break;
    const std::optional<std::uint32_t> following = next(n);
    if (!following) return false;
    n = *following;
  }
  return true;
}

// A stream's directory entry; its name read where it lies when it is needed, so that a
// directory of many entries takes little room.
struct Entry {
  std::size_t index;
  std::size_t at;  // in the data
  std::uint8_t type;
  std::uint32_t start;
  std::uint64_t size;
};

// The entry's name in UTF-8, up to its terminator: the control characters some names begin with
// ("\x05SummaryInformation") left out, a lone surrogate made U+FFFD.
std::string EntryName(const ByteReader& entry) {
  constexpr std::size_t kNameUnits = 32;
  std::size_t units = 0;
  while (units < kNameUnits && *entry.WordLE(2 * units) != 0) ++units;
  if (auto unpacked = UnpackedMsiName(entry, 0, units)) return *unpacked;
  std::string name = Utf8FromUtf16Le(entry, 0, units);
  // Below U+0020 every code point is one byte of UTF-8, and no other byte is that low.
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  return name;
}

// One compound file in the data: data[base, end) as far as it is read.
class CompoundFile {
 public:
  CompoundFile(ByteView data, std::size_t base, std::size_t end, const Header& header)
      : data_(data.first(end)),
        in_(data_),
        base_(base),
        header_(header),
        // Sector n lies at base + (n + 1) * sectorSize: those beginning before the end count.
        used_((end - base + header.sectorSize - 1) / header.sectorSize - 1),
        reached_(base + kHeaderSize) {}

  // Reads the allocation table and the directory, and hands over each stream.
  void Read(ContainerSink& sink);
  // Where the bytes read of this compound file end.
  std::size_t Reached() const { return reached_; }

 private:
  // The bytes of sector n, a sector's size or fewer where the data ends; empty past the end.
  ByteView Sector(std::uint32_t n);
  std::optional<std::uint32_t> NextSector(std::uint32_t n) const;
  std::optional<std::uint32_t> NextMiniSector(std::uint32_t n) const;
  void ReadFatSectors();
  std::vector<Entry> ReadDirectory(ContainerSink& sink);
  // Appends `limit` bytes of the chain from `first` to out; false if it holds fewer.
  // Says where the 4-byte record header at `header` of the stream just read lay in the data.
  void LeaveOut(std::size_t header, ContainerSink& sink) const;
  bool ReadChain(std::uint32_t first, std::uint64_t limit, std::vector<std::uint8_t>& out);
  bool ReadMiniChain(std::uint32_t first, std::uint64_t limit, std::vector<std::uint8_t>& out);
  void ReadMiniStream(ContainerSink& sink);
  void ReadStream(const Entry& entry, std::size_t allowance, ContainerSink& sink);

  ByteView data_;
  ByteReader in_;
  std::size_t base_;
  Header header_;
  UsedSectors used_;
  std::size_t reached_;
  std::vector<std::size_t> fatSectors_;  // where each FAT sector lies; npos where none does
  std::optional<Entry> root_;
  bool miniStreamRead_ = false;
  std::vector<std::uint8_t> miniFat_;
  std::vector<std::uint8_t> miniStream_;
  UsedSectors miniUsed_{0};
  std::vector<std::uint8_t> stream_;    // the stream being handed over; its room kept for the next
  std::vector<std::size_t> sectorsAt_;  // where its sectors lie in the data, in order
};

ByteView CompoundFile::Sector(std::uint32_t n) {
  const std::uint64_t at = base_ + (std::uint64_t{n} + 1) * header_.sectorSize;
  if (at >= data_.size()) return {};
  const std::size_t start = static_cast<std::size_t>(at);
  const std::size_t size = std::min(header_.sectorSize, data_.size() - start);
  reached_ = std::max(reached_, start + size);
  return data_.subspan(start, size);
}

std::optional<std::uint32_t> CompoundFile::NextSector(std::uint32_t n) const {
  const std::size_t perSector = header_.sectorSize / 4;
  const std::size_t fatSector = n / perSector;
  if (fatSector >= fatSectors_.size() || fatSectors_[fatSector] == npos) return std::nullopt;
  return in_.DWordLE(fatSectors_[fatSector] + n % perSector * 4);
}

std::optional<std::uint32_t> CompoundFile::NextMiniSector(std::uint32_t n) const {
  return ByteReader(miniFat_).DWordLE(std::size_t{n} * 4);
}

void CompoundFile::ReadFatSectors() {
  const auto add = [&](std::uint32_t n) {
    const ByteView sector = used_.Use(n) ? Sector(n) : ByteView{};
    fatSectors_.push_back(sector.empty() ? npos
                                         : static_cast<std::size_t>(sector.data() - data_.data()));
  };
  for (std::size_t i = 0; i < kHeaderFatSectors && fatSectors_.size() < header_.fatSectors; ++i)
    add(*in_.DWordLE(base_ + kHeaderDifatAt + 4 * i));
  // Each DIFAT sector: FAT sector numbers, then the number of the next DIFAT sector.
  const std::size_t perSector = header_.sectorSize / 4 - 1;
  const auto visit = [&](std::uint32_t n) {
    const ByteReader sector(Sector(n));
    for (std::size_t i = 0; i < perSector && fatSectors_.size() < header_.fatSectors; ++i) {
      const auto entry = sector.DWordLE(4 * i);
      if (!entry) return false;
      add(*entry);
    }
    return sector.size() > 0;
  };
  const auto next = [&](std::uint32_t n) { return ByteReader(Sector(n)).DWordLE(4 * perSector); };
  WalkChain(header_.firstDifatSector, header_.difatSectors, used_, visit, next);
}

std::vector<Entry> CompoundFile::ReadDirectory(ContainerSink& sink) {
  std::vector<Entry> entries;
  std::size_t index = 0;
  const auto visit = [&](std::uint32_t n) {
    const ByteView sector = Sector(n);
    for (std::size_t at = 0; at + kEntrySize <= sector.size(); at += kEntrySize, ++index) {
      const ByteReader entry(sector.subspan(at, kEntrySize));
      const std::uint8_t type = *entry.Byte(66);
      if (type != kStreamEntry && type != kRootEntry) continue;
      std::uint64_t size = *entry.QWordLE(120);
      // Files of 512-byte sectors keep only 32 bits of size; some writers leave junk above.
      if (header_.sectorSize == 512) size &= 0xFFFFFFFF;
      const auto entryAt = static_cast<std::size_t>(sector.data() - data_.data()) + at;
      entries.push_back({index, entryAt, type, *entry.DWordLE(116), size});
    }
    return !sector.empty();
  };
  const auto next = [&](std::uint32_t n) { return NextSector(n); };
  if (!WalkChain(header_.firstDirectorySector, kUnbounded, used_, visit, next))
    sink.Unreadable(Unread::kBroken);
  return entries;
}

bool CompoundFile::ReadChain(std::uint32_t first, std::uint64_t limit,
                             std::vector<std::uint8_t>& out) {
  const std::size_t sectorSize = header_.sectorSize;
  std::uint64_t left = limit;
  const auto visit = [&](std::uint32_t n) {
    const ByteView sector = Sector(n);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize, left));
    if (sector.size() < take) return false;
    sectorsAt_.push_back(static_cast<std::size_t>(sector.data() - data_.data()));
    out.insert(out.end(), sector.begin(), sector.begin() + take);
    left -= take;
    return true;
  };
  const auto next = [&](std::uint32_t n) { return NextSector(n); };
  const std::uint64_t sectors = limit / sectorSize + (limit % sectorSize != 0);
  WalkChain(first, sectors, used_, visit, next);
  return left == 0;
}

bool CompoundFile::ReadMiniChain(std::uint32_t first, std::uint64_t limit,
                                 std::vector<std::uint8_t>& out) {
  std::uint64_t left = limit;
  const auto visit = [&](std::uint32_t n) {
    const std::size_t at = std::size_t{n} * kMiniSectorSize;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(kMiniSectorSize, left));
    if (!Fits(miniStream_.size(), at, take)) return false;
    out.insert(out.end(), miniStream_.begin() + at, miniStream_.begin() + at + take);
    left -= take;
    return true;
  };
  const auto next = [&](std::uint32_t n) { return NextMiniSector(n); };
  const std::uint64_t sectors = limit / kMiniSectorSize + (limit % kMiniSectorSize != 0);
  WalkChain(first, sectors, miniUsed_, visit, next);
  return left == 0;
}

void CompoundFile::ReadMiniStream(ContainerSink& sink) {
  if (miniStreamRead_ || !root_) return;
  miniStreamRead_ = true;
  ReadChain(header_.firstMiniFatSector, std::uint64_t{header_.miniFatSectors} * header_.sectorSize,
            miniFat_);
  // Not searched itself, it holds short streams only: what one stream may decode is plenty.
  ReadChain(root_->start, std::min<std::uint64_t>(root_->size, sink.DecodeAllowance()),
            miniStream_);
  miniUsed_ = UsedSectors((miniStream_.size() + kMiniSectorSize - 1) / kMiniSectorSize);
}

void CompoundFile::LeaveOut(std::size_t header, ContainerSink& sink) const {
  constexpr std::size_t kRecordHeaderSize = 4;
  // A header may begin at the end of one sector and go on in the next, anywhere in the data.
  for (std::size_t at = header; at < header + kRecordHeaderSize; ++at) {
    const std::size_t sector = at / header_.sectorSize;
    if (sector < sectorsAt_.size()) sink.LeftOut(sectorsAt_[sector] + at % header_.sectorSize, 1);
  }
}

bool IsWorkbook(const std::string& name) { return name == "Workbook" || name == "Book"; }
// An encrypted Office Open XML document keeps its ZIP in this stream: noise to any search.
bool IsEncryptedPackage(const std::string& name) { return name == "EncryptedPackage"; }

void CompoundFile::ReadStream(const Entry& entry, std::size_t allowance, ContainerSink& sink) {
  const std::string name = EntryName(ByteReader(data_.subspan(entry.at, kEntrySize)));
  if (IsEncryptedPackage(name)) {
    sink.Unreadable(Unread::kEncrypted);
    return;
  }
  const std::uint64_t wanted = std::min<std::uint64_t>(entry.size, allowance);
  stream_.clear();
  sectorsAt_.clear();
  bool whole;
  if (entry.size < kMiniStreamCutoff) {
    ReadMiniStream(sink);
    whole = ReadMiniChain(entry.start, wanted, stream_);
  } else {
    whole = ReadChain(entry.start, wanted, stream_);
  }
  sink.Decoded(stream_.size());
  const std::string step = "ole:" + name;
  if (IsWorkbook(name)) {
    const bool inSectors = entry.size >= kMiniStreamCutoff;
    for (const std::size_t header : JoinContinuedRecords(stream_))
      if (inSectors) LeaveOut(header, sink);
  }
  ReadOfficeBlips(step, stream_, sink);
  if (!stream_.empty()) sink.Stream(step, entry.index, stream_);
  if (!whole)
    sink.Unreadable(Unread::kBroken);
  else if (wanted < entry.size)
    sink.Unreadable(Unread::kStreamCut);
}

void CompoundFile::Read(ContainerSink& sink) {
  ReadFatSectors();
  const std::vector<Entry> entries = ReadDirectory(sink);
  const auto root = std::find_if(entries.begin(), entries.end(),
                                 [](const Entry& entry) { return entry.type == kRootEntry; });
  if (root != entries.end()) root_ = *root;
  for (const Entry& entry : entries) {
    if (entry.type != kStreamEntry || entry.size == 0) continue;
    const std::size_t allowance = sink.DecodeAllowance();
    if (allowance == 0) {
      sink.Unreadable(Unread::kBudgetSpent);
      return;
    }
    ReadStream(entry, allowance, sink);
  }
}

class OleReader : public ContainerReader {
 public:
  explicit OleReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (read_.Inside(signatureAt)) return;  // searched in the stream that holds it
    // Up to the next compound file read, so that no byte is read for two of them.
    const std::size_t end = read_.NextStart(signatureAt, data_.size());
    const auto header = ReadHeader(ByteReader(data_.first(end)), signatureAt);
    if (!header) return;
    CompoundFile file(data_, signatureAt, end, *header);
    file.Read(sink);
    read_.Add(signatureAt, file.Reached());
  }

 private:
  ByteView data_;
  ReadStretches read_;  // each compound file read
};

}  // namespace

std::unique_ptr<ContainerReader> MakeOleReader(ByteView data) {
  return std::make_unique<OleReader>(data);
}

}  // namespace kartolov::deep
