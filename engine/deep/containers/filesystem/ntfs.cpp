#include "deep/containers/filesystem/ntfs.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/extent.h"
#include "deep/containers/filesystem/lznt1.h"
#include "deep/containers/office/utf16.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kStride = 512;  // the update sequence covers every 512 bytes of a record
constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kEndOfAttributes = 0xFFFFFFFF;
constexpr std::uint16_t kInUse = 0x0001;
constexpr std::uint16_t kDirectory = 0x0002;
constexpr std::uint16_t kCompressed = 0x0001;
constexpr std::uint16_t kEncrypted = 0x4000;
// NTFS compresses only on volumes of clusters up to 4 KiB; a unit's clusters are read whole.
constexpr std::size_t kMostCompressedCluster = 4096;
constexpr std::uint64_t kRoot = 5;
constexpr std::uint64_t kFirstUserRecord = 16;  // 0-15 are the metafiles ($MFT ... reserved)
constexpr std::uint64_t kReferenceMask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kNoRecord = ~std::uint64_t{0};
constexpr std::size_t kMaxPath = 1024;  // a deeper path starts again at the root
constexpr std::size_t kMaxAttributeList = 256 << 10;
// What one volume hands over in all, in units of its size: compressed files decode to more than
// they take, and no more than this lets runlists and sparse claims that share clusters repeat.
constexpr std::uint64_t kHandedPerVolumeByte = 8;

struct Geometry {
  std::size_t clusterSize;
  std::size_t recordSize;
  std::uint64_t clusters;  // those lying whole in the data
  std::uint64_t mftCluster;
  std::uint64_t bytes;  // of the volume in the data
};

bool PowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// 2^-n from a field whose negative values give a size as a power of two.
std::optional<std::uint64_t> SignedSize(std::uint8_t field, std::uint64_t unit) {
  if (field < 0x80) return field * unit;
  const unsigned shift = 256u - field;
  if (shift > 31) return std::nullopt;
  return std::uint64_t{1} << shift;
}

std::optional<Geometry> ReadBootSector(const ByteReader& in) {
  if (!in.Has(0, 512) || !in.Matches(kNtfsSignatureOffset, kNtfsSignature)) return std::nullopt;
  const std::uint16_t sectorSize = *in.WordLE(0x0B);
  const std::uint8_t perCluster = *in.Byte(0x0D);
  const std::uint64_t sectors = *in.QWordLE(0x28);
  const std::uint64_t mftCluster = *in.QWordLE(0x30);
  if (sectorSize < 256 || sectorSize > 4096 || !PowerOfTwo(sectorSize)) return std::nullopt;
  // Sectors per cluster: a count up to 128, or 2^n sectors written as -n for large clusters.
  const std::uint64_t clusterSectors =
      perCluster <= 0x80 ? perCluster : std::uint64_t{1} << std::min(256u - perCluster, 31u);
  const std::uint64_t clusterSize = clusterSectors * sectorSize;
  if (!PowerOfTwo(clusterSize) || clusterSize > (std::uint64_t{2} << 20)) return std::nullopt;
  const auto recordSize = SignedSize(*in.Byte(0x40), clusterSize);
  if (!recordSize || *recordSize < kStride || *recordSize > (64 << 10) || !PowerOfTwo(*recordSize))
    return std::nullopt;
  if (sectors == 0 || sectors > (~std::uint64_t{0} / sectorSize)) return std::nullopt;
  const std::uint64_t bytes = std::min<std::uint64_t>(sectors * sectorSize + sectorSize, in.size());
  const std::uint64_t clusters = bytes / clusterSize;
  if (mftCluster == 0 || mftCluster >= clusters) return std::nullopt;
  return Geometry{static_cast<std::size_t>(clusterSize), static_cast<std::size_t>(*recordSize),
                  clusters, mftCluster, bytes};
}

// Clusters vcn .. vcn + length - 1 of a stream at lcn .. (none where sparse).
struct Extent {
  std::uint64_t vcn;
  std::uint64_t length;
  std::uint64_t lcn;
  bool sparse;
  std::uint64_t End() const { return vcn + length; }
};

// The little-endian number of `size` bytes at `at`, sign-extended where `isSigned`.
std::uint64_t Number(ByteView bytes, std::size_t at, std::size_t size, bool isSigned) {
  std::uint64_t v = 0;
  for (std::size_t i = size; i-- > 0;) v = v << 8 | bytes[at + i];
  if (isSigned && size > 0 && size < 8 && (bytes[at + size - 1] & 0x80) != 0)
    v |= ~std::uint64_t{0} << (8 * size);
  return v;
}

