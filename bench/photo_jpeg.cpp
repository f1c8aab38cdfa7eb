#include "photo_jpeg.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "byte_writer.h"

namespace kartolov::bench {
namespace {

constexpr int kReserved = 256;  // a symbol of frequency 1 that keeps the all-ones code unused

// One Huffman-coded symbol and the magnitude bits after it; table kRestart: a restart marker.
struct Coded {
  std::uint8_t table;  // DC luminance, DC chrominance, AC luminance, AC chrominance
  std::uint8_t symbol;
  std::uint16_t extra;
  std::uint8_t extraBits;
};
constexpr std::uint8_t kRestart = 0xFF;
constexpr std::uint8_t kBitsOnly = 0xFE;  // bits with no code before them

struct HuffmanCode {
  std::array<std::uint8_t, 16> counts{};  // codes of each length, 1 to 16
  std::vector<std::uint8_t> values;       // by code length
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> length{};
};

// Code lengths from the symbols' frequencies as Huffman merges them (ITU T.81 K.2), limited to
// 16 bits (K.3), the codes then given in order of length (C.2).
HuffmanCode FitCode(const std::array<std::uint64_t, 256>& frequency) {
  std::array<std::uint64_t, 257> freq{};
  std::array<int, 257> size{}, others{};
  others.fill(-1);
  for (int v = 0; v < 256; ++v) freq[v] = frequency[v];
  freq[kReserved] = 1;
  for (;;) {
    int v1 = -1, v2 = -1;
    for (int v = 0; v <= kReserved; ++v) {
      if (freq[v] == 0) continue;
      if (v1 < 0 || freq[v] <= freq[v1]) {
        v2 = v1;
        v1 = v;
      } else if (v2 < 0 || freq[v] <= freq[v2]) {
        v2 = v;
      }
    }
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    for (++size[v1]; others[v1] >= 0; ++size[v1]) v1 = others[v1];
    others[v1] = v2;
    for (++size[v2]; others[v2] >= 0; ++size[v2]) v2 = others[v2];
  }
  std::vector<int> bits(300, 0);
  for (int v = 0; v <= kReserved; ++v)
    if (size[v] > 0) ++bits[static_cast<std::size_t>(size[v])];
  for (std::size_t i = bits.size() - 1; i > 16; --i) {
    while (bits[i] > 0) {
      std::size_t j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  std::size_t longest = 16;
  while (bits[longest] == 0) --longest;
  --bits[longest];  // the reserved symbol's code
  HuffmanCode out;
  for (std::size_t i = 1; i < bits.size(); ++i)
    for (int v = 0; v < 256; ++v)
      if (size[v] == static_cast<int>(i)) out.values.push_back(static_cast<std::uint8_t>(v));
  std::uint16_t code = 0;
  std::size_t next = 0;
  for (int length = 1; length <= 16; ++length) {
    out.counts[length - 1] = static_cast<std::uint8_t>(bits[static_cast<std::size_t>(length)]);
    for (int i = 0; i < bits[static_cast<std::size_t>(length)]; ++i, ++code, ++next) {
      out.code[out.values[next]] = code;
      out.length[out.values[next]] = static_cast<std::uint8_t>(length);
    }
    code = static_cast<std::uint16_t>(code << 1);
  }
  out.values.resize(next);
  return out;
}

// A coefficient's magnitude category and the bits that give its value within it (F.1.2.1).
Coded Magnitude(std::uint8_t table, int runShifted, int value) {
  const unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
  int category = 0;
  while ((magnitude >> category) != 0) ++category;
  const int extra = value < 0 ? value + (1 << category) - 1 : value;
  return {table, static_cast<std::uint8_t>(runShifted | category),
          static_cast<std::uint16_t>(extra), static_cast<std::uint8_t>(category)};
}

// One block's symbols: its DC difference, then its AC coefficients, thinning out with frequency.
void PutBlock(std::vector<Coded>& out, Random& random, bool luminance) {
  const std::uint8_t dc = luminance ? 0 : 1, ac = luminance ? 2 : 3;
  const int spread = luminance ? 41 : 21;
  out.push_back(Magnitude(dc, 0, static_cast<int>(random() % spread) - spread / 2));
  const double density = luminance ? 0.95 : 0.8, fall = luminance ? 20.0 : 8.0;
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    const double chance = density * std::exp(-k / fall);
    if (static_cast<double>(random() % 1000) >= 1000 * chance) {
      ++run;
      continue;
    }
    for (; run >= 16; run -= 16) out.push_back({ac, 0xF0, 0, 0});
    const int reach = 1 + 24 / (k + 2);  // smaller at higher frequencies
    int value = 1 + static_cast<int>(random() % static_cast<unsigned>(reach));
    if (random() & 1) value = -value;
    out.push_back(Magnitude(ac, run << 4, value));
    run = 0;
  }
  if (run > 0) out.push_back({ac, 0x00, 0, 0});  // end of block
}

// One scan: its Huffman tables fitted to its symbols and defined in the slots given (table t of
// a symbol in slots[t]), its header, then its coded data.
void PutScan(Bytes& out, const std::vector<Coded>& symbols, const std::vector<std::uint8_t>& slots,
             std::initializer_list<std::uint8_t> header) {
  std::vector<std::array<std::uint64_t, 256>> frequency(slots.size());
  for (const Coded& s : symbols)
    if (s.table < slots.size()) ++frequency[s.table][s.symbol];
  std::vector<HuffmanCode> codes;
  for (std::size_t t = 0; t < slots.size(); ++t) {
    codes.push_back(FitCode(frequency[t]));
    PutBytes(out, {0xFF, 0xC4});
    Put16BigEndian(out, static_cast<unsigned>(2 + 1 + 16 + codes[t].values.size()));
    out.push_back(slots[t]);
    PutRange(out, codes[t].counts.data(), codes[t].counts.size());
    PutRange(out, codes[t].values.data(), codes[t].values.size());
  }
  PutBytes(out, {0xFF, 0xDA});
  Put16BigEndian(out, static_cast<unsigned>(2 + header.size()));
  for (const std::uint8_t b : header) out.push_back(b);
  JpegBitWriter bits(out);
  for (const Coded& s : symbols) {
    if (s.table == kRestart) {
      bits.Finish();
      PutBytes(out, {0xFF, static_cast<std::uint8_t>(0xD0 + s.symbol)});
      continue;
    }
    if (s.table != kBitsOnly) {
      const HuffmanCode& code = codes[s.table];
      bits.Put(code.code[s.symbol], code.length[s.symbol]);
    }
    bits.Put(s.extra, s.extraBits);
  }
  bits.Finish();
}

void PutFrame(Bytes& out, std::uint8_t sof, int width, int height, bool subsampled) {
  PutBytes(out, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00});
  out.resize(out.size() + 64, 4);  // one quantiser for every coefficient
  PutBytes(out, {0xFF, sof, 0x00, 0x11, 0x08});
  Put16BigEndian(out, static_cast<unsigned>(height));
  Put16BigEndian(out, static_cast<unsigned>(width));
  const std::uint8_t luminance = subsampled ? 0x22 : 0x11;
  PutBytes(out, {0x03, 0x01, luminance, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00});
}

// A band's first scan of one component's blocks (G.1.2.2): each block's coefficients, and where
// it ends early a run of ends of block over it and the empty blocks after it.
std::vector<Coded> FirstAcScan(Random& random, std::size_t blocks, bool luminance) {
  std::vector<std::vector<Coded>> coded(blocks);
  std::vector<bool> full(blocks, false);  // its last coefficient the 63rd: no end of block
  for (std::size_t b = 0; b < blocks; ++b) {
    if (random() % 10 < 3) continue;  // no coefficient at all
    std::vector<Coded>& block = coded[b];
    PutBlock(block, random, luminance);
    block.erase(block.begin());  // the DC difference belongs to the DC scan
    for (Coded& c : block) c.table = 0;
    full[b] = block.back().symbol != 0x00;
    if (!full[b]) block.pop_back();  // its end of block goes into a run
  }
  std::vector<Coded> out;
  std::size_t pending = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (pending > 0) {
      --pending;
      continue;
    }
    out.insert(out.end(), coded[b].begin(), coded[b].end());
    if (full[b]) continue;
    std::size_t run = 1;
    while (b + run < blocks && coded[b + run].empty() && run < 32767) ++run;
    int n = 0;
    while ((run >> (n + 1)) != 0) ++n;
    out.push_back({0, static_cast<std::uint8_t>(n << 4),
                   static_cast<std::uint16_t>(run - (std::size_t{1} << n)),
                   static_cast<std::uint8_t>(n)});
    pending = run - 1;
  }
  return out;
}

}  // namespace

