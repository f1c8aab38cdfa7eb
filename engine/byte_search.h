#pragma once
// Exact forward search for one fixed byte sequence. Design limit: patterns are short (a few
// bytes); the search runs memchr over the pattern's rarest byte and compares around each hit, so
// one Find costs time linear in the bytes it passes over.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kartolov {

using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// How often a byte value turns up in ordinary files, roughly: zeros, 0xFF, blanks, text and
// small integers are common; the rest is rare. Only the order matters.
int Commonness(std::uint8_t b);

class ByteSearcher {
 public:
  explicit ByteSearcher(ByteView pattern);

  // Smallest q >= from at which the pattern lies whole in data; npos if none.
  std::size_t Find(ByteView data, std::size_t from) const;
  // Largest q at which the pattern lies whole in data; npos if none.
  std::size_t FindLast(ByteView data) const;

  std::size_t size() const { return pattern_.size(); }
  ByteView pattern() const { return pattern_; }

 private:
  bool MatchesAt(ByteView data, std::size_t q) const;

  ByteView pattern_;
  std::size_t anchor_;  // index of the byte that memchr looks for
};

// Answers find(pattern, from) over one buffer. Every answer is exact whatever the order of the
// queries; when `from` never decreases between calls the total cost is one pass over the data,
// because a remembered hit answers every later query that it still satisfies.
class ForwardFinder {
 public:
  ForwardFinder(ByteView data, ByteView pattern) : data_(data), searcher_(pattern) {}

  std::size_t Find(std::size_t from) {
    // Inline: a candidate loop asks once per candidate, and mostly the remembered hit answers.
    const bool reusable =
        last_from_ != npos && from >= last_from_ && (last_hit_ == npos || last_hit_ >= from);
    if (!reusable) last_hit_ = searcher_.Find(data_, from);
    last_from_ = from;
    return last_hit_;
  }

 private:
  ByteView data_;
  ByteSearcher searcher_;
  std::size_t last_from_ = npos;  // npos: nothing asked yet
  std::size_t last_hit_ = npos;
};

// True when two occurrences of the pattern can overlap (it has a proper border).
constexpr bool CanOverlapItself(std::span<const std::uint8_t> p) {
  for (std::size_t shift = 1; shift < p.size(); ++shift) {
    bool border = true;
    for (std::size_t i = 0; i + shift < p.size() && border; ++i) border = p[i] == p[i + shift];
    if (border) return true;
  }
  return false;
}

}  // namespace kartolov
