#include "deep/kinds/jpeg.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "bytes/byte_reader.h"
#include "bytes/chain_memo.h"
#include "bytes/run_ends.h"
#include "deep/kinds/jpeg_scans.h"

namespace kartolov::deep {
namespace {

// Marker codes (T.81 table B.1) that the walk treats one by one.
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kDnl = 0xDC;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kJpg = 0xC8;
constexpr std::uint8_t kDac = 0xCC;
constexpr std::uint8_t kCom = 0xFE;
constexpr std::uint8_t kFill = 0xFF;

// SOF0..SOF15 less DHT, JPG and DAC, which share the range.
bool IsFrameMarker(std::uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != kDht && m != kJpg && m != kDac;
}
bool IsRestartMarker(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }
bool IsAppMarker(std::uint8_t m) { return m >= 0xE0 && m <= 0xEF; }
bool IsProgressive(std::uint8_t sof) { return (sof & 0x03) == 0x02; }
bool IsLossless(std::uint8_t sof) { return (sof & 0x03) == 0x03; }

// The bytes of a marker segment after its length field.
struct Segment {
  std::size_t at = 0;
  std::size_t size = 0;
  std::size_t end() const { return at + size; }
};

// What the walk has learnt so far.
struct JpegState {
  bool haveFrame = false;
  bool heightFromDnl = false;
  std::uint32_t scans = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // 0 until a DNL gives it, when the frame leaves it open
  std::bitset<256> components;
};

// The marker whose first FF is at pos, fill bytes skipped (the runs of them read before passed
// over at once, where given); pos moves past it. Nothing when pos holds no FF or the data ends
// first.
std::optional<std::uint8_t> ReadMarker(const ByteReader& in, ByteView data, std::size_t& pos,
                                       RunEnds* fills = nullptr) {
  if (in.Byte(pos) != kFill) return std::nullopt;
  std::optional<std::uint8_t> code;
  if (fills) {
    pos = fills->EndFrom(data, pos + 1, [](std::uint8_t b) { return b == kFill; });
    code = in.Byte(pos);
  } else {
    do code = in.Byte(++pos);
    while (code == kFill);
  }
  if (code) ++pos;
  return code;
}

// The segment whose length field is at pos: a length of at least 2 (the field itself), whole in
// the data.
std::optional<Segment> ReadSegment(const ByteReader& in, std::size_t pos) {
  const auto length = in.WordBE(pos);
  if (!length || *length < 2 || !in.Has(pos, *length)) return std::nullopt;
  return Segment{pos + 2, *length - 2u};
}

// The FF that begins the first marker at or after pos that ends the entropy-coded data: neither
// a stuffed FF 00 nor a restart marker; fill bytes before it skipped. Nothing if the data ends.
std::optional<std::size_t> EndOfEntropyData(const ByteReader& in, ByteView data, std::size_t pos) {
  while (pos < data.size()) {
    // memchr reads data[pos, size), all inside the data.
    const void* hit = std::memchr(data.data() + pos, kFill, data.size() - pos);
    if (hit == nullptr) return std::nullopt;
    const auto ff = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
    std::size_t next = ff + 1;
    while (in.Byte(next) == kFill) ++next;
    const auto code = in.Byte(next);
    if (!code) return std::nullopt;
    if (*code != 0x00 && !IsRestartMarker(*code)) return ff;
    pos = next + 1;
  }
  return std::nullopt;
}

// Whether a frame header's sample precision fits its coding process.
bool LegalPrecision(std::uint8_t sof, std::uint8_t bits) {
  if (IsLossless(sof)) return bits >= 2 && bits <= 16;
  if (sof == 0xC0) return bits == 8;
  return bits == 8 || bits == 12;
}

// Frame header: precision, lines, samples per line, components each with sampling factors 1..4
// and a quantisation table 0..3. One frame only, before any scan: hierarchical files (several
// frames) are not taken.
bool ReadFrame(const ByteReader& in, std::uint8_t sof, Segment s, JpegState& state) {
  const auto bits = in.Byte(s.at);
  const auto lines = in.WordBE(s.at + 1);
  const auto samples = in.WordBE(s.at + 3);
  const auto count = in.Byte(s.at + 5);
  if (state.haveFrame || !bits || !lines || !samples || !count) return false;
  if (!LegalPrecision(sof, *bits) || *samples == 0 || *count == 0) return false;
  if (IsProgressive(sof) && *count > 4) return false;
  if (s.size != 6 + 3u * *count) return false;
  for (std::size_t c = s.at + 6; c < s.end(); c += 3) {
    const std::uint8_t id = *in.Byte(c);  // inside: the segment lies whole in the data
    const std::uint8_t factors = *in.Byte(c + 1);
    const std::uint8_t table = *in.Byte(c + 2);
    const int h = factors >> 4, v = factors & 0x0F;
    if (state.components[id] || h < 1 || h > 4 || v < 1 || v > 4 || table > 3) return false;
    state.components[id] = true;
  }
  state.haveFrame = true;
  state.width = *samples;
  state.height = *lines;
  return true;
}

// A scan header's 1..4 components, each with table selectors 0..3, each component's id given to
// take(id), which may refuse it.
template <typename Take>
bool ReadScanComponents(const ByteReader& in, Segment s, Take take) {
  const auto count = in.Byte(s.at);
  if (!count || *count < 1 || *count > 4) return false;
  if (s.size != 4 + 2u * *count) return false;
  for (std::size_t c = s.at + 1; c < s.at + 1 + 2u * *count; c += 2) {
    const std::uint8_t tables = *in.Byte(c + 1);  // inside: the segment lies whole in the data
    if (!take(*in.Byte(c)) || (tables >> 4) > 3 || (tables & 0x0F) > 3) return false;
  }
  return true;
}

// Scan header: 1..4 of the frame's components, each with table selectors 0..3.
bool ReadScanHeader(const ByteReader& in, Segment s, JpegState& state) {
  if (!state.haveFrame ||
      !ReadScanComponents(in, s, [&](std::uint8_t id) { return state.components[id]; }))
    return false;
  ++state.scans;
  return true;
}

// One or more tables filling the segment exactly, each led by a byte of class (at most maxClass)
// and id (0..3); tableSize gives a table's whole size from its start, or nothing.
template <typename TableSize>
bool TablesFill(const ByteReader& in, Segment s, int maxClass, TableSize tableSize) {
  std::size_t at = s.at;
  while (at < s.end()) {
    const std::uint8_t head = *in.Byte(at);  // inside: at < end of the segment
    if ((head >> 4) > maxClass || (head & 0x0F) > 3) return false;
    const auto size = tableSize(at);
    if (!size || *size > s.end() - at) return false;
    at += *size;
  }
  return s.size > 0;
}

// DQT: tables of 64 entries of 8 (Pq 0) or 16 bits (Pq 1).
bool ReadQuantTables(const ByteReader& in, Segment s) {
  return TablesFill(in, s, 1, [&](std::size_t at) -> std::optional<std::size_t> {
    return 1 + 64u * ((*in.Byte(at) >> 4) + 1u);
  });
}

// DHT: tables of 16 code-length counts, at most 256 codes, then their values.
bool ReadHuffmanTables(const ByteReader& in, Segment s) {
  return TablesFill(in, s, 1, [&](std::size_t at) -> std::optional<std::size_t> {
    if (!in.Has(at + 1, 16)) return std::nullopt;
    std::size_t codes = 0;
    for (std::size_t i = 0; i < 16; ++i) codes += *in.Byte(at + 1 + i);  // inside: checked above
    if (codes > 256) return std::nullopt;
    return 17 + codes;
  });
}

// DNL: the number of lines of a frame that left it open, once, after the first scan.
bool ReadLineCount(const ByteReader& in, Segment s, JpegState& state) {
  const auto lines = in.WordBE(s.at);
  if (!lines || s.size != 2 || state.scans == 0 || state.height != 0 || state.heightFromDnl)
    return false;
  state.height = *lines;
  state.heightFromDnl = true;
  return true;
}

// Whether the segment of a marker that is no frame, scan or line count is well formed.
bool ReadOtherSegment(const ByteReader& in, std::uint8_t marker, Segment s) {
  if (IsAppMarker(marker) || marker == kCom) return true;
  switch (marker) {
    case kDqt:
      return ReadQuantTables(in, s);
    case kDht:
      return ReadHuffmanTables(in, s);
    case kDri:
      return s.size == 2;
    case kDac:
      return s.size > 0 && s.size % 2 == 0;
    default:  // SOI, RSTn, TEM, JPGn, DHP, EXP and the reserved codes have no place here
      return false;
  }
}

// Whether the segment of this marker is well formed and may stand where it does.
bool ReadSegmentBody(const ByteReader& in, std::uint8_t marker, Segment s, JpegState& state) {
  if (IsFrameMarker(marker)) return ReadFrame(in, marker, s, state);
  if (marker == kSos) return ReadScanHeader(in, s, state);
  if (marker == kDnl) return ReadLineCount(in, s, state);
  return ReadOtherSegment(in, marker, s);
}

// What the markers after the frame header hold, up to the end of image, for the checks that
// depend on the frame: the components the scans name, and the scans and line counts in order.
struct AfterFrame {
  std::bitset<256> components;
  bool scan = false;
  std::uint8_t lineCounts = 0;  // DNL segments, counted up to 2
  bool scanBeforeLineCount = false;
  std::uint16_t lines = 0;  // of the first DNL
  std::size_t end = 0;      // just past the end of image

