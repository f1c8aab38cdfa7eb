#include "deep/kinds/jpeg_scans.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "bytes/byte_reader.h"

namespace kartolov::deep {
namespace {

constexpr std::uint8_t kFill = 0xFF;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kFirstRestart = 0xD0;
// Blocks whose coefficients' history a progressive frame may keep (8 bytes each).
constexpr std::size_t kMostHistoryBlocks = std::size_t{1} << 23;
constexpr int kFastBits = 10;
// The AC codes with their magnitudes that the next this many bits hold, looked up at once.
constexpr int kRunBits = 12;
constexpr std::uint16_t kOneCode = 0x8000;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Why a check ends before the last scan: a fault, or a process it does not decode.
struct Stop {
  ScanVerdict verdict;
  std::size_t at;
};

// A Huffman table as F.2.2.3 decodes it: for each code length the largest code and where its
// values begin, and the codes of up to kFastBits bits looked up at once.
struct HuffmanTable {
  bool defined = false;
  std::array<std::int32_t, 17> maxCode{};
  std::array<std::int32_t, 17> valueOffset{};
  std::array<std::uint8_t, 256> values{};
  std::array<std::uint16_t, 1 << kFastBits> fast{};  // length << 8 | value; 0: a longer code
  // For AC tables, by the next kRunBits bits: the coefficients and runs of sixteen zeros (and an
  // end of block) they code whole, as bits | positions they advance << 4 | 1 << 10 with an end of
  // block; else the first code, as kOneCode | length | value << 5; 0: a code longer than
  // kFastBits.
  std::vector<std::uint16_t> runs;
  // For a progressive frame's AC tables, the same runs' coefficients: bit i for the position i
  // after the first (0: a run reaching further than 32 positions, which is taken code by code).
  std::vector<std::uint32_t> places;
  int runsLargest = -1;  // the largest magnitude category they were worked out for
};

// The codes and magnitudes the bits begin with, while each is a coefficient of a category up to
// `largest` or sixteen zeros, the last perhaps an end of block; with `places`, where the
// coefficients lie.
std::uint16_t RunOf(const HuffmanTable& table, std::uint32_t bits, int largest,
                    std::uint32_t* places = nullptr) {
  int used = 0, advance = 0;
  std::uint64_t at = 0;
  while (used < kRunBits) {
    const auto window = static_cast<std::uint32_t>(bits << used) & ((1u << kRunBits) - 1);
    const std::uint16_t fast = table.fast[window >> (kRunBits - kFastBits)];
    const int length = fast >> 8, rs = fast & 0xFF, size = rs & 0x0F;
    if (fast == 0 || used + length > kRunBits) break;
    if (rs == 0x00) {
      if (places) *places = at >> 32 == 0 ? static_cast<std::uint32_t>(at) : 0;
      return static_cast<std::uint16_t>((used + length) | advance << 4 | 1 << 10);
    }
    const int step = rs == 0xF0 ? 16 : (rs >> 4) + 1;  // sixteen zeros, or a run and a coefficient
    if ((size == 0 && rs != 0xF0) || size > largest || used + length + size > kRunBits ||
        advance + step > 63)
      break;
    if (size != 0) at |= std::uint64_t{1} << (advance + step - 1);
    used += length + size;
    advance += step;
  }
  if (places) *places = at >> 32 == 0 ? static_cast<std::uint32_t>(at) : 0;
  if (advance != 0) return static_cast<std::uint16_t>(used | advance << 4);
  // The first code alone, its magnitude running past the bits looked at.
  const std::uint16_t fast = table.fast[bits >> (kRunBits - kFastBits)];
  if (fast == 0) return 0;
  return static_cast<std::uint16_t>(kOneCode | (fast >> 8) | (fast & 0xFF) << 5);
}

void BuildRuns(HuffmanTable& table, int largest, bool withPlaces) {
  if (table.runsLargest == largest && table.places.empty() != withPlaces) return;
  table.runs.resize(std::size_t{1} << kRunBits);
  table.places.assign(withPlaces ? std::size_t{1} << kRunBits : 0, 0);
  for (std::uint32_t bits = 0; bits < (1u << kRunBits); ++bits)
    table.runs[bits] = RunOf(table, bits, largest, withPlaces ? &table.places[bits] : nullptr);
  table.runsLargest = largest;
}

// Builds a table from a DHT's 16 counts and their values (C.2); false when the counts give more
// codes of a length than it has.
bool BuildTable(const std::uint8_t* counts, const std::uint8_t* values, HuffmanTable& table) {
  table = HuffmanTable{};
  std::int32_t code = 0;
  std::size_t next = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = counts[length - 1];
    table.valueOffset[length] = static_cast<std::int32_t>(next) - code;
    for (int i = 0; i < count; ++i, ++code, ++next) {
      if (code >= (1 << length)) return false;  // more codes than the length has
      table.values[next] = values[next];
      if (length <= kFastBits) {
        const int shift = kFastBits - length;
        for (int low = 0; low < (1 << shift); ++low)
          table.fast[static_cast<std::size_t>(code << shift | low)] =
              static_cast<std::uint16_t>(length << 8 | values[next]);
      }
    }
    table.maxCode[length] = count > 0 ? code - 1 : -1;
    code <<= 1;
  }
  table.defined = true;
  return true;
}

// Whether one of the word's bytes is FF.
bool HasFill(std::uint64_t word) {
  const std::uint64_t inverse = ~word;
  return ((inverse - 0x0101010101010101u) & ~inverse & 0x8080808080808080u) != 0;
}

std::uint64_t LoadBigEndian(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = ((word & 0x00000000FFFFFFFFu) << 32) | (word >> 32);
    word = ((word & 0x0000FFFF0000FFFFu) << 16) | ((word >> 16) & 0x0000FFFF0000FFFFu);
    word = ((word & 0x00FF00FF00FF00FFu) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFu);
  }
  return word;
}