// Decodes the runlist at `at` of one attribute: each run a header byte (the sizes of its length
// and of its offset), its length in clusters and its first cluster relative to the run before
// (none: sparse). Appends the runs to out, up to `maxClusters` of the stream; false where a run
// is malformed or lies past the volume (the runs before it kept).
bool DecodeRuns(ByteView attribute, std::size_t at, std::uint64_t vcn, std::uint64_t volumeClusters,
                std::uint64_t maxClusters, std::vector<Extent>& out) {
  std::uint64_t lcn = 0;
  while (at < attribute.size() && attribute[at] != 0 && vcn < maxClusters) {
    const std::size_t lengthSize = attribute[at] & 0x0F;
    const std::size_t offsetSize = attribute[at] >> 4;
    if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8 ||
        1 + lengthSize + offsetSize > attribute.size() - at)
      return false;
    std::uint64_t length = Number(attribute, at + 1, lengthSize, false);
    const std::uint64_t offset = Number(attribute, at + 1 + lengthSize, offsetSize, true);
    at += 1 + lengthSize + offsetSize;
    if (length == 0) return false;
    length = std::min(length, maxClusters - vcn);
    const bool sparse = offsetSize == 0;
    if (!sparse) {
      lcn += offset;  // wraps as signed arithmetic does; a negative result is caught next
      if (lcn >= volumeClusters || length > volumeClusters - lcn) return false;
    }
    out.push_back({vcn, length, sparse ? 0 : lcn, sparse});
    vcn += length;
  }
  return true;
}

// Puts back the bytes the update sequence stands in for at the end of every 512 bytes of the
// record; false where one of them does not hold the sequence number (a torn write).
bool ApplyFixups(std::vector<std::uint8_t>& record) {
  const ByteReader in(record);
  const std::size_t arrayAt = *in.WordLE(4);
  const std::size_t count = *in.WordLE(6);
  if (count != record.size() / kStride + 1 || !in.Has(arrayAt, 2 * count) || arrayAt < 0x28)
    return false;
  const std::uint16_t number = *in.WordLE(arrayAt);
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t end = i * kStride - 2;
    if (*in.WordLE(end) != number) return false;
    record[end] = record[arrayAt + 2 * i];
    record[end + 1] = record[arrayAt + 2 * i + 1];
  }
  return true;
}

// One attribute of a record, as far as it lies in the record.
struct Attribute {
  std::uint32_t type;
  ByteView bytes;  // its header and value
  std::size_t at;  // in the record

  ByteReader In() const { return ByteReader(bytes); }
  bool Resident() const { return bytes[8] == 0; }
  std::uint16_t Flags() const { return *In().WordLE(0x0C); }
  std::string Name() const {
    const std::size_t units = bytes[9];
    const std::size_t at = *In().WordLE(0x0A);
    return units == 0 || !In().Has(at, 2 * units) ? std::string()
                                                  : Utf8FromUtf16Le(In(), at, units);
  }
  // The value of a resident attribute, empty where it does not lie in the attribute.
  ByteView Value() const {
    const std::uint32_t length = *In().DWordLE(0x10);
    const std::uint16_t at = *In().WordLE(0x14);
    return Fits(bytes.size(), at, length) ? bytes.subspan(at, length) : ByteView{};
  }
  std::size_t ValueAt() const { return at + *In().WordLE(0x14); }
};

// The record's attributes in order, each bounded by the record's used size; stops at the end
// marker or at an attribute that does not fit.
std::vector<Attribute> AttributesOf(ByteView record) {
  std::vector<Attribute> attributes;
  const ByteReader in(record);
  const std::size_t used = std::min<std::size_t>(*in.DWordLE(0x18), record.size());
  std::size_t at = *in.WordLE(0x14);
  while (in.Has(at, 4) && at + 4 <= used) {
    const std::uint32_t type = *in.DWordLE(at);
    if (type == kEndOfAttributes) break;
    const auto length = in.DWordLE(at + 4);
    if (!length || *length < 0x18 || *length > used - at || *length % 8 != 0) break;
    const Attribute attribute{type, record.subspan(at, *length), at};
    // A non-resident header is 0x40 bytes: its sizes lie there.
    if (attribute.Resident() || *length >= 0x40) attributes.push_back(attribute);
    at += *length;
  }
  return attributes;
}

