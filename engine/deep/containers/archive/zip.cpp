#include "deep/containers/archive/zip.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bytes/byte_reader.h"
#include "deep/containers/archive/member_inflater.h"
#include "deep/containers/archive/zip_methods.h"

namespace kartolov::deep {
namespace {

constexpr std::uint8_t kCentralSignature[] = {0x50, 0x4B, 0x01, 0x02};
constexpr std::uint8_t kEndSignature[] = {0x50, 0x4B, 0x05, 0x06};
constexpr std::uint8_t kZip64EndSignature[] = {0x50, 0x4B, 0x06, 0x06};

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint16_t kEncryptedFlag = 1 << 0;
constexpr std::uint16_t kStrongEncryptionFlag = 1 << 6;
constexpr std::uint16_t kAesMethod = 99;
// The sizes and CRC-32 are in a data descriptor after the member's data.
constexpr std::uint16_t kDescriptorFlag = 1 << 3;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kLastMethod = 99;  // AE-x, the highest method APPNOTE names
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;  // "the value is in the ZIP64 extra field"
// A header holds a handful of extra fields; a walk over more is one over bytes that are no
// header, and would let overlapping candidates cost their whole extra length each.
constexpr std::size_t kMostExtraFields = 64;

std::string_view Text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A size a header gives, or nothing where it leaves it to elsewhere (0 before a data descriptor).
std::optional<std::uint64_t> Known(std::optional<std::uint64_t> size) {
  if (!size || *size == 0) return std::nullopt;
  return size;
}

// The data of the first extra field with this id; nothing if there is none.
std::optional<ByteView> ExtraField(ByteView extra, std::uint16_t id) {
  const ByteReader in(extra);
  std::size_t at = 0;
  for (std::size_t field = 0; field < kMostExtraFields; ++field) {
    const auto fieldId = in.WordLE(at), size = in.WordLE(at + 2);
    if (!fieldId || !size || !in.Has(at + 4, *size)) return std::nullopt;
    if (*fieldId == id) return extra.subspan(at + 4, *size);
    at += 4 + *size;
  }
  return std::nullopt;
}

// The 64-bit value at `at` in the ZIP64 extra field, or nothing.
std::optional<std::uint64_t> Zip64Value(ByteView extra, std::size_t at) {
  const auto zip64 = ExtraField(extra, kZip64ExtraId);
  if (!zip64) return std::nullopt;
  return ByteReader(*zip64).QWordLE(at);
}

// What a header says of its member's data: its length, and what it inflates to.
struct MemberSizes {
  std::optional<std::uint64_t> compressed;
  std::optional<ExpectedMember> expected;
};

std::optional<ExpectedMember> Expected(std::optional<std::uint64_t> size, std::uint32_t crc) {
  if (!Known(size) || *size > npos) return std::nullopt;
  return ExpectedMember{static_cast<std::size_t>(*size), crc};
}

struct LocalHeader {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t originalSize = 0;
  ByteView name;
  ByteView extra;
  std::size_t dataAt = 0;
};

std::optional<LocalHeader> ReadLocalHeader(ByteView data, std::size_t at) {
  const ByteReader in(data);
  const auto flags = in.WordLE(at + 6), method = in.WordLE(at + 8);
  const auto crc = in.DWordLE(at + 14);
  const auto compressed = in.DWordLE(at + 18), original = in.DWordLE(at + 22);
  const auto nameLength = in.WordLE(at + 26), extraLength = in.WordLE(at + 28);
  if (!in.Matches(at, kZipSignature) || !flags || !method || !crc || !compressed || !original ||
      !nameLength || !extraLength || *method > kLastMethod)
    return std::nullopt;
  const std::size_t nameAt = at + kLocalHeaderSize, extraAt = nameAt + *nameLength;
  if (!in.Has(nameAt, std::size_t{*nameLength} + *extraLength)) return std::nullopt;
  return LocalHeader{*flags,
                     *method,
                     *crc,
                     *compressed,
                     *original,
                     data.subspan(nameAt, *nameLength),
                     data.subspan(extraAt, *extraLength),
                     extraAt + *extraLength};
}

// The sizes a local header gives: its fields, or the ZIP64 field's (which in a local header holds
// both sizes, the original first) where a field holds the marker.
MemberSizes LocalSizes(const LocalHeader& header) {
  const auto size = [&](std::uint32_t field, std::size_t zip64At) {
    return Known(field != kZip64Marker ? field : Zip64Value(header.extra, zip64At));
  };
  return {size(header.compressedSize, 8), Expected(size(header.originalSize, 0), header.crc)};
}

// The original size a local header gives, where it gives one.
std::optional<std::uint64_t> LocalOriginalSize(const LocalHeader& header) {
  if (header.originalSize != kZip64Marker) return Known(header.originalSize);
  return Known(Zip64Value(header.extra, 0));
}

// What a member is encrypted with, as the status names it.
std::string_view EncryptionOf(const LocalHeader& header) {
  if (header.method == kAesMethod) return "AES";
  return header.flags & kStrongEncryptionFlag ? "strong encryption" : "ZipCrypto";
}

// The central directory entries of every archive in the data, read once, for the members whose
// local headers leave their sizes to a data descriptor. An entry counts its member's offset from
// where its archive begins, which the end record after its directory tells. Without one, an
// entry is matched to a local header by name, and its directory taken as that archive's when its
// first entry's member lies where it says.
class CentralDirectory {
 public:
  explicit CentralDirectory(ByteView data);