// The bits of one run of entropy-coded data, taken into a 64-bit word eight bytes at a time
// where none of them is FF, byte by byte (stuffed zeros dropped) where one is; nothing read past
// the marker that ends the data. Where the bytes given so far end without one, it is starved:
// the decoding then waits for more.
class BitReader {
 public:
  BitReader() = default;
  BitReader(ByteView data, std::size_t pos, bool last) : data_(data), pos_(pos), last_(last) {}

  // The bytes now given, the ones read before among them at the same places.
  void See(ByteView data, bool last) {
    data_ = data;
    last_ = last;
    starved_ = false;
  }
  // The bytes from `by` on now read from 0.
  void MoveBack(std::size_t by) { pos_ -= by; }
  std::size_t Pos() const { return pos_; }
  bool Starved() const { return starved_; }

  // The offset of the byte that holds the next bit: the bytes of the bits not yet consumed
  // counted back from the reading place, a stuffed zero not one of them (0 where they lie before
  // the bytes given).
  std::size_t Place() const {
    std::size_t at = pos_;
    for (int bytes = (bits_ + 7) / 8; bytes > 0 && at > 0; --bytes) {
      --at;
      if (data_[at] == 0x00 && at > 0 && data_[at - 1] == kFill) --at;
    }
    return at;
  }

  int Bits() const { return bits_; }
  std::uint32_t Peek(int count) const { return static_cast<std::uint32_t>(acc_ >> (64 - count)); }
  // Refills to 56 bits or more unless the data ends first.
  void Need() {
    if (bits_ < 32) Fill();
  }
  // The code of the table the next bits begin with: its length (0: none, or running past the
  // data) and value. Nothing is consumed.
  int PeekCode(const HuffmanTable& table, int& value) {
    Need();
    const std::uint16_t fast = table.fast[acc_ >> (64 - kFastBits)];
    int length = fast >> 8;
    value = fast & 0xFF;
    if (fast == 0) length = LongCode(table, value);
    return length <= bits_ ? length : 0;
  }
  // Consumes count bits, count at most what is there (and below 64).
  void Skip(int count) {
    acc_ <<= count;
    bits_ -= count;
  }
  // The next `count` bits (at most 16) as a number; false past the data.
  bool Take(int count, std::uint32_t& value) {
    if (bits_ < count) Fill();
    if (count > bits_) return false;
    value = count == 0 ? 0 : static_cast<std::uint32_t>(acc_ >> (64 - count));
    Skip(count);
    return true;
  }

  // Consumes `count` bits, refilling on the way (magnitudes beyond 16 bits come only with
  // precisions no process has); false past the data.
  bool Drop(int count) {
    if (count > 56) return false;
    std::uint32_t ignored;
    for (; count > 16; count -= 16)
      if (!Take(16, ignored)) return false;
    return Take(count, ignored);
  }

  // Drops the padding of the last byte; whether the marker that ends the data comes right after.
  bool AtMarkerAfterPadding() {
    Skip(bits_ % 8);
    Fill();
    return bits_ == 0 && atMarker_;
  }
  // The marker reached, fill bytes skipped: its code (0 at the end of the data) and the offset
  // just past it; nothing where the bytes given end before its code.
  std::optional<std::pair<std::uint8_t, std::size_t>> Marker() const {
    std::size_t at = pos_ + 1;
    while (at < data_.size() && data_[at] == kFill) ++at;
    if (at >= data_.size() && !last_) return std::nullopt;
    return std::pair<std::uint8_t, std::size_t>{at < data_.size() ? data_[at] : 0, at + 1};
  }
  std::size_t MarkerAt() const { return pos_; }
  // Goes on with the data after a restart marker ending at `from`.
  void RestartAt(std::size_t from) {
    pos_ = from;
    acc_ = 0;
    bits_ = 0;
    atMarker_ = false;
  }

