#pragma once
// Chains of links that lead from one to the next by sizes read from the data: GIF sub-blocks,
// metafile records, RIFF chunks, PNG chunks, JPEG segments, boxes, run-length codes. Where a link
// lies fixes what follows it, whoever walks there, so candidates nested in each other's data run
// into each other's chains and then along the same links. This keeps, at places spaced along
// every chain walked, what the chain holds from there to its last link: a walk that joins a chain
// goes at most kSpacing bytes (and one link) before it meets one of them and takes the rest from
// there. The places kept are at most one per kSpacing bytes of chain, beside the links longer than
// that, so the memo stays a small fraction of the data.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

// What a link is: followed by another, the last of its chain, or broken (unreadable, or no link
// of that chain: a walk that comes there fails).
enum class LinkKind : std::uint8_t { kNext, kLast, kBroken };

template <typename Summary>
struct Link {
  LinkKind kind = LinkKind::kBroken;
  std::size_t next = 0;  // kNext: the following link's place, further on in the data
  Summary summary{};     // kNext, kLast: what the link holds
};

// What a chain holds from a place on, to its last link.
template <typename Summary>
struct ChainRest {
  std::size_t lastAt = npos;              // the last link's place, or the broken link's
  LinkKind lastKind = LinkKind::kBroken;  // kLast or kBroken
  std::uint64_t links = 0;                // from the place to the last link, both counted
  Summary summary{};                      // what those links hold (a broken one holds nothing)
};

// For chains whose links hold nothing a walk needs.
struct NoSummary {
  NoSummary Then(const NoSummary&) const { return {}; }
};

// Summary: what links hold; a.Then(b) is what a link holding a, followed by links holding b,
// hold.
template <typename Summary>
class ChainMemo {
 public:
  static constexpr std::size_t kSpacing = 64;

  // The rest of the chain from `at`; step(place) gives the link at a place.
  template <typename Step>
  ChainRest<Summary> Follow(std::size_t at, Step step) {
    fresh_.clear();
    std::uint32_t join = 0;
    for (;;) {
      if (const auto known = index_.find(at); known != index_.end()) {
        join = known->second;
        break;
      }
      const Link<Summary> link = step(at);
      if (link.kind != LinkKind::kNext) {
        join = AddLast(at, link);
        break;
      }
      fresh_.push_back({at, link.summary});
      at = link.next;
    }
    return Settle(join);
  }

  // Whether a link of the chain from `at` lies at `target`: `at` itself, the last link and the
  // broken one count.
  template <typename Step>
  bool Reaches(std::size_t at, std::size_t target, Step step) {
    // After Follow, the chain from `at` meets a node within kSpacing bytes, and every link
    // before it leads on: the last or broken link is a node.
    Follow(at, step);
    std::size_t place = at;
    auto known = index_.find(place);
    while (known == index_.end()) {
      if (place >= target) return place == target;
      place = step(place).next;
      known = index_.find(place);
    }
    // Nodes further along the chain lie further on in the data: the last one by the target.
    std::uint32_t v = known->second;
    while (nodes_[v].at < target) {
      const Node& node = nodes_[v];
      if (node.jump != v && nodes_[node.jump].at <= target) {
        v = node.jump;
      } else if (node.parent != v && nodes_[node.parent].at <= target) {
        v = node.parent;
      } else {
        break;
      }
    }
    for (place = nodes_[v].at; place < target;) {
      const Link<Summary> link = step(place);
      if (link.kind != LinkKind::kNext) return false;
      place = link.next;
    }
    return place == target;
  }

 private:
  struct Fresh {
    std::size_t at;
    Summary summary;
  };
  // A place kept: its parent is the next one kept along the chain, the last link's node its own
  // parent; jump leads further, by the skew-binary scheme, for searches by place.
  struct Node {
    std::size_t at;
    std::uint32_t parent;
    std::uint32_t jump;
    std::uint32_t level;  // nodes between this one and the last link's
    std::uint32_t last;
    LinkKind kind;  // at the last link's node
    std::uint64_t links;
    Summary summary;
  };

  ChainRest<Summary> RestOf(std::uint32_t v) const {
    const Node& node = nodes_[v];
    const Node& last = nodes_[node.last];
    return {last.at, last.kind, node.links, node.summary};
  }

  std::uint32_t AddLast(std::size_t at, const Link<Summary>& link) {
    const auto v = static_cast<std::uint32_t>(nodes_.size());
    const bool whole = link.kind == LinkKind::kLast;
    nodes_.push_back(
        {at, v, v, 0, v, link.kind, whole ? 1u : 0u, whole ? link.summary : Summary{}});
    index_.emplace(at, v);
    return v;
  }

  std::uint32_t AddNode(std::size_t at, std::uint32_t parent, const ChainRest<Summary>& rest) {
    const auto v = static_cast<std::uint32_t>(nodes_.size());
    const Node& up = nodes_[parent];
    const Node& upJump = nodes_[up.jump];
    const bool even = up.level - upJump.level == upJump.level - nodes_[upJump.jump].level;
    const std::uint32_t jump = even ? upJump.jump : parent;
    nodes_.push_back(
        {at, parent, jump, up.level + 1, up.last, LinkKind::kNext, rest.links, rest.summary});
    index_.emplace(at, v);
    return v;
  }

  // The links walked now lead to node `join`: what each holds, kept at spaced places.
  ChainRest<Summary> Settle(std::uint32_t join) {
    ChainRest<Summary> rest = RestOf(join);
    std::uint32_t parent = join;
    std::size_t keptAt = nodes_[join].at;
    for (auto link = fresh_.rbegin(); link != fresh_.rend(); ++link) {
      ++rest.links;
      rest.summary = link->summary.Then(rest.summary);
      if (keptAt - link->at >= kSpacing) {
        parent = AddNode(link->at, parent, rest);
        keptAt = link->at;
      }
    }
    return rest;
  }

  std::vector<Node> nodes_;
  std::unordered_map<std::size_t, std::uint32_t> index_;
  std::vector<Fresh> fresh_;
};

}  // namespace kartolov::deep