  // The sizes the entry of the member whose local header lies at localAt gives.
  MemberSizes Sizes(std::size_t localAt, ByteView name) const;

 private:
  struct Entry {
    std::size_t end = 0;  // of the entry in the data
    ByteView name;
    std::uint64_t localOffset = 0;  // from where the archive begins
    MemberSizes sizes;
    std::size_t directory = 0;
  };
  struct Directory {
    std::size_t at = 0;  // of its first entry in the data
    std::size_t firstEntry = 0;
    std::size_t end = 0;
  };

  static std::optional<Entry> ReadEntry(ByteView data, std::size_t at);
  std::optional<std::uint64_t> Base(const Directory& directory) const;

  ByteView data_;
  std::vector<Entry> entries_;
  std::vector<Directory> directories_;
  // The entries of archives whose base is known, by where their members' local headers lie; the
  // others', by name and place.
  std::unordered_map<std::size_t, std::size_t> byLocalAt_;
  std::map<std::pair<std::string_view, std::size_t>, std::size_t> byName_;
};

std::optional<CentralDirectory::Entry> CentralDirectory::ReadEntry(ByteView data, std::size_t at) {
  const ByteReader in(data);
  const auto crc = in.DWordLE(at + 16);
  const auto compressed = in.DWordLE(at + 20), original = in.DWordLE(at + 24);
  const auto nameLength = in.WordLE(at + 28), extraLength = in.WordLE(at + 30);
  const auto commentLength = in.WordLE(at + 32);
  const auto localOffset = in.DWordLE(at + 42);
  if (!crc || !compressed || !original || !nameLength || !extraLength || !commentLength ||
      !localOffset)
    return std::nullopt;
  const std::size_t nameAt = at + kCentralHeaderSize, extraAt = nameAt + *nameLength;
  if (!in.Has(nameAt, std::size_t{*nameLength} + *extraLength + *commentLength))
    return std::nullopt;
  Entry entry;
  entry.end = extraAt + *extraLength + *commentLength;
  entry.name = data.subspan(nameAt, *nameLength);
  // The ZIP64 field holds only the values whose fields hold the marker, in this order.
  const ByteView extra = data.subspan(extraAt, *extraLength);
  std::size_t zip64At = 0;
  const auto field = [&](std::uint32_t value) -> std::optional<std::uint64_t> {
    if (value != kZip64Marker) return value;
    zip64At += 8;
    return Zip64Value(extra, zip64At - 8);
  };
  const auto originalSize = field(*original);
  entry.sizes = {Known(field(*compressed)), Expected(originalSize, *crc)};
  const auto offset = *localOffset == kZip64Marker ? Zip64Value(extra, zip64At) : *localOffset;
  if (!offset) return std::nullopt;
  entry.localOffset = *offset;
  return entry;
}

// Where the directory's archive begins in the data, from the end record right after it (ZIP64's,
// or the classic one), which says where the directory lies from the archive's start.
std::optional<std::uint64_t> CentralDirectory::Base(const Directory& directory) const {
  const ByteReader in(data_);
  std::optional<std::uint64_t> offset;
  if (in.Matches(directory.end, kZip64EndSignature)) {
    offset = in.QWordLE(directory.end + 48);
  } else if (in.Matches(directory.end, kEndSignature)) {
    const auto classic = in.DWordLE(directory.end + 16);
    if (classic && *classic != kZip64Marker) offset = *classic;
  }
  if (!offset || *offset > directory.at) return std::nullopt;
  return directory.at - *offset;
}

CentralDirectory::CentralDirectory(ByteView data) : data_(data) {
  // A directory is a run of entries, each beginning where the one before it ends.
  std::unordered_map<std::size_t, std::size_t> directoryEndingAt;
  const ByteSearcher signature(kCentralSignature);
  for (std::size_t at = signature.Find(data, 0); at != npos; at = signature.Find(data, at + 1)) {
    auto entry = ReadEntry(data, at);
    if (!entry) continue;
    const auto before = directoryEndingAt.find(at);
    if (before != directoryEndingAt.end()) {
      entry->directory = before->second;
      directoryEndingAt.erase(before);
    } else {
      entry->directory = directories_.size();
      directories_.push_back({at, entries_.size(), 0});
    }
    directories_[entry->directory].end = entry->end;
    directoryEndingAt[entry->end] = entry->directory;
    entries_.push_back(*entry);
  }
  std::vector<std::optional<std::uint64_t>> bases;
  for (const Directory& directory : directories_) bases.push_back(Base(directory));
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    const auto& base = bases[entry.directory];
    if (!base)
      byName_.emplace(std::pair(Text(entry.name), entry.end), i);
    else if (entry.localOffset <= data.size() - *base)
      byLocalAt_.emplace(*base + entry.localOffset, i);
  }
}

MemberSizes CentralDirectory::Sizes(std::size_t localAt, ByteView name) const {
  if (const auto exact = byLocalAt_.find(localAt); exact != byLocalAt_.end()) {
    const Entry& entry = entries_[exact->second];
    if (Text(entry.name) == Text(name)) return entry.sizes;
  }
  // The nearest entry of that name after the member: its archive's directory comes after it.
  const auto after = byName_.lower_bound(std::pair(Text(name), localAt));
  if (after == byName_.end() || after->first.first != Text(name)) return {};
  const Entry& entry = entries_[after->second];
  if (entry.localOffset > localAt) return {};
  const std::uint64_t base = localAt - entry.localOffset;
  const Entry& first = entries_[directories_[entry.directory].firstEntry];
  if (first.localOffset > data_.size() - base) return {};
  const auto firstMember = ReadLocalHeader(data_, base + first.localOffset);
  if (!firstMember || Text(firstMember->name) != Text(first.name)) return {};
  return entry.sizes;
}

class ZipReader : public ContainerReader {
 public:
  explicit ZipReader(ByteView data) : data_(data), inflater_(data) {}