 private:
  int LongCode(const HuffmanTable& table, int& value) const {
    const auto peek = static_cast<std::uint32_t>(acc_ >> 48);
    for (int length = kFastBits + 1; length <= 16; ++length) {
      const auto code = static_cast<std::int32_t>(peek >> (16 - length));
      if (code <= table.maxCode[length]) {
        value = table.values[static_cast<std::size_t>(code + table.valueOffset[length])];
        return length;
      }
    }
    return 64;  // no code: more than any count of bits there
  }

  // Up to 63 bits, whole bytes.
  void Fill() {
    if (bits_ > 55) return;
    if (pos_ + 8 <= data_.size()) {
      const int take = (63 - bits_) >> 3;
      const std::uint64_t word = LoadBigEndian(data_.data() + pos_);
      const std::uint64_t taken = word >> (64 - 8 * take);
      if (!HasFill(taken << (64 - 8 * take))) {
        acc_ |= taken << (64 - 8 * take - bits_);
        bits_ += 8 * take;
        pos_ += static_cast<std::size_t>(take);
        return;
      }
    }
    *this = FilledByBytes(*this);
  }
  // Passed and returned by value, so that a reader in a local stays in registers.
  [[gnu::noinline]] static BitReader FilledByBytes(BitReader reader) {
    reader.FillByBytes();
    return reader;
  }
  void FillByBytes() {
    if (atMarker_ || starved_) return;
    while (bits_ <= 55) {
      if (pos_ >= data_.size()) {
        End();
        return;
      }
      const std::uint8_t byte = data_[pos_];
      if (byte == kFill) {
        if (pos_ + 1 >= data_.size()) {
          End();
          return;
        }
        if (data_[pos_ + 1] != 0x00) {
          atMarker_ = true;  // pos_ stays on the marker's first FF
          return;
        }
        ++pos_;  // the stuffed zero
      }
      ++pos_;
      acc_ |= std::uint64_t{byte} << (56 - bits_);
      bits_ += 8;
    }
  }
  // The bytes given end: the data's end, which stands for a marker, or only those given so far.
  void End() {
    if (last_)
      atMarker_ = true;
    else
      starved_ = true;
  }

  ByteView data_;
  std::size_t pos_ = 0;
  std::uint64_t acc_ = 0;  // the bits not yet consumed, from the top; zeros below them
  int bits_ = 0;
  bool atMarker_ = false;
  bool last_ = true;
  bool starved_ = false;
};

struct Component {
  std::uint8_t id = 0;
  int h = 1, v = 1;
  std::size_t blocksWide = 0, blocksHigh = 0;  // in the grid of whole MCUs
  std::size_t firstBlock = 0;                  // in the frame's history
};

struct Frame {
  bool progressive = false;
  int precision = 8;
  std::uint32_t width = 0, height = 0;
  int hMax = 1, vMax = 1;
  std::size_t mcusWide = 0, mcusHigh = 0;
  std::vector<Component> components;
  std::size_t blocks = 0;
};

// What one scan's header asks for; tables by their place among the checker's (DC 0..3, AC 4..7).
struct ScanPlan {
  std::vector<std::size_t> components;  // indexes into the frame's
  std::vector<std::size_t> dc, ac;
  int ss = 0, se = 63, ah = 0, al = 0;
};

// One block of an MCU as its scan codes it.
struct McuBlock {
  std::size_t component;  // in the scan
  std::size_t dc, ac;     // tables
};

// How far a scan's decoding got.
enum class Progress { kEnded, kStopped, kWaiting };

std::size_t CeilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// The check's whole state: copied, it goes on apart.
class ScanChecker {
 public:
  ScanChecker(ByteView data, std::size_t soi, ScanMemo* memo)
      : data_(data), end_(data.size()), pos_(soi + 2), memo_(memo) {}

  // Decodes on through data_[.., end): nothing while it waits for more bytes.
  std::optional<ScanCheck> DecodeTo(std::size_t end, bool last) {
    end_ = end;
    last_ = last;
    bits_.See(data_.first(end_), last_);
    if (inScan_) {
      const Progress progress = ContinueScan();
      if (progress == Progress::kWaiting) return std::nullopt;
      if (progress == Progress::kStopped) return Known({stopAt_.verdict, stopAt_.at});
      inScan_ = false;
    }
    return Segments();
  }

