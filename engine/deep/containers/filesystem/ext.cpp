#include "deep/containers/filesystem/ext.h"

#include <algorithm>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/extent.h"

namespace kartolov::deep {
namespace {

// The superblock, at 1024 from the file system's first byte.
constexpr std::size_t kSuperblockAt = 1024;
constexpr std::size_t kInodesCount = 0x00, kBlocksCountLo = 0x04, kFirstDataBlock = 0x14,
                      kLogBlockSize = 0x18, kBlocksPerGroup = 0x20, kInodesPerGroup = 0x28,
                      kRevLevel = 0x4C, kInodeSizeField = 0x58, kCompat = 0x5C, kIncompat = 0x60,
                      kRoCompat = 0x64, kDescSizeField = 0xFE, kFirstMetaBg = 0x104,
                      kBackupGroups = 0x24C, kBlocksCountHi = 0x150;
constexpr std::uint32_t kIncompatFileType = 0x2, kIncompatMetaBg = 0x10, kIncompat64Bit = 0x80;
constexpr std::uint32_t kRoCompatSparseSuper = 0x1, kCompatSparseSuper2 = 0x200;
constexpr std::uint32_t kMaxLogBlockSize = 6;  // 64 KiB blocks, the largest ext4 takes
constexpr std::uint16_t kOldInodeSize = 128;
// 64 PiB in 4 KiB blocks: more is no disk, and keeps every block's offset within 64 bits.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 44;
constexpr std::size_t kOldDescSize = 32, kMinDescSize64 = 64;
constexpr std::size_t kInodeTableLo = 0x08, kInodeTableHi = 0x28;  // in a group descriptor

// An inode's fields.
constexpr std::size_t kMode = 0x00, kSizeLo = 0x04, kDtime = 0x14, kLinks = 0x1A, kFlags = 0x20,
                      kBlock = 0x28, kSizeHi = 0x6C, kExtraSize = 0x80;
constexpr std::size_t kBlockBytes = 60;  // i_block: 15 block numbers, an extent tree's root
constexpr std::uint16_t kTypeMask = 0xF000, kTypeDirectory = 0x4000, kTypeRegular = 0x8000;
constexpr std::uint32_t kFlagIndexed = 0x1000, kFlagExtents = 0x80000, kFlagInline = 0x10000000;
constexpr std::uint32_t kRootInode = 2;

// Extent trees: a 12-byte header, then 12-byte entries.
constexpr std::uint16_t kExtentMagic = 0xF30A;
constexpr std::size_t kExtentEntrySize = 12;
constexpr std::uint16_t kMaxExtentDepth = 5;           // what ext4 ever builds
constexpr std::uint16_t kUninitialisedLength = 32768;  // a longer ee_len: allocated, reads as 0

// Block maps: 12 direct block numbers, then single, double and triple indirect blocks.
constexpr std::size_t kDirectBlocks = 12, kIndirectLevels = 3;

// Extended attributes kept in the inode after its extra fields: the inline data's tail.
constexpr std::uint32_t kXattrMagic = 0xEA020000;
constexpr std::size_t kXattrEntryHeader = 16;
constexpr std::uint8_t kXattrSystem = 7;

// Directory entries: inode, record length, name length, file type, name.
constexpr std::size_t kDirEntryHeader = 8;
constexpr std::size_t kInlineDirParent = 4;  // an inline directory's i_block begins with ".."

// An honest file system holds each block in one file; handing more than this many times the
// data's bytes (files sharing blocks, deleted files included) is a built image.
constexpr std::uint64_t kHandedPerDataByte = 4;

struct Volume {
  std::uint64_t blockSize = 0;
  std::uint64_t blocks = 0;
  std::uint32_t inodes = 0;
  std::uint32_t inodesPerGroup = 0;
  std::uint32_t inodeSize = 0;
  bool fileType = false;                   // directory entries' name length is one byte
  std::vector<std::uint64_t> inodeTables;  // each group's, as a block number
};

// A stretch of a file's blocks lying together in the volume.
struct Run {
  std::uint64_t logical = 0;  // the file's block number
  std::uint64_t physical = 0;
  std::uint64_t count = 0;
};

struct Mapping {
  std::vector<Run> runs;
  bool broken = false;  // a map pointed outside the volume, or at a block already read as a map
};

struct Inode {
  std::uint32_t number = 0;
  std::size_t at = 0;  // in the data
  std::uint16_t mode = 0;
  std::uint64_t size = 0;
  std::uint32_t dtime = 0;
  std::uint16_t links = 0;
  std::uint32_t flags = 0;
};

bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool IsPowerOf(std::uint64_t v, std::uint64_t base) {
  while (v > 1 && v % base == 0) v /= base;
  return v == 1;
}

// Where each group's descriptor lies: in the table after the superblock, or, with meta block
// groups, from the group s_first_meta_bg's first one on, in the block that begins the first
// group of its meta group (after that group's copy of the superblock, where it keeps one).
class DescriptorPlaces {
 public:
  DescriptorPlaces(const ByteReader& in, std::uint64_t blockSize, std::uint32_t firstData,
                   std::uint32_t perGroup, std::size_t descSize)
      : blockSize_(blockSize), firstData_(firstData), perGroup_(perGroup), descSize_(descSize) {
    const auto field = [&](std::size_t at) { return in.DWordLE(kSuperblockAt + at).value_or(0); };
    metaBg_ = field(kIncompat) & kIncompatMetaBg;
    firstMeta_ = field(kFirstMetaBg);
    sparse_ = field(kRoCompat) & kRoCompatSparseSuper;
    sparse2_ = field(kCompat) & kCompatSparseSuper2;
    backups_[0] = field(kBackupGroups);
    backups_[1] = field(kBackupGroups + 4);
  }