// A $DATA attribute (or one extent of it): its value where resident, else its runs and sizes.
struct DataPiece {
  std::string name;
  bool resident = false;
  std::vector<std::uint8_t> value;
  std::size_t valueAt = 0;  // in the data
  std::uint64_t startVcn = 0;
  std::uint64_t size = 0;
  std::uint64_t initialized = 0;
  unsigned unitShift = 0;  // log2 of the compression unit's clusters; 0 where not compressed
  std::vector<Extent> extents;
  std::vector<std::size_t> fixedUp;  // where the fixups' two bytes in the value lie in the data
  bool broken = false;
  bool encrypted = false;  // by EFS: its clusters hold no picture as it was
};

// The latest of the creation, modification and record change times that begin a standard
// information attribute's value (0 where it is too short).
std::uint64_t LatestTime(ByteView value) {
  const ByteReader in(value);
  std::uint64_t latest = 0;
  for (std::size_t at = 0; at < 24; at += 8) latest = std::max(latest, in.QWordLE(at).value_or(0));
  return latest;
}

// What pass one keeps of each record, for the paths.
struct Node {
  std::string name;
  std::uint64_t parent = kNoRecord;
  std::uint16_t parentSequence = 0;
  std::uint16_t sequence = 0;
  std::uint16_t flags = 0;
  // The latest of its creation, data and record change times: of two deleted files that held
  // the same clusters, the one written later holds them now.
  std::uint64_t written = 0;
  std::uint8_t nameRank = 0;  // 0: none; Win32 names over POSIX ones over DOS 8.3 ones
  bool extension = false;     // holds attributes of another record
  bool read = false;          // its fixups held
};

std::uint8_t NameRank(std::uint8_t space) {
  switch (space) {
    case 1:  // Win32
    case 3:  // Win32 and DOS alike
      return 3;
    case 0:  // POSIX
      return 2;
    default:  // DOS
      return 1;
  }
}

// A stream's bytes as the reader hands them over: a view of the data where the file lies in
// one piece as it is, else the reader's own buffer.
struct Content {
  ByteView bytes;
  std::size_t place = 0;
  bool broken = false;
  bool cut = false;  // stopped by the allowance
  // The last byte of each run in the data that the stream does not go on from there.
  std::vector<std::size_t> breaks;
};

class Volume {
 public:
  Volume(ByteView data, const Geometry& geometry)
      : data_(data),
        in_(data),
        g_(geometry),
        used_(geometry.clusters),
        handLeft_(kHandedPerVolumeByte * geometry.bytes) {}

  void Read(ContainerSink& sink);

 private:
  bool ReadMftRuns(ContainerSink& sink);
  // Record n's bytes with their fixups put back, into record_; where it begins in the data.
  std::optional<std::size_t> LoadRecord(std::uint64_t n);
  void ReadNodes();
  struct Directory {
    std::string path;
    bool system = false;
  };
  const Directory& DirectoryOf(std::uint64_t n);
  bool Metafile(std::uint64_t n, bool inRoot) const;
  std::optional<std::uint64_t> ParentOf(std::uint64_t n) const;
  std::vector<DataPiece> DataOf(std::uint64_t n, std::size_t recordAt, ContainerSink& sink);
  void CollectData(std::size_t recordAt, std::vector<DataPiece>& pieces);
  std::vector<std::uint64_t> ListedRecords(std::uint64_t n, const Attribute& list);
  DataPiece PieceOf(const Attribute& attribute, std::size_t recordAt) const;
  std::uint64_t ClustersOf(const DataPiece& piece) const;
  bool ClaimClusters(std::vector<Extent>& extents);
  Content Assemble(std::vector<DataPiece>& pieces, std::size_t allowance);
  std::vector<std::size_t> BreaksOf(const std::vector<Extent>& extents, std::size_t limit) const;
  void AppendExtent(const Extent& extent, std::uint64_t from, std::size_t limit);
  void AppendCompressed(const std::vector<Extent>& extents, unsigned unitShift, std::size_t limit,
                        bool& broken);
  void HandFile(std::uint64_t n, const std::string& path, bool deleted, ContainerSink& sink);
  void HandNode(std::uint64_t n, bool deleted, ContainerSink& sink);

  ByteView data_;
  ByteReader in_;
  Geometry g_;
  std::vector<Extent> mft_;
  std::uint64_t records_ = 0;
  std::vector<std::uint8_t> record_;
  bool recordWhole_ = false;  // record_ lies in one piece in the data
  std::vector<Node> nodes_;
  std::vector<bool> claimedExtension_;
  std::vector<bool> used_;  // clusters handed over as some file's, each once
  std::unordered_map<std::uint64_t, Directory> directories_;
  std::vector<std::uint8_t> onPath_;
  std::vector<std::uint8_t> file_;
  std::vector<std::uint8_t> packed_;
  std::uint64_t handLeft_;
};