  AfterFrame Then(const AfterFrame& rest) const {
    AfterFrame both = rest;
    both.components |= components;
    both.scan = scan || rest.scan;
    both.lineCounts = static_cast<std::uint8_t>(std::min(2, lineCounts + rest.lineCounts));
    if (lineCounts > 0) {
      both.lines = lines;
      both.scanBeforeLineCount = scanBeforeLineCount;
    } else {
      both.scanBeforeLineCount = scan || rest.scanBeforeLineCount;
    }
    return both;
  }
};

// What earlier walks of JPEGs found: the chains after frame headers, and runs of fill bytes.
struct JpegMemo {
  ChainMemo<AfterFrame> afterFrame;
  RunEnds fills;
  ScanMemo scans;
};

// The marker at `at` as a link of the chain that runs from the frame header to the end of image,
// a scan taking its entropy-coded data with it. What is wrong whatever the frame breaks it: a
// second frame, a malformed segment or one with no place there.
Link<AfterFrame> AfterFrameLink(const ByteReader& in, ByteView data, std::size_t at,
                                RunEnds& fills) {
  std::size_t pos = at;
  const auto marker = ReadMarker(in, data, pos, &fills);
  if (!marker) return {};
  AfterFrame held;
  if (*marker == kEoi) {
    held.end = pos;
    return {LinkKind::kLast, 0, held};
  }
  const auto segment = ReadSegment(in, pos);
  if (!segment || IsFrameMarker(*marker)) return {};
  if (*marker == kSos) {
    held.scan = ReadScanComponents(in, *segment, [&](std::uint8_t id) {
      held.components.set(id);
      return true;
    });
    const auto end = held.scan ? EndOfEntropyData(in, data, segment->end()) : std::nullopt;
    if (!end) return {};
    return {LinkKind::kNext, *end, held};
  }
  if (*marker == kDnl) {
    if (segment->size != 2) return {};
    held.lineCounts = 1;
    held.lines = *in.WordBE(segment->at);  // inside: the segment holds its 2 bytes
  } else if (!ReadOtherSegment(in, *marker, *segment)) {
    return {};
  }
  return {LinkKind::kNext, segment->end(), held};
}

// The walk from just past the frame header, by the chains remembered: ReadScanHeader's and
// ReadLineCount's rules over the whole chain.
WalkOutcome WalkAfterFrame(const ByteReader& in, ByteView data, std::size_t pos,
                           const JpegState& state, JpegMemo& memo) {
  const auto rest = memo.afterFrame.Follow(
      pos, [&](std::size_t at) { return AfterFrameLink(in, data, at, memo.fills); });
  const AfterFrame& held = rest.summary;
  if (rest.lastKind != LinkKind::kLast || (held.components & ~state.components).any()) return {};
  std::uint32_t height = state.height;
  if (held.lineCounts > 0) {  // once, after a scan, for a frame that left the height open
    if (held.lineCounts > 1 || !held.scanBeforeLineCount || height != 0) return {};
    height = held.lines;
  }
  if (!held.scan || height == 0) return {};
  return {held.end, state.width, height};
}

// The segments from pos, just past the start of image, to the end of image: the end past it and
// the picture's size.
WalkOutcome WalkSegments(const ByteReader& in, ByteView data, std::size_t pos, WalkTrail& trail,
                         JpegMemo* memo) {
  JpegState state;
  for (;;) {
    // Before the frame every walk has the state it began with: what follows depends on the place
    // alone, and a walk that came here before knows it. After it, the chains remembered do.
    if (!state.haveFrame) {
      if (const WalkOutcome* known = trail.Known(pos)) return trail.End(*known);
      trail.Pass(pos);
    } else if (memo) {
      return trail.End(WalkAfterFrame(in, data, pos, state, *memo));
    }
    const auto marker = ReadMarker(in, data, pos, memo ? &memo->fills : nullptr);
    if (!marker) return trail.End({});
    if (*marker == kEoi) break;
    const auto segment = ReadSegment(in, pos);
    if (!segment || !ReadSegmentBody(in, *marker, *segment, state)) return trail.End({});
    pos = segment->end();
    if (*marker != kSos) continue;
    const auto end = EndOfEntropyData(in, data, pos);
    if (!end) return trail.End({});
    pos = *end;
  }
  if (state.scans == 0 || state.height == 0) return trail.End({});
  return trail.End({pos, state.width, state.height});
}

}  // namespace

std::optional<Span> MeasureJpeg(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  const ByteReader in(data);
  if (!in.Matches(signatureAt, kJpegSignature)) return std::nullopt;
  WalkTrail trail(memo);
  JpegMemo* own = memo ? &memo->Own<JpegMemo>() : nullptr;
  const WalkOutcome walk = WalkSegments(in, data, signatureAt + 2, trail, own);
  if (walk.end == npos) return std::nullopt;
  // Segments in order are not enough: the scans must decode to their ends, or this is the front
  // of one picture and the back of another. The check sees the picture alone, as it is written.
  if (CheckJpegScans(data.first(walk.end), signatureAt, own ? &own->scans : nullptr).verdict ==
      ScanVerdict::kBroken)
    return std::nullopt;
  return Span{signatureAt, walk.end - signatureAt, walk.width, walk.height};
}

}  // namespace kartolov::deep
