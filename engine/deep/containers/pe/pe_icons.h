#pragma once
// A program's icons and cursors made files again. Its resources keep each size of an icon as a
// resource of its own (RT_ICON, RT_CURSOR) and a group (RT_GROUP_ICON, RT_GROUP_CURSOR) listing
// them by id; an .ico or .cur file holds the same directory with file offsets instead of ids, and
// the images after it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "deep/containers/container.h"

namespace kartolov::deep {

// A resource's data: where it lies in the reader's data, whole.
struct ResourceData {
  std::size_t at = 0;
  std::size_t size = 0;
};

enum class GroupKind { kIcon, kCursor };

// The images of one resource type (RT_ICON or RT_CURSOR) by id, in each language they come in.
class ImageTable {
 public:
  void Add(std::uint32_t id, std::uint32_t language, ResourceData data);
  // The image with that id in that language, else in the first language it came in; nothing
  // when the program holds no image of that id.
  std::optional<ResourceData> Find(std::uint16_t id, std::uint32_t language) const;

 private:
  std::unordered_map<std::uint64_t, ResourceData> byIdAndLanguage_;
  std::unordered_map<std::uint32_t, ResourceData> firstById_;
};

// One image of a group as the file will hold it: its directory entry up to the image's offset
// in the file (12 of its 16 bytes) and its bytes in the reader's data.
struct GroupImage {
  std::vector<std::uint8_t> entry;
  ResourceData bytes;
};

struct IconGroup {
  GroupKind kind = GroupKind::kIcon;
  std::vector<GroupImage> images;  // those the program holds, in the group's order
  // The size of the file the group makes.
  std::uint64_t FileSize() const;
};

// The group whose directory (GRPICONDIR and its entries) is `group`, with each image it lists
// found among `images`, in the group's language where the program has it in several. Images it
// does not hold are left out; nothing when no image is left or the directory is no group. Each
// entry read is paid for from entryBudget; a group it cannot pay for whole is not read.
std::optional<IconGroup> ReadGroup(ByteView data, ResourceData group, std::uint32_t language,
                                   GroupKind kind, const ImageTable& images,
                                   std::uint64_t& entryBudget);

// The .ico or .cur file of the group, measured whole by its kind's walker (nothing if it is
// not); it carries the ranges of the data its images lie in.
std::optional<RebuiltPicture> GroupFile(ByteView data, const IconGroup& group);

}  // namespace kartolov::deep