bool Volume::ReadMftRuns(ContainerSink& sink) {
  const std::uint64_t at = g_.mftCluster * g_.clusterSize;
  if (!Fits(data_.size(), at, g_.recordSize)) return false;
  record_.assign(data_.begin() + static_cast<std::ptrdiff_t>(at),
                 data_.begin() + static_cast<std::ptrdiff_t>(at + g_.recordSize));
  if (!ByteReader(record_).Matches(0, ByteView(reinterpret_cast<const std::uint8_t*>("FILE"), 4)) ||
      !ApplyFixups(record_))
    return false;
  for (const Attribute& attribute : AttributesOf(record_)) {
    if (attribute.type != kData || attribute.Resident() || attribute.bytes[9] != 0) continue;
    const DataPiece piece = PieceOf(attribute, static_cast<std::size_t>(at));
    mft_ = piece.extents;
    std::uint64_t covered = 0;
    for (const Extent& e : mft_)
      if (!e.sparse) covered = e.End();
    records_ = std::min(piece.size, covered * g_.clusterSize) / g_.recordSize;
    if (piece.broken) sink.Unreadable(Unread::kBroken);
    break;
  }
  return records_ > 0;
}

std::optional<std::size_t> Volume::LoadRecord(std::uint64_t n) {
  record_.resize(g_.recordSize);
  std::optional<std::size_t> start;
  const std::uint64_t from = n * g_.recordSize;
  for (std::size_t done = 0; done < g_.recordSize;) {
    const std::uint64_t offset = from + done;
    const std::uint64_t vcn = offset / g_.clusterSize;
    const auto e = std::upper_bound(mft_.begin(), mft_.end(), vcn,
                                    [](std::uint64_t v, const Extent& x) { return v < x.vcn; });
    if (e == mft_.begin() || std::prev(e)->End() <= vcn || std::prev(e)->sparse)
      return std::nullopt;
    const Extent& extent = *std::prev(e);
    const std::uint64_t at =
        (extent.lcn + vcn - extent.vcn) * g_.clusterSize + offset % g_.clusterSize;
    const std::uint64_t inExtent = (extent.End() - vcn) * g_.clusterSize - offset % g_.clusterSize;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(g_.recordSize - done, inExtent));
    if (!Fits(data_.size(), at, count)) return std::nullopt;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at), count, record_.begin() + done);
    if (!start) start = static_cast<std::size_t>(at);
    recordWhole_ = count == g_.recordSize;
    done += count;
  }
  const ByteReader record(record_);
  if (!record.Matches(0, ByteView(reinterpret_cast<const std::uint8_t*>("FILE"), 4)) ||
      !ApplyFixups(record_) || *record.WordLE(0x14) >= g_.recordSize)
    return std::nullopt;
  return start;
}

// Pass one: every record's best name, parent and flags; extension records give theirs to the
// record they extend.
void Volume::ReadNodes() {
  nodes_.assign(static_cast<std::size_t>(records_), Node{});
  for (std::uint64_t n = 0; n < records_; ++n) {
    if (!LoadRecord(n)) continue;
    const ByteReader record(record_);
    Node& self = nodes_[n];
    self.read = true;
    self.sequence = *record.WordLE(0x10);
    self.flags = *record.WordLE(0x16);
    const std::uint64_t base = *record.QWordLE(0x20) & kReferenceMask;
    self.extension = base != 0;
    Node& owner = self.extension && base < records_ ? nodes_[base] : self;
    for (const Attribute& attribute : AttributesOf(record_)) {
      if (attribute.type == kStandardInformation && attribute.Resident())
        owner.written = std::max(owner.written, LatestTime(attribute.Value()));
      if (attribute.type != kFileName || !attribute.Resident()) continue;
      const ByteView value = attribute.Value();
      const ByteReader name(value);
      if (!name.Has(0, 0x42)) continue;
      const std::size_t units = value[0x40];
      const std::uint8_t rank = NameRank(value[0x41]);
      if (rank <= owner.nameRank || !name.Has(0x42, 2 * units) || units == 0) continue;
      const std::uint64_t parent = *name.QWordLE(0);
      owner.name = Utf8FromUtf16Le(name, 0x42, units);
      owner.parent = parent & kReferenceMask;
      owner.parentSequence = static_cast<std::uint16_t>(parent >> 48);
      owner.nameRank = rank;
    }
  }
}

