#include "deep/kinds/jpeg_scans.h"

#include <algorithm>
#include <array>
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
constexpr int kFastBits = 9;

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
};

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

// The bits of one run of entropy-coded data: stuffed zero bytes dropped, and nothing read past
// the marker that ends it.
class BitReader {
 public:
  BitReader(ByteView data, std::size_t pos) : data_(data), pos_(pos) {}

  // The offset of the byte that holds the next bit.
  std::size_t Place() const { return pos_ - std::min<std::size_t>(pos_, (bits_ + 7) / 8); }

  std::optional<std::uint8_t> Decode(const HuffmanTable& table) {
    if (bits_ < 16) Fill();
    const auto peek = static_cast<std::uint32_t>(acc_ >> (64 - 16));
    const std::uint16_t fast = table.fast[peek >> (16 - kFastBits)];
    if (fast != 0) {
      if (!Consume(fast >> 8)) return std::nullopt;
      return static_cast<std::uint8_t>(fast & 0xFF);
    }
    for (int length = kFastBits + 1; length <= 16; ++length) {
      const auto code = static_cast<std::int32_t>(peek >> (16 - length));
      if (code <= table.maxCode[length]) {
        if (!Consume(length)) return std::nullopt;
        return table.values[static_cast<std::size_t>(code + table.valueOffset[length])];
      }
    }
    return std::nullopt;
  }

  // The next `count` bits (at most 16) as a number.
  std::optional<std::uint32_t> Receive(int count) {
    if (count == 0) return 0u;
    if (bits_ < count) Fill();
    const auto value = static_cast<std::uint32_t>(acc_ >> (64 - count));
    if (!Consume(count)) return std::nullopt;
    return value;
  }

