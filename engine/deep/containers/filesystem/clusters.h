#pragma once
// What the FAT family's readers share: where a volume's clusters lie, chains walked with a bound,
// and a file's bytes gathered from its clusters and handed to the sink.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "deep/containers/container.h"

namespace kartolov::deep {

// Where a volume's clusters lie in the data it was given: cluster 2 first, `count` of them.
struct ClusterHeap {
  ByteView data;
  std::uint64_t start = 0;
  std::uint32_t clusterSize = 0;
  std::uint32_t count = 0;

  bool Valid(std::uint32_t cluster) const { return cluster >= 2 && cluster - 2 < count; }
  std::uint64_t OffsetOf(std::uint32_t cluster) const {
    return start + std::uint64_t{cluster - 2} * clusterSize;
  }
  // Whether the cluster is one of the volume's and lies whole in the data.
  bool Readable(std::uint32_t cluster) const {
    return Valid(cluster) && OffsetOf(cluster) <= data.size() &&
           clusterSize <= data.size() - OffsetOf(cluster);
  }
  // The bytes of a cluster Readable says lies whole in the data.
  ByteView Bytes(std::uint32_t cluster) const {
    return data.subspan(static_cast<std::size_t>(OffsetOf(cluster)), clusterSize);
  }
  // How many of the clusters lie whole in the data (a volume may claim more than was imaged).
  std::uint32_t ReadableCount() const;
  // Clusters a file of `size` bytes fills, clipped to the volume's count.
  std::uint32_t ClustersFor(std::uint64_t size) const;
};

// What a chain's next link says: the next cluster, or this value where the chain ends.
inline constexpr std::uint32_t kChainEnd = 0xFFFFFFFF;
// As many clusters as a chain holds: a directory's, whose length only its chain gives.
inline constexpr std::uint32_t kWholeChain = 0xFFFFFFFF;

// The clusters of one file or directory, and whether its allocation broke before it was whole
// (a link out of the volume, a loop, a chain shorter than the size needs).
struct Chain {
  std::vector<std::uint32_t> clusters;
  bool broken = false;
};

// Marks the clusters one walk has taken; a new walk forgets them at no cost, so that walks of
// many files stay linear in their lengths. All the walks over one volume together take a few
// times its clusters at most: chains that many entries share, or that run into one long chain,
// would otherwise be walked again for each.
class ClusterMarks {
 public:
  void NewWalk(std::uint32_t clusters);
  // False where the cluster was taken before in this walk, or the walks' budget is spent.
  bool Take(std::uint32_t cluster);
  // One more cluster looked at; false once the walks' budget is spent.
  bool Charge();

 private:
  std::vector<std::uint32_t> walkOf_;
  std::uint32_t walk_ = 0;
  std::uint64_t left_ = 0;
};

// A chain from `first`, at most `needed` clusters long, each link given by next(cluster) (a
// cluster or kChainEnd; any other value not a cluster of the volume breaks the chain). A chain
// ending before `needed`, unless that is kWholeChain, or going on past it, is broken.
template <typename Next>
Chain WalkChain(const ClusterHeap& heap, ClusterMarks& marks, std::uint32_t first,
                std::uint32_t needed, Next next) {
  Chain chain;
  marks.NewWalk(heap.ReadableCount());
  for (std::uint32_t cluster = first; chain.clusters.size() < needed;) {
    if (!heap.Readable(cluster) || !marks.Take(cluster)) {
      chain.broken = true;
      break;
    }
    chain.clusters.push_back(cluster);
    if (chain.clusters.size() == needed) {
      chain.broken = next(cluster) != kChainEnd;  // a chain longer than its size says
      break;
    }
    cluster = next(cluster);
    if (cluster == kChainEnd) {
      chain.broken = needed != kWholeChain;
      break;
    }
  }
  return chain;
}

// `count` clusters from `first` one after another (a file the allocation says is contiguous).
Chain ContiguousChain(const ClusterHeap& heap, std::uint32_t first, std::uint32_t count);

// A deleted file's clusters: `needed` of them taken in order from `first` among those free(c)
// says are free; none where `first` is in use again (the file's data overwritten). The search
// stops a bounded way past the last one taken.
template <typename Free>
Chain FreeClustersFrom(const ClusterHeap& heap, ClusterMarks& marks, std::uint32_t first,
                       std::uint32_t needed, Free free) {
  constexpr std::uint32_t kMostSkipped = 1u << 16;  // clusters in use passed over, in all
  Chain chain;
  marks.NewWalk(heap.ReadableCount());
  if (!heap.Readable(first) || !free(first)) return chain;  // given to another file since
  std::uint32_t skipped = 0;
  for (std::uint32_t cluster = first; chain.clusters.size() < needed; ++cluster) {
    if (!heap.Readable(cluster) || !marks.Charge()) break;
    if (free(cluster)) {
      chain.clusters.push_back(cluster);
    } else if (++skipped > kMostSkipped) {
      break;
    }
  }
  chain.broken = chain.clusters.size() < needed;
  return chain;
}

// Of deleted files that began at the same cluster, those to read: the one written last holds
// its bytes now, and files whose times do not tell them apart are each read. Files are given
// latest first.
class LatestDeleted {
 public:
  bool Take(std::uint32_t first, std::uint64_t written, std::uint64_t size) {
    const auto [at, isFirst] = latest_.try_emplace(first, written, size);
    return isFirst || (at->second.first == written && at->second.second != size);
  }

 private:
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> latest_;  // time, size
};

// The first `size` bytes of the chain's clusters (fewer where it is shorter): a view of the data
// where they lie one after another, else gathered into out.
ByteView GatherClusters(const ClusterHeap& heap, const Chain& chain, std::uint64_t size,
                        std::vector<std::uint8_t>& out);

// Hands a file read through its chain to the sink as "prefix:path", placed at its first
// cluster; gathering bytes counts against the allowance. A broken chain is handed as far as it
// goes and said kBroken.
void HandFile(const ClusterHeap& heap, const Chain& chain, std::uint64_t size,
              std::string_view prefix, FileFacts facts, ContainerSink& sink,
              std::vector<std::uint8_t>& buffer);

// Whether the file whose first cluster that is is still to be read: however many entries name
// one cluster, its chain is walked once.
bool FirstReadOf(const ClusterHeap& heap, std::uint32_t first, ContainerSink& sink);

// Where a volume's FAT lies in the data it was given.
struct FatTable {
  std::uint64_t at = 0;
  std::uint64_t bytes = 0;

  // The 2- or 4-byte little-endian field `offset` bytes into the table; nothing past its end or
  // the data's.
  std::optional<std::uint32_t> Field(ByteView data, std::uint64_t offset, std::size_t width) const;
};

// A file's or directory's name in a path: '/' and NUL, which a path cannot hold, made '_'.
std::string PathPart(std::string name);

}  // namespace kartolov::deep
