#include "deep/kinds/tiff.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/extent.h"

namespace kartolov::deep {
namespace {

// TIFF and BigTIFF differ only in the widths of their fields: BigTIFF's header, entry counts,
// value counts and offsets are wider, so that a file may pass 4 GiB.
struct Layout {
  std::uint64_t headerSize;
  std::uint64_t countSize;  // a directory's count of entries
  std::uint64_t entrySize;
  std::uint64_t offsetSize;  // a value count, an offset, or values held in the entry
};
constexpr Layout kClassic{8, 2, 12, 4};
constexpr Layout kBig{16, 8, 20, 8};
constexpr std::uint16_t kClassicVersion = 42;
constexpr std::uint16_t kBigVersion = 43;
// Bounds that keep a walk short on any input: real files hold far fewer directories and
// entries, and a directory met twice is a loop, which no writer makes.
constexpr std::size_t kMaxDirectories = 1024;
constexpr std::uint16_t kMaxEntries = 4096;

enum Tag : std::uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kStripOffsets = 273,
  kStripByteCounts = 279,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSubDirectories = 330,
  kExifDirectory = 34665,
  kGpsDirectory = 34853,
  kInteroperabilityDirectory = 40965,
};

enum FieldType : std::uint16_t {
  kShort = 3,
  kLong = 4,
  kDirectory = 13,
  kLong8 = 16,
  kDirectory8 = 18
};

// The size of one value of a field type; 0 for a type that the file's layout does not define
// (the 64-bit integers are BigTIFF's own).
std::uint32_t TypeSize(std::uint16_t type, const Layout& layout) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
      return layout.offsetSize == 8 ? 8 : 0;
    default:
      return 0;
  }
}

// Reads in the file's byte order, at offsets from its header; nothing past the end of the data.
class TiffReader {
 public:
  TiffReader(ByteView data, std::size_t start, bool bigEndian, const Layout& layout)
      : reader_(data.subspan(start)), bigEndian_(bigEndian), layout_(layout) {}

  std::uint64_t size() const { return reader_.size(); }
  bool bigEndian() const { return bigEndian_; }
  const Layout& layout() const { return layout_; }
  bool Has(std::uint64_t at, std::uint64_t count) const { return Fits(size(), at, count); }
  std::optional<std::uint16_t> Word(std::uint64_t at) const {
    if (!Has(at, 2)) return std::nullopt;
    const auto near = static_cast<std::size_t>(at);
    return bigEndian_ ? reader_.WordBE(near) : reader_.WordLE(near);
  }
  std::optional<std::uint32_t> DWord(std::uint64_t at) const {
    if (!Has(at, 4)) return std::nullopt;
    const auto near = static_cast<std::size_t>(at);
    return bigEndian_ ? reader_.DWordBE(near) : reader_.DWordLE(near);
  }
  std::optional<std::uint64_t> QWord(std::uint64_t at) const {
    if (!Has(at, 8)) return std::nullopt;
    const auto near = static_cast<std::size_t>(at);
    return bigEndian_ ? reader_.QWordBE(near) : reader_.QWordLE(near);
  }
  // A field of the layout's offset width: a value count or an offset.
  std::optional<std::uint64_t> Offset(std::uint64_t at) const {
    if (layout_.offsetSize == 4) return DWord(at);
    return QWord(at);
  }
  std::optional<std::uint64_t> EntryCount(std::uint64_t at) const {
    if (layout_.countSize == 2) return Word(at);
    return QWord(at);
  }

 private:
  ByteReader reader_;
  bool bigEndian_;
  Layout layout_;
};

// One directory entry: its tag and type, and where its values lie (inside the data).
struct Field {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::uint64_t valuesAt = 0;
  std::uint64_t valuesSize = 0;
  bool inlined = false;  // the values held in the entry itself
};

// The entry at `at` as its bytes give it, if its type is defined and its values, counted from
// the start of `t`, may lie in it: their place is left to the caller to check.
std::optional<Field> ReadEntry(const TiffReader& t, std::uint64_t at) {
  const Layout& layout = t.layout();
  const auto tag = t.Word(at);
  const auto type = t.Word(at + 2);
  const auto count = t.Offset(at + 4);
  const auto offset = t.Offset(at + 4 + layout.offsetSize);
  if (!tag || !type || !count || !offset) return std::nullopt;
  const std::uint32_t typeSize = TypeSize(*type, layout);
  // More values than the data has bytes cannot lie in it (nor their size overflow).
  if (typeSize == 0 || *count > t.size()) return std::nullopt;
  Field field{*tag, *type, *count, at + 4 + layout.offsetSize, *count * typeSize};
  field.inlined = field.valuesSize <= layout.offsetSize;
  if (!field.inlined) field.valuesAt = *offset;
  return field;
}