  void Prepare(std::size_t signatureAt, ContainerSink& sink) override {
    OfferAhead(signatureAt, sink);
  }

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    const auto header = ReadLocalHeader(data_, signatureAt);
    // A header in bytes already inflated is a chance pattern in another member's data.
    if (!header || inflater_.InInflatedBytes(signatureAt)) return;
    if (header->flags & kEncryptedFlag) return sink.NotOpened("zip", EncryptionOf(*header));
    if (header->method == kStored) return;  // its bytes lie whole in the data
    OfferAhead(signatureAt, sink);
    if (header->method != kDeflated) return UnpackOtherMethod(*header, signatureAt, sink);
    const MemberSizes sizes = SizesOf(*header, signatureAt);
    const auto got = inflater_.Inflate(header->dataAt, Length(sizes), sink, out_, sizes.expected);
    if (!got) return;
    if (!got->ended && !got->limited) sink.Unreadable(Unread::kBroken);
    // The room this member's result took ahead is free again: the next members inflate while
    // this one is searched, however long that takes.
    OfferAhead(signatureAt, sink);
    if (!out_.empty()) sink.HandOver(StepOf(*header), signatureAt, out_, inflater_.TakePrepared());
  }

 private:
  static std::string StepOf(const LocalHeader& header) {
    return "zip:" + std::string(Text(header.name));
  }

