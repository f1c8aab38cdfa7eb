#include "deep/containers/filesystem/exfat.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes/byte_reader.h"
#include "deep/containers/filesystem/clusters.h"
#include "deep/containers/office/utf16.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kBitmapEntry = 0x81;
constexpr std::uint8_t kFileEntry = 0x05;  // with the in-use bit clear
constexpr std::uint8_t kStreamEntry = 0x40;
constexpr std::uint8_t kNameEntry = 0x41;
constexpr std::uint16_t kDirectory = 0x10;
constexpr std::uint8_t kNoFatChain = 0x02;
constexpr std::size_t kNameUnitsPerEntry = 15;
constexpr std::size_t kDeepestFolder = 128;

struct Volume {
  ClusterHeap heap;
  FatTable fat;
  std::uint32_t rootCluster = 0;
};

// The boot sector's fields, checked as the exFAT document asks.
std::optional<Volume> ReadBootSector(ByteView data) {
  const ByteReader in(data);
  if (!in.Matches(kExfatSignatureAt, kExfatSignature) ||
      !in.Matches(510, ByteView(reinterpret_cast<const std::uint8_t*>("\x55\xAA"), 2)))
    return std::nullopt;
  for (std::size_t at = 11; at < 64; ++at)
    if (in.Byte(at) != 0) return std::nullopt;  // MustBeZero, where FAT's BPB would lie
  const auto fatOffset = in.DWordLE(80), fatLength = in.DWordLE(84), heapOffset = in.DWordLE(88),
             clusterCount = in.DWordLE(92), rootCluster = in.DWordLE(96);
  const auto sectorShift = in.Byte(108), clusterShift = in.Byte(109), fats = in.Byte(110);
  if (!fats || *sectorShift < 9 || *sectorShift > 12 || *clusterShift > 25 - *sectorShift ||
      (*fats != 1 && *fats != 2) || *fatOffset < 24 || *fatLength == 0 || *clusterCount == 0 ||
      *clusterCount > 0xFFFFFFF5 || *heapOffset < *fatOffset + std::uint64_t{*fatLength} * *fats)
    return std::nullopt;
  Volume volume;
  volume.fat.at = std::uint64_t{*fatOffset} << *sectorShift;
  volume.fat.bytes = std::uint64_t{*fatLength} << *sectorShift;
  if ((std::uint64_t{*clusterCount} + 2) * 4 > volume.fat.bytes) return std::nullopt;
  volume.heap = {data, std::uint64_t{*heapOffset} << *sectorShift,
                 std::uint32_t{1} << (*sectorShift + *clusterShift), *clusterCount};
  volume.rootCluster = *rootCluster;
  if (!volume.heap.Valid(volume.rootCluster)) return std::nullopt;
  return volume;
}

// One file's entry set: the file entry, its stream extension and its name entries.
struct EntrySet {
  bool deleted = false;
  bool directory = false;
  bool noFatChain = false;
  std::uint32_t first = 0;
  std::uint64_t length = 0;   // what its clusters hold
  std::uint64_t size = 0;     // a file's valid data (past it they hold nothing it wrote)
  std::uint64_t written = 0;  // its creation or last change, whichever is later, in order
  std::string name;
};

// The set's checksum, with each entry's in-use bit as it was when the set was written.
std::uint16_t SetChecksum(const std::uint8_t* entries, std::size_t count) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < count * kEntrySize; ++i) {
    if (i == 2 || i == 3) continue;
    const std::uint8_t byte = i % kEntrySize == 0 ? entries[i] | kInUse : entries[i];
    sum = static_cast<std::uint16_t>((sum & 1 ? 0x8000 : 0) + (sum >> 1) + byte);
  }
  return sum;
}

// The entry set that begins at `entry`, where `count` entries from it hold one together: all
// live or all deleted, a stream extension then enough name entries, its checksum right.
std::optional<EntrySet> ReadSet(const std::uint8_t* entry, std::size_t count) {
  const std::size_t secondaries = entry[1];
  if (secondaries < 2 || secondaries > 18 || secondaries + 1 > count) return std::nullopt;
  EntrySet set;
  set.deleted = !(entry[0] & kInUse);
  for (std::size_t i = 1; i <= secondaries; ++i) {
    const std::uint8_t type = entry[i * kEntrySize];
    const std::uint8_t want = i == 1 ? kStreamEntry : kNameEntry;
    if ((type & ~kInUse) != want || !(type & kInUse) != set.deleted) return std::nullopt;
  }
  const ByteReader in(ByteView(entry, (secondaries + 1) * kEntrySize));
  if (*in.WordLE(2) != SetChecksum(entry, secondaries + 1)) return std::nullopt;
  const std::size_t stream = kEntrySize;
  const std::size_t nameLength = entry[stream + 3];
  if (nameLength == 0 || nameLength > (secondaries - 1) * kNameUnitsPerEntry) return std::nullopt;
  set.directory = *in.WordLE(4) & kDirectory;
  set.noFatChain = entry[stream + 1] & kNoFatChain;
  set.first = *in.DWordLE(stream + 20);
  set.length = *in.QWordLE(stream + 24);
  set.size = set.directory ? set.length : std::min(*in.QWordLE(stream + 8), set.length);
  // Each time stamp's fields run from the year down to two seconds, its hundredths apart.
  set.written = std::max(std::uint64_t{*in.DWordLE(8)} << 8 | entry[20],
                         std::uint64_t{*in.DWordLE(12)} << 8 | entry[21]);
  std::vector<std::uint8_t> units;
  for (std::size_t i = 2; i <= secondaries; ++i)
    units.insert(units.end(), entry + i * kEntrySize + 2, entry + (i + 1) * kEntrySize);
  set.name = Utf8FromUtf16Le(ByteReader(units), 0, nameLength);
  return set;
}