// The entry at `at`, if its type is defined and its values lie whole in the data.
std::optional<Field> ReadField(const TiffReader& t, std::uint64_t at) {
  const auto field = ReadEntry(t, at);
  if (!field || !t.Has(field->valuesAt, field->valuesSize)) return std::nullopt;
  return field;
}

// The i-th value (i < count) of a field of unsigned integers; nothing for other types.
std::optional<std::uint64_t> IntegerValue(const TiffReader& t, const Field& field,
                                          std::uint64_t i) {
  if (field.type == kShort) return t.Word(field.valuesAt + i * 2);
  if (field.type == kLong || field.type == kDirectory) return t.DWord(field.valuesAt + i * 4);
  if (field.type == kLong8 || field.type == kDirectory8) return t.QWord(field.valuesAt + i * 8);
  return std::nullopt;
}

// A field that holds a single unsigned integer, or nothing.
std::optional<std::uint64_t> SingleValue(const TiffReader& t, const Field& field) {
  if (field.count != 1) return std::nullopt;
  return IntegerValue(t, field, 0);
}

// An image's width or height; 0, which no image has, for none or one past 32 bits.
std::uint32_t Dimension(std::optional<std::uint64_t> value) {
  return value && *value <= UINT32_MAX ? static_cast<std::uint32_t>(*value) : 0;
}

// A directory to visit; an image directory must describe an image, the private ones (Exif, GPS,
// interoperability) hold only values.
struct Directory {
  std::uint64_t at;
  bool image;
};

// The offsets and byte counts of one image's strips or tiles.
struct Pieces {
  std::optional<Field> offsets;
  std::optional<Field> byteCounts;
};

// The places of the directories queued, for telling at once whether one was met before: a
// search of the few first queued, then open addressing in a table twice as large as the queue can
// grow, 0 (no directory's place) marking free slots. The table is cleared only when needed, so
// that a walk of one directory costs no more than that.
class QueuedPlaces {
 public:
  // Adds `at` (past the header) as the count-th place; false if it was there. The places before
  // it are queued[0, count).
  bool Add(std::uint64_t at, const Directory* queued, std::size_t count) {
    if (count < kFew) {
      for (std::size_t i = 0; i < count; ++i)
        if (queued[i].at == at) return false;
      return true;
    }
    if (count == kFew) {
      slots_.fill(0);
      for (std::size_t i = 0; i < count; ++i) Insert(queued[i].at);
    }
    return Insert(at);
  }

 private:
  static constexpr std::size_t kFew = 8;
  static constexpr int kBits = 11;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  static_assert(kSlots >= 2 * kMaxDirectories);

  bool Insert(std::uint64_t at) {
    for (std::size_t slot = (at * 0x9E3779B97F4A7C15u) >> (64 - kBits);;
         slot = (slot + 1) % kSlots) {
      if (slots_[slot] == at) return false;
      if (slots_[slot] == 0) {
        slots_[slot] = at;
        return true;
      }
    }
  }

  std::array<std::uint64_t, kSlots> slots_;  // set once kFew places are queued
};

// What a directory at one place of the data says, whichever header's walk comes to it. Its
// offsets count from a header, so whether what they point to lies in the data, and what it is,
// is left to each walk.
struct DirectoryFacts {
  bool sound = false;      // entries of defined types, sorted by tag, whole in the data
  std::uint64_t size = 0;  // from its entry count to past its next-directory offset
  std::uint64_t next = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t valuesEnd = 0;  // from the header: the furthest end of values held elsewhere
  // Fields whose values lie in the directory keep their place in the data, the others the
  // offset from the header their entry gives.
  Pieces strips, tiles;
  std::vector<std::pair<Field, bool>> directories;  // fields naming directories; image ones?
};

