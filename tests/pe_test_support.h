#pragma once
// Builders of Windows programs for the tests of the PE reader and its fuzzer's seeds: the DOS
// and PE headers, a resource section laid out as linkers lay it out (directories, data entries,
// names, then the data), and the resources that hold pictures.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "deep_test_support.h"

namespace kartolov::deep::pe_build {

using test::Le16;
using test::Le32;

inline Bytes PaddedTo(Bytes bytes, std::size_t multiple, char fill = '\0') {
  bytes.resize((bytes.size() + multiple - 1) / multiple * multiple, fill);
  return bytes;
}

inline constexpr std::uint32_t kSubdirectory = 0x80000000;  // also: a named key
inline constexpr std::uint32_t kRtCursor = 1, kRtBitmap = 2, kRtIcon = 3, kRtGroupCursor = 12,
                               kRtGroupIcon = 14, kRtRcdata = 10;

// One directory of the resource tree with its (key, target) entries, named ones first.
inline Bytes Directory(std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
  std::stable_partition(entries.begin(), entries.end(),
                        [](const auto& e) { return (e.first & kSubdirectory) != 0; });
  const auto named = std::count_if(entries.begin(), entries.end(),
                                   [](const auto& e) { return (e.first & kSubdirectory) != 0; });
  Bytes out = Le32(0) + Le32(0) + Le16(4) + Le16(0) + Le16(static_cast<std::uint16_t>(named)) +
              Le16(static_cast<std::uint16_t>(entries.size() - named));
  for (const auto& [key, target] : entries) out += Le32(key) + Le32(target);
  return out;
}

inline Bytes DataEntry(std::uint32_t rva, std::uint32_t size) {
  return Le32(rva) + Le32(size) + Le32(1252) + Le32(0);
}

// A type or name key: an id, or a name when one is given.
struct Key {
  Key(std::uint32_t id) : id(id) {}                    // NOLINT: {101} reads as the id it is
  Key(std::u16string name) : name(std::move(name)) {}  // NOLINT: and {u"ICON"} as the name
  std::uint32_t id = 0;
  std::u16string name;
  bool operator==(const Key&) const = default;
};

struct Resource {
  Key type;
  Key name;
  std::uint16_t language = 1033;
  Bytes data;
};

struct ResourceSection {
  Bytes bytes;
  std::vector<std::uint32_t> dataAt;  // each resource's data, from the section's start
};

// The .rsrc section of the resources, for the RVA it is loaded at.
inline ResourceSection ResourceSectionOf(const std::vector<Resource>& resources,
                                         std::uint32_t rva) {
  // The tree's shape: types, each type's names, each name's resources (one per language).
  std::vector<Key> types;
  std::vector<std::vector<Key>> names;
  std::vector<std::vector<std::vector<std::size_t>>> leaves;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    const auto t = std::find(types.begin(), types.end(), r.type) - types.begin();
    if (t == static_cast<std::ptrdiff_t>(types.size())) {
      types.push_back(r.type);
      names.emplace_back();
      leaves.emplace_back();
    }
    const auto n = std::find(names[t].begin(), names[t].end(), r.name) - names[t].begin();
    if (n == static_cast<std::ptrdiff_t>(names[t].size())) {
      names[t].push_back(r.name);
      leaves[t].emplace_back();
    }
    leaves[t][n].push_back(i);
  }
  // Where everything goes.
  std::uint32_t at = static_cast<std::uint32_t>(16 + 8 * types.size());
  std::vector<std::uint32_t> typeAt;
  std::vector<std::vector<std::uint32_t>> nameAt(types.size());
  for (std::size_t t = 0; t < types.size(); ++t) {
    typeAt.push_back(at);
    at += static_cast<std::uint32_t>(16 + 8 * names[t].size());
  }
  for (std::size_t t = 0; t < types.size(); ++t) {
    for (std::size_t n = 0; n < names[t].size(); ++n) {
      nameAt[t].push_back(at);
      at += static_cast<std::uint32_t>(16 + 8 * leaves[t][n].size());
    }
  }
  const std::uint32_t entriesAt = at;
  at += static_cast<std::uint32_t>(16 * resources.size());
  std::vector<std::pair<std::u16string, std::uint32_t>> strings;
  Bytes stringBytes;
  const auto keyOf = [&](const Key& key) -> std::uint32_t {
    if (key.name.empty()) return key.id;
    for (const auto& [text, offset] : strings)
      if (text == key.name) return kSubdirectory | offset;
    const std::uint32_t offset = at + static_cast<std::uint32_t>(stringBytes.size());
    strings.emplace_back(key.name, offset);
    stringBytes += Le16(static_cast<std::uint16_t>(key.name.size()));
    for (const char16_t unit : key.name) stringBytes += Le16(unit);
    return kSubdirectory | offset;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> root;
  for (std::size_t t = 0; t < types.size(); ++t)
    root.emplace_back(keyOf(types[t]), kSubdirectory | typeAt[t]);
  Bytes tree = Directory(root);
  for (std::size_t t = 0; t < types.size(); ++t) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (std::size_t n = 0; n < names[t].size(); ++n)
      entries.emplace_back(keyOf(names[t][n]), kSubdirectory | nameAt[t][n]);
    tree += Directory(entries);
  }
  for (std::size_t t = 0; t < types.size(); ++t) {
    for (std::size_t n = 0; n < names[t].size(); ++n) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
      for (const std::size_t i : leaves[t][n])
        entries.emplace_back(resources[i].language, entriesAt + 16 * static_cast<std::uint32_t>(i));
      tree += Directory(entries);
    }
  }
  // The data after the names, each resource's on an 8-byte boundary.
  ResourceSection section;
  section.bytes = PaddedTo(tree + Bytes(16 * resources.size(), '\0') + stringBytes, 8);
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const auto dataAt = static_cast<std::uint32_t>(section.bytes.size());
    section.dataAt.push_back(dataAt);
    section.bytes.replace(
        entriesAt + 16 * i, 16,
        DataEntry(rva + dataAt, static_cast<std::uint32_t>(resources[i].data.size())));
    section.bytes = PaddedTo(section.bytes + resources[i].data, 8);
  }
  return section;
}

