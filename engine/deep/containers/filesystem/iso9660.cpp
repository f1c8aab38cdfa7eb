#include "deep/containers/filesystem/iso9660.h"

#include <algorithm>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/extent.h"
#include "deep/containers/office/utf16.h"

namespace kartolov::deep {
namespace {

// Volume descriptors: one per 2048-byte sector from sector 16 on, up to the set's terminator.
constexpr std::size_t kSectorSize = 2048;
constexpr std::size_t kFirstDescriptor = 16 * kSectorSize;
constexpr std::size_t kMaxDescriptors = 64;  // a disc holds a handful
constexpr std::uint8_t kPrimary = 1, kSupplementary = 2, kTerminator = 255;
constexpr std::size_t kBlockSizeField = 128, kRootRecord = 156, kEscapes = 88;
constexpr std::size_t kMinBlockSize = 512;

// Directory records.
constexpr std::size_t kRecordLength = 0, kExtendedLength = 1, kExtentAt = 2, kDataLength = 10,
                      kFlags = 25, kNameLength = 32, kName = 33;
constexpr std::size_t kMinRecord = 34;
constexpr std::uint8_t kFlagDirectory = 0x02, kFlagMoreExtents = 0x80;

// System use entries (SUSP): Rock Ridge's alternate name and the areas that continue them.
constexpr std::size_t kSuspHeader = 4;
// An NM entry's flags; the next NM entry goes on with the name whether it says so or not.
constexpr std::uint8_t kNameCurrent = 0x02, kNameParent = 0x04;
constexpr std::size_t kMaxContinuations = 8;  // continuation areas one record's entries may use
constexpr std::size_t kMaxNameBytes = 1024;

// An honest disc holds each extent in one file; handing more than this many times the data's
// bytes (extents shared by many records) is a built image.
constexpr std::uint64_t kHandedPerDataByte = 4;

struct Tree {
  std::uint64_t blockSize = 0;
  std::size_t root = 0;  // the root's directory record, in the data
  bool joliet = false;
};

bool IsJolietEscape(const ByteReader& in, std::size_t descriptor) {
  constexpr std::uint8_t kLevels[] = {'@', 'C', 'E'};
  return in.Byte(descriptor + kEscapes) == '%' && in.Byte(descriptor + kEscapes + 1) == '/' &&
         std::find(std::begin(kLevels), std::end(kLevels),
                   in.Byte(descriptor + kEscapes + 2).value_or(0)) != std::end(kLevels);
}

// The tree to walk: Joliet's where the disc has one (its names are the long ones), else the
// primary one.
std::optional<Tree> ChooseTree(const ByteReader& in) {
  constexpr std::uint8_t kIdentifier[] = {'C', 'D', '0', '0', '1'};
  std::optional<Tree> primary, joliet;
  for (std::size_t i = 0; i < kMaxDescriptors; ++i) {
    const std::size_t at = kFirstDescriptor + i * kSectorSize;
    if (!in.Has(at, kSectorSize) || !in.Matches(at + 1, kIdentifier)) break;
    const std::uint8_t type = *in.Byte(at);
    if (type == kTerminator) break;
    const std::uint16_t blockSize = *in.WordLE(at + kBlockSizeField);
    if (blockSize < kMinBlockSize || blockSize > kSectorSize || (blockSize & (blockSize - 1)) != 0)
      continue;
    const Tree tree{blockSize, at + kRootRecord, type == kSupplementary};
    if (type == kPrimary && !primary) primary = tree;
    if (type == kSupplementary && !joliet && IsJolietEscape(in, at)) joliet = tree;
  }
  return joliet ? joliet : primary;
}

struct Record {
  std::uint64_t start = 0;  // in the data
  std::uint64_t size = 0;
  std::uint8_t flags = 0;
  std::string name;  // UTF-8; empty for "." and ".."
  // Rock Ridge's relocation of folders deeper than ISO 9660 lets them lie: the record in the
  // folder's own place, a file to ISO 9660, links to the folder moved (CL), whose own record
  // in the folder it was moved to says so (RE).
  std::optional<std::uint64_t> childLink;  // the folder's extent, in the data
  bool relocated = false;
};

// What a record's system use entries say.
struct SystemUse {
  std::string name;
  std::optional<std::uint64_t> childLink;  // a block number
  bool relocated = false;
};

class IsoFileSystem {
 public:
  IsoFileSystem(ByteView data, Tree tree, ContainerSink& sink)
      : data_(data),
        in_(data),
        tree_(tree),
        sink_(sink),
        handedLeft_(kHandedPerDataByte * data.size()),
        directoryBytesLeft_(data.size()) {}

  void Read() {
    const auto root = ReadRecord(tree_.root, kMinRecord);
    if (!root || (root->flags & kFlagDirectory) == 0) return;
    std::deque<Pending> queue{{root->start, root->size, ""}};
    directories_.insert(root->start);
    while (!queue.empty()) {
      const Pending dir = std::move(queue.front());
      queue.pop_front();
      ReadDirectory(dir, queue);
      // A relocated folder no link led to is read where it lies, last.
      if (queue.empty()) {
        for (Pending& moved : relocated_)
          if (directories_.insert(moved.start).second) queue.push_back(std::move(moved));
        relocated_.clear();
      }
    }
  }