  std::uint64_t At(std::uint64_t group) const {
    const std::uint64_t perBlock = blockSize_ / descSize_;
    const std::uint64_t meta = group / perBlock;
    if (!metaBg_ || meta < firstMeta_) return (firstData_ + 1) * blockSize_ + group * descSize_;
    const std::uint64_t first = meta * perBlock;
    const std::uint64_t block = firstData_ + first * perGroup_ + (HoldsSuperblock(first) ? 1 : 0);
    return block * blockSize_ + (group % perBlock) * descSize_;
  }

 private:
  // Whether the group keeps a copy of the superblock: every one, or with sparse_super groups 0,
  // 1 and the powers of 3, 5 and 7, or with sparse_super2 the two it names.
  bool HoldsSuperblock(std::uint64_t group) const {
    if (group == 0) return true;
    if (sparse2_) return group == backups_[0] || group == backups_[1];
    if (!sparse_) return true;
    return group == 1 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
  }

  std::uint64_t blockSize_;
  std::uint64_t firstData_;
  std::uint64_t perGroup_;
  std::uint64_t descSize_;
  bool metaBg_ = false;
  std::uint64_t firstMeta_ = 0;
  bool sparse_ = false;
  bool sparse2_ = false;
  std::uint64_t backups_[2] = {0, 0};
};

std::optional<Volume> ReadVolume(const ByteReader& in) {
  const auto field = [&](std::size_t at) { return in.DWordLE(kSuperblockAt + at); };
  const auto inodes = field(kInodesCount), blocksLo = field(kBlocksCountLo),
             firstData = field(kFirstDataBlock), logBlock = field(kLogBlockSize),
             perGroup = field(kBlocksPerGroup), inodesPerGroup = field(kInodesPerGroup),
             rev = field(kRevLevel), incompat = field(kIncompat);
  if (!inodes || !blocksLo || !firstData || !logBlock || !perGroup || !inodesPerGroup || !rev ||
      !incompat || *logBlock > kMaxLogBlockSize)
    return std::nullopt;
  Volume v;
  v.blockSize = std::uint64_t{1024} << *logBlock;
  const bool is64 = (*incompat & kIncompat64Bit) != 0;
  v.blocks = *blocksLo;
  if (is64) v.blocks |= std::uint64_t{in.DWordLE(kSuperblockAt + kBlocksCountHi).value_or(0)} << 32;
  v.inodes = *inodes;
  v.inodesPerGroup = *inodesPerGroup;
  v.inodeSize = *rev == 0 ? kOldInodeSize : in.WordLE(kSuperblockAt + kInodeSizeField).value_or(0);
  v.fileType = (*incompat & kIncompatFileType) != 0;
  const std::uint64_t bitsPerBlock = v.blockSize * 8;  // a group's bitmaps are one block each
  if (v.inodeSize < kOldInodeSize || v.inodeSize > v.blockSize || !IsPowerOfTwo(v.inodeSize) ||
      *perGroup == 0 || *perGroup > bitsPerBlock || v.inodesPerGroup == 0 ||
      v.inodesPerGroup > bitsPerBlock || *firstData >= v.blocks || *firstData > 1 ||
      v.blocks > kMaxBlocks)
    return std::nullopt;
  const std::uint64_t groups = (v.blocks - *firstData + *perGroup - 1) / *perGroup;
  if (v.inodes == 0 || v.inodes > groups * v.inodesPerGroup) return std::nullopt;
  std::size_t descSize = kOldDescSize;
  if (is64) {
    descSize = in.WordLE(kSuperblockAt + kDescSizeField).value_or(0);
    if (descSize < kMinDescSize64 || !IsPowerOfTwo(descSize) || descSize > v.blockSize)
      return std::nullopt;
  }
  const DescriptorPlaces places(in, v.blockSize, *firstData, *perGroup, descSize);
  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::uint64_t at = places.At(g);
    if (!Fits(in.size(), at, descSize)) break;  // a cut image: the groups it holds
    std::uint64_t table = *in.DWordLE(static_cast<std::size_t>(at + kInodeTableLo));
    if (descSize >= kMinDescSize64)
      table |= std::uint64_t{*in.DWordLE(static_cast<std::size_t>(at + kInodeTableHi))} << 32;
    v.inodeTables.push_back(table);
  }
  if (v.inodeTables.empty()) return std::nullopt;
  return v;
}

void Append(Mapping& mapping, std::uint64_t logical, std::uint64_t physical, std::uint64_t count) {
  if (count == 0) return;
  if (!mapping.runs.empty()) {
    Run& last = mapping.runs.back();
    if (last.logical + last.count == logical && last.physical + last.count == physical) {
      last.count += count;
      return;
    }
  }
  mapping.runs.push_back({logical, physical, count});
}

class ExtFileSystem {
 public:
  ExtFileSystem(ByteView data, Volume volume, ContainerSink& sink)
      : data_(data),
        in_(data),
        v_(std::move(volume)),
        sink_(sink),
        handedLeft_(kHandedPerDataByte * data.size()),
        mapBytesLeft_(data.size()),
        inodeBytesLeft_(data.size()) {}

