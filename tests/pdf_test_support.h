#pragma once
// For the tests of deep mode's PDF reader: encoders for its filters, written from their
// definitions, and PDF files built here, read as deep mode reads them.

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/pdf/pdf.h"
#include "deep_test_support.h"

namespace kartolov::deep::pdf_test {

using namespace std::string_literals;
using test::Bytes;
using test::View;

// ---- Encoders for the filters ----
inline Bytes Hex(const Bytes& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Bytes out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(data[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    if (i % 16 == 15) out += '\n';
  }
  return out + ">";
}

inline Bytes Ascii85(const Bytes& data) {
  Bytes out;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, data.size() - i);
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
      value = value << 8 | (k < n ? static_cast<std::uint8_t>(data[i + k]) : 0);
    if (n == 4 && value == 0) {
      out += 'z';
      continue;
    }
    char group[5];
    for (int k = 4; k >= 0; --k, value /= 85) group[k] = static_cast<char>('!' + value % 85);
    out.append(group, n + 1);
  }
  return out + "~>";
}

inline Bytes RunLength(const Bytes& data) {
  Bytes out;
  for (std::size_t i = 0; i < data.size();) {
    std::size_t run = 1;
    while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      out += Byte(257 - run) + data[i];
      i += run;
      continue;
    }
    std::size_t literal = 1;
    while (i + literal < data.size() && literal < 128 &&
           (i + literal + 1 >= data.size() || data[i + literal] != data[i + literal + 1]))
      ++literal;
    out += Byte(literal - 1);
    out.append(data, i, literal);
    i += literal;
  }
  return out + Byte(128);
}

// LZW as PDF writes it: a clear code first and whenever the table nears full, codes growing
// from 9 to 12 bits as the decoder's table grows (one code early with earlyChange).
inline Bytes Lzw(const Bytes& data, int earlyChange) {
  Bytes out;
  std::uint64_t buffer = 0;
  int bits = 0, width = 9;
  const auto put = [&](unsigned code) {
    buffer = buffer << width | code;
    for (bits += width; bits >= 8; bits -= 8) out += static_cast<char>(buffer >> (bits - 8));
  };
  std::map<std::pair<int, char>, unsigned> table;
  unsigned next = 258;
  // The decoder reading the next code has one entry less than the encoder writing it.
  const auto widen = [&] {
    while (width < 12 && next - 1 + earlyChange >= (1u << width)) ++width;
  };
  put(256);
  int current = -1;
  for (const char c : data) {
    if (current < 0) {
      current = static_cast<std::uint8_t>(c);
      continue;
    }
    const auto found = table.find({current, c});
    if (found != table.end()) {
      current = static_cast<int>(found->second);
      continue;
    }
    put(static_cast<unsigned>(current));
    table[{current, c}] = next++;
    widen();
    if (next >= 4000) {
      put(256);
      table.clear();
      next = 258;
      width = 9;
    }
    current = static_cast<std::uint8_t>(c);
  }
  if (current >= 0) {
    put(static_cast<unsigned>(current));
    ++next;
    widen();
  }
  put(257);
  if (bits > 0) out += static_cast<char>(buffer << (8 - bits));
  return out;
}

// Rows with PNG filter bytes, the filter of row r being r % 5 (None, Sub, Up, Average, Paeth).
inline Bytes PngPredicted(const Bytes& samples, std::size_t rowBytes, std::size_t pixelBytes) {
  Bytes out;
  const auto at = [&](std::size_t row, std::size_t i) -> int {
    return static_cast<std::uint8_t>(samples[row * rowBytes + i]);
  };
  for (std::size_t row = 0; row * rowBytes < samples.size(); ++row) {
    const int filter = static_cast<int>(row % 5);
    out += Byte(filter);
    const std::size_t length = std::min(rowBytes, samples.size() - row * rowBytes);
    for (std::size_t i = 0; i < length; ++i) {
      const int left = i >= pixelBytes ? at(row, i - pixelBytes) : 0;
      const int up = row > 0 ? at(row - 1, i) : 0;
      const int upLeft = row > 0 && i >= pixelBytes ? at(row - 1, i - pixelBytes) : 0;
      const int p = left + up - upLeft;
      const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
      const int paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      const int predicted[] = {0, left, up, (left + up) / 2, paeth};
      out += static_cast<char>(at(row, i) - predicted[filter]);
    }
  }
  return out;
}

