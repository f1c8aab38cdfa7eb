#include "deep/containers/pe/pe.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/extent.h"
#include "deep/containers/office/dib.h"
#include "deep/containers/office/utf16.h"
#include "deep/containers/pe/pe_icons.h"

namespace kartolov::deep {
namespace {

// The headers, from the "MZ" on.
constexpr std::size_t kNewHeaderAt = 0x3C;          // e_lfanew
constexpr std::uint32_t kMaxNewHeader = 64 * 1024;  // no linker puts the PE header further
constexpr std::uint8_t kPeMagic[] = {'P', 'E', 0, 0};
constexpr std::size_t kOptionalHeaderAt = 4 + 20;  // after the magic and the COFF header
constexpr std::uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
constexpr std::size_t kDirectoriesAt32 = 96, kDirectoriesAt64 = 112;  // in the optional header
constexpr std::uint32_t kResourceTable = 2;  // the data directory's third entry
constexpr std::size_t kDataDirectorySize = 8;
constexpr std::uint16_t kMaxSections = 96;  // what Windows loads; more is no program
constexpr std::size_t kSectionHeaderSize = 40;

// The resource tree: type, name and language directories, then data entries.
constexpr std::size_t kTreeDepth = 3;
constexpr std::size_t kDirectorySize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::uint32_t kHighBit = 0x80000000;  // a named key; a subdirectory's offset
constexpr std::size_t kMaxNameUnits = 256;      // a longer name is shown cut

constexpr std::uint32_t kRtCursor = 1, kRtBitmap = 2, kRtIcon = 3, kRtGroupCursor = 12,
                        kRtGroupIcon = 14;

// An honest file's pictures hold each of its image resources once, or once per language: more
// rebuilt bytes than a few times the data is a file built to make them.
constexpr std::uint64_t kRebuiltPerDataByte = 4;

struct Section {
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint64_t rawAt = 0;  // in the data: the "MZ" offset added
};

struct Program {
  std::size_t headerAt = 0;  // where "PE\0\0" lies
  std::vector<Section> sections;
  std::uint32_t resourceRva = 0;  // 0: no resource table
};

// The section's raw bytes at and after rva, as far as the data holds them.
std::optional<ResourceData> SectionFrom(const Program& program, std::uint64_t dataSize,
                                        std::uint32_t rva) {
  for (const Section& s : program.sections) {
    if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) continue;
    const std::uint64_t at = s.rawAt + (rva - s.virtualAddress);
    if (at >= dataSize) continue;
    const std::uint64_t room =
        std::min<std::uint64_t>(s.rawSize - (rva - s.virtualAddress), dataSize - at);
    return ResourceData{static_cast<std::size_t>(at), static_cast<std::size_t>(room)};
  }
  return std::nullopt;
}

// Where the size bytes at rva lie in the data: in the first section whose raw bytes hold them.
std::optional<ResourceData> Locate(const Program& program, std::uint64_t dataSize,
                                   std::uint32_t rva, std::uint32_t size) {
  for (const Section& s : program.sections) {
    if (rva < s.virtualAddress || !Fits(s.rawSize, rva - s.virtualAddress, size)) continue;
    const std::uint64_t at = s.rawAt + (rva - s.virtualAddress);
    if (Fits(dataSize, at, size)) return ResourceData{static_cast<std::size_t>(at), size};
  }
  return std::nullopt;
}

// Where the optional header's data directories begin, by its magic; 0 for no known one.
std::size_t DirectoriesAt(std::uint16_t magic) {
  if (magic == kPe32) return kDirectoriesAt32;
  if (magic == kPe32Plus) return kDirectoriesAt64;
  return 0;
}

// The section table at tableAt, as far as the data holds it.
std::vector<Section> ReadSections(const ByteReader& r, std::size_t mzAt, std::size_t tableAt,
                                  std::uint16_t count) {
  std::vector<Section> sections;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = tableAt + kSectionHeaderSize * i;
    const auto address = r.DWordLE(at + 12), rawSize = r.DWordLE(at + 16);
    const auto rawPointer = r.DWordLE(at + 20);
    if (!address || !rawSize || !rawPointer) break;
    sections.push_back({*address, *rawSize, std::uint64_t{mzAt} + *rawPointer});
  }
  return sections;
}