// Where the built program's parts lie.
inline constexpr std::uint32_t kResourceRva = 0x3000;
inline constexpr std::size_t kResourceAt = 0x400;  // in the file
inline constexpr std::size_t kPeHeaderAt = 0x80;

struct ProgramShape {
  bool plus = false;                     // PE32+ rather than PE32
  std::uint32_t rootRva = kResourceRva;  // what the resource table's entry says
};

// A program with a code section and the resource section, which begins at kResourceAt.
inline Bytes ProgramOf(const Bytes& rsrc, ProgramShape shape = {}) {
  const std::size_t directoriesAt = shape.plus ? 112 : 96;
  const std::size_t optionalSize = directoriesAt + 16 * 8;
  Bytes dos = "MZ" + Bytes(0x3A, '\0') + Le32(kPeHeaderAt);
  dos += Bytes(kPeHeaderAt - dos.size(), 'd');
  Bytes coff = Le16(shape.plus ? 0x8664 : 0x14C) + Le16(2) + Le32(0) + Le32(0) + Le32(0) +
               Le16(static_cast<std::uint16_t>(optionalSize)) + Le16(0x102);
  Bytes optional = Le16(shape.plus ? 0x20B : 0x10B);
  optional += Bytes(directoriesAt - 4 - optional.size(), '\0') + Le32(16);
  for (std::uint32_t i = 0; i < 16; ++i)
    optional += i == 2 ? Le32(shape.rootRva) + Le32(static_cast<std::uint32_t>(rsrc.size()))
                       : Le32(0) + Le32(0);
  const auto section = [](const char* name, std::uint32_t virtualSize, std::uint32_t address,
                          std::uint32_t rawSize, std::uint32_t rawAt) {
    Bytes header(name);
    header.resize(8, '\0');
    return header + Le32(virtualSize) + Le32(address) + Le32(rawSize) + Le32(rawAt) +
           Bytes(16, '\0');
  };
  const Bytes rsrcPadded = PaddedTo(rsrc, 0x200);
  const Bytes headers = dos + "PE" + Bytes(2, '\0') + coff + optional +
                        section(".text", 0x100, 0x1000, 0x200, 0x200) +
                        section(".rsrc", static_cast<std::uint32_t>(rsrc.size()), kResourceRva,
                                static_cast<std::uint32_t>(rsrcPadded.size()), kResourceAt);
  return PaddedTo(headers, 0x200) + Bytes(0x200, '\xCC') + rsrcPadded;
}