  void Read() {
    WalkDirectories();
    ReadDeleted();
  }

 private:
  std::optional<Inode> ReadInode(std::uint32_t number) {
    if (number == 0 || number > v_.inodes) return std::nullopt;
    const std::uint32_t group = (number - 1) / v_.inodesPerGroup;
    if (group >= v_.inodeTables.size()) return std::nullopt;
    const std::uint64_t at = v_.inodeTables[group] * v_.blockSize +
                             std::uint64_t{(number - 1) % v_.inodesPerGroup} * v_.inodeSize;
    if (!Fits(data_.size(), at, v_.inodeSize)) return std::nullopt;
    const auto where = static_cast<std::size_t>(at);
    Inode inode{number,
                where,
                *in_.WordLE(where + kMode),
                *in_.DWordLE(where + kSizeLo),
                *in_.DWordLE(where + kDtime),
                *in_.WordLE(where + kLinks),
                *in_.DWordLE(where + kFlags)};
    if ((inode.mode & kTypeMask) == kTypeRegular)
      inode.size |= std::uint64_t{*in_.DWordLE(where + kSizeHi)} << 32;
    return inode;
  }

  // Whether the block lies in the volume and is read as a map for the first time; a map block
  // read twice (a loop, or two files sharing one) breaks the walk there, so that every map is
  // read once.
  bool FirstMapRead(std::uint64_t block) {
    if (block >= v_.blocks || !Fits(data_.size(), block * v_.blockSize, v_.blockSize)) return false;
    if (mapBytesLeft_ < v_.blockSize || !mapBlocks_.insert(block).second) return false;
    mapBytesLeft_ -= v_.blockSize;
    return true;
  }