  // Drops the padding of the last byte; whether the marker that ends the data comes right after.
  bool AtMarkerAfterPadding() {
    Consume(bits_ % 8);
    Fill();
    return bits_ == 0 && atMarker_;
  }
  // The marker reached, fill bytes skipped: its code and the offset just past it.
  std::pair<std::uint8_t, std::size_t> Marker() const {
    std::size_t at = pos_ + 1;
    while (at < data_.size() && data_[at] == kFill) ++at;
    return {at < data_.size() ? data_[at] : 0, at + 1};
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
  void Fill() {
    while (bits_ <= 56 && !atMarker_) {
      if (pos_ >= data_.size()) {
        atMarker_ = true;
        break;
      }
      std::uint8_t byte = data_[pos_];
      if (byte == kFill) {
        if (pos_ + 1 >= data_.size() || data_[pos_ + 1] != 0x00) {
          atMarker_ = true;  // pos_ stays on the marker's first FF
          break;
        }
        ++pos_;  // the stuffed zero
      }
      ++pos_;
      acc_ |= std::uint64_t{byte} << (56 - bits_);
      bits_ += 8;
    }
  }
  bool Consume(int count) {
    if (count > bits_) return false;  // a code running past the data
    acc_ = count == 64 ? 0 : acc_ << count;
    bits_ -= count;
    return true;
  }

  ByteView data_;
  std::size_t pos_;
  std::uint64_t acc_ = 0;  // the bits not yet consumed, from the top
  int bits_ = 0;
  bool atMarker_ = false;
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

// What one scan's header asks for.
struct ScanPlan {
  std::vector<std::size_t> components;  // indexes into the frame's
  std::vector<const HuffmanTable*> dc, ac;
  int ss = 0, se = 63, ah = 0, al = 0;
};

std::size_t CeilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

class ScanChecker {
 public:
  ScanChecker(ByteView data, ScanMemo& memo) : data_(data), in_(data), memo_(memo) {}

  ScanCheck Check(std::size_t soi) {
    std::size_t pos = soi + 2;
    for (;;) {
      if (frame_.components.empty()) {
        // Before the frame, where a check goes depends on its place and the tables it has met.
        std::vector<std::size_t> key{pos, restartInterval_};
        key.insert(key.end(), tablesFrom_.begin(), tablesFrom_.end());
        if (const auto known = memo_.known.find(key); known != memo_.known.end())
          return Known(known->second);
        passed_.push_back(std::move(key));
      }
      if (in_.Byte(pos) != kFill) return Known({ScanVerdict::kBroken, pos});
      while (in_.Byte(pos) == kFill) ++pos;
      const auto code = in_.Byte(pos++);
      if (!code) return Known({ScanVerdict::kBroken, pos});
      if (*code == kEoi) break;
      const auto length = in_.WordBE(pos);
      if (!length || *length < 2 || !in_.Has(pos, *length))
        return Known({ScanVerdict::kBroken, pos});
      const std::size_t body = pos + 2, end = pos + *length;
      pos = end;
      std::optional<Stop> stop;
      if (*code == kDht) {
        stop = ReadTables(body, end);
      } else if (*code == kDri) {
        if (end - body != 2) return Known({ScanVerdict::kBroken, body});
        restartInterval_ = *in_.WordBE(body);  // inside: the segment holds its 2 bytes
      } else if (*code >= 0xC0 && *code <= 0xCF && *code != 0xC8 && *code != 0xCC) {
        stop = ReadFrame(*code, body, end);
      } else if (*code == kSos) {
        const auto next = DecodeScan(body, end);
        if (!next) return Known({stopAt_.verdict, stopAt_.at});
        pos = *next;
      }
      if (stop) return Known({stop->verdict, stop->at});
    }
    if (frame_.components.empty() || !scanned_) return Known({ScanVerdict::kBroken, pos});
    return Known({ScanVerdict::kWhole, 0});
  }

 private:
  // The check's result, remembered for the JPEGs that share its frame.
  ScanCheck Known(ScanCheck check) {
    if (scanAt_ != 0) check.scanAt = scanAt_;
    for (std::vector<std::size_t>& key : passed_) memo_.known.emplace(std::move(key), check);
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
    Frame frame;
    frame.progressive = sof == 0xC2;
    frame.precision = data_[at];
    frame.height = *in_.WordBE(at + 1);  // inside: the segment holds them
    frame.width = *in_.WordBE(at + 3);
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
    // its bits cannot be whole.
    if (frame.blocks / 8 > data_.size() - at) return Stop{ScanVerdict::kBroken, at};
    if (frame.progressive) {
      if (frame.blocks > kMostHistoryBlocks) return Stop{ScanVerdict::kNotChecked, 0};
      history_.assign(frame.blocks, 0);
    }
    frame_ = std::move(frame);
    return std::nullopt;
  }

  std::optional<ScanPlan> ReadScan(std::size_t at, std::size_t end) {
    ScanPlan plan;
    if (at >= end) return std::nullopt;
    const std::size_t count = data_[at];
    if (frame_.components.empty() || end - at != 4 + 2 * count) return std::nullopt;
    for (std::size_t c = at + 1; c < at + 1 + 2 * count; c += 2) {
      const auto which = std::find_if(frame_.components.begin(), frame_.components.end(),
                                      [&](const Component& k) { return k.id == data_[c]; });
      if (which == frame_.components.end()) return std::nullopt;
      plan.components.push_back(static_cast<std::size_t>(which - frame_.components.begin()));
      plan.dc.push_back(&tables_[data_[c + 1] >> 4 & 3]);
      plan.ac.push_back(&tables_[4 + (data_[c + 1] & 3)]);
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

  // Whether the tables the scan decodes with were given.
  bool TablesDefined(const ScanPlan& plan) const {
    const bool dcScan = plan.ss == 0;
    for (std::size_t i = 0; i < plan.components.size(); ++i) {
      const bool needsDc = dcScan && plan.ah == 0;
      const bool needsAc = !frame_.progressive || !dcScan;
      if ((needsDc && !plan.dc[i]->defined) || (needsAc && !plan.ac[i]->defined)) return false;
    }
    return true;
  }

  // Decodes the scan whose header is data[at, end): the offset of the marker that ends its data,
  // or nothing with stopAt_ said.
  std::optional<std::size_t> DecodeScan(std::size_t at, std::size_t end) {
    const auto plan = ReadScan(at, end);
    if (!plan || !Fits(*plan)) return Broken(at);
    if (!TablesDefined(*plan)) {
      // Motion JPEG's frames leave out their tables for the decoder's own; those are not here.
      stopAt_ = {ScanVerdict::kNotChecked, 0};
      return std::nullopt;
    }
    if (!scanned_) scanAt_ = end;
    scanned_ = true;
    BitReader bits(data_, end);
    const bool interleaved = plan->components.size() > 1;
    const Component& only = frame_.components[plan->components[0]];
    const std::size_t wide =
        interleaved ? frame_.mcusWide
                    : CeilDiv(CeilDiv(std::size_t{frame_.width} * only.h, frame_.hMax), 8);
    const std::size_t high =
        interleaved ? frame_.mcusHigh
                    : CeilDiv(CeilDiv(std::size_t{frame_.height} * only.v, frame_.vMax), 8);
    const std::size_t mcus = wide * high;
    eobRun_ = 0;
    for (std::size_t mcu = 0; mcu < mcus; ++mcu) {
      if (mcu > 0 && restartInterval_ != 0 && mcu % restartInterval_ == 0 &&
          !Restart(bits, (mcu / restartInterval_ - 1) % 8))
        return std::nullopt;
      const std::size_t row = mcu / wide, column = mcu % wide;
      if (!DecodeMcu(bits, *plan, row, column, interleaved)) return Broken(bits.Place());
    }
    if (!bits.AtMarkerAfterPadding()) return Broken(bits.Place());
    const auto [code, after] = bits.Marker();
    if (code >= kFirstRestart && code < kFirstRestart + 8) return Broken(bits.MarkerAt());
    return bits.MarkerAt();
  }

  bool Restart(BitReader& bits, std::size_t number) {
    if (!bits.AtMarkerAfterPadding()) return BrokenAt(bits.Place());
    const auto [code, after] = bits.Marker();
    if (code != kFirstRestart + number) return BrokenAt(bits.MarkerAt());
    bits.RestartAt(after);
    eobRun_ = 0;
    return true;
  }

  std::optional<std::size_t> Broken(std::size_t at) {
    stopAt_ = {ScanVerdict::kBroken, at};
    return std::nullopt;
  }
  bool BrokenAt(std::size_t at) { return Broken(at).has_value(); }

  bool DecodeMcu(BitReader& bits, const ScanPlan& plan, std::size_t row, std::size_t column,
                 bool interleaved) {
    for (std::size_t i = 0; i < plan.components.size(); ++i) {
      const Component& c = frame_.components[plan.components[i]];
      const int h = interleaved ? c.h : 1, v = interleaved ? c.v : 1;
      for (int y = 0; y < v; ++y) {
        for (int x = 0; x < h; ++x) {
          const std::size_t block = c.firstBlock + (row * v + y) * c.blocksWide + column * h + x;
          if (!DecodeBlock(bits, plan, i, block)) return false;
        }
      }
    }
    return true;
  }

  bool DecodeBlock(BitReader& bits, const ScanPlan& plan, std::size_t i, std::size_t block) {
    if (!frame_.progressive) return DecodeDc(bits, *plan.dc[i]) && DecodeAc(bits, *plan.ac[i]);
    if (plan.ss == 0)
      return plan.ah == 0 ? DecodeDc(bits, *plan.dc[i]) : bits.Receive(1).has_value();
    std::uint64_t& nonZero = history_[block];
    return plan.ah == 0 ? DecodeAcFirst(bits, *plan.ac[i], plan, nonZero)
                        : DecodeAcRefine(bits, *plan.ac[i], plan, nonZero);
  }

  // A DC difference: its category, then that many bits (F.2.2.1).
  bool DecodeDc(BitReader& bits, const HuffmanTable& table) {
    const auto category = bits.Decode(table);
    return category && *category <= frame_.precision + 3 && bits.Receive(*category);
  }

  // A block's 63 AC coefficients: run/size codes to the end of block (F.2.2.2).
  bool DecodeAc(BitReader& bits, const HuffmanTable& table) {
    for (int k = 1; k < 64;) {
      const auto rs = bits.Decode(table);
      if (!rs) return false;
      const int run = *rs >> 4, size = *rs & 0x0F;
      if (size == 0) {
        if (run == 0) return true;  // end of block
        if (run != 15) return false;
        k += 16;
        continue;
      }
      k += run;
      if (k > 63 || size > frame_.precision + 2 || !bits.Receive(size)) return false;
      ++k;
    }
    return true;
  }

  // The first scan of a band of AC coefficients, with runs of blocks ending at once (G.1.2.2).
  bool DecodeAcFirst(BitReader& bits, const HuffmanTable& table, const ScanPlan& plan,
                     std::uint64_t& nonZero) {
    if (eobRun_ > 0) {
      --eobRun_;
      return true;
    }
    for (int k = plan.ss; k <= plan.se;) {
      const auto rs = bits.Decode(table);
      if (!rs) return false;
      const int run = *rs >> 4, size = *rs & 0x0F;
      if (size == 0) {
        if (run == 15) {
          k += 16;
          continue;
        }
        const auto extra = bits.Receive(run);
        if (!extra) return false;
        eobRun_ = (std::uint32_t{1} << run) + *extra - 1;
        return true;
      }
      k += run;
      if (k > plan.se || size > frame_.precision + 2 || !bits.Receive(size)) return false;
      nonZero |= std::uint64_t{1} << k;
      ++k;
    }
    return true;
  }

  // A refinement scan of a band: one bit for each coefficient already non-zero, new ones of
  // magnitude 1 placed among the zero ones (G.1.2.3).
  bool DecodeAcRefine(BitReader& bits, const HuffmanTable& table, const ScanPlan& plan,
                      std::uint64_t& nonZero) {
    int k = plan.ss;
    if (eobRun_ == 0) {
      for (; k <= plan.se; ++k) {
        const auto rs = bits.Decode(table);
        if (!rs) return false;
        int run = *rs >> 4;
        const int size = *rs & 0x0F;
        if (size == 0 && run != 15) {
          const auto extra = bits.Receive(run);
          if (!extra) return false;
          eobRun_ = (std::uint32_t{1} << run) + *extra;
          break;
        }
        if (size > 1 || (size == 1 && !bits.Receive(1))) return false;
        // Past `run` zero coefficients, each non-zero one on the way refined by a bit.
        for (; k <= plan.se; ++k) {
          if (nonZero >> k & 1) {
            if (!bits.Receive(1)) return false;
          } else if (run-- == 0) {
            break;
          }
        }
        if (size == 1) {
          if (k > plan.se) return false;
          nonZero |= std::uint64_t{1} << k;
        }
      }
    }
    if (eobRun_ > 0) {
      for (; k <= plan.se; ++k)
        if ((nonZero >> k & 1) && !bits.Receive(1)) return false;
      --eobRun_;
    }
    return true;
  }

  ByteView data_;
  ByteReader in_;
  std::array<HuffmanTable, 8> tables_{};  // DC 0..3, then AC 0..3
  std::uint32_t restartInterval_ = 0;
  Frame frame_;
  std::vector<std::uint64_t> history_;  // per block of a progressive frame: its non-zero ACs
  std::uint32_t eobRun_ = 0;
  bool scanned_ = false;
  std::size_t scanAt_ = 0;
  Stop stopAt_{ScanVerdict::kBroken, 0};
  ScanMemo& memo_;
  std::array<std::size_t, 8> tablesFrom_{};       // where each table was last defined
  std::vector<std::vector<std::size_t>> passed_;  // the keys of the places before the frame
};

}  // namespace

ScanCheck CheckJpegScans(ByteView data, std::size_t soi, ScanMemo* memo) {
  if (!ByteReader(data).Has(soi, 2)) return {ScanVerdict::kBroken, soi};
  ScanMemo own;
  return ScanChecker(data, memo ? *memo : own).Check(soi);
}

}  // namespace kartolov::deep