  void ContinueWith(ByteView next) {
    // Where it waits may lie past the end given (inside the SOI): those bytes are then next's.
    const std::size_t from = std::min(inScan_ ? bits_.Pos() : pos_, end_);
    std::vector<std::uint8_t> bytes(data_.begin() + static_cast<std::ptrdiff_t>(from),
                                    data_.begin() + static_cast<std::ptrdiff_t>(end_));
    held_ = bytes.size();
    bytes.insert(bytes.end(), next.begin(), next.end());
    owned_ = std::move(bytes);
    owns_ = true;
    data_ = owned_;
    pos_ -= std::min(pos_, from);
    bits_.MoveBack(from);
    end_ = held_;
  }
  std::size_t Held() const { return held_; }
  std::size_t CopyCost() const { return owned_.size() + history_.size(); }
  // Copies read their own copy of the bytes they hold.
  void Rebind() {
    if (owns_) data_ = owned_;
  }

 private:
  ByteReader In() const { return ByteReader(data_.first(end_)); }
  // A place beyond the bytes given: the end of the data, or a wait for more.
  std::optional<ScanCheck> Short(std::size_t at) {
    if (!last_) return std::nullopt;
    return Known({ScanVerdict::kBroken, at});
  }

  // The segments from pos_ on, one at a time; pos_ stays on the one it waits in.
  std::optional<ScanCheck> Segments() {
    const ByteReader in = In();
    for (;;) {
      std::size_t pos = pos_;
      if (memo_ && frame_.components.empty()) {
        // Before the frame, where a check goes depends on its place and the tables it has met.
        std::vector<std::size_t> key{pos, restartInterval_};
        key.insert(key.end(), tablesFrom_.begin(), tablesFrom_.end());
        if (const auto known = memo_->known.find(key); known != memo_->known.end())
          return Known(known->second);
        passed_.push_back(std::move(key));
      }
      const auto first = in.Byte(pos);
      if (!first) return Short(pos);
      if (*first != kFill) return Known({ScanVerdict::kBroken, pos});
      pos = PastFills(in, pos);
      const auto code = in.Byte(pos++);
      if (!code) return Short(pos);
      if (*code == kEoi) {
        if (frame_.components.empty() || !scanned_) return Known({ScanVerdict::kBroken, pos});
        ScanCheck whole{ScanVerdict::kWhole, 0};
        whole.end = pos;
        return Known(whole);
      }
      const auto length = in.WordBE(pos);
      if (!length) return Short(pos);
      if (*length < 2) return Known({ScanVerdict::kBroken, pos});
      if (!in.Has(pos, *length)) return Short(pos);
      const std::size_t body = pos + 2, end = pos + *length;
      pos_ = end;
      std::optional<Stop> stop;
      if (*code == kDht) {
        stop = ReadTables(body, end);
      } else if (*code == kDri) {
        if (end - body != 2) return Known({ScanVerdict::kBroken, body});
        restartInterval_ = *in.WordBE(body);  // inside: the segment holds its 2 bytes
      } else if (*code >= 0xC0 && *code <= 0xCF && *code != 0xC8 && *code != 0xCC) {
        stop = ReadFrame(*code, body, end);
      } else if (*code == kSos) {
        stop = StartScan(body, end);
        if (!stop) {
          const Progress progress = ContinueScan();
          if (progress == Progress::kWaiting) return std::nullopt;
          if (progress == Progress::kStopped) stop = stopAt_;
          inScan_ = false;
        }
      }
      if (stop) return Known({stop->verdict, stop->at});
    }
  }

  // Past the fill bytes from pos on; a long run is walked once for all the JPEGs that meet it.
  std::size_t PastFills(const ByteReader& in, std::size_t pos) {
    constexpr std::size_t kLongRun = 64;
    if (memo_ && !memo_->fills.empty()) {
      const auto after = memo_->fills.upper_bound(pos);
      if (after != memo_->fills.begin() && std::prev(after)->second > pos)
        return std::min(std::prev(after)->second, end_);
    }
    const std::size_t from = pos;
    while (in.Byte(pos) == kFill) ++pos;
    // Only a run that ends at a marker's code, not at the end of the bytes given.
    if (memo_ && pos - from >= kLongRun && pos < end_) memo_->fills.emplace(from, pos);
    return pos;
  }

  // The check's result, remembered for the JPEGs that share its frame.
  ScanCheck Known(ScanCheck check) {
    if (scanAt_ != 0) check.scanAt = scanAt_;
    if (memo_)
      for (std::vector<std::size_t>& key : passed_) memo_->known.emplace(std::move(key), check);
    passed_.clear();
    return check;
  }

  std::optional<Stop> ReadTables(std::size_t at, std::size_t end) {
    while (at < end) {
      const std::uint8_t head = data_[at];
      if (end - at < 17 || (head >> 4) > 1 || (head & 0x0F) > 3)
        return Stop{ScanVerdict::kBroken, at};
      const std::uint8_t* counts = data_.data() + at + 1;
      std::size_t total = 0;
      for (int i = 0; i < 16; ++i) total += counts[i];
      if (total > 256 || total > end - (at + 17)) return Stop{ScanVerdict::kBroken, at};
      const std::size_t slot = (head >> 4) * 4 + (head & 0x0F);
      if (tables_.empty()) tables_.resize(8);
      HuffmanTable& table = tables_[slot];
      tablesFrom_[slot] = at;
      if (!BuildTable(counts, data_.data() + at + 17, table)) return Stop{ScanVerdict::kBroken, at};
      at += 17 + total;
    }
    return std::nullopt;
  }

