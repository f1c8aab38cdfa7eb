#pragma once
// Builders and reports shared by the tests of deep mode's walkers.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "deep/kinds/measure.h"
#include "test_support.h"

namespace kartolov::deep {

using test::Bytes;

inline Bytes Be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline Bytes Be32(std::uint32_t v) {
  return Be16(static_cast<std::uint16_t>(v >> 16)) + Be16(v & 0xFFFF);
}
inline Bytes Byte(unsigned v) { return Bytes(1, static_cast<char>(v)); }

// The bytes with those at `at` replaced by `with`.
inline Bytes Patched(Bytes bytes, std::size_t at, const Bytes& with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

// Adler-32, byte by byte: a reference apart from zlib's.
inline std::uint32_t Adler32(const Bytes& bytes) {
  std::uint32_t a = 1, b = 0;
  for (char c : bytes) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// A zlib stream of `raw` in stored blocks, written here, the same under every zlib.
inline Bytes StoredZlib(const Bytes& raw) {
  Bytes out = "\x78\x01";
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const auto length = static_cast<std::uint16_t>(n);
    out += Byte(at + n == raw.size() ? 1 : 0);  // the last block final
    out += Bytes{static_cast<char>(length), static_cast<char>(length >> 8)};
    out += Bytes{static_cast<char>(~length), static_cast<char>(~length >> 8)};
    out += raw.substr(at, n);
    at += n;
  } while (at < raw.size());
  return out + Be32(Adler32(raw));
}

// A metafile record: its size in words, its function, its parameters.
inline Bytes WmfRecord(std::uint16_t function, const Bytes& parameters) {
  return test::Le32(static_cast<std::uint32_t>(6 + parameters.size()) / 2) + test::Le16(function) +
         parameters;
}

// A standard metafile without a placeable header: its header, two records, the end record.
inline Bytes StandardWmf(std::uint16_t type = 1, std::uint16_t version = 0x0300) {
  using test::Le16, test::Le32;
  const Bytes records =
      WmfRecord(0x0103, Le16(8)) + WmfRecord(0x020C, Le16(50) + Le16(100)) + WmfRecord(0x0000, "");
  const auto words = static_cast<std::uint32_t>(18 + records.size()) / 2;
  return Le16(type) + Le16(9) + Le16(version) + Le32(words) + Le16(0) + Le32(5) + Le16(0) + records;
}

// An enhanced metafile record: its type, its size, its parameters.
inline Bytes EmfRecord(std::uint32_t type, const Bytes& parameters) {
  return test::Le32(type) + test::Le32(static_cast<std::uint32_t>(8 + parameters.size())) +
         parameters;
}

// An enhanced metafile: its 88-byte header, one record and the end record.
inline Bytes Emf() {
  using test::Le16, test::Le32;
  const Bytes body = EmfRecord(17, Le32(1)) + EmfRecord(14, Le32(0) + Le32(16) + Le32(20));
  const auto bytes = static_cast<std::uint32_t>(88 + body.size());
  return Le32(1) + Le32(88) + Le32(0) + Le32(0) + Le32(99) + Le32(49) + Le32(0) + Le32(0) +
         Le32(2645) + Le32(1322) + " EMF" + Le32(0x10000) + Le32(bytes) + Le32(3) + Le16(1) +
         Le16(0) + Le32(0) + Le32(0) + Le32(0) + Le32(1024) + Le32(768) + Le32(320) + Le32(240) +
         body;
}

// "@start +length widthxheight", or "nothing": what a walk gave, for comparing and for messages.
inline std::string Describe(const std::optional<Span>& span) {
  if (!span) return "nothing";
  return std::string("@") + std::to_string(span->start) + " +" + std::to_string(span->length) +
         " " + std::to_string(span->width) + "x" + std::to_string(span->height);
}

// What the kind's pure walk gives, checked against what it gives with a memo of its own (as for a
// buffer of its own).
inline std::optional<Span> MeasureChecked(const DeepKind& kind, ByteView data, std::size_t at) {
  const auto span = kind.Measure(data, at, nullptr);
  WalkMemo memo;
  EXPECT_EQ(Describe(kind.Measure(data, at, &memo)), Describe(span))
      << kind.Ext << " remembering, @" << at << " of " << data.size();
  return span;
}

// The length of the kind's signature that lies at `at`; 0 where none does.
inline std::size_t SignatureLengthAt(const DeepKind& kind, ByteView data, std::size_t at) {
  for (const ByteView signature : kind.Signatures)
    if (at <= data.size() && signature.size() <= data.size() - at &&
        std::equal(signature.begin(), signature.end(), data.begin() + at))
      return signature.size();
  return 0;
}

// ISOBMFF boxes, and the smallest HEIC and AVIF files the walkers take whole: a file type box, a
// picture handler's metadata, media data.
inline Bytes Box(const std::string& type, const Bytes& payload) {
  return Be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}

inline Bytes FileType(const std::string& major, const std::vector<std::string>& compatible) {
  Bytes payload = major + Be32(0);
  for (const std::string& brand : compatible) payload += brand;
  return Box("ftyp", payload);
}

inline Bytes PictureMeta(const std::string& handler = "pict", std::uint32_t versionAndFlags = 0) {
  const Bytes hdlr = Box("hdlr", Be32(0) + Be32(0) + handler + Bytes(12, '\0') + Bytes(1, '\0'));
  return Box("meta", Be32(versionAndFlags) + hdlr + Box("pitm", Be32(0) + Be16(1)));
}

inline Bytes MediaData() { return Box("mdat", Bytes(24, 'd')); }

inline Bytes Heic() { return FileType("heic", {"mif1", "heic"}) + PictureMeta() + MediaData(); }
inline Bytes Avif() {
  return FileType("avif", {"avif", "mif1", "miaf"}) + PictureMeta() + MediaData();
}

}  // namespace kartolov::deep