  // The extent (sub)tree whose node lies at `at`, `room` bytes long; `lenient` for a deleted
  // inode's root, whose entry count ext4 may have cleared while the entries stay.
  void WalkExtents(std::size_t at, std::uint64_t room, std::uint16_t depthWanted, bool lenient,
                   std::uint64_t fileBlocks, Mapping& mapping) {
    const auto magic = in_.WordLE(at), entries = in_.WordLE(at + 2), max = in_.WordLE(at + 4),
               depth = in_.WordLE(at + 6);
    if (magic != kExtentMagic || !entries || *entries > *max ||
        kExtentEntrySize * (std::uint64_t{*max} + 1) > room ||
        (depthWanted <= kMaxExtentDepth && *depth != depthWanted) || *depth > kMaxExtentDepth) {
      mapping.broken = true;
      return;
    }
    const bool guess = lenient && *entries == 0 && *depth == 0;
    const std::uint16_t count = guess ? *max : *entries;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::size_t e = at + kExtentEntrySize * (i + std::size_t{1});
      const std::uint32_t first = *in_.DWordLE(e);
      if (*depth > 0) {
        const std::uint64_t child = *in_.DWordLE(e + 4) | std::uint64_t{*in_.WordLE(e + 8)} << 32;
        if (!FirstMapRead(child)) {
          mapping.broken = true;
          continue;
        }
        WalkExtents(static_cast<std::size_t>(child * v_.blockSize), v_.blockSize,
                    static_cast<std::uint16_t>(*depth - 1), false, fileBlocks, mapping);
        continue;
      }
      std::uint16_t length = *in_.WordLE(e + 4);
      const std::uint64_t start = *in_.DWordLE(e + 8) | std::uint64_t{*in_.WordLE(e + 6)} << 32;
      if (guess && length == 0) break;              // past the entries a deleted root still held
      if (length > kUninitialisedLength) continue;  // reads as zeros: left a hole
      if (first >= fileBlocks) continue;
      const std::uint64_t wanted = std::min<std::uint64_t>(length, fileBlocks - first);
      if (start >= v_.blocks) {
        mapping.broken = true;
        continue;
      }
      const std::uint64_t inVolume = std::min(wanted, v_.blocks - start);
      if (inVolume < wanted) mapping.broken = true;
      Append(mapping, first, start, inVolume);
    }
  }

  // The blocks an indirect block at `level` (1: its pointers are data blocks) maps, from the
  // file's block `first` on.
  void WalkIndirect(std::uint64_t block, std::size_t level, std::uint64_t first,
                    std::uint64_t fileBlocks, Mapping& mapping) {
    if (block == 0) return;  // a hole
    if (!FirstMapRead(block)) {
      mapping.broken = true;
      return;
    }
    const std::uint64_t pointers = v_.blockSize / 4;
    std::uint64_t span = 1;
    for (std::size_t l = 1; l < level; ++l) span *= pointers;
    const auto at = static_cast<std::size_t>(block * v_.blockSize);
    for (std::uint64_t i = 0; i < pointers && first + i * span < fileBlocks; ++i) {
      const std::uint32_t child = *in_.DWordLE(at + static_cast<std::size_t>(4 * i));
      if (level > 1) {
        WalkIndirect(child, level - 1, first + i * span, fileBlocks, mapping);
      } else if (child >= v_.blocks) {
        mapping.broken = true;
      } else if (child != 0) {
        Append(mapping, first + i, child, 1);
      }
    }
  }