  std::optional<Stop> ReadFrame(std::uint8_t sof, std::size_t at, std::size_t end) {
    // Lossless, hierarchical and arithmetic-coded frames are not decoded here.
    if (sof != 0xC0 && sof != 0xC1 && sof != 0xC2) return Stop{ScanVerdict::kNotChecked, 0};
    if (end - at < 6) return Stop{ScanVerdict::kBroken, at};
    const ByteReader in = In();
    Frame frame;
    frame.progressive = sof == 0xC2;
    frame.precision = data_[at];
    frame.height = *in.WordBE(at + 1);  // inside: the segment holds them
    frame.width = *in.WordBE(at + 3);
    if (frame.height == 0) return Stop{ScanVerdict::kNotChecked, 0};  // given by a DNL
    for (std::size_t c = at + 6; c + 3 <= end; c += 3) {
      Component component{data_[c], data_[c + 1] >> 4, data_[c + 1] & 0x0F};
      if (component.h < 1 || component.v < 1) return Stop{ScanVerdict::kBroken, c};
      frame.hMax = std::max(frame.hMax, component.h);
      frame.vMax = std::max(frame.vMax, component.v);
      frame.components.push_back(component);
    }
    frame.mcusWide = CeilDiv(frame.width, 8u * frame.hMax);
    frame.mcusHigh = CeilDiv(frame.height, 8u * frame.vMax);
    for (Component& component : frame.components) {
      component.blocksWide = frame.mcusWide * component.h;
      component.blocksHigh = frame.mcusHigh * component.v;
      component.firstBlock = frame.blocks;
      frame.blocks += component.blocksWide * component.blocksHigh;
    }
    // Every block takes at least one bit of the data after the frame header: more of them than
    // its bits cannot be whole. Bytes given a part at a time are not all known yet.
    if (last_ && frame.blocks / 8 > end_ - at) return Stop{ScanVerdict::kBroken, at};
    if (frame.progressive) {
      if (frame.blocks > kMostHistoryBlocks) return Stop{ScanVerdict::kNotChecked, 0};
      history_.assign(frame.blocks, 0);
    }
    frame_ = std::move(frame);
    return std::nullopt;
  }

  std::optional<ScanPlan> ReadScan(std::size_t at, std::size_t end) const {
    ScanPlan plan;
    if (at >= end) return std::nullopt;
    const std::size_t count = data_[at];
    if (frame_.components.empty() || end - at != 4 + 2 * count) return std::nullopt;
    for (std::size_t c = at + 1; c < at + 1 + 2 * count; c += 2) {
      const auto which = std::find_if(frame_.components.begin(), frame_.components.end(),
                                      [&](const Component& k) { return k.id == data_[c]; });
      if (which == frame_.components.end()) return std::nullopt;
      plan.components.push_back(static_cast<std::size_t>(which - frame_.components.begin()));
      plan.dc.push_back(data_[c + 1] >> 4 & 3);
      plan.ac.push_back(4 + (data_[c + 1] & 3));
    }
    const std::size_t spectral = at + 1 + 2 * count;
    plan.ss = data_[spectral];
    plan.se = data_[spectral + 1];
    plan.ah = data_[spectral + 2] >> 4;
    plan.al = data_[spectral + 2] & 0x0F;
    return plan;
  }

  // Whether the scan's spectral selection and tables fit the frame's process.
  bool Fits(const ScanPlan& plan) const {
    const bool dcScan = plan.ss == 0;
    if (!frame_.progressive) {
      if (plan.ss != 0 || plan.se != 63 || plan.ah != 0 || plan.al != 0) return false;
    } else if (dcScan ? plan.se != 0
                      : (plan.se < plan.ss || plan.se > 63 || plan.components.size() != 1)) {
      return false;
    }
    return true;
  }

  bool Defined(std::size_t slot) const { return !tables_.empty() && tables_[slot].defined; }

  // Whether the tables the scan decodes with were given.
  bool TablesDefined(const ScanPlan& plan) const {
    const bool dcScan = plan.ss == 0;
    for (std::size_t i = 0; i < plan.components.size(); ++i) {
      const bool needsDc = dcScan && plan.ah == 0;
      const bool needsAc = !frame_.progressive || !dcScan;
      if ((needsDc && !Defined(plan.dc[i])) || (needsAc && !Defined(plan.ac[i]))) return false;
    }
    return true;
  }