// The directory a record names as its parent, where that record is still the one it meant
// (the same sequence number, or a directory since deleted); nothing at the root or where not.
std::optional<std::uint64_t> Volume::ParentOf(std::uint64_t n) const {
  const Node& node = nodes_[n];
  if (n == kRoot || node.parent >= records_) return std::nullopt;
  const Node& parent = nodes_[node.parent];
  if (!parent.read || (parent.nameRank == 0 && node.parent != kRoot)) return std::nullopt;
  if (parent.sequence != node.parentSequence && (parent.flags & kInUse) != 0) return std::nullopt;
  return node.parent;
}

// The path of directory n from the root ("" for the root itself) and whether it is a metafile
// or inside one ($Extend's), each directory's worked out once: a chain of parents is followed up
// to the root or a directory already known; one that comes back on itself, or does not reach the
// root, starts at the root where it was cut.
const Volume::Directory& Volume::DirectoryOf(std::uint64_t n) {
  std::vector<std::uint64_t> chain;
  Directory above;
  for (std::uint64_t at = n;;) {
    if (const auto known = directories_.find(at); known != directories_.end()) {
      above = known->second;
      break;
    }
    if (onPath_[at] != 0) break;  // a cycle: cut here
    onPath_[at] = 1;
    chain.push_back(at);
    const auto parent = ParentOf(at);
    if (!parent) break;
    at = *parent;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    above.system = above.system || Metafile(*it, above.path.empty());
    if (above.path.size() + nodes_[*it].name.size() >= kMaxPath) above.path.clear();
    above.path += '/';
    above.path += nodes_[*it].name;
    directories_.emplace(*it, above);
  }
  return directories_.at(n);
}

// Whether record n is one of the metafiles: the first records, or a '$' name in the root.
bool Volume::Metafile(std::uint64_t n, bool inRoot) const {
  return n < kFirstUserRecord || (inRoot && nodes_[n].name.starts_with('$'));
}

// The clusters a stream of the piece's sizes takes: whole compression units where compressed.
std::uint64_t Volume::ClustersOf(const DataPiece& piece) const {
  const std::uint64_t clusters = (piece.size + g_.clusterSize - 1) / g_.clusterSize;
  if (piece.unitShift == 0) return clusters;
  const std::uint64_t unitClusters = std::uint64_t{1} << piece.unitShift;
  return (clusters + unitClusters - 1) / unitClusters * unitClusters;
}

DataPiece Volume::PieceOf(const Attribute& attribute, std::size_t recordAt) const {
  DataPiece piece;
  piece.name = attribute.Name();
  piece.resident = attribute.Resident();
  if (piece.resident) {
    const ByteView value = attribute.Value();
    piece.value.assign(value.begin(), value.end());
    piece.size = piece.initialized = value.size();
    piece.valueAt = recordAt + attribute.ValueAt();
    // Where the record lies whole in the data, the bytes its fixups put back are not there.
    if (recordWhole_)
      for (std::size_t end = kStride - 2; end < g_.recordSize; end += kStride)
        if (end + 2 > attribute.ValueAt() && end < attribute.ValueAt() + value.size())
          piece.fixedUp.push_back(recordAt + end);
    return piece;
  }
  const ByteReader in = attribute.In();
  piece.startVcn = *in.QWordLE(0x10);
  const std::uint16_t unit = *in.WordLE(0x22);
  if ((attribute.Flags() & kCompressed) != 0 && unit > 0 && unit <= 8 &&
      g_.clusterSize <= kMostCompressedCluster)
    piece.unitShift = unit;
  piece.encrypted = (attribute.Flags() & kEncrypted) != 0;
  // A claim past the volume (or what a compressed volume of it could decode to) is cut to it.
  const std::uint64_t most = piece.unitShift != 0 ? 16 * g_.bytes : g_.bytes;
  piece.size = std::min(*in.QWordLE(0x30), most);
  piece.initialized = std::min(*in.QWordLE(0x38), piece.size);
  // Only a stream's first extent says its sizes; a later one is bounded by the volume here and
  // by the first's sizes when they are joined.
  const std::uint64_t clusters =
      piece.startVcn == 0 ? ClustersOf(piece) : piece.startVcn + g_.clusters;
  piece.broken = !DecodeRuns(attribute.bytes, *in.WordLE(0x20), piece.startVcn, g_.clusters,
                             clusters, piece.extents);
  return piece;
}

