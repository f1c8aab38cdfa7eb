#include "deep/containers/pe/pe_icons.h"

#include <limits>

#include "bytes/byte_reader.h"
#include "bytes/byte_writer.h"
#include "bytes/extent.h"
#include "deep/kinds/icon.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kGroupHeaderSize = 6;  // reserved, type, count
constexpr std::size_t kGroupEntrySize = 14;
constexpr std::size_t kFileEntrySize = 16;
constexpr std::size_t kIdInEntry = 12;
constexpr std::size_t kSizeInEntry = 8;  // where an entry's image size lies, icon and file alike
constexpr std::size_t kHotspotSize = 4;  // a cursor resource's x and y before its image
constexpr std::uint32_t kCoreHeaderSize = 12, kInfoHeaderSize = 40;
constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::uint16_t DirectoryType(GroupKind kind) { return kind == GroupKind::kIcon ? 1 : 2; }

// An icon's file entry is the group's entry up to its size, which is taken from the resource
// itself (the group's copy of it is not trusted).
std::optional<GroupImage> IconImage(ByteView data, std::size_t entryAt, ResourceData image) {
  const ByteReader r(data);
  if (image.size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  GroupImage out;
  ByteWriter entry(out.entry);
  for (std::size_t i = 0; i < kSizeInEntry; ++i) {
    const auto byte = r.Byte(entryAt + i);
    if (!byte) return std::nullopt;
    entry.Byte(*byte);
  }
  entry.DWordLE(static_cast<std::uint32_t>(image.size));
  out.bytes = image;
  return out;
}

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size of the image at `at` by its own header: a PNG's IHDR, or a DIB's, whose height counts
// the AND mask below the colours. Nothing for neither.
std::optional<Size> ImageSize(const ByteReader& r, std::size_t at) {
  if (r.Matches(at, kPngSignature)) {
    const auto width = r.DWordBE(at + 16), height = r.DWordBE(at + 20);
    if (!width || !height) return std::nullopt;
    return Size{*width, *height};
  }
  const auto headerSize = r.DWordLE(at);
  if (headerSize == kCoreHeaderSize) {
    const auto width = r.WordLE(at + 4), height = r.WordLE(at + 6);
    if (!width || !height) return std::nullopt;
    return Size{*width, *height / 2u};
  }
  const auto width = r.DWordLE(at + 4), height = r.DWordLE(at + 8);
  if (!headerSize || *headerSize < kInfoHeaderSize || !width || !height) return std::nullopt;
  return Size{*width, *height / 2};
}

// A cursor's group entry has 16-bit sizes (the height doubled by some resource compilers and
// not by others); its file entry has 8-bit ones (256 stored as 0), taken from the image itself
// where it says them, and the hotspot the resource begins with.
std::optional<GroupImage> CursorImage(ByteView data, std::size_t entryAt, ResourceData image) {
  const ByteReader r(data);
  if (!Fits(data.size(), image.at, image.size) || image.size <= kHotspotSize ||
      image.size - kHotspotSize > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  const auto width = r.WordLE(entryAt), height = r.WordLE(entryAt + 2);
  const auto x = r.WordLE(image.at), y = r.WordLE(image.at + 2);
  if (!width || !height || !x || !y) return std::nullopt;
  GroupImage out;
  out.bytes = {image.at + kHotspotSize, image.size - kHotspotSize};
  const Size size = ImageSize(ByteReader(data.subspan(out.bytes.at, out.bytes.size)), 0)
                        .value_or(Size{*width, *height / 2u});
  ByteWriter entry(out.entry);
  entry.Byte(static_cast<std::uint8_t>(size.width));
  entry.Byte(static_cast<std::uint8_t>(size.height));
  entry.WordLE(0);  // no colour count, reserved
  entry.WordLE(*x);
  entry.WordLE(*y);
  entry.DWordLE(static_cast<std::uint32_t>(out.bytes.size));
  return out;
}

}  // namespace

void ImageTable::Add(std::uint32_t id, std::uint32_t language, ResourceData data) {
  byIdAndLanguage_.try_emplace(std::uint64_t{id} << 32 | language, data);
  firstById_.try_emplace(id, data);
}

std::optional<ResourceData> ImageTable::Find(std::uint16_t id, std::uint32_t language) const {
  if (const auto it = byIdAndLanguage_.find(std::uint64_t{id} << 32 | language);
      it != byIdAndLanguage_.end())
    return it->second;
  if (const auto it = firstById_.find(id); it != firstById_.end()) return it->second;
  return std::nullopt;
}

std::uint64_t IconGroup::FileSize() const {
  std::uint64_t size = kGroupHeaderSize + kFileEntrySize * images.size();
  for (const GroupImage& image : images) size += image.bytes.size;
  return size;
}

std::optional<IconGroup> ReadGroup(ByteView data, ResourceData group, std::uint32_t language,
                                   GroupKind kind, const ImageTable& images,
                                   std::uint64_t& entryBudget) {
  const ByteReader r(data);
  if (!Fits(r.size(), group.at, group.size)) return std::nullopt;
  const auto reserved = r.WordLE(group.at), type = r.WordLE(group.at + 2);
  const auto count = r.WordLE(group.at + 4);
  if (reserved != 0 || type != DirectoryType(kind) || !count) return std::nullopt;
  if (kGroupHeaderSize + kGroupEntrySize * *count > group.size || *count > entryBudget)
    return std::nullopt;
  entryBudget -= *count;

  IconGroup out{kind, {}};
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t entryAt = group.at + kGroupHeaderSize + kGroupEntrySize * i;
    const auto image = images.Find(*r.WordLE(entryAt + kIdInEntry), language);  // in the group
    if (!image) continue;
    const auto made = kind == GroupKind::kIcon ? IconImage(data, entryAt, *image)
                                               : CursorImage(data, entryAt, *image);
    if (made) out.images.push_back(*made);
  }
  if (out.images.empty()) return std::nullopt;
  return out;
}

std::optional<RebuiltPicture> GroupFile(ByteView data, const IconGroup& group) {
  const std::uint64_t size = group.FileSize();
  if (size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const bool icon = group.kind == GroupKind::kIcon;
  RebuiltPicture file;
  file.ext = icon ? kDeepIco.Ext : kDeepCur.Ext;
  file.bytes.reserve(static_cast<std::size_t>(size));
  ByteWriter out(file.bytes);
  out.WordLE(0);  // reserved
  out.WordLE(DirectoryType(group.kind));
  out.WordLE(static_cast<std::uint16_t>(group.images.size()));
  std::uint32_t imageAt =
      static_cast<std::uint32_t>(kGroupHeaderSize + kFileEntrySize * group.images.size());
  for (const GroupImage& image : group.images) {
    file.bytes.insert(file.bytes.end(), image.entry.begin(), image.entry.end());
    out.DWordLE(imageAt);
    imageAt += static_cast<std::uint32_t>(image.bytes.size);  // the whole file fits 32 bits
  }
  for (const GroupImage& image : group.images) {
    if (!Fits(data.size(), image.bytes.at, image.bytes.size)) return std::nullopt;
    const ByteView bytes = data.subspan(image.bytes.at, image.bytes.size);
    file.bytes.insert(file.bytes.end(), bytes.begin(), bytes.end());
    file.carried.push_back(Span{image.bytes.at, image.bytes.size, 0, 0});
  }
  const auto whole = (icon ? MeasureIcon : MeasureCursor)(file.bytes, 0, nullptr);
  if (!whole || whole->length != file.bytes.size()) return std::nullopt;
  file.width = whole->width;
  file.height = whole->height;
  return file;
}

}  // namespace kartolov::deep