  // Takes in the scan whose header is data[at, end); its data is then decoded from `end`.
  std::optional<Stop> StartScan(std::size_t at, std::size_t end) {
    auto plan = ReadScan(at, end);
    if (!plan || !Fits(*plan)) return Stop{ScanVerdict::kBroken, at};
    // Motion JPEG's frames leave out their tables for the decoder's own; those are not here.
    if (!TablesDefined(*plan)) return Stop{ScanVerdict::kNotChecked, 0};
    if (!scanned_) scanAt_ = end;
    scanned_ = true;
    plan_ = std::move(*plan);
    interleaved_ = plan_.components.size() > 1;
    const Component& only = frame_.components[plan_.components[0]];
    wide_ = interleaved_ ? frame_.mcusWide
                         : CeilDiv(CeilDiv(std::size_t{frame_.width} * only.h, frame_.hMax), 8);
    const std::size_t high =
        interleaved_ ? frame_.mcusHigh
                     : CeilDiv(CeilDiv(std::size_t{frame_.height} * only.v, frame_.vMax), 8);
    mcus_ = wide_ * high;
    mcuBlocks_.clear();
    for (std::size_t i = 0; i < plan_.components.size(); ++i) {
      const Component& c = frame_.components[plan_.components[i]];
      const int count = interleaved_ ? c.h * c.v : 1;
      for (int b = 0; b < count; ++b) mcuBlocks_.push_back({i, plan_.dc[i], plan_.ac[i]});
    }
    if (!frame_.progressive || (plan_.ss != 0 && plan_.ah == 0))
      for (const std::size_t ac : plan_.ac)
        BuildRuns(tables_[ac], frame_.precision + 2, frame_.progressive);
    mcu_ = 0;
    eobRun_ = 0;
    bits_ = BitReader(data_.first(end_), end, last_);
    inScan_ = true;
    return std::nullopt;
  }

  // Decodes the scan's MCUs from mcu_ on and the marker after them (then at pos_).
  Progress ContinueScan() {
    const bool acScan = frame_.progressive && plan_.ss != 0;  // one block an MCU, its history
    const Component& only = frame_.components[plan_.components[0]];
    // Decoded in a copy, which the compiler keeps in registers.
    BitReader bits = bits_;
    for (; mcu_ < mcus_; ++mcu_) {
      const BitReader before = bits;
      const std::uint32_t eobRunBefore = eobRun_;
      const std::size_t block =
          acScan ? only.firstBlock + mcu_ / wide_ * only.blocksWide + mcu_ % wide_ : kNone;
      const std::uint64_t historyBefore = acScan ? history_[block] : 0;
      if (mcu_ > 0 && restartInterval_ != 0 && mcu_ % restartInterval_ == 0) {
        const auto restarted = Restart(bits, (mcu_ / restartInterval_ - 1) % 8);
        if (!restarted) return Wait(before, eobRunBefore, block, historyBefore);
        if (!*restarted) return Progress::kStopped;
      }
      const bool decoded =
          frame_.progressive ? DecodeProgressive(bits, block) : DecodeSequential(bits);
      if (!decoded) {
        if (bits.Starved()) return Wait(before, eobRunBefore, block, historyBefore);
        bits_ = bits;
        return Broken(bits.Place());
      }
    }
    bits_ = bits;
    const BitReader before = bits_;
    if (!bits_.AtMarkerAfterPadding()) {
      if (bits_.Starved()) return Wait(before, eobRun_, kNone, 0);
      return Broken(bits_.Place());
    }
    const auto marker = bits_.Marker();
    if (!marker) return Wait(before, eobRun_, kNone, 0);
    if (marker->first >= kFirstRestart && marker->first < kFirstRestart + 8)
      return Broken(bits_.MarkerAt());
    pos_ = bits_.MarkerAt();
    return Progress::kEnded;
  }

  // Back to the start of the MCU whose bytes are not all given yet.
  Progress Wait(const BitReader& before, std::uint32_t eobRun, std::size_t block,
                std::uint64_t history) {
    bits_ = before;
    eobRun_ = eobRun;
    if (block != kNone) history_[block] = history;
    return Progress::kWaiting;
  }

  // Whether the restart marker numbered so comes next (it is then passed); nothing while the
  // bytes given end first.
  std::optional<bool> Restart(BitReader& bits, std::size_t number) {
    if (!bits.AtMarkerAfterPadding()) {
      if (bits.Starved()) return std::nullopt;
      return BrokenAt(bits.Place());
    }
    const auto marker = bits.Marker();
    if (!marker) return std::nullopt;
    if (marker->first != kFirstRestart + number) return BrokenAt(bits.MarkerAt());
    bits.RestartAt(marker->second);
    eobRun_ = 0;
    return true;
  }