// The record numbers an attribute list names for $DATA extents held elsewhere than in n.
std::vector<std::uint64_t> Volume::ListedRecords(std::uint64_t n, const Attribute& list) {
  std::vector<std::uint8_t> bytes;
  if (list.Resident()) {
    const ByteView value = list.Value();
    bytes.assign(value.begin(), value.end());
  } else {
    const DataPiece piece = PieceOf(list, 0);
    const std::uint64_t wanted = std::min<std::uint64_t>(piece.size, kMaxAttributeList);
    for (const Extent& e : piece.extents) {
      if (e.sparse || bytes.size() >= wanted) break;
      const std::uint64_t at = e.lcn * g_.clusterSize;
      const std::uint64_t length =
          std::min<std::uint64_t>(e.length * g_.clusterSize, wanted - bytes.size());
      bytes.insert(bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(at),
                   data_.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
  }
  std::vector<std::uint64_t> listed;
  const ByteReader in(bytes);
  for (std::size_t at = 0; in.Has(at, 0x1A);) {
    const std::uint16_t length = *in.WordLE(at + 4);
    if (length < 0x1A) break;
    const std::uint64_t holder = *in.QWordLE(at + 0x10) & kReferenceMask;
    if (*in.DWordLE(at) == kData && holder != n && holder < records_) listed.push_back(holder);
    at += length;
  }
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  return listed;
}

void Volume::CollectData(std::size_t recordAt, std::vector<DataPiece>& pieces) {
  for (const Attribute& attribute : AttributesOf(record_))
    if (attribute.type == kData) pieces.push_back(PieceOf(attribute, recordAt));
}

// Every $DATA attribute of record n (loaded in record_) and of the extension records its
// attribute list names; each extension record read once, for the one record it says it extends.
std::vector<DataPiece> Volume::DataOf(std::uint64_t n, std::size_t recordAt, ContainerSink& sink) {
  std::vector<DataPiece> pieces;
  std::vector<std::uint64_t> listed;
  for (const Attribute& attribute : AttributesOf(record_)) {
    if (attribute.type == kData) pieces.push_back(PieceOf(attribute, recordAt));
    if (attribute.type == kAttributeList && listed.empty()) listed = ListedRecords(n, attribute);
  }
  for (const std::uint64_t extension : listed) {
    if (claimedExtension_[extension]) continue;
    const auto at = LoadRecord(extension);
    if (!at || (*ByteReader(record_).QWordLE(0x20) & kReferenceMask) != n) {
      sink.Unreadable(Unread::kBroken);
      continue;
    }
    claimedExtension_[extension] = true;
    CollectData(*at, pieces);
  }
  return pieces;
}

// Cuts the extents at the first cluster another file was handed with (a runlist coming back on
// clusters, or a deleted file's clusters taken since) and marks the rest handed; false where
// it cut.
bool Volume::ClaimClusters(std::vector<Extent>& extents) {
  for (std::size_t i = 0; i < extents.size(); ++i) {
    Extent& e = extents[i];
    if (e.sparse) continue;
    for (std::uint64_t k = 0; k < e.length; ++k) {
      if (!used_[e.lcn + k]) continue;
      for (std::uint64_t j = 0; j < k; ++j) used_[e.lcn + j] = true;
      e.length = k;
      extents.resize(k == 0 ? i : i + 1);
      return false;
    }
    for (std::uint64_t k = 0; k < e.length; ++k) used_[e.lcn + k] = true;
  }
  return true;
}

// Appends the bytes of clusters from `from` of the extent to file_, up to `limit` in all.
void Volume::AppendExtent(const Extent& extent, std::uint64_t from, std::size_t limit) {
  const std::uint64_t length = (extent.End() - from) * g_.clusterSize;
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(length, limit - std::min(limit, file_.size())));
  if (extent.sparse) {
    file_.resize(file_.size() + n, 0);
    return;
  }
  const std::uint64_t at = (extent.lcn + from - extent.vcn) * g_.clusterSize;
  file_.insert(file_.end(), data_.begin() + static_cast<std::ptrdiff_t>(at),
               data_.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Appends each compression unit: as it lies where all its clusters are allocated, zeros where
// none is, else the LZNT1 its allocated clusters hold, decoded to the unit's size.
void Volume::AppendCompressed(const std::vector<Extent>& extents, unsigned unitShift,
                              std::size_t limit, bool& broken) {
  const std::uint64_t unitClusters = std::uint64_t{1} << unitShift;
  const std::uint64_t end = extents.empty() ? 0 : extents.back().End();
  std::size_t first = 0;
  for (std::uint64_t unit = 0; unit < end && file_.size() < limit; unit += unitClusters) {
    const std::uint64_t unitEnd = unit + unitClusters;
    std::uint64_t allocated = 0;
    for (std::size_t i = first; i < extents.size() && extents[i].vcn < unitEnd; ++i)
      if (!extents[i].sparse)
        allocated += std::min(unitEnd, extents[i].End()) - std::max(unit, extents[i].vcn);
    const std::size_t unitLimit = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, file_.size() + unitClusters * g_.clusterSize));
    if (allocated == unitClusters || allocated == 0) {
      for (std::size_t i = first; i < extents.size() && extents[i].vcn < unitEnd; ++i) {
        Extent piece = extents[i];
        const std::uint64_t from = std::max(unit, piece.vcn);
        piece.length = std::min(unitEnd, piece.End()) - piece.vcn;
        AppendExtent(piece, from, unitLimit);
      }
    } else {
      packed_.clear();
      for (std::size_t i = first; i < extents.size() && extents[i].vcn < unitEnd; ++i) {
        if (extents[i].sparse) continue;
        const std::uint64_t from = std::max(unit, extents[i].vcn);
        const std::uint64_t to = std::min(unitEnd, extents[i].End());
        const std::uint64_t at = (extents[i].lcn + from - extents[i].vcn) * g_.clusterSize;
        packed_.insert(
            packed_.end(), data_.begin() + static_cast<std::ptrdiff_t>(at),
            data_.begin() + static_cast<std::ptrdiff_t>(at + (to - from) * g_.clusterSize));
      }
      if (!DecodeLznt1(packed_, unitLimit, file_)) broken = true;
    }
    file_.resize(unitLimit, 0);  // a unit that gave fewer bytes stands for all of its own
    while (first < extents.size() && extents[first].End() <= unitEnd) ++first;
  }
}

// Where the first `limit` bytes of a stream of these extents break off in the data: the last
// byte of each allocated run that the stream's next byte does not follow (another run elsewhere,
// a sparse one, clusters the runlist skips).
std::vector<std::size_t> Volume::BreaksOf(const std::vector<Extent>& extents,
                                          std::size_t limit) const {
  std::vector<std::size_t> breaks;
  for (std::size_t i = 0; i < extents.size(); ++i) {
    const Extent& e = extents[i];
    if (e.sparse || e.End() * g_.clusterSize >= limit) continue;
    const bool follows = i + 1 < extents.size() && !extents[i + 1].sparse &&
                         extents[i + 1].vcn == e.End() && extents[i + 1].lcn == e.lcn + e.length;
    if (!follows)
      breaks.push_back(static_cast<std::size_t>((e.lcn + e.length) * g_.clusterSize - 1));
  }
  return breaks;
}

// One stream's bytes from its pieces (sorted by where they begin in the stream).
Content Volume::Assemble(std::vector<DataPiece>& pieces, std::size_t allowance) {
  Content content;
  DataPiece& head = pieces.front();
  if (head.resident) {
    const std::size_t n = std::min(head.value.size(), allowance);
    content.cut = n < head.value.size();
    file_.assign(head.value.begin(), head.value.begin() + static_cast<std::ptrdiff_t>(n));
    content.bytes = file_;
    content.place = head.valueAt;
    return content;
  }
  std::vector<Extent> extents;
  for (DataPiece& piece : pieces) {
    content.broken = content.broken || piece.broken;
    if (piece.resident || (!extents.empty() && piece.startVcn < extents.back().End())) {
      content.broken = true;
      continue;
    }
    extents.insert(extents.end(), piece.extents.begin(), piece.extents.end());
  }
  // What the later extents hold past the stream's size is no part of it.
  const std::uint64_t clusters = ClustersOf(head);
  while (!extents.empty() && extents.back().vcn >= clusters) extents.pop_back();
  if (!extents.empty() && extents.back().End() > clusters)
    extents.back().length = clusters - extents.back().vcn;
  if (!ClaimClusters(extents)) content.broken = true;
  for (const Extent& e : extents)
    if (!e.sparse) {
      content.place = static_cast<std::size_t>(e.lcn * g_.clusterSize);
      break;
    }
  const std::uint64_t size = std::min<std::uint64_t>(head.size, handLeft_);
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(size, allowance));
  content.cut = limit < head.size;
  // One allocated extent from the stream's start holding it all, as it lies: a view of it.
  if (head.unitShift == 0 && extents.size() == 1 && extents[0].vcn == 0 && !extents[0].sparse &&
      head.initialized >= limit && extents[0].length * g_.clusterSize >= limit) {
    content.bytes = data_.subspan(content.place, limit);
    return content;
  }
  file_.clear();
  if (head.unitShift != 0) {
    AppendCompressed(extents, head.unitShift, limit, content.broken);
  } else {
    content.breaks = BreaksOf(extents, limit);
    for (const Extent& e : extents) {
      // Clusters a runlist skips read as zeros.
      file_.resize(
          std::max<std::size_t>(file_.size(), static_cast<std::size_t>(std::min<std::uint64_t>(
                                                  limit, e.vcn * g_.clusterSize))),
          0);
      if (file_.size() >= limit) break;
      AppendExtent(e, e.vcn, limit);
    }
  }
  file_.resize(std::min(file_.size(), limit));
  // Past what was written, a file reads as zeros, whatever its clusters hold.
  if (head.initialized < file_.size())
    std::fill(file_.begin() + static_cast<std::ptrdiff_t>(head.initialized), file_.end(), 0);
  content.bytes = file_;
  return content;
}

