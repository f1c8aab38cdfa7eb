#pragma once
// Builders for the tests of the text-coded containers (RTF, MIME, data URIs): small whole
// pictures of the kinds they carry, and the codings that carry them, written here apart from the
// decoders they test.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "deep/deep_analysis.h"
#include "deep_test_support.h"

namespace kartolov::deep::text_test {

using namespace std::string_literals;
using test::Le16;
using test::Le32;

// CRC-32 of PNG chunks, bit by bit.
inline std::uint32_t Crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

inline Bytes PngChunk(const Bytes& type, const Bytes& data) {
  return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

// A grey PNG of the size given, its rows black.
inline Bytes Png(std::uint32_t width, std::uint32_t height) {
  return "\x89PNG\r\n\x1A\n"s + PngChunk("IHDR", Be32(width) + Be32(height) + "\x08\0\0\0\0"s) +
         PngChunk("IDAT", StoredZlib(Bytes(std::size_t{height} * (width + 1), '\0'))) +
         PngChunk("IEND", "");
}

inline Bytes JpegSegment(unsigned marker, const Bytes& body) {
  return "\xFF"s + Byte(marker) + Be16(static_cast<std::uint16_t>(body.size() + 2)) + body;
}

// A baseline JPEG of one component: tables, frame, one scan, EOI.
inline Bytes Jpeg(std::uint16_t width, std::uint16_t height) {
  const Bytes dqt = JpegSegment(0xDB, Byte(0) + Bytes(64, '\x01'));
  const Bytes sof = JpegSegment(0xC0, Byte(8) + Be16(height) + Be16(width) + "\x01\x01\x11\x00"s);
  const Bytes dht = JpegSegment(0xC4, Byte(0) + Byte(1) + Bytes(15, '\0') + Byte(0));
  const Bytes sos = JpegSegment(0xDA, "\x01\x01\x00\x00\x3F\x00"s);
  return "\xFF\xD8"s + dqt + sof + dht + sos + "\x12\xFF\x00\x34"s + "\xFF\xD9"s;
}

// A 2x2 24-bit DIB: its 40-byte header and two rows of pixels padded to 4 bytes.
inline Bytes Dib() {
  return Le32(40) + Le32(2) + Le32(2) + Le16(1) + Le16(24) + Le32(0) + Le32(16) + Le32(0) +
         Le32(0) + Le32(0) + Le32(0) + Bytes(16, '\x22');
}

// The bytes as lowercase hex digits, a line break after every `perLine` digits (0: none).
inline Bytes Hex(const Bytes& bytes, std::size_t perLine = 64, const Bytes& lineBreak = "\r\n") {
  constexpr char kDigits[] = "0123456789abcdef";
  Bytes text;
  for (char c : bytes) {
    if (perLine != 0 && !text.empty() && text.size() % (perLine + lineBreak.size()) == perLine)
      text += lineBreak;
    text += kDigits[static_cast<std::uint8_t>(c) >> 4];
    text += kDigits[static_cast<std::uint8_t>(c) & 15];
  }
  return text;
}

// The bytes in base64 with padding, a line break after every `perLine` characters (0: none).
inline Bytes Base64(const Bytes& bytes, std::size_t perLine = 0, const Bytes& lineBreak = "\r\n") {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes text;
  std::size_t onLine = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (i + k < bytes.size() ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    const std::size_t characters = std::min<std::size_t>(bytes.size() - i, 3) + 1;
    for (std::size_t k = 0; k < 4; ++k) {
      if (perLine != 0 && onLine == perLine) {
        text += lineBreak;
        onLine = 0;
      }
      text += k < characters ? kAlphabet[group >> (18 - 6 * k) & 63] : '=';
      ++onLine;
    }
  }
  return text;
}

// A display that keeps what the engine says of each picture done.
class RecordsDisplay : public test::RecordingDisplay {
 public:
  std::vector<PictureRecord> records;
  void PictureDone(const PictureRecord& record) override { records.push_back(record); }
};

// The files deep mode writes for the data, with every kind and container it knows, by name;
// records, where given, gets what the engine said of each.
inline std::map<std::string, Bytes> WrittenByDeepMode(
    const Bytes& data, std::string* notes, std::vector<PictureRecord>* records = nullptr) {
  test::ScratchDir out;
  AnalysisState state;
  state.FileData = test::View(data);
  std::error_code error;
  EXPECT_TRUE(state.Folder.Make(out.path(), "pictures", error));
  state.OutDir = out / "pictures";
  RecordsDisplay display;
  RunDeepKinds(state, display, DeepKinds(), DeepContainers());
  if (records != nullptr) *records = display.records;
  std::map<std::string, Bytes> files;
  for (const std::string& name : test::NamesIn(state.OutDir))
    files[name] = test::ReadFile(state.OutDir / name);
  *notes = state.Notes;
  return files;
}

}  // namespace kartolov::deep::text_test
