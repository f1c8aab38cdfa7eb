#include "deep/containers/windows/nsis_bzip2.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace kartolov::deep {
namespace {

constexpr std::uint8_t kBlockMarker = 0x31;
constexpr std::uint8_t kEndMarker = 0x17;
constexpr std::size_t kMaxBlock = 900000;
constexpr int kMaxTables = 6;
constexpr int kMinTables = 2;
constexpr int kMaxCodeLength = 20;
constexpr int kGroupSize = 50;  // symbols coded with one selector's table
// NSIS's encoder writes at most this many selectors (one per 50 symbols of a full block, and
// two more); more than that is no block of its.
constexpr std::size_t kMaxSelectors = 2 + kMaxBlock / kGroupSize;
constexpr std::uint32_t kRunA = 0, kRunB = 1;

// The bits of `in`, most significant first. Past the end it gives zeros and remembers it ran
// out, so that every loop ends and the caller checks once a part.
class BitReader {
 public:
  explicit BitReader(ByteView in) : in_(in) {}

  std::uint32_t Bits(int count) {
    while (held_ < count) {
      buffer_ = buffer_ << 8 | (next_ < in_.size() ? in_[next_] : 0);
      if (next_ >= in_.size()) ranOut_ = true;
      ++next_;
      held_ += 8;
    }
    held_ -= count;
    return static_cast<std::uint32_t>(buffer_ >> held_) & ((std::uint32_t{1} << count) - 1);
  }
  bool Bit() { return Bits(1) != 0; }
  bool RanOut() const { return ranOut_; }

 private:
  ByteView in_;
  std::size_t next_ = 0;
  std::uint64_t buffer_ = 0;
  int held_ = 0;
  bool ranOut_ = false;
};

// One Huffman table, its codes canonical: shorter first, then by symbol.
class HuffmanTable {
 public:
  // False where a length is outside 1..20.
  bool Build(const std::array<std::uint8_t, 258>& lengths, std::size_t symbols) {
    count_.fill(0);
    for (std::size_t s = 0; s < symbols; ++s) {
      if (lengths[s] < 1 || lengths[s] > kMaxCodeLength) return false;
      ++count_[lengths[s]];
    }
    std::uint32_t code = 0, offset = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      first_[length] = code;
      offset_[length] = offset;
      code = (code + count_[length]) << 1;
      offset += count_[length];
    }
    std::array<std::uint32_t, kMaxCodeLength + 1> placed = offset_;
    for (std::size_t s = 0; s < symbols; ++s)
      order_[placed[lengths[s]]++] = static_cast<std::uint16_t>(s);
    return true;
  }

  // The next symbol, or none where no code of at most 20 bits matches.
  std::optional<std::uint32_t> Decode(BitReader& in) const {
    std::uint32_t code = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      code = code << 1 | static_cast<std::uint32_t>(in.Bit());
      if (code - first_[length] < count_[length])
        return order_[offset_[length] + code - first_[length]];
    }
    return std::nullopt;
  }

 private:
  std::array<std::uint32_t, kMaxCodeLength + 1> count_{}, first_{}, offset_{};
  std::array<std::uint16_t, 258> order_{};
};

// Bytes out, at most `limit` of them.
class Output {
 public:
  Output(std::vector<std::uint8_t>& out, std::size_t limit) : out_(out), limit_(limit) {}
  // False where the limit is reached first.
  bool Put(std::uint8_t byte, std::size_t times) {
    const std::size_t room = limit_ - out_.size();
    out_.insert(out_.end(), std::min(times, room), byte);
    return times <= room;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t limit_;
};

enum class Step { kBlock, kEnd, kBroken, kLimited };

class BlockDecoder {
 public:
  BlockDecoder(ByteView in, Output& out) : in_(in), out_(out) {}

  Step Next() {
    const std::uint32_t marker = in_.Bits(8);
    if (in_.RanOut()) return Step::kBroken;
    if (marker == kEndMarker) return Step::kEnd;
    if (marker != kBlockMarker) return Step::kBroken;
    origin_ = in_.Bits(24);
    if (!ReadAlphabet() || !ReadSelectors() || !ReadTables() || !ReadSymbols())
      return Step::kBroken;
    if (origin_ >= block_.size()) return Step::kBroken;
    return Unsort() ? Step::kBlock : Step::kLimited;
  }

 private:
  // The bytes the block uses: 16 bits for the ranges of 16 used, then 16 for each such range.
  bool ReadAlphabet() {
    const std::uint32_t ranges = in_.Bits(16);
    used_ = 0;
    for (int range = 0; range < 16; ++range) {
      if (!(ranges & (0x8000u >> range))) continue;
      const std::uint32_t bytes = in_.Bits(16);
      for (int b = 0; b < 16; ++b)
        if (bytes & (0x8000u >> b)) alphabet_[used_++] = static_cast<std::uint8_t>(range * 16 + b);
    }
    return used_ > 0 && !in_.RanOut();
  }