// What earlier walks of TIFFs found: directories by their place in the data, and the furthest
// end of the strips or tiles that a pair of value arrays at given places gives.
struct TiffMemo {
  using PiecesKey = std::tuple<std::uint64_t, std::uint16_t, std::uint64_t, std::uint16_t,
                               std::uint64_t>;  // offsets' place and type, counts', their count
  // By place * 4 + 2 for BigTIFF + 1 for big-endian.
  std::unordered_map<std::uint64_t, DirectoryFacts> directories;
  std::map<PiecesKey, std::optional<std::uint64_t>> piecesEnds;  // nothing: not integers
};

// Everything the walk has found so far. With a memo, directories and strips are taken from what
// earlier walks over the same data found.
class Walk {
 public:
  explicit Walk(const TiffReader& t) : t_(t) {}
  Walk(const TiffReader& t, const TiffReader& whole, std::size_t start, TiffMemo& memo)
      : t_(t), whole_(&whole), start_(start), memo_(&memo) {}

  // Queues a directory; false if it was met before or too many are queued.
  bool Queue(std::uint64_t at, bool image) {
    if (at < t_.layout().headerSize || queued_ == directories_.size() ||
        !places_.Add(at, directories_.data(), queued_))
      return false;
    directories_[queued_++] = Directory{at, image};
    return true;
  }
  // Visits every queued directory, including those that visiting queues; false if any is broken.
  bool VisitAll() {
    for (std::size_t i = 0; i < queued_; ++i)
      if (!Visit(directories_[i], i == 0)) return false;
    return true;
  }

