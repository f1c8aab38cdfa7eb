/*
 * Turns cluster numbers into offsets in the volume's data, bounds the walks over them, and passes
 * each file's bytes to the sink. A caller builds a Chain, and HandFile then clips the size,
 * charges the sink's allowance if the clusters are scattered, gathers the bytes and reports them.
 * Contiguous chains are served as views of the data, and others are copied into a buffer the
 * caller lends. ClusterMarks holds state across walks: NewWalk must run before Take or Charge,
 * since it sizes the table and sets the budget.
 */
#include "deep/containers/filesystem/clusters.h"

#include <algorithm>
#include <cstring>

#include "bytes/byte_reader.h"

namespace kartolov::deep {
namespace {

// An empty or one-cluster chain counts as contiguous, so callers that go on to use clusters[0]
// rule out the empty one first.
bool OneAfterAnother(const Chain& chain) {
  for (std::size_t i = 1; i < chain.clusters.size(); ++i)
    if (chain.clusters[i] != chain.clusters[i - 1] + 1) return false;
  return true;
}

// The last byte of each cluster of the file's first `size` bytes that the file does not go on
// from in the data: a picture found in the data across it has another file's clusters (or none)
// for its rest, the whole one is in the file. One byte is enough: a picture that ends in the
// cluster is in the file too.
void LeaveOutFragmentEnds(const ClusterHeap& heap, const Chain& chain, std::size_t size,
                          ContainerSink& sink) {
  // Rounds up: 10000 bytes in 4096-byte clusters give 2 + 1 = 3, so the loop compares the pairs
  // 0-1 and 1-2. The file's last cluster has no successor and is not reported.
  const std::size_t clusters = size / heap.clusterSize + (size % heap.clusterSize != 0);
  for (std::size_t i = 0; i + 1 < clusters && i + 1 < chain.clusters.size(); ++i)
    if (chain.clusters[i + 1] != chain.clusters[i] + 1)
      sink.LeftOut(
          static_cast<std::size_t>(heap.OffsetOf(chain.clusters[i]) + heap.clusterSize - 1), 1);
}

}  // namespace

std::uint32_t ClusterHeap::ClustersFor(std::uint64_t size) const {
  const std::uint64_t clusters = size / clusterSize + (size % clusterSize != 0);
  // Clipped to count while still 64 bits wide, so the narrowing cannot drop high bits.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, count));
}

std::uint32_t ClusterHeap::ReadableCount() const {
  // Without this the unsigned subtraction below would wrap to a huge count.
  if (start >= data.size()) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>((data.size() - start) / clusterSize, count));
}

void ClusterMarks::NewWalk(std::uint32_t clusters) {
  constexpr std::uint64_t kWalksPerCluster = 4;
  if (walkOf_.empty()) {
    // Indexed by cluster number, which starts at 2, hence the two extra slots. Zero means never
    // taken, as walk numbers start at 1.
    walkOf_.assign(std::size_t{clusters} + 2, 0);
    // Set once and shared by all later walks: 1000 clusters allow 4 * 2024 = 8096 steps.
    left_ = kWalksPerCluster * (std::uint64_t{clusters} + 1024);
  }
  if (++walk_ == 0) {  // after 2^32 walks the old marks would be taken for new ones
    std::fill(walkOf_.begin(), walkOf_.end(), 0);
    walk_ = 1;
  }
}

bool ClusterMarks::Charge() {
  if (left_ == 0) return false;
  --left_;
  return true;
}

bool ClusterMarks::Take(std::uint32_t cluster) {
  // The order matters: the range check guards the index, and Charge comes last so that a refused
  // repeat costs no budget.
  if (cluster >= walkOf_.size() || walkOf_[cluster] == walk_ || !Charge()) return false;
  walkOf_[cluster] = walk_;
  return true;
}