  Progress Broken(std::size_t at) {
    stopAt_ = {ScanVerdict::kBroken, at};
    return Progress::kStopped;
  }
  bool BrokenAt(std::size_t at) {
    Broken(at);
    return false;
  }

  // A baseline or extended MCU: each block's DC difference and AC coefficients.
  bool DecodeSequential(BitReader& bits) {
    for (const McuBlock& b : mcuBlocks_)
      if (!DecodeDc(bits, tables_[b.dc]) || !DecodeAc(bits, tables_[b.ac])) return false;
    return true;
  }

  bool DecodeProgressive(BitReader& bits, std::size_t block) {
    for (const McuBlock& b : mcuBlocks_) {
      if (plan_.ss == 0) {
        std::uint32_t bit;
        if (plan_.ah == 0 ? !DecodeDc(bits, tables_[b.dc]) : !bits.Take(1, bit)) return false;
        continue;
      }
      std::uint64_t& nonZero = history_[block];
      if (plan_.ah == 0 ? !DecodeAcFirst(bits, tables_[b.ac], nonZero)
                        : !DecodeAcRefine(bits, tables_[b.ac], nonZero))
        return false;
    }
    return true;
  }

  // A code and the magnitude bits after it, consumed together where both are there.
  static bool CodeAndMagnitude(BitReader& bits, int length, int size, int largest) {
    if (size <= largest && length + size <= bits.Bits()) {
      bits.Skip(length + size);
      return true;
    }
    bits.Skip(length);
    return size <= largest && bits.Drop(size);
  }

  // A DC difference: its category, then that many bits (F.2.2.1).
  bool DecodeDc(BitReader& bits, const HuffmanTable& table) const {
    int category;
    const int length = bits.PeekCode(table, category);
    return length != 0 && CodeAndMagnitude(bits, length, category, frame_.precision + 3);
  }

  // A block's 63 AC coefficients: run/size codes to the end of block (F.2.2.2).
  bool DecodeAc(BitReader& bits, const HuffmanTable& table) const {
    const int largest = frame_.precision + 2;
    for (int k = 1; k < 64;) {
      bits.Need();
      // Several coefficients at once where they lie whole in the bits there and in the block.
      const std::uint16_t looked = table.runs[bits.Peek(kRunBits)];
      if (looked != 0 && (looked & kOneCode) == 0) {
        const int used = looked & 0x0F, advance = looked >> 4 & 0x3F;
        const bool ends = looked >> 10 != 0;
        if (used <= bits.Bits() && k + advance + (ends ? 1 : 0) <= 64) {
          bits.Skip(used);
          k += advance;
          if (ends) return true;
          continue;
        }
      }
      int rs;
      int length;
      if (looked & kOneCode) {
        length = looked & 0x1F;
        rs = looked >> 5 & 0xFF;
        if (length > bits.Bits()) return false;  // running past the data
      } else {
        length = bits.PeekCode(table, rs);
        if (length == 0) return false;
      }
      const int run = rs >> 4, size = rs & 0x0F;
      if (size == 0) {
        bits.Skip(length);
        if (run == 0) return true;  // end of block
        if (run != 15) return false;
        k += 16;
        continue;
      }
      k += run;
      if (k > 63) {
        bits.Skip(length);
        return false;
      }
      if (!CodeAndMagnitude(bits, length, size, largest)) return false;
      ++k;
    }
    return true;
  }

  // The first scan of a band of AC coefficients, with runs of blocks ending at once (G.1.2.2).
  bool DecodeAcFirst(BitReader& bits, const HuffmanTable& table, std::uint64_t& nonZero) {
    if (eobRun_ > 0) {
      --eobRun_;
      return true;
    }
    for (int k = plan_.ss; k <= plan_.se;) {
      bits.Need();
      // Several coefficients at once, as in a sequential block, their places noted.
      const std::uint32_t index = bits.Peek(kRunBits);
      const std::uint16_t looked = table.runs[index];
      const std::uint32_t places = table.places[index];
      if (places != 0 && (looked & kOneCode) == 0) {
        const int used = looked & 0x0F, advance = looked >> 4 & 0x3F;
        const bool ends = looked >> 10 != 0;
        if (used <= bits.Bits() && k + advance - (ends ? 0 : 1) <= plan_.se) {
          bits.Skip(used);
          nonZero |= std::uint64_t{places} << k;
          k += advance;
          if (ends) return true;
          continue;
        }
      }
      int rs;
      const int length = bits.PeekCode(table, rs);
      if (length == 0) return false;
      const int run = rs >> 4, size = rs & 0x0F;
      if (size == 0) {
        bits.Skip(length);
        if (run == 15) {
          k += 16;
          continue;
        }
        std::uint32_t extra;
        if (!bits.Take(run, extra)) return false;
        eobRun_ = (std::uint32_t{1} << run) + extra - 1;
        return true;
      }
      k += run;
      if (k > plan_.se) {
        bits.Skip(length);
        return false;
      }
      if (!CodeAndMagnitude(bits, length, size, frame_.precision + 2)) return false;
      nonZero |= std::uint64_t{1} << k;
      ++k;
    }
    return true;
  }

