#include "byte_search.h"

#include <cstring>

namespace kartolov {

int Commonness(std::uint8_t b) {
  if (b == 0x00) return 6;
  if (b == 0xFF) return 5;
  if (b == 0x20 || b == 0x0A || b == 0x0D) return 4;
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return 3;
  if (b < 0x10) return 2;
  return 1;
}

namespace {

std::size_t RarestIndex(ByteView pattern) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < pattern.size(); ++i)
    if (Commonness(pattern[i]) <= Commonness(pattern[best])) best = i;
  return best;
}

}  // namespace

ByteSearcher::ByteSearcher(ByteView pattern)
    : pattern_(pattern), anchor_(pattern.empty() ? 0 : RarestIndex(pattern)) {}

bool ByteSearcher::MatchesAt(ByteView data, std::size_t q) const {
  // Callers pass q with q + size() <= data.size().
  return std::memcmp(data.data() + q, pattern_.data(), pattern_.size()) == 0;
}

std::size_t ByteSearcher::Find(ByteView data, std::size_t from) const {
  const std::size_t n = pattern_.size();
  if (n == 0 || from > data.size() || data.size() - from < n) return npos;
  const std::uint8_t* const base = data.data();
  const std::uint8_t key = pattern_[anchor_];
  // The anchor of a match at q sits at q + anchor_, and the last possible q is size - n.
  const std::uint8_t* p = base + from + anchor_;
  const std::uint8_t* const end = base + (data.size() - n) + anchor_ + 1;
  while (p < end) {
    const void* hit = std::memchr(p, key, static_cast<std::size_t>(end - p));
    if (hit == nullptr) return npos;
    const std::size_t q =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base) - anchor_;
    if (MatchesAt(data, q)) return q;
    p = static_cast<const std::uint8_t*>(hit) + 1;
  }
  return npos;
}

std::size_t ByteSearcher::FindLast(ByteView data) const {
  const std::size_t n = pattern_.size();
  if (n == 0 || data.size() < n) return npos;
  for (std::size_t q = data.size() - n + 1; q-- > 0;) {
    if (data[q + anchor_] == pattern_[anchor_] && MatchesAt(data, q)) return q;
  }
  return npos;
}

}  // namespace kartolov