// The program whose DOS header begins at mzAt; nothing for bytes that only start with "MZ".
// Cheap to refuse: most "MZ" in data have no small e_lfanew leading to "PE\0\0".
std::optional<Program> ReadProgram(ByteView data, std::size_t mzAt) {
  const ByteReader r(data);
  const auto newHeader = r.DWordLE(mzAt + kNewHeaderAt);
  if (!newHeader || *newHeader >= kMaxNewHeader) return std::nullopt;
  const std::size_t peAt = mzAt + *newHeader;  // both small beside the data's size
  if (!r.Matches(peAt, kPeMagic)) return std::nullopt;
  const auto sectionCount = r.WordLE(peAt + 6), optionalSize = r.WordLE(peAt + 20);
  const std::size_t optionalAt = peAt + kOptionalHeaderAt;
  const auto magic = r.WordLE(optionalAt);
  if (!sectionCount || !optionalSize || !magic || *sectionCount > kMaxSections) return std::nullopt;
  const std::size_t directoriesAt = DirectoriesAt(*magic);
  if (directoriesAt == 0 || *optionalSize < directoriesAt) return std::nullopt;

  Program program;
  program.headerAt = peAt;
  program.sections = ReadSections(r, mzAt, optionalAt + *optionalSize, *sectionCount);
  const auto directoryCount = r.DWordLE(optionalAt + directoriesAt - 4);
  const std::size_t resourceAt = directoriesAt + kDataDirectorySize * kResourceTable;
  if (directoryCount && *directoryCount > kResourceTable &&
      *optionalSize >= resourceAt + kDataDirectorySize)
    program.resourceRva = r.DWordLE(optionalAt + resourceAt).value_or(0);
  return program;
}

// One resource: its type, name and language keys (an id, or kHighBit and its name's offset) and
// its data.
struct Resource {
  std::uint32_t keys[kTreeDepth] = {};
  ResourceData data;
  std::uint32_t Type() const { return keys[0]; }
  std::uint32_t Name() const { return keys[1]; }
  std::uint32_t Language() const { return keys[2]; }
};

// Whether a directory entry's key is what its place says: the named entries come first, each
// key an offset with the high bit set, then the 16-bit ids. Bytes that are no directory fail
// this at once, so that a program whose resources were overwritten costs little to walk.
bool KeyFitsPlace(std::uint32_t key, bool named) {
  return named ? (key & kHighBit) != 0 : key <= 0xFFFF;
}

// The walk of one resource tree: each directory visited once, three levels deep and no deeper,
// so that a subdirectory pointing back up ends there; every entry read is paid for from a
// budget shared by the reader's walks.
class TreeWalk {
 public:
  TreeWalk(ByteView data, const Program& program, ResourceData tree, std::uint64_t& entryBudget)
      : dataSize_(data.size()),
        program_(program),
        tree_(data.subspan(tree.at, tree.size)),
        entryBudget_(entryBudget) {}

  std::vector<Resource> Resources() {
    Resource path;
    Walk(0, 0, path);
    return std::move(found_);
  }

 private:
  void Walk(std::uint32_t directoryAt, std::size_t level, Resource& path) {
    if (!visited_.insert(directoryAt).second) return;
    const auto named = tree_.WordLE(directoryAt + 12), ids = tree_.WordLE(directoryAt + 14);
    if (!named || !ids) return;
    for (std::size_t i = 0; i < std::size_t{*named} + *ids; ++i) {
      if (entryBudget_ == 0) return;
      --entryBudget_;
      const std::size_t entryAt = directoryAt + kDirectorySize + kEntrySize * i;
      const auto key = tree_.DWordLE(entryAt), target = tree_.DWordLE(entryAt + 4);
      if (!key || !target || !KeyFitsPlace(*key, i < *named)) return;
      path.keys[level] = *key;
      const bool subdirectory = (*target & kHighBit) != 0;
      if (level + 1 < kTreeDepth && subdirectory) Walk(*target & ~kHighBit, level + 1, path);
      if (level + 1 == kTreeDepth && !subdirectory) Add(*target, path);
    }
  }

  // The resource whose data entry (its data's RVA and size) lies at entryAt in the tree.
  void Add(std::uint32_t entryAt, Resource resource) {
    const auto rva = tree_.DWordLE(entryAt), size = tree_.DWordLE(entryAt + 4);
    if (!rva || !size || *size == 0) return;
    const auto data = Locate(program_, dataSize_, *rva, *size);
    if (!data) return;  // outside every section, or past the end of the data
    resource.data = *data;
    found_.push_back(resource);
  }

  std::uint64_t dataSize_;
  const Program& program_;
  ByteReader tree_;
  std::uint64_t& entryBudget_;
  std::unordered_set<std::uint32_t> visited_;
  std::vector<Resource> found_;
};