Chain ContiguousChain(const ClusterHeap& heap, std::uint32_t first, std::uint32_t count) {
  Chain chain;
  // Needs no marks, since rising numbers cannot loop; an oversized count ends at the first
  // unreadable cluster.
  for (std::uint32_t cluster = first; chain.clusters.size() < count; ++cluster) {
    if (!heap.Readable(cluster)) {
      chain.broken = true;
      break;
    }
    chain.clusters.push_back(cluster);
  }
  return chain;
}

ByteView GatherClusters(const ClusterHeap& heap, const Chain& chain, std::uint64_t size,
                        std::vector<std::uint8_t>& out) {
  if (chain.clusters.empty()) return {};
  // Keeps the copy loop from indexing past the chain's last cluster.
  size = std::min<std::uint64_t>(size, std::uint64_t{heap.clusterSize} * chain.clusters.size());
  const auto length = static_cast<std::size_t>(size);  // within the data: its clusters are
  if (OneAfterAnother(chain))
    return heap.data.subspan(static_cast<std::size_t>(heap.OffsetOf(chain.clusters[0])), length);
  out.resize(length);
  for (std::size_t i = 0, done = 0; done < length; ++i) {
    const std::size_t piece = std::min<std::size_t>(heap.clusterSize, length - done);
    std::memcpy(out.data() + done,
                heap.data.data() + static_cast<std::size_t>(heap.OffsetOf(chain.clusters[i])),
                piece);
    done += piece;
  }
  // The view points into out, so it holds only until the buffer is next changed.
  return out;
}

void HandFile(const ClusterHeap& heap, const Chain& chain, std::uint64_t size,
              std::string_view prefix, FileFacts facts, ContainerSink& sink,
              std::vector<std::uint8_t>& buffer) {
  // Comes before the early return so that a chain broken at its first cluster is still reported.
  if (chain.broken) sink.Unreadable(Unread::kBroken);
  if (chain.clusters.empty() || size == 0) return;
  const auto place = static_cast<std::size_t>(heap.OffsetOf(chain.clusters[0]));
  size = std::min<std::uint64_t>(size, std::uint64_t{heap.clusterSize} * chain.clusters.size());
  if (!OneAfterAnother(chain)) {
    // Only scattered files are charged, because contiguous ones need no copy. With 6000 bytes
    // allowed, a 10000-byte file is reported kStreamCut and handed over as 6000.
    const std::size_t allowance = sink.DecodeAllowance();
    if (size > allowance) {
      sink.Unreadable(allowance == 0 ? Unread::kBudgetSpent : Unread::kStreamCut);
      size = allowance;
    }
    if (size == 0) return;
    sink.Decoded(static_cast<std::size_t>(size));
  }
  const ByteView bytes = GatherClusters(heap, chain, size, buffer);
  LeaveOutFragmentEnds(heap, chain, bytes.size(), sink);
  const std::string step = std::string(prefix) + ":" + std::string(facts.path);
  sink.File(step, place, bytes, facts);
}

bool FirstReadOf(const ClusterHeap& heap, std::uint32_t first, ContainerSink& sink) {
  // Readable goes first: OffsetOf means nothing for numbers below 2, and an unreadable cluster is
  // never put to the sink.
  return heap.Readable(first) && sink.FirstDecodeOf(static_cast<std::size_t>(heap.OffsetOf(first)));
}

std::optional<std::uint32_t> FatTable::Field(ByteView data, std::uint64_t offset,
                                             std::size_t width) const {
  // Compares against what remains: in a 512-byte table, offset 510 leaves 2 bytes, so width 2
  // passes and width 4 gives nothing.
  if (offset > bytes || width > bytes - offset || at + offset > data.size() ||
      width > data.size() - (at + offset))
    return std::nullopt;
  const ByteReader in(data);
  const auto place = static_cast<std::size_t>(at + offset);
  if (width == 2) return in.WordLE(place);
  return in.DWordLE(place);
}

std::string PathPart(std::string name) {
  // Distinct names can become equal: "a/b" and "a_b" both give "a_b".
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\0', '_');
  return name;
}

}  // namespace kartolov::deep