  void WalkBlockMap(const Inode& inode, std::uint64_t fileBlocks, Mapping& mapping) {
    for (std::size_t i = 0; i < kDirectBlocks && i < fileBlocks; ++i) {
      const std::uint32_t block = *in_.DWordLE(inode.at + kBlock + 4 * i);
      if (block >= v_.blocks)
        mapping.broken = true;
      else if (block != 0)
        Append(mapping, i, block, 1);
    }
    const std::uint64_t pointers = v_.blockSize / 4;
    std::uint64_t first = kDirectBlocks, span = pointers;
    for (std::size_t level = 1; level <= kIndirectLevels && first < fileBlocks; ++level) {
      const std::uint32_t block = *in_.DWordLE(inode.at + kBlock + 4 * (kDirectBlocks + level - 1));
      WalkIndirect(block, level, first, fileBlocks, mapping);
      first += span;
      span *= pointers;
    }
  }

  // A file's size clipped to the volume (a size no volume holds is a lie).
  std::uint64_t ClippedSize(const Inode& inode) const {
    return std::min(inode.size, v_.blocks * v_.blockSize);
  }

  Mapping Map(const Inode& inode, std::uint64_t size, bool lenient) {
    // ext4 clears a deleted file's size: its extents say how long it was
    const std::uint64_t fileBlocks =
        lenient && size == 0 ? v_.blocks : (size + v_.blockSize - 1) / v_.blockSize;
    Mapping mapping;
    if ((inode.flags & kFlagExtents) != 0)
      WalkExtents(inode.at + kBlock, kBlockBytes, kMaxExtentDepth + 1, lenient, fileBlocks,
                  mapping);
    else
      WalkBlockMap(inode, fileBlocks, mapping);
    return mapping;
  }

  // The value of the inode's "system.data" attribute: the inline data past i_block.
  ByteView InlineTail(const Inode& inode) const {
    if (v_.inodeSize <= kExtraSize + 2) return {};
    const std::size_t end = inode.at + v_.inodeSize;
    const std::size_t base = inode.at + kExtraSize + *in_.WordLE(inode.at + kExtraSize);
    if (in_.DWordLE(base) != kXattrMagic || base + 4 > end) return {};
    for (std::size_t e = base + 4; e + kXattrEntryHeader <= end;) {
      const std::uint8_t nameLength = *in_.Byte(e);
      if (*in_.DWordLE(e) == 0) break;  // the list's end
      const std::uint8_t index = *in_.Byte(e + 1);
      const std::uint16_t valueAt = *in_.WordLE(e + 2);
      const std::uint32_t valueSize = *in_.DWordLE(e + 8);
      if (e + kXattrEntryHeader + nameLength > end) break;
      const std::string_view name(
          reinterpret_cast<const char*>(data_.data()) + e + kXattrEntryHeader, nameLength);
      if (index == kXattrSystem && name == "data") {
        if (!Fits(end, base + 4 + std::uint64_t{valueAt}, valueSize)) return {};
        return data_.subspan(base + 4 + valueAt, valueSize);
      }
      e += (kXattrEntryHeader + nameLength + 3) & ~std::size_t{3};
    }
    return {};
  }