void Volume::HandFile(std::uint64_t n, const std::string& path, bool deleted, ContainerSink& sink) {
  const auto recordAt = LoadRecord(n);
  if (!recordAt) return;
  std::vector<DataPiece> pieces = DataOf(n, *recordAt, sink);
  std::map<std::string, std::vector<DataPiece>> streams;
  for (DataPiece& piece : pieces) streams[piece.name].push_back(std::move(piece));
  for (auto& [name, parts] : streams) {
    std::sort(parts.begin(), parts.end(),
              [](const DataPiece& a, const DataPiece& b) { return a.startVcn < b.startVcn; });
    if (parts.front().startVcn != 0 || parts.front().size == 0) continue;
    if (parts.front().encrypted) {
      sink.NotOpened("ntfs", "EFS");
      continue;
    }
    // A deleted file whose runlist no longer makes sense is left alone.
    if (deleted &&
        std::any_of(parts.begin(), parts.end(), [](const DataPiece& p) { return p.broken; }))
      continue;
    const std::size_t allowance = sink.DecodeAllowance();
    if (allowance == 0 || handLeft_ == 0) {
      sink.Unreadable(Unread::kBudgetSpent);
      return;
    }
    const Content content = Assemble(parts, allowance);
    if (content.broken && !deleted) sink.Unreadable(Unread::kBroken);
    if (content.cut)
      sink.Unreadable(handLeft_ < parts.front().size || allowance == 0 ? Unread::kBudgetSpent
                                                                       : Unread::kStreamCut);
    if (content.bytes.empty()) continue;
    for (const std::size_t at : parts.front().fixedUp) sink.LeftOut(at, 2);
    for (const std::size_t at : content.breaks) sink.LeftOut(at, 1);
    sink.Decoded(content.bytes.size());
    handLeft_ -= std::min<std::uint64_t>(handLeft_, content.bytes.size());
    const std::string streamPath = name.empty() ? path : path + ':' + name;
    sink.File("ntfs:" + streamPath, content.place, content.bytes, FileFacts{streamPath, deleted});
  }
}

