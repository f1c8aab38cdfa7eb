#pragma once
// A small writer of ext2/3/4 images for the tests and benchmarks of the ext reader: one block
// group, its superblock, descriptor and inode table written field by field, and the inodes,
// extent trees, block maps, directories and inline data a test puts in. Only the fields the
// reader reads are filled; the bitmaps are left empty.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kartolov::ext_build {

using Bytes = std::string;

inline void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline void Put32(Bytes& b, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

inline constexpr std::uint16_t kDirectory = 0x41ED, kRegular = 0x81A4;  // with rwx bits
inline constexpr std::uint32_t kExtentsFlag = 0x80000, kInlineFlag = 0x10000000;

struct Extent {
  std::uint32_t logical = 0;
  std::uint16_t length = 0;
  std::uint64_t start = 0;  // a block; for an index entry, the child node's block
};

// An extent tree node (header and entries) in `room` bytes: the 60 of i_block, or a block.
inline Bytes ExtentNode(const std::vector<Extent>& entries, std::uint16_t depth, std::size_t room,
                        std::uint16_t counted) {
  Bytes node(room, '\0');
  Put16(node, 0, 0xF30A);
  Put16(node, 2, counted);
  Put16(node, 4, static_cast<std::uint16_t>(room / 12 - 1));
  Put16(node, 6, depth);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 12 * (i + 1);
    const Extent& e = entries[i];
    Put32(node, at, e.logical);
    if (depth == 0) {
      Put16(node, at + 4, e.length);
      Put16(node, at + 6, static_cast<std::uint32_t>(e.start >> 32));
      Put32(node, at + 8, e.start);
    } else {
      Put32(node, at + 4, e.start);
      Put16(node, at + 8, static_cast<std::uint32_t>(e.start >> 32));
    }
  }
  return node;
}
inline Bytes ExtentNode(const std::vector<Extent>& entries, std::uint16_t depth = 0,
                        std::size_t room = 60) {
  return ExtentNode(entries, depth, room, static_cast<std::uint16_t>(entries.size()));
}

// i_block as a block map: up to 12 direct blocks, then the indirect, double and triple ones.
inline Bytes BlockMap(const std::vector<std::uint32_t>& direct, std::uint32_t indirect = 0,
                      std::uint32_t doubleIndirect = 0, std::uint32_t tripleIndirect = 0) {
  Bytes map(60, '\0');
  for (std::size_t i = 0; i < direct.size() && i < 12; ++i) Put32(map, 4 * i, direct[i]);
  Put32(map, 48, indirect);
  Put32(map, 52, doubleIndirect);
  Put32(map, 56, tripleIndirect);
  return map;
}

struct Entry {
  std::uint32_t inode = 0;
  std::string name;
  std::uint8_t type = 1;  // 1 a file, 2 a directory
};

inline std::size_t EntryBytes(const Entry& e) { return (8 + e.name.size() + 3) & ~std::size_t{3}; }

inline void PutEntry(Bytes& block, std::size_t at, const Entry& e, std::size_t length) {
  Put32(block, at, e.inode);
  Put16(block, at + 4, static_cast<std::uint32_t>(length));
  block[at + 6] = static_cast<char>(e.name.size());
  block[at + 7] = static_cast<char>(e.type);
  block.replace(at + 8, e.name.size(), e.name);
}

// One directory block: its entries, the last one's record reaching to the block's end. The
// `deleted` entries lie in the room after the last one's name, as ext leaves an entry it
// removes: the record before it takes its room over.
inline Bytes DirectoryBlock(const std::vector<Entry>& entries, std::size_t blockSize,
                            const std::vector<Entry>& deleted = {}) {
  Bytes block(blockSize, '\0');
  std::size_t at = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool last = i + 1 == entries.size();
    PutEntry(block, at, entries[i], last ? blockSize - at : EntryBytes(entries[i]));
    at += EntryBytes(entries[i]);
  }
  for (const Entry& e : deleted) {
    PutEntry(block, at, e, EntryBytes(e));
    at += EntryBytes(e);
  }
  return block;
}