 private:
  struct Pending {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::string path;
  };

  // The record at `at`, with `room` bytes of its directory from there.
  std::optional<Record> ReadRecord(std::size_t at, std::size_t room) {
    const std::uint8_t length = in_.Byte(at + kRecordLength).value_or(0);
    const std::uint8_t nameLength = in_.Byte(at + kNameLength).value_or(0);
    if (length < kMinRecord || length > room || kName + nameLength > length || !in_.Has(at, length))
      return std::nullopt;
    Record record;
    record.start = (std::uint64_t{*in_.DWordLE(at + kExtentAt)} + *in_.Byte(at + kExtendedLength)) *
                   tree_.blockSize;
    record.size = *in_.DWordLE(at + kDataLength);
    record.flags = *in_.Byte(at + kFlags);
    const ByteView name = data_.subspan(at + kName, nameLength);
    if (nameLength == 1 && name[0] <= 1) return record;  // "." or ".."
    const std::size_t useAt = at + kName + nameLength + (nameLength % 2 == 0 ? 1 : 0);
    if (tree_.joliet) {
      record.name = JolietName(name);
    } else {
      SystemUse use = ReadSystemUse(useAt, at + length);
      record.name = std::move(use.name);
      if (use.childLink) record.childLink = *use.childLink * tree_.blockSize;
      record.relocated = use.relocated;
    }
    if (record.name.empty()) record.name = IsoName(name);
    return record;
  }

  static std::string JolietName(ByteView name) {
    std::vector<std::uint8_t> little(name.size() & ~std::size_t{1});
    for (std::size_t i = 0; i + 1 < name.size(); i += 2) {
      little[i] = name[i + 1];
      little[i + 1] = name[i];
    }
    std::string utf8 = Utf8FromUtf16Le(ByteReader(little), 0, little.size() / 2);
    return WithoutVersion(std::move(utf8));
  }

  static std::string IsoName(ByteView name) {
    std::string text(name.begin(), name.end());
    text = WithoutVersion(std::move(text));
    if (!text.empty() && text.back() == '.') text.pop_back();  // "README.;1": no extension
    return text;
  }

  static std::string WithoutVersion(std::string name) {
    const std::size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos) name.erase(semicolon);
    return name;
  }

  // What Rock Ridge's entries say in the system use area [at, end) and the areas its "CE"
  // entries continue it in: the name ("NM" entries, joined; empty where there is none), a child
  // link ("CL") and whether the record is of a folder relocated ("RE").
  SystemUse ReadSystemUse(std::size_t at, std::size_t end) {
    SystemUse use;
    std::string& name = use.name;
    for (std::size_t areas = 0; areas <= kMaxContinuations;) {
      std::optional<std::pair<std::size_t, std::size_t>> next;
      while (at + kSuspHeader <= end) {
        const std::uint8_t length = *in_.Byte(at + 2);
        if (length < kSuspHeader || at + length > end) break;
        const std::uint8_t a = *in_.Byte(at), b = *in_.Byte(at + 1);
        if (a == 'N' && b == 'M' && length > kSuspHeader) {
          const std::uint8_t flags = *in_.Byte(at + kSuspHeader);
          if ((flags & (kNameCurrent | kNameParent)) == 0 && name.size() < kMaxNameBytes)
            name.append(reinterpret_cast<const char*>(data_.data()) + at + 5, length - 5);
        } else if (a == 'C' && b == 'E' && length >= 28) {
          const std::uint64_t from =
              std::uint64_t{*in_.DWordLE(at + 4)} * tree_.blockSize + *in_.DWordLE(at + 12);
          const std::uint32_t size = *in_.DWordLE(at + 20);
          if (Fits(data_.size(), from, size))
            next = {static_cast<std::size_t>(from), static_cast<std::size_t>(from + size)};
        } else if (a == 'C' && b == 'L' && length >= 12) {
          use.childLink = *in_.DWordLE(at + 4);
        } else if (a == 'R' && b == 'E') {
          use.relocated = true;
        } else if (a == 'S' && b == 'T') {
          break;
        }
        at += length;
      }
      if (!next || ++areas > kMaxContinuations) break;
      std::tie(at, end) = *next;
    }
    return use;
  }