void Volume::Read(ContainerSink& sink) {
  if (!ReadMftRuns(sink)) return;
  ReadNodes();
  claimedExtension_.assign(nodes_.size(), false);
  onPath_.assign(nodes_.size(), 0);
  directories_[kRoot] = Directory{};
  // The MFT's own clusters are no file's.
  std::vector<Extent> mft = mft_;
  ClaimClusters(mft);
  // Live files first: a deleted file's clusters taken since by a live one are the live one's;
  // then the deleted ones, the latest written first, whose clusters are theirs over those of
  // files deleted before them.
  std::vector<std::uint64_t> deleted;
  for (std::uint64_t n = kFirstUserRecord; n < records_; ++n) {
    const Node& node = nodes_[n];
    if (!node.read || node.extension || node.nameRank == 0 || (node.flags & kDirectory) != 0)
      continue;
    if ((node.flags & kInUse) == 0)
      deleted.push_back(n);
    else
      HandNode(n, false, sink);
  }
  std::stable_sort(deleted.begin(), deleted.end(), [&](std::uint64_t a, std::uint64_t b) {
    return nodes_[a].written > nodes_[b].written;
  });
  for (const std::uint64_t n : deleted) HandNode(n, true, sink);
}

void Volume::HandNode(std::uint64_t n, bool deleted, ContainerSink& sink) {
  const auto parent = ParentOf(n);
  const Directory& directory = DirectoryOf(parent ? *parent : kRoot);
  if (directory.system || Metafile(n, directory.path.empty())) return;
  HandFile(n, directory.path + '/' + nodes_[n].name, deleted, sink);
}

class NtfsReader : public ContainerReader {
 public:
  explicit NtfsReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (signatureAt != kNtfsSignatureOffset || opened_) return;
    opened_ = true;
    const auto geometry = ReadBootSector(ByteReader(data_));
    if (!geometry) return;
    Volume(data_, *geometry).Read(sink);
  }

 private:
  ByteView data_;
  bool opened_ = false;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeNtfsReader(ByteView data) {
  return std::make_unique<NtfsReader>(data);
}

}  // namespace kartolov::deep