struct Inode {
  std::uint16_t mode = kRegular;
  std::uint64_t size = 0;
  std::uint16_t links = 1;
  std::uint32_t dtime = 0;
  std::uint32_t flags = 0;
  Bytes block = Bytes(60, '\0');  // i_block
  Bytes inlineTail;               // the "system.data" attribute's value, for inline data
};

// An image of one block group: superblock, descriptors (32 bytes, or 64 with the 64-bit
// feature), a table of 256-byte inodes (32 unless asked, at most 8 per bit of a block), then
// the blocks from FirstFree() on for data.
class Image {
 public:
  static constexpr std::uint32_t kInodeSize = 256;

  explicit Image(std::uint32_t blockSize = 1024, bool is64 = false, std::uint32_t blocks = 512,
                 std::uint32_t inodes = 32)
      : blockSize_(blockSize), inodes_(inodes), bytes_(std::size_t{blockSize} * blocks, '\0') {
    const std::uint32_t firstData = blockSize == 1024 ? 1 : 0;
    tableBlock_ = firstData + 2;
    const std::size_t sb = 1024;
    Put32(bytes_, sb + 0x00, inodes);
    Put32(bytes_, sb + 0x04, blocks);
    Put32(bytes_, sb + 0x14, firstData);
    std::uint32_t log = 0;
    while ((1024u << log) < blockSize) ++log;
    Put32(bytes_, sb + 0x18, log);
    Put32(bytes_, sb + 0x20, blockSize * 8);
    Put32(bytes_, sb + 0x28, inodes);
    Put16(bytes_, sb + 0x38, 0xEF53);
    Put32(bytes_, sb + 0x4C, 1);
    Put16(bytes_, sb + 0x58, kInodeSize);
    Put32(bytes_, sb + 0x60, 0x2 | 0x40 | (is64 ? 0x80 : 0));  // file types, extents, 64-bit
    Put16(bytes_, sb + 0xFE, is64 ? 64 : 0);
    const std::size_t descriptor = std::size_t{firstData + 1} * blockSize;
    Put32(bytes_, descriptor + 0x08, tableBlock_);
  }

  std::uint32_t blockSize() const { return blockSize_; }
  std::uint32_t inodes() const { return inodes_; }
  // The first block after the inode table.
  std::uint32_t FirstFree() const {
    return tableBlock_ + (inodes_ * kInodeSize + blockSize_ - 1) / blockSize_;
  }
  std::size_t InodeAt(std::uint32_t number) const {
    return std::size_t{tableBlock_} * blockSize_ + std::size_t{number - 1} * kInodeSize;
  }

  void PutBlock(std::uint64_t block, const Bytes& content) {
    bytes_.replace(static_cast<std::size_t>(block * blockSize_), content.size(), content);
  }

  void PutInode(std::uint32_t number, const Inode& inode) {
    const std::size_t at = InodeAt(number);
    Put16(bytes_, at + 0x00, inode.mode);
    Put32(bytes_, at + 0x04, inode.size);
    Put32(bytes_, at + 0x14, inode.dtime);
    Put16(bytes_, at + 0x1A, inode.links);
    Put32(bytes_, at + 0x20, inode.flags);
    bytes_.replace(at + 0x28, 60, inode.block);
    Put32(bytes_, at + 0x6C, inode.size >> 32);
    Put16(bytes_, at + 0x80, 32);  // i_extra_isize
    if (inode.inlineTail.empty() && (inode.flags & kInlineFlag) == 0) return;
    // One in-inode attribute after the extra fields: "system.data", its value at the end.
    const std::size_t base = at + 0x80 + 32;
    Put32(bytes_, base, 0xEA020000);
    const std::size_t entry = base + 4;
    const std::size_t valueAt = kInodeSize - 0x80 - 32 - 4 - inode.inlineTail.size();
    bytes_[entry] = 4;
    bytes_[entry + 1] = 7;  // the "system." names
    Put16(bytes_, entry + 2, static_cast<std::uint32_t>(valueAt & ~std::size_t{3}));
    Put32(bytes_, entry + 8, inode.inlineTail.size());
    bytes_.replace(entry + 16, 4, "data");
    bytes_.replace(base + 4 + (valueAt & ~std::size_t{3}), inode.inlineTail.size(),
                   inode.inlineTail);
  }