// TIFF's differencing of 8-bit samples, `colors` to a pixel.
inline Bytes TiffPredicted(const Bytes& samples, std::size_t rowBytes, std::size_t colors) {
  Bytes out = samples;
  for (std::size_t row = 0; row < samples.size(); row += rowBytes)
    for (std::size_t i = colors; i < rowBytes && row + i < samples.size(); ++i)
      out[row + i] = static_cast<char>(samples[row + i] - samples[row + i - colors]);
  return out;
}

inline Bytes Varied(std::size_t size, unsigned seed = 1) {
  Bytes out;
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    out += static_cast<char>(i % 7 < 3 ? 'a' + (x >> 16) % 4 : (x >> 16) & 0xFF);
  }
  return out;
}

// ---- PDF files ----

inline Bytes Obj(int number, const Bytes& body) {
  return std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}
// A stream object: the dictionary's entries (without /Length unless given), then the data.
inline Bytes StreamObj(int number, const Bytes& entries, const Bytes& data, bool length = true) {
  const Bytes size = length ? " /Length " + std::to_string(data.size()) : "";
  return Obj(number, "<<" + entries + size + ">>\nstream\n" + data + "\nendstream");
}
// A file: header, the objects, a cross-reference table that points nowhere, the trailer.
inline Bytes Pdf(const Bytes& objects, const Bytes& trailer = "<< /Size 9 /Root 1 0 R >>") {
  return "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" + objects +
         "xref\n0 2\n0000000000 65535 f \n0000099999 00000 n \ntrailer\n" + trailer +
         "\nstartxref\n123456\n%%EOF\n";
}

// An image as the reader described it, its views copied.
struct SeenImage {
  PdfImage image;
  Bytes samples, pngPredicted, lookup;
};

// A tiny whole PNG, as a maker would give one.
inline Bytes TinyPng() {
  const auto chunk = [](const Bytes& type, const Bytes& data) {
    const Bytes typed = type + data;
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return Be32(static_cast<std::uint32_t>(data.size())) + typed +
           Be32(static_cast<std::uint32_t>(crc));
  };
  return "\x89PNG\r\n\x1A\n"s + chunk("IHDR", Be32(1) + Be32(1) + "\x08\x00\x00\x00\x00"s) +
         chunk("IDAT", Deflated("\0\x7F"s, Wrapping::kZlib)) + chunk("IEND", "");
}

struct Reading {
  RecordingSink sink;
  std::vector<SeenImage> images;
  Bytes png;  // what the maker gives for each image; none when empty
};

// Opens the reader at every header, as the driver does.
inline void ReadInto(Reading& run, const Bytes& data) {
  const auto reader = MakePdfReader(View(data), [&run](const PdfImage& image) {
    run.images.push_back(
        {image, Text(image.samples), Text(image.pngPredicted), Text(image.lookup)});
    if (run.png.empty()) return std::optional<RebuiltPicture>();
    RebuiltPicture picture;
    picture.ext = ".png";
    picture.bytes.assign(run.png.begin(), run.png.end());
    return std::optional<RebuiltPicture>(std::move(picture));
  });
  OpenAtEverySignature(*reader, data, "%PDF-", run.sink);
}

inline std::unique_ptr<Reading> Read(const Bytes& data,
                                     std::size_t allowance = std::size_t{1} << 30) {
  auto run = std::make_unique<Reading>();
  run->sink.allowance = allowance;
  ReadInto(*run, data);
  return run;
}

using StepList = std::vector<std::string>;

}  // namespace kartolov::deep::pdf_test
