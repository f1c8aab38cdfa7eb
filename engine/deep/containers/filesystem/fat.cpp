#include "deep/containers/filesystem/fat.h"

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
constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kLongNameAttributes = 0x0F;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kLastLongEntry = 0x40;
constexpr std::size_t kDeepestFolder = 128;  // a deeper tree is a made one: its paths would grow

enum class FatType { k12, k16, k32 };

struct Volume {
  FatType type = FatType::k12;
  ClusterHeap heap;
  FatTable fat;
  std::uint64_t rootAt = 0;  // FAT12 and FAT16: the fixed root directory
  std::uint32_t rootEntries = 0;
  std::uint32_t rootCluster = 0;  // FAT32
};

bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The BPB's fields, checked as the FAT document asks; the type by the count of clusters.
std::optional<Volume> ReadBootSector(ByteView data) {
  const ByteReader in(data);
  const auto jump = in.Byte(0), jumpTail = in.Byte(2);
  const auto bytesPerSector = in.WordLE(11), reserved = in.WordLE(14), rootEntries = in.WordLE(17),
             total16 = in.WordLE(19), fat16 = in.WordLE(22);
  const auto sectorsPerCluster = in.Byte(13), fats = in.Byte(16), media = in.Byte(21);
  const auto total32 = in.DWordLE(32), fat32 = in.DWordLE(36), rootCluster = in.DWordLE(44);
  if (!rootCluster || !in.Matches(kBootSignatureAt, kFatSignature)) return std::nullopt;
  if (!(*jump == 0xE9 || (*jump == 0xEB && *jumpTail == 0x90))) return std::nullopt;
  if (!PowerOfTwo(*bytesPerSector) || *bytesPerSector < 512 || *bytesPerSector > 4096 ||
      !PowerOfTwo(*sectorsPerCluster) || *reserved == 0 || *fats == 0 ||
      (*media != 0xF0 && *media < 0xF8))
    return std::nullopt;
  const std::uint32_t fatSectors = *fat16 != 0 ? *fat16 : *fat32;
  const std::uint32_t totalSectors = *total16 != 0 ? *total16 : *total32;
  const std::uint32_t rootSectors =
      (std::uint32_t{*rootEntries} * 32 + *bytesPerSector - 1) / *bytesPerSector;
  const std::uint64_t dataStart =
      *reserved + std::uint64_t{*fats} * fatSectors + rootSectors;  // in sectors
  if (fatSectors == 0 || totalSectors <= dataStart) return std::nullopt;
  const std::uint64_t clusters = (totalSectors - dataStart) / *sectorsPerCluster;
  Volume volume;
  volume.type = clusters < 4085 ? FatType::k12 : clusters < 65525 ? FatType::k16 : FatType::k32;
  const bool fat32Layout = *fat16 == 0;
  if (fat32Layout != (volume.type == FatType::k32) || (fat32Layout && *rootEntries != 0) ||
      (!fat32Layout && *rootEntries == 0) || clusters == 0 || clusters > 0x0FFFFFF5)
    return std::nullopt;
  // The FAT must hold an entry for every cluster.
  const std::uint64_t entryBits = volume.type == FatType::k12   ? 12
                                  : volume.type == FatType::k16 ? 16
                                                                : 32;
  volume.fat.bytes = std::uint64_t{fatSectors} * *bytesPerSector;
  if ((clusters + 2) * entryBits > volume.fat.bytes * 8) return std::nullopt;
  volume.fat.at = std::uint64_t{*reserved} * *bytesPerSector;
  volume.rootAt = volume.fat.at + std::uint64_t{*fats} * volume.fat.bytes;
  volume.rootEntries = fat32Layout ? 0 : *rootEntries;
  volume.rootCluster = fat32Layout ? *rootCluster : 0;
  volume.heap = {data, dataStart * *bytesPerSector,
                 std::uint32_t{*bytesPerSector} * *sectorsPerCluster,
                 static_cast<std::uint32_t>(clusters)};
  if (fat32Layout && !volume.heap.Valid(volume.rootCluster)) return std::nullopt;
  return volume;
}