  // Hands the file over: a view where its blocks lie in one run, else its blocks copied
  // together, holes left zero.
  void Hand(const Inode& inode, const std::string& path, bool deleted) {
    const bool isInline = (inode.flags & kFlagInline) != 0;
    Mapping mapping;
    std::uint64_t size = ClippedSize(inode);
    if (!isInline) {
      mapping = Map(inode, size, deleted);
      if (mapping.runs.empty()) {
        if (mapping.broken) sink_.Unreadable(Unread::kBroken);
        return;
      }
      // a hole at the end holds no picture; a deleted file's cleared size is its extents' end
      const Run& last = *std::max_element(
          mapping.runs.begin(), mapping.runs.end(),
          [](const Run& a, const Run& b) { return a.logical + a.count < b.logical + b.count; });
      const std::uint64_t mappedEnd = (last.logical + last.count) * v_.blockSize;
      size = size == 0 ? mappedEnd : std::min(size, mappedEnd);
    }
    if (size == 0) return;
    const std::uint64_t placeAt =
        isInline ? inode.at : mapping.runs.front().physical * v_.blockSize;
    if (placeAt >= data_.size()) return sink_.Unreadable(Unread::kBroken);  // a cut image
    const auto place = static_cast<std::size_t>(placeAt);
    if (!sink_.FirstDecodeOf(place)) return;
    if (size > handedLeft_) {
      sink_.Unreadable(Unread::kBudgetSpent);
      return;
    }
    handedLeft_ -= size;
    const std::string step =
        "ext:" + (path.empty() ? "inode " + std::to_string(inode.number) : path);
    const FileFacts facts{path, deleted};
    if (isInline) return HandInline(inode, size, step, facts);
    const Run& first = mapping.runs.front();
    const std::uint64_t at = first.physical * v_.blockSize;
    if (mapping.runs.size() == 1 && first.logical == 0 && first.count * v_.blockSize >= size) {
      const std::uint64_t room = at < data_.size() ? data_.size() - at : 0;
      if (room < size || mapping.broken) sink_.Unreadable(Unread::kBroken);
      sink_.File(step, place,
                 data_.subspan(static_cast<std::size_t>(at),
                               static_cast<std::size_t>(std::min(room, size))),
                 facts);
      return;
    }
    HandCopied(mapping, size, place, step, facts);
  }