Bytes MakePhotoJpeg(Random& random, int width, int height, int restartInterval) {
  const int mcus = ((width + 15) / 16) * ((height + 15) / 16);
  std::vector<Coded> symbols;
  for (int mcu = 0; mcu < mcus; ++mcu) {
    if (restartInterval > 0 && mcu > 0 && mcu % restartInterval == 0)
      symbols.push_back(
          {kRestart, static_cast<std::uint8_t>((mcu / restartInterval - 1) % 8), 0, 0});
    for (int block = 0; block < 6; ++block) PutBlock(symbols, random, block < 4);
  }
  Bytes out;
  PutFrame(out, 0xC0, width, height, true);
  if (restartInterval > 0) {
    PutBytes(out, {0xFF, 0xDD, 0x00, 0x04});
    Put16BigEndian(out, static_cast<unsigned>(restartInterval));
  }
  PutScan(out, symbols, {0x00, 0x01, 0x10, 0x11},
          {0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  PutBytes(out, {0xFF, 0xD9});
  return out;
}

Bytes MakeProgressivePhotoJpeg(Random& random, int width, int height) {
  const std::size_t blocks =
      static_cast<std::size_t>((width + 7) / 8) * static_cast<std::size_t>((height + 7) / 8);
  Bytes out;
  PutFrame(out, 0xC2, width, height, false);
  // The DC differences, the components interleaved, with their lowest bit left for later.
  std::vector<Coded> dc;
  for (std::size_t b = 0; b < 3 * blocks; ++b) {
    const int spread = b % 3 == 0 ? 41 : 21;
    dc.push_back(
        Magnitude(b % 3 == 0 ? 0 : 1, 0, static_cast<int>(random() % spread) - spread / 2));
  }
  PutScan(out, dc, {0x00, 0x01}, {0x03, 0x01, 0x00, 0x02, 0x10, 0x03, 0x10, 0x00, 0x00, 0x01});
  for (std::uint8_t component = 1; component <= 3; ++component)
    PutScan(out, FirstAcScan(random, blocks, component == 1), {0x10},
            {0x01, component, 0x00, 0x01, 0x3F, 0x00});
  // The DC's lowest bits: one a block (G.1.2.1).
  std::vector<Coded> refine;
  for (std::size_t b = 0; b < 3 * blocks; ++b)
    refine.push_back({kBitsOnly, 0, static_cast<std::uint16_t>(random() & 1), 1});
  PutScan(out, refine, {}, {0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x10});
  PutBytes(out, {0xFF, 0xD9});
  return out;
}

}  // namespace kartolov::bench