// When the entry's file was last created or written, as one number that orders them: its
// creation date, time and hundredths, or its write date and time where those are later.
std::uint64_t WrittenAt(const ByteReader& entry) {
  const auto stamp = [](std::uint16_t date, std::uint16_t time, std::uint8_t hundredths) {
    return (std::uint64_t{date} << 16 | time) << 8 | hundredths;
  };
  return std::max(stamp(*entry.WordLE(16), *entry.WordLE(14), *entry.Byte(13)),
                  stamp(*entry.WordLE(24), *entry.WordLE(22), 0));
}

// The 8.3 name's checksum, which each of its long-name entries repeats.
std::uint8_t ShortNameChecksum(const std::uint8_t* name) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = static_cast<std::uint8_t>((sum & 1 ? 0x80 : 0) + (sum >> 1) + name[i]);
  return sum;
}

// The one first byte that gives the checksum with the other ten bytes of a deleted entry's name
// (each step of the sum is one-to-one), so that a deleted long name is matched to its entry.
std::uint8_t FirstByteFor(std::uint8_t checksum, const std::uint8_t* name) {
  std::uint8_t sum = checksum;
  for (int i = 10; i >= 1; --i) {
    const auto before = static_cast<std::uint8_t>(sum - name[i]);
    sum = static_cast<std::uint8_t>(before << 1 | before >> 7);
  }
  return sum;
}

bool AllowedInShortName(std::uint8_t c) {
  constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
  return c > 0x20 && (c < 'a' || c > 'z') && c != 0x7F &&
         kForbidden.find(static_cast<char>(c)) == std::string_view::npos;
}