  std::uint64_t end() const { return end_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  void Reach(std::uint64_t at, std::uint64_t count) { end_ = std::max(end_, at + count); }
  bool Visit(const Directory& directory, bool first);
  bool VisitKnown(const Directory& directory, bool first);
  bool QueueAll(const Field& field, bool image);
  bool ReachPieces(const Pieces& pieces);
  std::optional<std::uint64_t> PiecesEnd(const Pieces& pieces);
  Field FromHeader(Field field) const;
  Pieces FromHeader(const Pieces& pieces) const;

  const TiffReader& t_;
  const TiffReader* whole_ = nullptr;  // the data from its start, with a memo
  std::size_t start_ = 0;              // the header's place in the data
  TiffMemo* memo_ = nullptr;
  std::array<Directory, kMaxDirectories> directories_;  // [0, queued_) set
  QueuedPlaces places_;
  std::size_t queued_ = 0;
  std::uint64_t end_ = t_.layout().headerSize;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// Queues every directory that a field of directory offsets names.
bool Walk::QueueAll(const Field& field, bool image) {
  for (std::uint64_t i = 0; i < field.count; ++i) {
    const auto at = IntegerValue(t_, field, i);
    if (!at || !Queue(*at, image)) return false;
  }
  return true;
}

// Reaches every strip or tile that the two fields give, one byte count for each offset.
bool Walk::ReachPieces(const Pieces& pieces) {
  if (!pieces.offsets || !pieces.byteCounts) return false;
  const std::uint64_t count = pieces.offsets->count;
  if (count == 0 || pieces.byteCounts->count != count) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto at = IntegerValue(t_, *pieces.offsets, i);
    const auto size = IntegerValue(t_, *pieces.byteCounts, i);
    if (!at || !size || !t_.Has(*at, *size)) return false;
    Reach(*at, *size);
  }
  return true;
}

bool Walk::Visit(const Directory& directory, bool first) {
  if (memo_) return VisitKnown(directory, first);
  const Layout& layout = t_.layout();
  const auto entries = t_.EntryCount(directory.at);
  if (!entries || *entries == 0 || *entries > kMaxEntries) return false;
  const std::uint64_t entriesAt = directory.at + layout.countSize;
  const std::uint64_t nextAt = entriesAt + layout.entrySize * *entries;
  const auto next = t_.Offset(nextAt);
  if (!next) return false;
  Reach(directory.at, nextAt + layout.offsetSize - directory.at);

  Pieces strips, tiles;
  std::uint32_t width = 0, height = 0;
  int previousTag = -1;  // entries come sorted by tag
  for (std::uint64_t i = 0; i < *entries; ++i) {
    const auto field = ReadField(t_, entriesAt + layout.entrySize * i);
    if (!field || field->tag <= previousTag) return false;
    previousTag = field->tag;
    if (!field->inlined) Reach(field->valuesAt, field->valuesSize);
    switch (field->tag) {
      case kImageWidth:
        width = Dimension(SingleValue(t_, *field));
        break;
      case kImageLength:
        height = Dimension(SingleValue(t_, *field));
        break;
      case kStripOffsets:
        strips.offsets = field;
        break;
      case kStripByteCounts:
        strips.byteCounts = field;
        break;
      case kTileOffsets:
        tiles.offsets = field;
        break;
      case kTileByteCounts:
        tiles.byteCounts = field;
        break;
      case kSubDirectories:
        if (!QueueAll(*field, true)) return false;
        break;
      case kExifDirectory:
      case kGpsDirectory:
      case kInteroperabilityDirectory:
        if (field->count != 1 || !QueueAll(*field, false)) return false;
        break;
      default:
        break;
    }
  }
  if (*next != 0 && !Queue(*next, directory.image)) return false;
  if (!directory.image) return true;
  if (width == 0 || height == 0) return false;
  const bool hasStrips = strips.offsets || strips.byteCounts;
  if (!ReachPieces(hasStrips ? strips : tiles)) return false;
  if (first) {
    width_ = width;
    height_ = height;
  }
  return true;
}

// The facts of the directory at `at` in the data (`whole` reads from the data's start).
DirectoryFacts ReadFacts(const TiffReader& whole, std::uint64_t at) {
  DirectoryFacts facts;
  const Layout& layout = whole.layout();
  const auto entries = whole.EntryCount(at);
  if (!entries || *entries == 0 || *entries > kMaxEntries) return facts;
  const std::uint64_t entriesAt = at + layout.countSize;
  const std::uint64_t nextAt = entriesAt + layout.entrySize * *entries;
  const auto next = whole.Offset(nextAt);
  if (!next) return facts;
  facts.size = nextAt + layout.offsetSize - at;
  facts.next = *next;
  int previousTag = -1;
  for (std::uint64_t i = 0; i < *entries; ++i) {
    const auto entry = ReadEntry(whole, entriesAt + layout.entrySize * i);
    if (!entry || entry->tag <= previousTag) return facts;
    const Field& field = *entry;
    previousTag = field.tag;
    // Past the data either way: an end that would overflow is kept as the largest.
    if (!field.inlined)
      facts.valuesEnd = std::max(facts.valuesEnd, field.valuesAt > UINT64_MAX - field.valuesSize
                                                      ? UINT64_MAX
                                                      : field.valuesAt + field.valuesSize);
    switch (field.tag) {
      case kImageWidth:
        facts.width = Dimension(SingleValue(whole, field));
        break;
      case kImageLength:
        facts.height = Dimension(SingleValue(whole, field));
        break;
      case kStripOffsets:
        facts.strips.offsets = field;
        break;
      case kStripByteCounts:
        facts.strips.byteCounts = field;
        break;
      case kTileOffsets:
        facts.tiles.offsets = field;
        break;
      case kTileByteCounts:
        facts.tiles.byteCounts = field;
        break;
      case kSubDirectories:
        facts.directories.emplace_back(field, true);
        break;
      case kExifDirectory:
      case kGpsDirectory:
      case kInteroperabilityDirectory:
        if (field.count != 1) return facts;
        facts.directories.emplace_back(field, false);
        break;
      default:
        break;
    }
  }
  facts.sound = true;
  return facts;
}

// A field of the facts as the walk's reader places it, from the header.
Field Walk::FromHeader(Field field) const {
  if (field.inlined) field.valuesAt -= start_;  // inside the directory, after the header
  return field;
}

Pieces Walk::FromHeader(const Pieces& pieces) const {
  Pieces placed;
  if (pieces.offsets) placed.offsets = FromHeader(*pieces.offsets);
  if (pieces.byteCounts) placed.byteCounts = FromHeader(*pieces.byteCounts);
  return placed;
}

// The furthest end of the strips or tiles, from the header, whose fields (from the header, lying
// in the data) have as many integers each; nothing if they have not.
std::optional<std::uint64_t> Walk::PiecesEnd(const Pieces& pieces) {
  const Field& offsets = *pieces.offsets;
  const Field& counts = *pieces.byteCounts;
  const TiffMemo::PiecesKey key{start_ + offsets.valuesAt, offsets.type, start_ + counts.valuesAt,
                                counts.type, offsets.count};
  const auto known = memo_->piecesEnds.find(key);
  if (known != memo_->piecesEnds.end()) return known->second;
  std::optional<std::uint64_t> end = 0;
  for (std::uint64_t i = 0; i < offsets.count && end; ++i) {
    const auto at = IntegerValue(t_, offsets, i);
    const auto size = IntegerValue(t_, counts, i);
    // Past the data either way: a sum that would overflow is no end.
    end = at && size && *size <= UINT64_MAX - *at ? std::optional(std::max(*end, *at + *size))
                                                  : std::nullopt;
  }
  memo_->piecesEnds.emplace(key, end);
  return end;
}

// Visit's rules over a directory's facts: what depends on the header (whether its values and
// strips lie in the data, the directories it names) checked for this walk.
bool Walk::VisitKnown(const Directory& directory, bool first) {
  if (directory.at >= t_.size()) return false;  // past the data, as no walk reads it
  const std::uint64_t at = start_ + std::uint64_t{directory.at};
  const std::uint64_t key =
      at * 4 + (t_.layout().offsetSize == 8 ? 2 : 0) + (t_.bigEndian() ? 1 : 0);
  auto known = memo_->directories.find(key);
  if (known == memo_->directories.end())
    known = memo_->directories.emplace(key, ReadFacts(*whole_, at)).first;
  const DirectoryFacts& facts = known->second;
  if (!facts.sound || facts.valuesEnd > t_.size()) return false;
  Reach(directory.at, facts.size);
  Reach(0, facts.valuesEnd);
  for (const auto& [field, image] : facts.directories)
    if (!QueueAll(FromHeader(field), image)) return false;
  if (facts.next != 0 && !Queue(facts.next, directory.image)) return false;
  if (!directory.image) return true;
  if (facts.width == 0 || facts.height == 0) return false;
  const bool hasStrips = facts.strips.offsets || facts.strips.byteCounts;
  const Pieces pieces = FromHeader(hasStrips ? facts.strips : facts.tiles);
  if (!pieces.offsets || !pieces.byteCounts) return false;
  const std::uint64_t count = pieces.offsets->count;
  if (count == 0 || pieces.byteCounts->count != count) return false;
  const auto piecesEnd = PiecesEnd(pieces);
  if (!piecesEnd || *piecesEnd > t_.size()) return false;
  Reach(0, *piecesEnd);
  if (first) {
    width_ = facts.width;
    height_ = facts.height;
  }
  return true;
}

// The layout of the header at `at`: its byte order and version, and for BigTIFF the width of its
// offsets (8) and a reserved word (0); nothing if it is no header.
struct Header {
  bool bigEndian;
  const Layout* layout;
};
std::optional<Header> ReadHeader(ByteView data, std::size_t at) {
  const ByteReader r(data);
  const bool bigEndian = r.Matches(at, ByteView(kTiffBigEndianSignature).first(2));
  if (!bigEndian && !r.Matches(at, ByteView(kTiffLittleEndianSignature).first(2)))
    return std::nullopt;
  const TiffReader t(data, at, bigEndian, kClassic);
  const auto version = t.Word(2);
  if (version == kClassicVersion) return Header{bigEndian, &kClassic};
  if (version == kBigVersion && t.Word(4) == kBig.offsetSize && t.Word(6) == 0)
    return Header{bigEndian, &kBig};
  return std::nullopt;
}

std::optional<Span> Measure(ByteView data, std::size_t signatureAt, TiffMemo* memo) {
  const auto header = ReadHeader(data, signatureAt);
  if (!header) return std::nullopt;
  const Layout& layout = *header->layout;
  const TiffReader t(data, signatureAt, header->bigEndian, layout);
  const auto first = t.Offset(layout.headerSize - layout.offsetSize);
  if (!first) return std::nullopt;
  const TiffReader whole(data, 0, header->bigEndian, layout);
  Walk walk = memo ? Walk(t, whole, signatureAt, *memo) : Walk(t);
  if (!walk.Queue(*first, true) || !walk.VisitAll()) return std::nullopt;
  // In bounds of size_t: everything the walk reached lies in the data.
  return Span{signatureAt, static_cast<std::size_t>(walk.end()), walk.width(), walk.height()};
}

}  // namespace

std::optional<Span> MeasureTiff(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  return Measure(data, signatureAt, memo ? &memo->Own<TiffMemo>() : nullptr);
}

}  // namespace kartolov::deep