class ExfatReader : public ContainerReader {
 public:
  explicit ExfatReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (signatureAt != kExfatSignatureAt || opened_) return;
    opened_ = true;
    const auto volume = ReadBootSector(data_);
    if (!volume) return;
    volume_ = *volume;
    folderTaken_.assign(std::size_t{volume_.heap.ReadableCount()} + 2, false);
    Walk(sink);
  }

 private:
  struct Folder {
    Chain chain;
    std::uint64_t size = 0;
    std::string path;
    std::size_t depth = 0;
    bool deleted = false;  // its set, or one of a folder around it, deleted
  };
  struct DeletedFolder {
    EntrySet set;
    std::string path;
    std::size_t depth = 0;
  };

  void Walk(ContainerSink& sink) {
    std::vector<Folder> folders;
    Folder root{FolderChain(volume_.rootCluster, false, kWholeChain), 0, "", 0};
    root.size = std::uint64_t{volume_.heap.clusterSize} * root.chain.clusters.size();
    folders.push_back(std::move(root));
    while (!folders.empty()) {
      Folder folder = std::move(folders.back());
      folders.pop_back();
      if (folder.chain.broken) sink.Unreadable(Unread::kBroken);
      const ByteView entries =
          GatherClusters(volume_.heap, folder.chain, folder.size, folderBuffer_);
      if (folder.depth == 0) FindBitmap(entries);
      ReadEntries(entries, folder, folders, sink);
    }
    while (!deletedFolders_.empty()) {
      const DeletedFolder deleted = std::move(deletedFolders_.back());
      deletedFolders_.pop_back();
      Folder folder{DeletedFolderChain(deleted.set), deleted.set.size, deleted.path, deleted.depth,
                    true};
      ReadEntries(GatherClusters(volume_.heap, folder.chain, folder.size, folderBuffer_), folder,
                  folders, sink);
    }
    // The latest written first: where deleted files held the same clusters, the last one's
    // bytes lie there and its name goes with them.
    std::stable_sort(deleted_.begin(), deleted_.end(), [](const auto& a, const auto& b) {
      return a.first.written > b.first.written;
    });
    for (const auto& [set, path] : deleted_)
      if (latest_.Take(set.first, set.written, set.length)) ReadFile(set, path, sink);
  }

  // A deleted folder's clusters, as a deleted file's are found (ChainOf), where no folder
  // took any of them and its first still begins with an entry set: else they hold another
  // file's bytes now. Taken, so that each is read once.
  Chain DeletedFolderChain(const EntrySet& set) {
    Chain chain = ChainOf(set, volume_.heap.ClustersFor(set.size));
    if (chain.clusters.empty() || !BeginsWithASet(volume_.heap.Bytes(chain.clusters[0]))) return {};
    TakeForFolder(chain);
    return chain;
  }

  // Whether the bytes begin with a file's entry set whose checksum holds.
  static bool BeginsWithASet(ByteView entries) {
    return !entries.empty() && (entries[0] & ~kInUse) == kFileEntry &&
           ReadSet(entries.data(), entries.size() / kEntrySize).has_value();
  }

  // The root's allocation bitmap: which clusters are in use.
  void FindBitmap(ByteView entries) {
    for (std::size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize) {
      if (entries[at] == 0) return;
      if (entries[at] != kBitmapEntry) continue;
      const ByteReader in(entries.subspan(at, kEntrySize));
      const std::uint64_t length = *in.QWordLE(24);
      const Chain chain =
          WalkChain(volume_.heap, marks_, *in.DWordLE(20), volume_.heap.ClustersFor(length),
                    [&](std::uint32_t c) { return Next(c); });
      const ByteView bitmap = GatherClusters(volume_.heap, chain, length, bitmapBuffer_);
      bitmap_.assign(bitmap.begin(), bitmap.end());
      return;
    }
  }

  void ReadEntries(ByteView entries, const Folder& folder, std::vector<Folder>& folders,
                   ContainerSink& sink) {
    const std::size_t count = entries.size() / kEntrySize;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = entries.data() + i * kEntrySize;
      if (entry[0] == 0) break;  // no entry was ever written from here on
      if ((entry[0] & ~kInUse) != kFileEntry) continue;
      auto set = ReadSet(entry, count - i);
      if (!set) continue;
      i += entry[1];
      const std::string path = folder.path + "/" + PathPart(set->name);
      // Whatever a deleted folder holds went with it.
      set->deleted = set->deleted || folder.deleted;
      if (set->directory) {
        if (set->deleted && folder.depth + 1 < kDeepestFolder) {
          deletedFolders_.push_back({*set, path, folder.depth + 1});
        } else if (!set->deleted && folder.depth + 1 < kDeepestFolder) {
          Folder inner{
              FolderChain(set->first, set->noFatChain, volume_.heap.ClustersFor(set->size)),
              set->size, path, folder.depth + 1};
          if (!inner.chain.clusters.empty()) folders.push_back(std::move(inner));
        }
        continue;
      }
      if (set->deleted)
        deleted_.push_back({*set, path});
      else
        ReadFile(*set, path, sink);
    }
  }

  // A folder's clusters, cut where they run into one another folder (or itself) took.
  Chain FolderChain(std::uint32_t first, bool noFatChain, std::uint32_t needed) {
    Chain chain = noFatChain ? ContiguousChain(volume_.heap, first, needed)
                             : WalkChain(volume_.heap, marks_, first, needed,
                                         [&](std::uint32_t c) { return Next(c); });
    TakeForFolder(chain);
    return chain;
  }

  // Takes the chain's clusters for a folder, cutting it (said broken) where it runs into one
  // another folder, or this one, took.
  void TakeForFolder(Chain& chain) {
    for (std::size_t i = 0; i < chain.clusters.size(); ++i) {
      const std::uint32_t cluster = chain.clusters[i];
      if (cluster >= folderTaken_.size() || folderTaken_[cluster]) {
        chain.clusters.resize(i);
        chain.broken = true;
        return;
      }
      folderTaken_[cluster] = true;
    }
  }

  void ReadFile(const EntrySet& set, const std::string& path, ContainerSink& sink) {
    // A deleted file whose first cluster is in use again holds another file's bytes there.
    if (set.size == 0 || (set.deleted ? !bitmap_.empty() && !Free(set.first)
                                      : !FirstReadOf(volume_.heap, set.first, sink)))
      return;
    const Chain chain = ChainOf(set, volume_.heap.ClustersFor(set.length));
    HandFile(volume_.heap, chain, set.size, "exfat", {path, set.deleted}, sink, fileBuffer_);
  }

  // The `needed` clusters of a set: the run it was (no FAT chain), else its chain; a deleted
  // one's chain is its own while none of its clusters was given to another, else it is taken
  // from the clusters the bitmap says are free.
  Chain ChainOf(const EntrySet& set, std::uint32_t needed) {
    if (set.noFatChain) return ContiguousChain(volume_.heap, set.first, needed);
    Chain chain = WalkChain(volume_.heap, marks_, set.first, needed,
                            [&](std::uint32_t c) { return Next(c); });
    if (set.deleted && (chain.broken || !std::all_of(chain.clusters.begin(), chain.clusters.end(),
                                                     [&](std::uint32_t c) { return Free(c); })))
      chain = FreeClustersFrom(volume_.heap, marks_, set.first, needed,
                               [&](std::uint32_t c) { return Free(c); });
    return chain;
  }

  // Whether the bitmap says the cluster is free; none is where there is no bitmap.
  bool Free(std::uint32_t cluster) const {
    const std::size_t bit = cluster - 2;
    return bit / 8 < bitmap_.size() && !(bitmap_[bit / 8] >> (bit % 8) & 1);
  }

  std::uint32_t Next(std::uint32_t cluster) const {
    const auto value = volume_.fat.Field(data_, std::uint64_t{cluster} * 4, 4);
    if (!value) return 0;  // no cluster: the chain breaks
    return *value == 0xFFFFFFFF ? kChainEnd : *value;
  }

  ByteView data_;
  bool opened_ = false;
  Volume volume_;
  ClusterMarks marks_;
  std::vector<bool> folderTaken_;
  std::vector<std::uint8_t> bitmap_;
  std::vector<std::uint8_t> bitmapBuffer_;  // where a bitmap in pieces is gathered
  std::vector<std::uint8_t> folderBuffer_;
  std::vector<std::uint8_t> fileBuffer_;
  // Deleted files, read after every live one: a deleted file's first cluster may be a live
  // file's now, and each range is read once, by the first that asks for it.
  std::vector<std::pair<EntrySet, std::string>> deleted_;
  std::vector<DeletedFolder> deletedFolders_;  // walked after every live one
  LatestDeleted latest_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeExfatReader(ByteView data) {
  return std::make_unique<ExfatReader>(data);
}

}  // namespace kartolov::deep