  // Which table codes each group of 50 symbols: numbers of ones ended by a zero, moved to front.
  bool ReadSelectors() {
    tables_ = static_cast<int>(in_.Bits(3));
    const std::size_t count = in_.Bits(15);
    if (tables_ < kMinTables || tables_ > kMaxTables || count == 0 || count > kMaxSelectors)
      return false;
    std::array<std::uint8_t, kMaxTables> front = {0, 1, 2, 3, 4, 5};
    selectors_.resize(count);
    for (std::uint8_t& selector : selectors_) {
      int at = 0;
      while (in_.Bit())
        if (++at >= tables_) return false;
      const std::uint8_t table = front[at];
      for (; at > 0; --at) front[at] = front[at - 1];
      front[0] = selector = table;
    }
    return !in_.RanOut();
  }

  // Each table's code lengths: five bits for the first, then for each symbol changes of one
  // ("10" longer, "11" shorter) ended by a zero.
  bool ReadTables() {
    const std::size_t symbols = used_ + 2;
    std::array<std::uint8_t, 258> lengths{};
    for (int t = 0; t < tables_; ++t) {
      int length = static_cast<int>(in_.Bits(5));
      for (std::size_t s = 0; s < symbols; ++s) {
        while (in_.Bit()) {
          length += in_.Bit() ? -1 : 1;
          if (length < 1 || length > kMaxCodeLength) return false;
        }
        lengths[s] = static_cast<std::uint8_t>(length);
      }
      if (!table_[t].Build(lengths, symbols)) return false;
    }
    return !in_.RanOut();
  }

  // The symbols up to the end of block: runs of the front byte (RUNA and RUNB, a number in
  // bijective base 2) and move-to-front positions, undone into the block's last column.
  bool ReadSymbols() {
    const std::uint32_t endOfBlock = static_cast<std::uint32_t>(used_) + 1;
    std::array<std::uint8_t, 256> front;
    for (std::size_t i = 0; i < front.size(); ++i) front[i] = static_cast<std::uint8_t>(i);
    block_.clear();
    std::size_t run = 0, weight = 1;
    for (std::size_t n = 0;; ++n) {
      if (n / kGroupSize >= selectors_.size()) return false;
      const auto symbol = table_[selectors_[n / kGroupSize]].Decode(in_);
      if (!symbol || in_.RanOut()) return false;
      if (*symbol == kRunA || *symbol == kRunB) {
        run += weight << *symbol;
        weight <<= 1;
        if (run > kMaxBlock - block_.size()) return false;
        continue;
      }
      block_.insert(block_.end(), run, alphabet_[front[0]]);
      run = 0;
      weight = 1;
      if (*symbol == endOfBlock) return true;
      std::size_t at = *symbol - 1;
      const std::uint8_t index = front[at];
      for (; at > 0; --at) front[at] = front[at - 1];
      front[0] = index;
      if (block_.size() >= kMaxBlock) return false;
      block_.push_back(alphabet_[index]);
    }
  }

  // The transform undone by following each byte to the one after it, then the first step's
  // runs: four equal bytes and a count of as many more. False where the limit came first.
  bool Unsort() {
    std::array<std::uint32_t, 256> start{};
    for (const std::uint32_t byte : block_) ++start[byte & 0xFF];
    std::uint32_t sum = 0;
    for (std::uint32_t& s : start) s = std::exchange(sum, sum + s);
    for (std::size_t i = 0; i < block_.size(); ++i)
      block_[start[block_[i] & 0xFF]++] |= static_cast<std::uint32_t>(i) << 8;
    std::uint32_t at = block_[origin_] >> 8;
    int same = 0;
    std::uint8_t last = 0;
    for (std::size_t i = 0; i < block_.size(); ++i) {
      at = block_[at];
      const auto byte = static_cast<std::uint8_t>(at & 0xFF);
      at >>= 8;
      if (same == 4) {
        if (!out_.Put(last, byte)) return false;
        same = 0;
        continue;
      }
      same = same > 0 && byte == last ? same + 1 : 1;
      last = byte;
      if (!out_.Put(byte, 1)) return false;
    }
    return true;
  }

  BitReader in_;
  Output& out_;
  std::uint32_t origin_ = 0;
  std::size_t used_ = 0;
  std::array<std::uint8_t, 256> alphabet_{};
  int tables_ = 0;
  std::vector<std::uint8_t> selectors_;
  std::array<HuffmanTable, kMaxTables> table_;
  std::vector<std::uint32_t> block_;  // each byte, and later (above it) where its successor is
};

}  // namespace

NsisBzip2Decoded DecodeNsisBzip2(ByteView in, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  Output output(out, limit);
  BlockDecoder blocks(in, output);
  for (;;) {
    switch (blocks.Next()) {
      case Step::kBlock:
        continue;
      case Step::kEnd:
        return {true, false};
      case Step::kLimited:
        return {false, true};
      case Step::kBroken:
        return {};
    }
  }
}

}  // namespace kartolov::deep