  void UnpackOtherMethod(const LocalHeader& header, std::size_t at, ContainerSink& sink) {
    if (!UnpacksZipMethod(header.method)) return sink.Unreadable(Unread::kZipMethod);
    if (!sink.FirstDecodeOf(header.dataAt)) return;
    const std::size_t allowance = sink.DecodeAllowance();
    if (allowance == 0) return sink.Unreadable(Unread::kBudgetSpent);
    const PackedMember member{header.method, at, header.dataAt, Length(SizesOf(header, at)),
                              LocalOriginalSize(header)};
    const MemberEnd end = UnpackZipMember(data_, member, allowance, out_);
    sink.Decoded(out_.size());
    if (end == MemberEnd::kCut) sink.Unreadable(Unread::kStreamCut);
    if (end == MemberEnd::kBroken) sink.Unreadable(Unread::kBroken);
    if (!out_.empty()) sink.Stream(StepOf(header), at, out_);
  }

  // The member's sizes from its local header where it gives its compressed size, else from its
  // central directory entry.
  MemberSizes SizesOf(const LocalHeader& header, std::size_t at) {
    const MemberSizes local = LocalSizes(header);
    if (local.compressed) return local;
    if (!central_) central_.emplace(data_);
    return central_->Sizes(at, header.name);
  }

  // The compressed size; npos where no header gives it, and inflating goes on to the deflate
  // stream's own end.
  static std::size_t Length(const MemberSizes& sizes) {
    return sizes.compressed && *sizes.compressed < npos
               ? static_cast<std::size_t>(*sizes.compressed)
               : npos;
  }

  // Offers the members that follow each other from the one at `at` to be inflated ahead of their
  // turns, as far as there is room; the rest at later turns. The chain of members stops where a
  // member's end is not known or no header follows it.
  void OfferAhead(std::size_t at, ContainerSink& sink) {
    if (sink.AheadMemory() == 0) return;
    if (aheadAt_ == npos || aheadAt_ < at) aheadAt_ = at;
    while (const auto header = ReadLocalHeader(data_, aheadAt_)) {
      const MemberSizes sizes = SizesOf(*header, aheadAt_);
      if (!sizes.compressed || *sizes.compressed > data_.size() - header->dataAt) return;
      const bool inflated = header->method == kDeflated && !(header->flags & kEncryptedFlag);
      if (inflated && sizes.expected &&
          !inflater_.InflateAhead(header->dataAt, Length(sizes), *sizes.expected, sink))
        return;
      aheadAt_ =
          NextHeader(header->dataAt + static_cast<std::size_t>(*sizes.compressed), header->flags);
    }
  }

  // Where the header after a member's data ending at `end` lies: right there, or after its data
  // descriptor (12 bytes, 16 with its signature, 24 with ZIP64's sizes).
  std::size_t NextHeader(std::size_t end, std::uint16_t flags) const {
    if (!(flags & kDescriptorFlag)) return end;
    const ByteReader in(data_);
    for (const std::size_t descriptor : {12, 16, 24})
      if (in.Matches(end + descriptor, kZipSignature)) return end + descriptor;
    return end;
  }

  ByteView data_;
  MemberInflater inflater_;
  std::optional<CentralDirectory> central_;  // read at the first member that needs it
  std::size_t aheadAt_ = npos;               // the next member to offer to be inflated ahead
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeZipReader(ByteView data) {
  return std::make_unique<ZipReader>(data);
}

}  // namespace kartolov::deep