  void ReadDirectory(const Pending& dir, std::deque<Pending>& queue) {
    const std::uint64_t room =
        dir.start < data_.size() ? std::min(dir.size, data_.size() - dir.start) : 0;
    if (room < dir.size) sink_.Unreadable(Unread::kBroken);
    if (room > directoryBytesLeft_) return sink_.Unreadable(Unread::kBroken);
    directoryBytesLeft_ -= room;
    const auto begin = static_cast<std::size_t>(dir.start);
    const auto end = static_cast<std::size_t>(dir.start + room);
    std::vector<Record> parts;  // a file's extents, while its records say more follow
    for (std::size_t at = begin; at < end;) {
      const std::uint8_t length = *in_.Byte(at);
      if (length == 0) {  // no record crosses a block: the rest of this one is padding
        at = begin + ((at - begin) / tree_.blockSize + 1) * tree_.blockSize;
        continue;
      }
      auto record = ReadRecord(at, end - at);
      if (!record) return sink_.Unreadable(Unread::kBroken);
      at += length;
      if (record->name.empty()) continue;
      const std::string path = dir.path + "/" + record->name;
      if ((record->flags & kFlagDirectory) != 0) {
        if (record->relocated)
          relocated_.push_back({record->start, record->size, path});
        else if (directories_.insert(record->start).second)
          queue.push_back({record->start, record->size, path});
        continue;
      }
      if (record->childLink) {
        FollowChildLink(*record->childLink, path, queue);
        continue;
      }
      const bool more = (record->flags & kFlagMoreExtents) != 0;
      parts.push_back(std::move(*record));
      if (more) continue;
      Hand(parts, path);
      parts.clear();
    }
  }

  // The folder a child link names, read in the link's place: its size is its own "." record's.
  void FollowChildLink(std::uint64_t start, const std::string& path, std::deque<Pending>& queue) {
    if (start >= data_.size()) return sink_.Unreadable(Unread::kBroken);
    const auto self = ReadRecord(
        static_cast<std::size_t>(start),
        static_cast<std::size_t>(std::min<std::uint64_t>(tree_.blockSize, data_.size() - start)));
    if (!self || self->start != start || (self->flags & kFlagDirectory) == 0)
      return sink_.Unreadable(Unread::kBroken);
    if (directories_.insert(start).second) queue.push_back({start, self->size, path});
  }

  void Hand(const std::vector<Record>& parts, const std::string& path) {
    std::uint64_t size = 0;
    bool together = true;
    for (const Record& part : parts) {
      together = together && part.start == parts.front().start + size;
      size += part.size;
    }
    const std::uint64_t place = parts.front().start;
    if (size == 0 || place >= data_.size() || !sink_.FirstDecodeOf(static_cast<std::size_t>(place)))
      return;
    if (size > handedLeft_) return sink_.Unreadable(Unread::kBudgetSpent);
    handedLeft_ -= size;
    const std::string step = "iso:" + path;
    if (together) {
      const std::uint64_t room = std::min(size, data_.size() - place);
      if (room < size) sink_.Unreadable(Unread::kBroken);
      sink_.File(step, static_cast<std::size_t>(place),
                 data_.subspan(static_cast<std::size_t>(place), static_cast<std::size_t>(room)),
                 {path, false});
      return;
    }
    HandJoined(parts, size, step, path);
  }

  // A file whose extents do not lie one after another: copied together.
  void HandJoined(const std::vector<Record>& parts, std::uint64_t size, const std::string& step,
                  const std::string& path) {
    const std::size_t allowance = sink_.DecodeAllowance();
    if (allowance == 0) return sink_.Unreadable(Unread::kBudgetSpent);
    std::vector<std::uint8_t> bytes;
    try {
      bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, allowance)));
    } catch (const std::bad_alloc&) {
      return sink_.Unreadable(Unread::kNoMemory);
    }
    bool broken = false;
    for (const Record& part : parts) {
      const std::uint64_t room =
          part.start < data_.size() ? std::min(part.size, data_.size() - part.start) : 0;
      const std::uint64_t wanted = std::min<std::uint64_t>(room, allowance - bytes.size());
      if (room < part.size) broken = true;
      if (wanted > 0) {
        const auto from = data_.begin() + static_cast<std::ptrdiff_t>(part.start);
        bytes.insert(bytes.end(), from, from + static_cast<std::ptrdiff_t>(wanted));
      }
      if (broken || bytes.size() == allowance) break;
    }
    sink_.Decoded(bytes.size());
    sink_.File(step, static_cast<std::size_t>(parts.front().start), bytes, {path, false});
    if (broken) sink_.Unreadable(Unread::kBroken);
    if (!broken && bytes.size() < size) sink_.Unreadable(Unread::kStreamCut);
  }

  ByteView data_;
  ByteReader in_;
  Tree tree_;
  ContainerSink& sink_;
  std::uint64_t handedLeft_;
  std::uint64_t directoryBytesLeft_;  // directories' bytes read: at most the data's in all
  std::unordered_set<std::uint64_t> directories_;
  std::vector<Pending> relocated_;  // folders said relocated, read through their links instead
};

class IsoReader : public ContainerReader {
 public:
  explicit IsoReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (signatureAt != kIsoSignatureAt || opened_) return;
    opened_ = true;
    const auto tree = ChooseTree(ByteReader(data_));
    if (tree) IsoFileSystem(data_, *tree, sink).Read();
  }

 private:
  ByteView data_;
  bool opened_ = false;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeIsoReader(ByteView data) {
  return std::make_unique<IsoReader>(data);
}

}  // namespace kartolov::deep