  // A directory in one block, read through an extent.
  void PutDirectory(std::uint32_t number, std::uint32_t block, const std::vector<Entry>& entries,
                    std::uint32_t parent, const std::vector<Entry>& deleted = {}) {
    std::vector<Entry> all{{number, ".", 2}, {parent, "..", 2}};
    all.insert(all.end(), entries.begin(), entries.end());
    PutBlock(block, DirectoryBlock(all, blockSize_, deleted));
    Inode dir;
    dir.mode = kDirectory;
    dir.size = blockSize_;
    dir.links = 2;
    dir.flags = kExtentsFlag;
    dir.block = ExtentNode({{0, 1, block}});
    PutInode(number, dir);
  }

  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }

 private:
  std::uint32_t blockSize_;
  std::uint32_t inodes_;
  std::uint32_t tableBlock_ = 0;
  Bytes bytes_;
};

// An image of meta block groups: groups of one block and 16 inodes (the smallest that shows
// them), their descriptors 32 to a block; groups 0 to 31 in the table after the superblock,
// those of the meta group from group 32 on in the block `descriptorBlock` (the one that begins
// group 32, block 33, after its copy of the superblock where it keeps one). Under the root,
// "near.bin" (inode 12, group 0) and "far.bin" (inode 529, group 33, whose inode table is block
// 11), holding `near` and `far`. roCompat: sparse_super or not; secondBackup: with sparse_super2,
// its second group (0: none).
inline Image MetaGroupsImage(std::uint32_t roCompat, std::uint32_t secondBackup,
                             std::uint32_t descriptorBlock, const Bytes& near, const Bytes& far) {
  Image im(1024, false, 512, 32);
  Bytes& b = im.bytes();
  constexpr std::size_t kSuper = 1024;
  Put32(b, kSuper + 0x00, 64 * 16);            // inodes
  Put32(b, kSuper + 0x20, 1);                  // blocks a group
  Put32(b, kSuper + 0x28, 16);                 // inodes a group
  Put32(b, kSuper + 0x60, 0x2 | 0x40 | 0x10);  // meta_bg
  Put32(b, kSuper + 0x64, roCompat);
  Put32(b, kSuper + 0x104, 1);  // the first meta group
  if (secondBackup != 0) {
    Put32(b, kSuper + 0x5C, 0x200);
    Put32(b, kSuper + 0x24C, 1);
    Put32(b, kSuper + 0x250, secondBackup);
  }
  // Group 33's inode table: block 11, where the builder's inode 33 lies.
  Put32(b, std::size_t{descriptorBlock} * 1024 + 32 + 0x08, 11);
  const std::uint32_t f = 40;
  im.PutDirectory(2, f, {{12, "near.bin"}, {33 * 16 + 1, "far.bin"}}, 2);
  const auto file = [](std::size_t size, std::uint32_t block) {
    Inode inode;
    inode.size = size;
    inode.flags = kExtentsFlag;
    inode.block = ExtentNode({{0, 1, block}});
    return inode;
  };
  im.PutBlock(f + 1, near);
  im.PutInode(12, file(near.size(), f + 1));
  im.PutBlock(f + 2, far);
  im.PutInode(33, file(far.size(), f + 2));
  return im;
}

}  // namespace kartolov::ext_build
