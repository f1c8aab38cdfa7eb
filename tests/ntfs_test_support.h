#pragma once
// A small NTFS image writer for the tests of the NTFS reader: a boot sector, an MFT of FILE
// records with their update-sequence fixups written, attributes (names, resident and
// non-resident data with their runlists, attribute lists) laid out field by field, and an
// LZNT1 compressor of its own (literals and back-references, greedy), so that every machine
// gets the same bytes.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace kartolov::deep::test_ntfs {

using test::Bytes;
using test::Le16;
using test::Le32;

inline Bytes Le64(std::uint64_t v) {
  return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

// An ASCII name as NTFS keeps names, in UTF-16LE.
inline Bytes Utf16(const std::string& name) {
  Bytes out;
  for (char c : name) out += Bytes{c, '\0'};
  return out;
}

constexpr std::int64_t kSparse = -1;

// A run of a runlist: `length` clusters from `lcn`, or sparse.
struct Run {
  std::int64_t lcn;
  std::uint64_t length;
};

// The fewest bytes that hold v as a signed (or unsigned) little-endian number.
inline Bytes Packed(std::int64_t v, bool isSigned) {
  Bytes out;
  do {
    out += static_cast<char>(v & 0xFF);
    v >>= 8;
  } while (isSigned
               ? !((v == 0 && (out.back() & 0x80) == 0) || (v == -1 && (out.back() & 0x80) != 0))
               : v != 0);
  return out;
}

// A runlist: each run's header byte, its length, its first cluster relative to the run
// before; the end byte.
inline Bytes Runlist(const std::vector<Run>& runs) {
  Bytes out;
  std::int64_t lcn = 0;
  for (const Run& run : runs) {
    const Bytes length = Packed(static_cast<std::int64_t>(run.length), false);
    const Bytes offset = run.lcn == kSparse ? Bytes() : Packed(run.lcn - lcn, true);
    if (run.lcn != kSparse) lcn = run.lcn;
    out += static_cast<char>(offset.size() << 4 | length.size());
    out += length + offset;
  }
  return out + Bytes(1, '\0');
}

inline Bytes Padded8(Bytes bytes) {
  bytes.resize((bytes.size() + 7) / 8 * 8, '\0');
  return bytes;
}

// An attribute's header and its name, before its value or runlist.
inline Bytes AttributeHead(std::uint32_t type, std::size_t length, bool resident,
                           const std::string& name, std::size_t nameAt, std::uint16_t flags) {
  return Le32(type) + Le32(static_cast<std::uint32_t>(length)) + Bytes(1, resident ? '\0' : '\1') +
         Bytes(1, static_cast<char>(name.size())) + Le16(static_cast<std::uint16_t>(nameAt)) +
         Le16(flags) + Le16(0);
}

inline Bytes Resident(std::uint32_t type, const Bytes& value, const std::string& name = "") {
  const std::size_t nameAt = 0x18;
  const std::size_t valueAt = (nameAt + 2 * name.size() + 7) / 8 * 8;
  const std::size_t length = (valueAt + value.size() + 7) / 8 * 8;
  Bytes out = AttributeHead(type, length, true, name, nameAt, 0) +
              Le32(static_cast<std::uint32_t>(value.size())) +
              Le16(static_cast<std::uint16_t>(valueAt)) + Le16(0) + Utf16(name);
  out.resize(valueAt, '\0');
  return Padded8(out + value);
}

struct NonResidentData {
  NonResidentData(std::vector<Run> r, std::uint64_t s) : runs(std::move(r)), size(s) {}
  std::vector<Run> runs;
  std::uint64_t size = 0;
  std::uint64_t initialized = ~std::uint64_t{0};  // the size, unless said
  std::string name;
  std::uint64_t startVcn = 0;
  bool compressed = false;  // in units of 16 clusters
  bool encrypted = false;
  std::uint32_t type = 0x80;
};

inline Bytes NonResident(const NonResidentData& d, std::size_t clusterSize) {
  const std::size_t nameAt = 0x40;
  const std::size_t runsAt = (nameAt + 2 * d.name.size() + 7) / 8 * 8;
  const Bytes runs = Runlist(d.runs);
  const std::size_t length = (runsAt + runs.size() + 7) / 8 * 8;
  std::uint64_t clusters = 0;
  for (const Run& run : d.runs) clusters += run.length;
  const std::uint64_t lastVcn = d.startVcn + clusters - 1;
  const std::uint16_t flags = (d.compressed ? 0x0001 : 0) | (d.encrypted ? 0x4000 : 0);
  Bytes out = AttributeHead(d.type, length, false, d.name, nameAt, flags) + Le64(d.startVcn) +
              Le64(lastVcn) + Le16(static_cast<std::uint16_t>(runsAt)) +
              Le16(d.compressed ? 4 : 0) + Le32(0) + Le64(clusters * clusterSize) + Le64(d.size) +
              Le64(std::min(d.initialized, d.size)) + Utf16(d.name);
  out.resize(runsAt, '\0');
  return Padded8(out + runs);
}

// A $FILE_NAME: its parent's reference, times and sizes left zero, the name in its namespace
// (0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS).
inline Bytes FileName(std::uint64_t parent, const std::string& name, std::uint8_t space = 1,
                      std::uint16_t parentSequence = 1) {
  const Bytes value = Le64(parent | std::uint64_t{parentSequence} << 48) + Bytes(0x38, '\0') +
                      Bytes(1, static_cast<char>(name.size())) +
                      Bytes(1, static_cast<char>(space)) + Utf16(name);
  return Resident(0x30, value);
}

// A $STANDARD_INFORMATION whose creation, modification and record change times are `time`.
inline Bytes StandardInformation(std::uint64_t time) {
  return Resident(0x10, Le64(time) + Le64(time) + Le64(time) + Le64(time) + Bytes(16, '\0'));
}

// One entry of an $ATTRIBUTE_LIST: an attribute of `type` from `startVcn` held in `record`.
inline Bytes ListEntry(std::uint32_t type, std::uint64_t startVcn, std::uint64_t record,
                       std::uint16_t id) {
  return Le32(type) + Le16(0x20) + Bytes(1, '\0') + Bytes(1, 0x1A) + Le64(startVcn) +
         Le64(record | std::uint64_t{1} << 48) + Le16(id) + Bytes(6, '\0');
}

constexpr std::uint16_t kInUse = 1;
constexpr std::uint16_t kDirectoryFlag = 2;

// A FILE record of `size` bytes: header, update-sequence array (its entries filled as the
// fixups are written), attributes, end marker.
inline Bytes FileRecord(const std::vector<Bytes>& attributes, std::uint16_t flags = kInUse,
                        std::uint64_t base = 0, std::size_t size = 1024,
                        std::uint16_t sequence = 1) {
  const std::size_t strides = size / 512;
  const std::size_t first = (0x30 + 2 * (strides + 1) + 7) / 8 * 8;
  Bytes body;
  for (const Bytes& a : attributes) body += a;
  body += Le32(0xFFFFFFFF) + Le32(0);
  const auto used = static_cast<std::uint32_t>(first + body.size());
  Bytes record = "FILE" + Le16(0x30) + Le16(static_cast<std::uint16_t>(strides + 1)) + Le64(0) +
                 Le16(sequence) + Le16(1) + Le16(static_cast<std::uint16_t>(first)) + Le16(flags) +
                 Le32(used) + Le32(static_cast<std::uint32_t>(size)) +
                 Le64(base == 0 ? 0 : base | std::uint64_t{1} << 48) + Le16(0) + Le16(0) + Le32(0);
  record.resize(first, '\0');
  record += body;
  record.resize(size, '\0');
  return record;
}

// The record as it lies on disk: the last two bytes of every 512 moved into the update-sequence
// array and the sequence number written over them.
inline Bytes WithFixups(Bytes record, std::uint16_t number = 0x0A0B) {
  const Bytes usn = Le16(number);
  record.replace(0x30, 2, usn);
  for (std::size_t i = 1; i <= record.size() / 512; ++i) {
    const std::size_t end = i * 512 - 2;
    record.replace(0x30 + 2 * i, 2, record.substr(end, 2));
    record.replace(end, 2, usn);
  }
  return record;
}

// An NTFS volume of `clusters` clusters: the MFT's records written through its runs (record 0
// describing them), files' clusters put where asked.
class NtfsImage {
 public:
  explicit NtfsImage(std::size_t clusters = 160, std::size_t clusterSize = 1024,
                     std::size_t recordSize = 1024)
      : clusterSize_(clusterSize), recordSize_(recordSize), image_(clusters * clusterSize, '\0') {
    mftRuns_ = {{4, 32 * recordSize / clusterSize}};
  }

  std::size_t ClusterSize() const { return clusterSize_; }
  void SetMftRuns(std::vector<Run> runs) { mftRuns_ = std::move(runs); }
  void SetBootField(std::size_t at, const Bytes& value) { boot_[at] = value; }
  void PutRecord(std::uint64_t n, Bytes record) { records_[n] = std::move(record); }
  void PutClusters(std::uint64_t lcn, const Bytes& bytes) {
    image_.replace(lcn * clusterSize_, bytes.size(), bytes);
  }
  // Where byte `done` of record n lies in the image once built, through the MFT's runs.
  std::size_t RecordAt(std::uint64_t n, std::size_t done = 0) const {
    const std::uint64_t offset = n * recordSize_ + done;
    std::uint64_t vcn = 0;
    for (const Run& run : mftRuns_) {
      if (offset < (vcn + run.length) * clusterSize_)
        return static_cast<std::size_t>(run.lcn * clusterSize_ + offset - vcn * clusterSize_);
      vcn += run.length;
    }
    return image_.size();
  }

  Bytes Build() const {
    Bytes image = image_;
    Bytes boot =
        Bytes(3, '\xEB') + "NTFS    " + Le16(512) +
        Bytes(1, static_cast<char>(clusterSize_ / 512)) + Bytes(0x28 - 0x0E, '\0') +
        Le64(image.size() / 512 - 1) + Le64(mftRuns_.front().lcn) + Le64(2) +
        Bytes(1, static_cast<char>(recordSize_ >= clusterSize_ ? recordSize_ / clusterSize_
                                                               : 256 - Log2(recordSize_))) +
        Bytes(3, '\0') + Bytes(1, 1) + Bytes(3, '\0');
    boot.resize(510, '\0');
    boot += "\x55\xAA";
    for (const auto& [at, value] : boot_) boot.replace(at, value.size(), value);
    image.replace(0, boot.size(), boot);
    std::uint64_t mftClusters = 0;
    for (const Run& run : mftRuns_) mftClusters += run.length;
    std::map<std::uint64_t, Bytes> records = records_;
    records[0] = FileRecord({NonResident({mftRuns_, mftClusters * clusterSize_}, clusterSize_)},
                            kInUse, 0, recordSize_);
    if (!records.contains(5))
      records[5] = FileRecord({FileName(5, ".", 3)}, kInUse | kDirectoryFlag, 0, recordSize_);
    for (const auto& [n, record] : records) {
      const Bytes fixed = WithFixups(record);
      // Cluster by cluster: a record may lie over two of the MFT's runs.
      for (std::size_t done = 0; done < fixed.size(); done += clusterSize_)
        image.replace(RecordAt(n, done), std::min(clusterSize_, fixed.size() - done),
                      fixed.substr(done, clusterSize_));
    }
    return image;
  }

  std::size_t RecordSize() const { return recordSize_; }

 private:
  static unsigned Log2(std::size_t v) {
    unsigned n = 0;
    while ((std::size_t{1} << n) < v) ++n;
    return n;
  }
  std::size_t clusterSize_;
  std::size_t recordSize_;
  Bytes image_;
  std::vector<Run> mftRuns_;
  std::map<std::size_t, Bytes> boot_;
  std::map<std::uint64_t, Bytes> records_;
};

// LZNT1 of `data`, each 4096 bytes a compressed chunk: greedy, the longest earlier match of at
// least 3 bytes that the position's split of offset and length bits can say.
inline Bytes Lznt1(const Bytes& data) {
  Bytes out;
  for (std::size_t chunk = 0; chunk < data.size(); chunk += 4096) {
    const Bytes in = data.substr(chunk, 4096);
    Bytes body;
    std::size_t p = 0;
    while (p < in.size()) {
      const std::size_t flagsAt = body.size();
      body += '\0';
      for (int bit = 0; bit < 8 && p < in.size(); ++bit) {
        unsigned lengthBits = 12;
        for (std::size_t q = p == 0 ? 0 : p - 1; q >= 0x10; q >>= 1) --lengthBits;
        const std::size_t maxLength = (std::size_t{1} << lengthBits) + 2;
        const std::size_t maxOffset = std::size_t{1} << (16 - lengthBits);
        std::size_t best = 0, bestOffset = 0;
        for (std::size_t offset = 1; offset <= std::min(p, maxOffset); ++offset) {
          std::size_t n = 0;
          while (n < maxLength && p + n < in.size() && in[p + n] == in[p + n - offset]) ++n;
          if (n > best) best = n, bestOffset = offset;
        }
        if (best >= 3) {
          const auto token =
              static_cast<std::uint16_t>((bestOffset - 1) << lengthBits | (best - 3));
          body += Le16(token);
          body[flagsAt] = static_cast<char>(body[flagsAt] | 1 << bit);
          p += best;
        } else {
          body += in[p++];
        }
      }
    }
    out += Le16(static_cast<std::uint16_t>(0xB000 | (body.size() - 1))) + body;
  }
  return out + Le16(0);
}

}  // namespace kartolov::deep::test_ntfs