// A DIB as icons hold it: its height counts the colours and the AND mask below them.
inline Bytes IconDib(std::uint32_t width, std::uint32_t height, std::uint16_t bits = 32) {
  const std::uint32_t stride = (width * bits + 31) / 32 * 4, maskStride = (width + 31) / 32 * 4;
  const std::uint32_t colours = bits <= 8 ? 1u << bits : 0;
  Bytes dib = Le32(40) + Le32(width) + Le32(2 * height) + Le16(1) + Le16(bits) + Le32(0) +
              Le32((stride + maskStride) * height) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
  dib += Bytes(4 * colours, '\x40');
  for (std::uint32_t i = 0; i < (stride + maskStride) * height; ++i)
    dib += static_cast<char>(i * 31 + width);
  return dib;
}

// A plain 24-bit DIB, as bitmap resources hold it.
inline Bytes BitmapDib(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t stride = (width * 24 + 31) / 32 * 4;
  Bytes dib = Le32(40) + Le32(width) + Le32(height) + Le16(1) + Le16(24) + Le32(0) +
              Le32(stride * height) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
  for (std::uint32_t i = 0; i < stride * height; ++i) dib += static_cast<char>(i * 7);
  return dib;
}

inline Bytes PngChunk(const Bytes& type, const Bytes& data) {
  const Bytes typed = type + data;
  const auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return Be32(static_cast<std::uint32_t>(data.size())) + typed +
         Be32(static_cast<std::uint32_t>(crc));
}

// A whole grey PNG of that size.
inline Bytes Png(std::uint32_t width, std::uint32_t height) {
  Bytes rows;
  for (std::uint32_t y = 0; y < height; ++y) rows += Bytes(1, '\0') + Bytes(width, char(y));
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  Bytes packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
           reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  return Bytes("\x89PNG\r\n\x1A\n", 8) +
         PngChunk("IHDR", Be32(width) + Be32(height) + Bytes("\x08\x00\x00\x00\x00", 5)) +
         PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

// One image as a group lists it.
struct GroupItem {
  std::uint32_t width;   // 256 for 256
  std::uint32_t height;  // the image's, without the AND mask
  std::uint16_t bits;
  std::uint32_t bytesInRes;  // what the group says the image's size is
  std::uint16_t id;
};

inline Bytes IconGroupData(const std::vector<GroupItem>& items) {
  Bytes out = Le16(0) + Le16(1) + Le16(static_cast<std::uint16_t>(items.size()));
  for (const GroupItem& i : items)
    out += Byte(i.width % 256) + Byte(i.height % 256) + Byte(0) + Byte(0) + Le16(1) + Le16(i.bits) +
           Le32(i.bytesInRes) + Le16(i.id);
  return out;
}

// Resource compilers differ on a cursor's height in its group: with the AND mask or without.
inline Bytes CursorGroupData(const std::vector<GroupItem>& items, bool heightWithMask = true) {
  Bytes out = Le16(0) + Le16(2) + Le16(static_cast<std::uint16_t>(items.size()));
  for (const GroupItem& i : items)
    out += Le16(static_cast<std::uint16_t>(i.width)) +
           Le16(static_cast<std::uint16_t>(heightWithMask ? 2 * i.height : i.height)) + Le16(1) +
           Le16(i.bits) + Le32(i.bytesInRes) + Le16(i.id);
  return out;
}

inline Bytes Hotspot(std::uint16_t x, std::uint16_t y) { return Le16(x) + Le16(y); }

}  // namespace kartolov::deep::pe_build