  void HandCopied(const Mapping& mapping, std::uint64_t size, std::size_t place,
                  const std::string& step, const FileFacts& facts) {
    const std::size_t allowance = sink_.DecodeAllowance();
    if (allowance == 0) return sink_.Unreadable(Unread::kBudgetSpent);
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size, allowance));
    std::vector<std::uint8_t> bytes;
    try {
      bytes.assign(length, 0);
    } catch (const std::bad_alloc&) {
      return sink_.Unreadable(Unread::kNoMemory);
    }
    bool broken = mapping.broken;
    for (const Run& run : mapping.runs) {
      const std::uint64_t from = run.logical * v_.blockSize;
      if (from >= length) continue;
      const std::uint64_t count = std::min(run.count * v_.blockSize, length - from);
      const std::uint64_t at = run.physical * v_.blockSize;
      const std::uint64_t room = at < data_.size() ? std::min(count, data_.size() - at) : 0;
      if (room < count) broken = true;
      if (room == 0) continue;
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::size_t>(room),
                  bytes.begin() + static_cast<std::ptrdiff_t>(from));
    }
    sink_.Decoded(length);
    LeaveOutFragmentEnds(mapping);
    sink_.File(step, place, bytes, facts);
    if (broken) sink_.Unreadable(Unread::kBroken);
    if (length < size) sink_.Unreadable(Unread::kStreamCut);
  }

  // The last byte of each run the file does not go on from in the data: a picture found in the
  // data across it has another file's bytes (or none) for its rest, the whole one is in the
  // file. A picture that ends in the run is in the file too, so only one byte need be said.
  void LeaveOutFragmentEnds(const Mapping& mapping) {
    for (std::size_t i = 0; i + 1 < mapping.runs.size(); ++i) {
      const Run& run = mapping.runs[i];
      const std::uint64_t end = (run.physical + run.count) * v_.blockSize;
      if (mapping.runs[i + 1].physical != run.physical + run.count && end <= data_.size())
        sink_.LeftOut(static_cast<std::size_t>(end - 1), 1);
    }
  }

  // A file kept in the inode: i_block's 60 bytes, then the "system.data" attribute's value.
  void HandInline(const Inode& inode, std::uint64_t size, const std::string& step,
                  const FileFacts& facts) {
    const ByteView head = data_.subspan(inode.at + kBlock, kBlockBytes);
    const ByteView tail = InlineTail(inode);
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    if (bytes.size() < size) sink_.Unreadable(Unread::kBroken);
    const std::size_t allowance = sink_.DecodeAllowance();
    if (allowance == 0) return sink_.Unreadable(Unread::kBudgetSpent);
    const std::uint64_t length = std::min<std::uint64_t>(bytes.size(), size);
    if (length > allowance) sink_.Unreadable(Unread::kStreamCut);
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, allowance)));
    sink_.Decoded(bytes.size());
    // The inode's other fields lie between the two parts: a picture found across them in the
    // data is this file's front with no end.
    const std::size_t headEnd = inode.at + kBlock + kBlockBytes;
    if (size > kBlockBytes && !tail.empty())
      sink_.LeftOut(headEnd, static_cast<std::size_t>(tail.data() - data_.data()) - headEnd);
    sink_.File(step, inode.at, bytes, facts);
  }

  struct Pending {
    std::uint32_t inode = 0;
    std::string path;
  };

  void WalkDirectories() {
    std::deque<Pending> queue{{kRootInode, ""}};
    directories_.insert(kRootInode);
    while (!queue.empty()) {
      const Pending dir = std::move(queue.front());
      queue.pop_front();
      if (const auto inode = ReadInode(dir.inode)) ReadDirectory(*inode, dir.path, queue);
    }
  }

  void ReadDirectory(const Inode& dir, const std::string& path, std::deque<Pending>& queue) {
    if ((dir.mode & kTypeMask) != kTypeDirectory) return;
    const auto found = [&](std::uint32_t number, std::string_view name) {
      Found(number, path + "/" + std::string(name), queue);
    };
    if ((dir.flags & kFlagInline) != 0) {
      ReadEntries(data_.subspan(dir.at + kBlock + kInlineDirParent, kBlockBytes - kInlineDirParent),
                  false, path, found);
      return ReadEntries(InlineTail(dir), false, path, found);
    }
    const bool indexed = (dir.flags & kFlagIndexed) != 0;
    const Mapping mapping = Map(dir, ClippedSize(dir), false);
    if (mapping.broken) sink_.Unreadable(Unread::kBroken);
    for (const Run& run : mapping.runs) {
      for (std::uint64_t b = 0; b < run.count; ++b) {
        const std::uint64_t at = (run.physical + b) * v_.blockSize;
        if (!Fits(data_.size(), at, v_.blockSize) || mapBytesLeft_ < v_.blockSize) {
          sink_.Unreadable(Unread::kBroken);
          return;
        }
        mapBytesLeft_ -= v_.blockSize;  // directory blocks count with the maps: read once each
        ReadEntries(data_.subspan(static_cast<std::size_t>(at), v_.blockSize), indexed, path,
                    found);
      }
    }
  }

  void Found(std::uint32_t number, std::string path, std::deque<Pending>& queue) {
    const auto inode = ReadInode(number);
    if (!inode) return;
    const std::uint16_t type = inode->mode & kTypeMask;
    if (type == kTypeDirectory && directories_.insert(number).second)
      queue.push_back({number, std::move(path)});
    else if (type == kTypeRegular && files_.insert(number).second)
      Hand(*inode, path, false);
  }

  // The entries of one directory block (or an inline directory's area), "." and ".." left out;
  // the names left in the room a live entry took over from deleted ones are kept for those. In
  // a hashed directory the room after ".." and empty whole-block entries hold the hash index.
  template <typename OnEntry>
  void ReadEntries(ByteView block, bool indexed, const std::string& path, const OnEntry& found) {
    const ByteReader in(block);
    for (std::size_t at = 0; at + kDirEntryHeader <= block.size();) {
      const std::uint32_t number = *in.DWordLE(at);
      const std::uint16_t length = *in.WordLE(at + 4);
      const std::uint8_t nameLength = *in.Byte(at + 6);
      if (length < kDirEntryHeader || length % 4 != 0 || !in.Has(at, length) ||
          kDirEntryHeader + nameLength > length)
        return;
      const std::string_view name = NameAt(block, at + kDirEntryHeader, nameLength);
      if (number != 0 && IsName(name)) found(number, name);
      const std::size_t used = (kDirEntryHeader + nameLength + 3) & ~std::size_t{3};
      const bool index = indexed && (name == ".." || (number == 0 && length == block.size()));
      if (!index) KeepDeletedNames(block.subspan(at + used, length - used), path);
      at += length;
    }
  }

  static std::string_view NameAt(ByteView block, std::size_t at, std::size_t length) {
    return {reinterpret_cast<const char*>(block.data()) + at, length};
  }

  static bool IsName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
  }

  void KeepDeletedNames(ByteView slack, const std::string& path) {
    const ByteReader in(slack);
    for (std::size_t at = 0; at + kDirEntryHeader <= slack.size();) {
      const std::uint32_t number = *in.DWordLE(at);
      const std::uint8_t nameLength = *in.Byte(at + 6);
      const std::string_view name = in.Has(at + kDirEntryHeader, nameLength)
                                        ? NameAt(slack, at + kDirEntryHeader, nameLength)
                                        : std::string_view();
      if (number == 0 || number > v_.inodes || !IsName(name)) {
        at += 4;
        continue;
      }
      deletedNames_.emplace(number, path + "/" + std::string(name));
      at += (kDirEntryHeader + nameLength + 3) & ~std::size_t{3};
    }
  }

  // Every inode no longer in use whose extents or block map (ext2 keeps it) still say where its
  // blocks were.
  void ReadDeleted() {
    for (std::uint64_t number = 1; number <= v_.inodes; ++number) {
      if (inodeBytesLeft_ < v_.inodeSize) return;
      inodeBytesLeft_ -= v_.inodeSize;
      const auto inode = ReadInode(static_cast<std::uint32_t>(number));
      if (!inode) {
        // the rest of a group whose table lies past the data
        number = ((number - 1) / v_.inodesPerGroup + 1) * v_.inodesPerGroup;
        continue;
      }
      if ((inode->mode & kTypeMask) != kTypeRegular || (inode->links != 0 && inode->dtime == 0) ||
          files_.count(inode->number) != 0)
        continue;
      const auto name = deletedNames_.find(inode->number);
      Hand(*inode, name == deletedNames_.end() ? "" : name->second, true);
    }
  }

  ByteView data_;
  ByteReader in_;
  Volume v_;
  ContainerSink& sink_;
  std::uint64_t handedLeft_;
  std::uint64_t mapBytesLeft_;  // map and directory blocks: at most the data's bytes in all
  std::uint64_t inodeBytesLeft_;
  std::unordered_set<std::uint64_t> mapBlocks_;
  std::unordered_set<std::uint32_t> directories_;
  std::unordered_set<std::uint32_t> files_;
  std::unordered_map<std::uint32_t, std::string> deletedNames_;  // their paths
};

class ExtReader : public ContainerReader {
 public:
  explicit ExtReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (signatureAt != kExtSignatureAt || opened_) return;
    opened_ = true;
    auto volume = ReadVolume(ByteReader(data_));
    if (!volume) return;
    ExtFileSystem(data_, std::move(*volume), sink).Read();
  }

 private:
  ByteView data_;
  bool opened_ = false;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeExtReader(ByteView data) {
  return std::make_unique<ExtReader>(data);
}

}  // namespace kartolov::deep