// "NAME.EXT" from the entry's 8.3 name, in the case its NT flags ask; bytes outside ASCII
// (a code page the volume does not name) made '_'.
std::string ShortName(const std::uint8_t* entry, bool deleted) {
  const auto part = [&](std::size_t from, std::size_t count, bool lower) {
    std::string text(reinterpret_cast<const char*>(entry + from), count);
    text.erase(text.find_last_not_of(' ') + 1);
    for (char& c : text) {
      if (static_cast<std::uint8_t>(c) >= 0x80) c = '_';
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  std::string name = part(0, 8, entry[12] & 0x08);
  if (!name.empty() && entry[0] == 0x05) name[0] = '_';  // 0xE5 kept as 0x05: not ASCII
  if (deleted && !name.empty()) name[0] = '_';
  const std::string ext = part(8, 3, entry[12] & 0x10);
  return ext.empty() ? name : name + "." + ext;
}

// The long-name entries met since the last 8.3 entry, in the order they lie.
class LongName {
 public:
  void Add(const std::uint8_t* entry) { entries_.push_back(entry); }
  void Clear() { entries_.clear(); }

  // The long name of the 8.3 entry they stand before: for a live one, their ordinals counting
  // down to 1 and their checksums its name's; for a deleted one (ordinals lost with the first
  // byte), all deleted, their checksum one a legal first byte gives. Empty where they do not fit.
  std::string For(const std::uint8_t* entry, bool deleted) const {
    if (entries_.empty() || entries_.size() > 20) return {};
    const std::uint8_t checksum = entries_[0][13];
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::uint8_t* part = entries_[i];
      if (part[13] != checksum) return {};
      const std::size_t ordinal = entries_.size() - i;
      if (deleted ? part[0] != kDeletedMark
                  : (part[0] & 0x1F) != ordinal || (i == 0) != ((part[0] & kLastLongEntry) != 0))
        return {};
    }
    if (deleted ? !AllowedInShortName(FirstByteFor(checksum, entry))
                : ShortNameChecksum(entry) != checksum)
      return {};
    return Text();
  }

 private:
  // Their UTF-16 units, last entry first, up to the terminating zero.
  std::string Text() const {
    std::vector<std::uint8_t> units;
    for (auto part = entries_.rbegin(); part != entries_.rend(); ++part)
      for (const auto& [from, count] : {std::pair{1, 5}, std::pair{14, 6}, std::pair{28, 2}})
        units.insert(units.end(), *part + from, *part + from + 2 * count);
    std::size_t length = 0;
    while (length * 2 + 1 < units.size() && (units[2 * length] | units[2 * length + 1]) != 0)
      ++length;
    return Utf8FromUtf16Le(ByteReader(units), 0, length);
  }

  std::vector<const std::uint8_t*> entries_;
};

class FatReader : public ContainerReader {
 public:
  explicit FatReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (signatureAt != kBootSignatureAt || opened_) return;
    opened_ = true;
    const auto volume = ReadBootSector(data_);
    if (!volume) return;
    volume_ = *volume;
    folderTaken_.assign(std::size_t{volume_.heap.ReadableCount()} + 2, false);
    Walk(sink);
  }

 private:
  struct Folder {
    std::uint32_t cluster = 0;  // 0: the fixed root of FAT12 and FAT16
    std::string path;           // "" for the root, else "/DCIM"
    std::size_t depth = 0;
    bool deleted = false;  // its entry, or one of a folder around it, marked deleted
  };
  struct DeletedFile {
    std::uint32_t first;
    std::uint32_t size;
    std::uint64_t written;
    std::string path;
  };

  // The live files first: a deleted file's first cluster may be a live file's now, and each
  // range is read once, by the first that asks for it. Then the deleted folders, whose clusters
  // no live one took, and the deleted files of all.
  void Walk(ContainerSink& sink) {
    std::vector<Folder> folders{{volume_.rootCluster, "", 0, false}};
    Take(volume_.rootCluster);
    while (!folders.empty()) {
      const Folder folder = std::move(folders.back());
      folders.pop_back();
      const ByteView entries = FolderBytes(folder.cluster, sink);
      ReadEntries(entries, folder, folders, sink);
    }
    while (!deletedFolders_.empty()) {
      const Folder folder = std::move(deletedFolders_.back());
      deletedFolders_.pop_back();
      ReadEntries(DeletedFolderBytes(folder.cluster), folder, folders, sink);
    }
    // The latest written first: where deleted files held the same clusters, the last one's
    // bytes lie there and its name goes with them.
    std::stable_sort(
        deleted_.begin(), deleted_.end(),
        [](const DeletedFile& a, const DeletedFile& b) { return a.written > b.written; });
    for (const DeletedFile& file : deleted_)
      if (latest_.Take(file.first, file.written, file.size))
        ReadFile(file.first, file.size, file.path, true, sink);
  }

  // A deleted folder's entries, as far as they lie whole in the clusters from its first on that
  // no folder took: the first one while it still begins with its "." entry naming it (else it
  // holds another file's bytes now), then each free one after it while it still reads as
  // entries, up to the folder's end mark. Its chain is gone, so a folder that was fragmented
  // gives its first run only.
  ByteView DeletedFolderBytes(std::uint32_t first) {
    const std::size_t size = volume_.heap.clusterSize;
    if (!volume_.heap.Readable(first) || Taken(first) ||
        !NamesItself(volume_.heap.Bytes(first), first))
      return {};
    Take(first);
    std::uint32_t last = first;
    for (ByteView cluster = volume_.heap.Bytes(first); !EndsFolder(cluster);) {
      const std::uint32_t next = last + 1;
      if (!volume_.heap.Readable(next) || Entry(next) != 0) break;
      cluster = volume_.heap.Bytes(next);
      // One beginning with "." is another folder's first.
      if (cluster[0] == '.' || !ReadsAsEntries(cluster) || !Take(next)) break;
      last = next;
    }
    return data_.subspan(static_cast<std::size_t>(volume_.heap.OffsetOf(first)),
                         (last - first + 1) * size);
  }

  // Whether the folder's first cluster begins with its "." entry, naming the cluster, and ".."
  // after it, and reads as entries.
  bool NamesItself(ByteView cluster, std::uint32_t first) const {
    if (cluster.size() < 2 * kEntrySize) return false;
    const std::uint8_t* dot = cluster.data();
    const std::uint8_t* dotDot = dot + kEntrySize;
    const std::string_view name(reinterpret_cast<const char*>(dot), 11);
    const std::string_view parent(reinterpret_cast<const char*>(dotDot), 11);
    return name == ".          " && parent == "..         " && (dot[11] & kDirectory) &&
           (dotDot[11] & kDirectory) && FirstCluster(dot) == first && ReadsAsEntries(cluster);
  }

  // Whether every 32 bytes of the cluster, up to an entry that ends the folder, are an entry a
  // folder could hold: a long-name part, or an 8.3 entry of legal name bytes and known
  // attributes whose first cluster is none or one of the volume's.
  bool ReadsAsEntries(ByteView cluster) const {
    bool any = false;
    for (std::size_t at = 0; at + kEntrySize <= cluster.size(); at += kEntrySize) {
      const std::uint8_t* entry = cluster.data() + at;
      if (entry[0] == 0) return any;
      any = true;
      if ((entry[11] & 0x3F) == kLongNameAttributes) {
        if (entry[12] != 0 || entry[26] != 0 || entry[27] != 0) return false;
        continue;
      }
      if (entry[11] & 0xC0) return false;
      const bool dots = entry[0] == '.';
      for (std::size_t i = 0; i < 11; ++i) {
        const std::uint8_t c = entry[i];
        const bool first = i == 0 && (c == kDeletedMark || c == 0x05);
        if (!first && !(dots && c == '.') && c != ' ' && !AllowedInShortName(c) && c < 0x80)
          return false;
      }
      const std::uint32_t cluster0 = FirstCluster(entry);
      if (cluster0 != 0 && !volume_.heap.Valid(cluster0)) return false;
    }
    return any;
  }

  // Whether an entry of the cluster says no entry follows it.
  static bool EndsFolder(ByteView cluster) {
    for (std::size_t at = 0; at + kEntrySize <= cluster.size(); at += kEntrySize)
      if (cluster[at] == 0) return true;
    return false;
  }

  std::uint32_t FirstCluster(const std::uint8_t* entry) const {
    const ByteReader in(ByteView(entry, kEntrySize));
    return (volume_.type == FatType::k32 ? std::uint32_t{*in.WordLE(20)} << 16 : 0) |
           *in.WordLE(26);
  }

  // A folder's entries: the fixed root, or its chain, cut where it runs into a cluster another
  // folder (or itself) took, so that each cluster is read as a folder at most once.
  ByteView FolderBytes(std::uint32_t cluster, ContainerSink& sink) {
    if (cluster == 0) {
      const std::uint64_t size = std::uint64_t{volume_.rootEntries} * kEntrySize;
      if (volume_.rootAt >= data_.size()) return {};
      return data_.subspan(
          static_cast<std::size_t>(volume_.rootAt),
          static_cast<std::size_t>(std::min<std::uint64_t>(size, data_.size() - volume_.rootAt)));
    }
    Chain chain = WalkChain(volume_.heap, marks_, cluster, kWholeChain,
                            [&](std::uint32_t c) { return Next(c); });
    for (std::size_t i = 1; i < chain.clusters.size(); ++i) {
      if (!Take(chain.clusters[i])) {
        chain.clusters.resize(i);
        chain.broken = true;
        break;
      }
    }
    if (chain.broken) sink.Unreadable(Unread::kBroken);
    return GatherClusters(volume_.heap, chain,
                          std::uint64_t{volume_.heap.clusterSize} * chain.clusters.size(),
                          folderBuffer_);
  }

  void ReadEntries(ByteView entries, const Folder& folder, std::vector<Folder>& folders,
                   ContainerSink& sink) {
    LongName longName;
    for (std::size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize) {
      const std::uint8_t* entry = entries.data() + at;
      if (entry[0] == 0) break;  // no entry was ever written from here on
      if ((entry[11] & 0x3F) == kLongNameAttributes) {
        longName.Add(entry);
        continue;
      }
      const bool marked = entry[0] == kDeletedMark;
      std::string name = longName.For(entry, marked);
      longName.Clear();
      if (entry[0] == '.' || (entry[11] & kVolumeLabel)) continue;
      if (name.empty()) name = ShortName(entry, marked);
      const std::string path = folder.path + "/" + PathPart(std::move(name));
      const ByteReader in(ByteView(entry, kEntrySize));
      const std::uint32_t first = FirstCluster(entry);
      // Whatever a deleted folder holds went with it: its chains are free.
      const bool deleted = marked || folder.deleted;
      if (entry[11] & kDirectory) {
        if (folder.depth + 1 >= kDeepestFolder || !volume_.heap.Readable(first)) continue;
        if (deleted && !Taken(first))
          deletedFolders_.push_back({first, path, folder.depth + 1, true});
        else if (Take(first))
          folders.push_back({first, path, folder.depth + 1, false});
        continue;
      }
      if (deleted)
        deleted_.push_back({first, *in.DWordLE(28), WrittenAt(in), path});
      else
        ReadFile(first, *in.DWordLE(28), path, false, sink);
    }
  }

  void ReadFile(std::uint32_t first, std::uint32_t size, const std::string& path, bool deleted,
                ContainerSink& sink) {
    if (size == 0 || (!deleted && !FirstReadOf(volume_.heap, first, sink))) return;
    const std::uint32_t needed = volume_.heap.ClustersFor(size);
    const Chain chain = deleted ? FreeClustersFrom(volume_.heap, marks_, first, needed,
                                                   [&](std::uint32_t c) { return Entry(c) == 0; })
                                : WalkChain(volume_.heap, marks_, first, needed,
                                            [&](std::uint32_t c) { return Next(c); });
    HandFile(volume_.heap, chain, size, "fat", {path, deleted}, sink, fileBuffer_);
  }

  bool Taken(std::uint32_t cluster) const {
    return cluster >= folderTaken_.size() || folderTaken_[cluster];
  }
  // Takes a cluster for a folder; false where one took it before (or it is none of the data's).
  bool Take(std::uint32_t cluster) {
    if (cluster >= folderTaken_.size() || folderTaken_[cluster]) return false;
    folderTaken_[cluster] = true;
    return true;
  }

  // The FAT's entry for the cluster; a value no cluster has where the FAT ends before it.
  std::uint32_t Entry(std::uint32_t cluster) const {
    constexpr std::uint32_t kNone = kChainEnd - 1;
    if (volume_.type == FatType::k32) {
      const auto value = volume_.fat.Field(data_, std::uint64_t{cluster} * 4, 4);
      return value ? *value & 0x0FFFFFFF : kNone;
    }
    const std::uint64_t at =
        volume_.type == FatType::k16 ? std::uint64_t{cluster} * 2 : cluster + cluster / 2;
    const auto value = volume_.fat.Field(data_, at, 2);
    if (!value) return kNone;
    if (volume_.type == FatType::k16) return *value;
    return cluster & 1 ? *value >> 4 : *value & 0xFFF;
  }

  // The next cluster of a chain: kChainEnd at its end mark.
  std::uint32_t Next(std::uint32_t cluster) const {
    const std::uint32_t value = Entry(cluster);
    const std::uint32_t endMark = volume_.type == FatType::k12   ? 0xFF8
                                  : volume_.type == FatType::k16 ? 0xFFF8
                                                                 : 0x0FFFFFF8;
    return value >= endMark && value != kChainEnd - 1 ? kChainEnd : value;
  }

  ByteView data_;
  bool opened_ = false;
  Volume volume_;
  ClusterMarks marks_;
  std::vector<bool> folderTaken_;
  std::vector<std::uint8_t> folderBuffer_;
  std::vector<std::uint8_t> fileBuffer_;
  std::vector<DeletedFile> deleted_;    // read after every live one
  std::vector<Folder> deletedFolders_;  // walked after every live one
  LatestDeleted latest_;
};

}  // namespace

bool IsFatBootSector(ByteView data) { return ReadBootSector(data).has_value(); }

std::unique_ptr<ContainerReader> MakeFatReader(ByteView data) {
  return std::make_unique<FatReader>(data);
}

}  // namespace kartolov::deep