// A key as the user sees it: an id in decimal, a name (a counted UTF-16LE string in the tree)
// in UTF-8, a lone surrogate shown as U+FFFD.
std::string KeyText(ByteView tree, std::uint32_t key) {
  if ((key & kHighBit) == 0) return std::to_string(key);
  const ByteReader r(tree);
  const std::size_t at = key & ~kHighBit;
  const std::size_t units = std::min<std::size_t>(r.WordLE(at).value_or(0), kMaxNameUnits);
  return Utf8FromUtf16Le(r, at + 2, units);
}

// "pe:ICON/101", "pe:BITMAP/LOGO": the resource's type and name for the user.
std::string Step(std::string_view type, ByteView tree, const Resource& resource) {
  std::string step = "pe:";
  step.append(type);
  step += '/';
  step.append(KeyText(tree, resource.Name()));
  return step;
}

class PeReader final : public ContainerReader {
 public:
  explicit PeReader(ByteView data)
      : data_(data),
        entryBudget_(data.size() / kEntrySize),
        rebuildBudget_(kRebuiltPerDataByte * data.size()) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    const auto program = ReadProgram(data_, signatureAt);
    if (!program) return;
    // Many "MZ" can lead to one PE header; its resources are reported once.
    if (!opened_.insert(program->headerAt).second) return;
    const auto tree = program->resourceRva == 0
                          ? std::nullopt
                          : SectionFrom(*program, data_.size(), program->resourceRva);
    if (!tree) return;
    TreeWalk walk(data_, *program, *tree, entryBudget_);
    tree_ = data_.subspan(tree->at, tree->size);
    Report(walk.Resources(), sink);
  }

 private:
  void Report(const std::vector<Resource>& resources, ContainerSink& sink) {
    ImageTable icons, cursors;
    for (const Resource& resource : resources) {
      if (resource.Type() == kRtIcon)
        icons.Add(resource.Name(), resource.Language(), resource.data);
      if (resource.Type() == kRtCursor)
        cursors.Add(resource.Name(), resource.Language(), resource.data);
    }
    for (const Resource& resource : resources) {
      switch (resource.Type()) {
        case kRtGroupIcon:
          ReportGroup("ICON", resource, GroupKind::kIcon, icons, sink);
          break;
        case kRtGroupCursor:
          ReportGroup("CURSOR", resource, GroupKind::kCursor, cursors, sink);
          break;
        case kRtBitmap:
          ReportBitmap(resource, sink);
          break;
        default:
          break;  // its pictures lie as they are in the data
      }
    }
  }

  void ReportGroup(std::string_view type, const Resource& resource, GroupKind kind,
                   const ImageTable& images, ContainerSink& sink) {
    if (!sink.FirstDecodeOf(resource.data.at)) return;
    const auto group =
        ReadGroup(data_, resource.data, resource.Language(), kind, images, entryBudget_);
    if (!group || !Affordable(group->FileSize(), sink)) return;
    if (auto file = GroupFile(data_, *group)) Give(type, resource, std::move(*file), sink);
  }

  void ReportBitmap(const Resource& resource, ContainerSink& sink) {
    constexpr std::size_t kFileHeaderSize = 14;  // what the DIB gains
    if (!sink.FirstDecodeOf(resource.data.at)) return;
    if (!Affordable(std::uint64_t{kFileHeaderSize} + resource.data.size, sink)) return;
    if (auto bmp = BmpFromDib(data_.subspan(resource.data.at, resource.data.size)))
      Give("BITMAP", resource, std::move(*bmp), sink);
  }

  // Whether a picture of that many bytes may still be made; says why not when not.
  bool Affordable(std::uint64_t bytes, ContainerSink& sink) {
    if (bytes <= std::min<std::uint64_t>(sink.DecodeAllowance(), rebuildBudget_)) return true;
    sink.Unreadable(Unread::kBudgetSpent);
    return false;
  }

  // Hands the picture over, named only now: a name costs up to kMaxNameUnits to read.
  void Give(std::string_view type, const Resource& resource, RebuiltPicture picture,
            ContainerSink& sink) {
    const std::size_t size = picture.bytes.size();
    rebuildBudget_ -= size;  // no more than Affordable allowed
    sink.Decoded(size);
    sink.Picture(Step(type, tree_, resource), resource.data.at, std::move(picture));
  }

  ByteView data_;
  std::unordered_set<std::size_t> opened_;  // the PE headers whose resources were reported
  // Directory and group entries every program in the data may still read.
  std::uint64_t entryBudget_;
  std::uint64_t rebuildBudget_;
  ByteView tree_;  // the resource tree of the program being opened, where its names lie
};

}  // namespace

std::unique_ptr<ContainerReader> MakePeReader(ByteView data) {
  return std::make_unique<PeReader>(data);
}

}  // namespace kartolov::deep