  // A refinement scan of a band: one bit for each coefficient already non-zero, new ones of
  // magnitude 1 placed among the zero ones (G.1.2.3).
  bool DecodeAcRefine(BitReader& bits, const HuffmanTable& table, std::uint64_t& nonZero) {
    int k = plan_.ss;
    std::uint32_t bit;
    if (eobRun_ == 0) {
      for (; k <= plan_.se; ++k) {
        int rs;
        const int length = bits.PeekCode(table, rs);
        if (length == 0) return false;
        bits.Skip(length);
        int run = rs >> 4;
        const int size = rs & 0x0F;
        if (size == 0 && run != 15) {
          std::uint32_t extra;
          if (!bits.Take(run, extra)) return false;
          eobRun_ = (std::uint32_t{1} << run) + extra;
          break;
        }
        if (size > 1 || (size == 1 && !bits.Take(1, bit))) return false;
        // Past `run` zero coefficients, each non-zero one on the way refined by a bit.
        for (; k <= plan_.se; ++k) {
          if (nonZero >> k & 1) {
            if (!bits.Take(1, bit)) return false;
          } else if (run-- == 0) {
            break;
          }
        }
        if (size == 1) {
          if (k > plan_.se) return false;
          nonZero |= std::uint64_t{1} << k;
        }
      }
    }
    if (eobRun_ > 0) {
      for (; k <= plan_.se; ++k)
        if ((nonZero >> k & 1) && !bits.Take(1, bit)) return false;
      --eobRun_;
    }
    return true;
  }

  ByteView data_;
  std::vector<std::uint8_t> owned_;  // the bytes read since ContinueWith
  bool owns_ = false;
  std::size_t held_ = 0;  // of them, those from before
  std::size_t end_;       // the bytes given so far
  bool last_ = true;
  std::size_t pos_;  // the next segment
  // DC 0..3, then AC 0..3; none before the first DHT (a check that meets none clears no tables).
  std::vector<HuffmanTable> tables_;
  std::uint32_t restartInterval_ = 0;
  Frame frame_;
  std::vector<std::uint64_t> history_;  // per block of a progressive frame: its non-zero ACs
  // The scan being decoded.
  bool inScan_ = false;
  ScanPlan plan_;
  std::vector<McuBlock> mcuBlocks_;
  bool interleaved_ = false;
  std::size_t wide_ = 0, mcus_ = 0, mcu_ = 0;
  BitReader bits_;
  std::uint32_t eobRun_ = 0;
  bool scanned_ = false;
  std::size_t scanAt_ = 0;
  Stop stopAt_{ScanVerdict::kBroken, 0};
  ScanMemo* memo_;
  std::array<std::size_t, 8> tablesFrom_{};       // where each table was last defined
  std::vector<std::vector<std::size_t>> passed_;  // the keys of the places before the frame
};

}  // namespace

ScanCheck CheckJpegScans(ByteView data, std::size_t soi, ScanMemo* memo) {
  if (!ByteReader(data).Has(soi, 2)) return {ScanVerdict::kBroken, soi};
  ScanMemo own;
  return *ScanChecker(data, soi, memo ? memo : &own).DecodeTo(data.size(), true);
}

struct ScanDecoding::State {
  explicit State(ScanChecker c) : checker(std::move(c)) {}
  ScanChecker checker;
};

ScanDecoding::ScanDecoding(ByteView data, std::size_t soi)
    : state_(std::make_unique<State>(ScanChecker(data, soi, nullptr))) {}
ScanDecoding::ScanDecoding(const ScanDecoding& other)
    : state_(std::make_unique<State>(other.state_->checker)) {
  state_->checker.Rebind();
}
ScanDecoding& ScanDecoding::operator=(const ScanDecoding& other) {
  if (this != &other) {
    state_ = std::make_unique<State>(other.state_->checker);
    state_->checker.Rebind();
  }
  return *this;
}
ScanDecoding::ScanDecoding(ScanDecoding&&) noexcept = default;
ScanDecoding& ScanDecoding::operator=(ScanDecoding&&) noexcept = default;
ScanDecoding::~ScanDecoding() = default;

std::optional<ScanCheck> ScanDecoding::DecodeTo(std::size_t end, bool last) {
  return state_->checker.DecodeTo(end, last);
}
void ScanDecoding::ContinueWith(ByteView next) { state_->checker.ContinueWith(next); }
std::size_t ScanDecoding::Held() const { return state_->checker.Held(); }
std::size_t ScanDecoding::CopyCost() const { return state_->checker.CopyCost(); }

}  // namespace kartolov::deep
