#pragma once
// A small encoder of NSIS's own bzip2 for tests and fuzz seeds: the initial runs of four equal
// bytes and a count, the Burrows-Wheeler transform (rotations sorted by doubling), move-to-front
// with runs of the front symbol, and two Huffman tables (one of equal lengths, one built from the
// block's counts) chosen for each group of 50 symbols by whichever codes it shorter. Blocks of at
// most `blockSize` bytes after the first runs, each after the marker 0x31, the stream ended by
// 0x17. A fault may spoil the last block, as broken data would.

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace kartolov::deep::test_windows {

enum class Bzip2Fault {
  kNone,
  kOneTable,       // the last block says it has one table (two at least are needed)
  kOriginPastEnd,  // its origin is one past its last byte
  kMarker,         // its marker is bzip2's stream header's 'B'
};

class NsisBzip2Writer {
 public:
  explicit NsisBzip2Writer(std::size_t blockSize = 900000 - 19,
                           Bzip2Fault fault = Bzip2Fault::kNone)
      : blockSize_(blockSize), fault_(fault) {}

  test::Bytes Encode(const test::Bytes& data) {
    const std::vector<std::vector<std::uint8_t>> blocks = FirstRuns(data);
    for (std::size_t b = 0; b < blocks.size(); ++b)
      WriteBlock(blocks[b], b + 1 == blocks.size() ? fault_ : Bzip2Fault::kNone);
    Put(8, 0x17);
    if (held_ > 0) out_ += static_cast<char>(bits_ << (8 - held_));
    return std::exchange(out_, {});
  }

 private:
  // Runs of 4 to 255 equal bytes as four of them and a count of the rest, cut into blocks.
  std::vector<std::vector<std::uint8_t>> FirstRuns(const test::Bytes& data) const {
    std::vector<std::vector<std::uint8_t>> blocks(1);
    for (std::size_t i = 0; i < data.size();) {
      std::size_t run = 1;
      while (i + run < data.size() && run < 255 && data[i + run] == data[i]) ++run;
      const std::size_t written = run < 4 ? run : 5;
      if (blocks.back().size() + written > blockSize_) blocks.emplace_back();
      const auto byte = static_cast<std::uint8_t>(data[i]);
      blocks.back().insert(blocks.back().end(), std::min<std::size_t>(run, 4), byte);
      if (run >= 4) blocks.back().push_back(static_cast<std::uint8_t>(run - 4));
      i += run;
    }
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
  }

  // The rotations' order, by sorting on their first 1, 2, 4 ... bytes (counting sorts).
  static std::vector<std::uint32_t> SortedRotations(const std::vector<std::uint8_t>& s) {
    const std::size_t n = s.size();
    std::vector<std::uint32_t> order(n), rank(n), next(n), swapped(n);
    std::vector<std::uint32_t> count(std::max<std::size_t>(n, 256) + 1);
    for (std::size_t i = 0; i < n; ++i) ++count[s[i] + 1];
    std::partial_sum(count.begin(), count.end(), count.begin());
    for (std::size_t i = 0; i < n; ++i) order[count[s[i]]++] = static_cast<std::uint32_t>(i);
    for (std::size_t i = 0; i < n; ++i) rank[i] = s[i];
    for (std::size_t width = 1; width < n; width <<= 1) {
      for (std::size_t i = 0; i < n; ++i)
        swapped[i] = static_cast<std::uint32_t>((order[i] + n - width) % n);
      std::fill(count.begin(), count.end(), 0);
      for (std::size_t i = 0; i < n; ++i) ++count[rank[swapped[i]] + 1];
      std::partial_sum(count.begin(), count.end(), count.begin());
      for (std::size_t i = 0; i < n; ++i) order[count[rank[swapped[i]]]++] = swapped[i];
      const auto pairOf = [&](std::uint32_t r) {
        return std::pair(rank[r], rank[(r + width) % n]);
      };
      next[order[0]] = 0;
      for (std::size_t i = 1; i < n; ++i)
        next[order[i]] = next[order[i - 1]] + (pairOf(order[i]) != pairOf(order[i - 1]));
      std::swap(rank, next);
    }
    return order;
  }

  void WriteBlock(const std::vector<std::uint8_t>& block, Bzip2Fault fault) {
    const std::vector<std::uint32_t> order = SortedRotations(block);
    const std::size_t n = block.size();
    std::uint32_t origin = 0;
    std::vector<std::uint8_t> last(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (order[i] == 0) origin = static_cast<std::uint32_t>(i);
      last[i] = block[(order[i] + n - 1) % n];
    }
    std::array<bool, 256> used{};
    for (const std::uint8_t byte : block) used[byte] = true;
    Put(8, fault == Bzip2Fault::kMarker ? 'B' : 0x31);
    Put(24, fault == Bzip2Fault::kOriginPastEnd ? static_cast<std::uint32_t>(n) : origin);
    WriteAlphabet(used);
    const std::vector<std::uint16_t> symbols = MoveToFront(last, used);
    WriteCoded(symbols, static_cast<std::size_t>(std::count(used.begin(), used.end(), true)) + 2,
               fault == Bzip2Fault::kOneTable ? 1 : 2);
  }

  void WriteAlphabet(const std::array<bool, 256>& used) {
    std::uint32_t ranges = 0;
    for (int r = 0; r < 16; ++r)
      if (std::any_of(used.begin() + r * 16, used.begin() + r * 16 + 16, [](bool u) { return u; }))
        ranges |= 0x8000u >> r;
    Put(16, ranges);
    for (int r = 0; r < 16; ++r) {
      if (!(ranges & (0x8000u >> r))) continue;
      std::uint32_t bytes = 0;
      for (int b = 0; b < 16; ++b)
        if (used[r * 16 + b]) bytes |= 0x8000u >> b;
      Put(16, bytes);
    }
  }

  // Positions in the list of used bytes, moved to front; a run of the front one as its length in
  // base 2 with digits 1 (RUNA, symbol 0) and 2 (RUNB, symbol 1), lowest first; the end last.
  static std::vector<std::uint16_t> MoveToFront(const std::vector<std::uint8_t>& last,
                                                const std::array<bool, 256>& used) {
    std::vector<std::uint8_t> front;
    for (int b = 0; b < 256; ++b)
      if (used[b]) front.push_back(static_cast<std::uint8_t>(b));
    std::vector<std::uint16_t> symbols;
    std::size_t run = 0;
    const auto endRun = [&] {
      for (; run > 0; run = (run - 1) / 2) symbols.push_back(run % 2 == 1 ? 0 : 1);
    };
    for (const std::uint8_t byte : last) {
      const auto at = std::find(front.begin(), front.end(), byte);
      if (at == front.begin()) {
        ++run;
        continue;
      }
      endRun();
      symbols.push_back(static_cast<std::uint16_t>(at - front.begin() + 1));
      std::rotate(front.begin(), at, at + 1);
    }
    endRun();
    symbols.push_back(static_cast<std::uint16_t>(front.size() + 1));
    return symbols;
  }

  // Huffman lengths for the counts (each at least one), or none longer than 20 bits.
  static std::vector<std::uint8_t> HuffmanLengths(const std::vector<std::size_t>& counts) {
    using Node = std::pair<std::size_t, std::vector<std::size_t>>;  // weight, its symbols
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    for (std::size_t s = 0; s < counts.size(); ++s) queue.push({counts[s] + 1, {s}});
    std::vector<std::uint8_t> lengths(counts.size(), 0);
    while (queue.size() > 1) {
      Node a = queue.top();
      queue.pop();
      Node b = queue.top();
      queue.pop();
      for (const std::size_t s : a.second) ++lengths[s];
      for (const std::size_t s : b.second) ++lengths[s];
      a.second.insert(a.second.end(), b.second.begin(), b.second.end());
      queue.push({a.first + b.first, std::move(a.second)});
    }
    return lengths;
  }

  struct Code {
    std::vector<std::uint8_t> length;
    std::vector<std::uint32_t> bits;
  };

  // Canonical codes: shorter first, then by symbol.
  static Code Canonical(std::vector<std::uint8_t> lengths) {
    Code code{std::move(lengths), {}};
    code.bits.resize(code.length.size());
    std::uint32_t next = 0;
    for (int length = 1; length <= 20; ++length, next <<= 1)
      for (std::size_t s = 0; s < code.length.size(); ++s)
        if (code.length[s] == length) code.bits[s] = next++;
    return code;
  }

  void WriteCoded(const std::vector<std::uint16_t>& symbols, std::size_t alphabet, int tableCount) {
    std::vector<std::size_t> counts(alphabet, 0);
    for (const std::uint16_t s : symbols) ++counts[s];
    int even = 1;
    while ((std::size_t{1} << even) < alphabet) ++even;
    std::vector<std::uint8_t> built = HuffmanLengths(counts);
    if (*std::max_element(built.begin(), built.end()) > 20) built.assign(alphabet, even + 1);
    const std::array<Code, 2> tables = {
        Canonical(std::vector<std::uint8_t>(alphabet, static_cast<std::uint8_t>(even))),
        Canonical(built)};
    std::vector<std::uint8_t> selectors;
    for (std::size_t g = 0; g < symbols.size(); g += 50) {
      std::array<std::size_t, 2> cost{};
      for (std::size_t i = g; i < std::min(g + 50, symbols.size()); ++i)
        for (int t = 0; t < 2; ++t) cost[t] += tables[t].length[symbols[i]];
      selectors.push_back(cost[1] < cost[0] ? 1 : 0);
    }
    Put(3, static_cast<std::uint32_t>(tableCount));
    Put(15, static_cast<std::uint32_t>(selectors.size()));
    std::uint8_t front = 0;  // of the two, the one first in the list
    for (const std::uint8_t s : selectors) {
      Put(s == front ? 1 : 2, s == front ? 0 : 2);  // "0" or "10"
      front = s;
    }
    for (const Code& table : tables) WriteLengths(table.length);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const Code& table = tables[selectors[i / 50]];
      Put(table.length[symbols[i]], table.bits[symbols[i]]);
    }
  }

  void WriteLengths(const std::vector<std::uint8_t>& lengths) {
    int current = lengths[0];
    Put(5, static_cast<std::uint32_t>(current));
    for (const std::uint8_t length : lengths) {
      for (; current < length; ++current) Put(2, 2);  // "10": one longer
      for (; current > length; --current) Put(2, 3);  // "11": one shorter
      Put(1, 0);
    }
  }

  // `count` bits of `value`, most significant first.
  void Put(int count, std::uint32_t value) {
    for (int i = count - 1; i >= 0; --i) {
      bits_ = bits_ << 1 | ((value >> i) & 1);
      if (++held_ == 8) {
        out_ += static_cast<char>(bits_);
        bits_ = 0;
        held_ = 0;
      }
    }
  }

  std::size_t blockSize_;
  Bzip2Fault fault_;
  test::Bytes out_;
  std::uint32_t bits_ = 0;
  int held_ = 0;
};

// data as NSIS's bzip2 blocks hold it.
inline test::Bytes NsisBzip2(const test::Bytes& data, std::size_t blockSize = 900000 - 19,
                             Bzip2Fault fault = Bzip2Fault::kNone) {
  return NsisBzip2Writer(blockSize, fault).Encode(data);
}

}  // namespace kartolov::deep::test_windows
