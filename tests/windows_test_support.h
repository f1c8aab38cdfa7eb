#pragma once
// Builders of the Windows containers for their readers' tests and fuzz seeds: cabinets (stored
// or MSZIP, blocks of a chosen size), SZDD and KWAJ files, NSIS installers' data (the first header
// and its blocks, zlib, LZMA or NSIS's bzip2, solid or not), and Windows Installer's packed stream
// names.

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nsis_bzip2_support.h"
#include "test_support.h"

namespace kartolov::deep::test_windows {

using test::Bytes;
using test::Le16;
using test::Le32;

// data as one raw deflate stream, which MSZIP blocks and NSIS's zlib mode both are.
inline Bytes RawDeflated(const Bytes& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The checksum of a CFDATA block: its bytes taken as 32-bit words XORed together, a last part
// word taken high byte first, and the block's two sizes after it in the same way.
inline std::uint32_t CabChecksum(const Bytes& bytes, std::uint32_t seed) {
  std::uint32_t sum = seed;
  std::size_t at = 0;
  for (; at + 4 <= bytes.size(); at += 4)
    sum ^= static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
  std::uint32_t last = 0;
  for (; at < bytes.size(); ++at)
    last |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at]))
            << (8 * (bytes.size() - at - 1));
  return sum ^ last;
}

enum class CabMethod : std::uint16_t { kStored = 0, kMszip = 1 };

struct CabFile {
  std::string name;  // as the cabinet keeps it, with backslashes
  Bytes data;
};

// A cabinet of one folder holding the files one after another, cut into CFDATA blocks of
// `blockSize` bytes (at most 32768), each with `blockReserve` reserved bytes after its header.
struct CabBuilder {
  explicit CabBuilder(std::vector<CabFile> files_, CabMethod method_ = CabMethod::kStored,
                      std::size_t blockSize_ = 32768, std::uint8_t blockReserve_ = 0)
      : files(std::move(files_)),
        method(method_),
        blockSize(blockSize_),
        blockReserve(blockReserve_) {}

  std::vector<CabFile> files;
  CabMethod method;
  std::size_t blockSize;
  std::uint8_t blockReserve;
  // One of a set: the cabinet before it named, and its first file begun there.
  bool continuesPrevious = false;

  // After Build: where each CFDATA block's header lies.
  std::vector<std::size_t> blockHeaders;

  Bytes Build() {
    Bytes folderData;
    for (const CabFile& f : files) folderData += f.data;
    std::vector<Bytes> blocks;
    for (std::size_t at = 0; at < folderData.size(); at += blockSize)
      blocks.push_back(folderData.substr(at, blockSize));
    Bytes names;
    std::uint32_t offset = 0;
    for (const CabFile& f : files) {
      const std::uint16_t folder = continuesPrevious && offset == 0 ? 0xFFFD : 0;
      names += Le32(static_cast<std::uint32_t>(f.data.size())) + Le32(offset) + Le16(folder) +
               Le16(0x5A21) + Le16(0) + Le16(0x20) + f.name + '\0';
      offset += static_cast<std::uint32_t>(f.data.size());
    }
    const std::uint16_t flags = (blockReserve ? 0x0004 : 0) | (continuesPrevious ? 0x0001 : 0);
    const Bytes previous = continuesPrevious ? Bytes("prev.cab\0disk 1\0", 16) : Bytes();
    const std::size_t headerSize = 36 + (blockReserve ? 4 : 0) + previous.size();
    const std::size_t filesAt = headerSize + 8;
    std::size_t at = filesAt + names.size();
    Bytes data;
    blockHeaders.clear();
    for (const Bytes& block : blocks) {
      const Bytes packed = method == CabMethod::kMszip ? "CK" + RawDeflated(block) : block;
      blockHeaders.push_back(at + data.size());
      const Bytes sizes = Le16(static_cast<std::uint16_t>(packed.size())) +
                          Le16(static_cast<std::uint16_t>(block.size()));
      const Bytes reserve(blockReserve, '\0');
      data += Le32(CabChecksum(sizes, CabChecksum(packed, 0))) + sizes + reserve + packed;
    }
    const std::size_t total = at + data.size();
    Bytes cab = Bytes("MSCF", 4) + Le32(0) + Le32(static_cast<std::uint32_t>(total)) + Le32(0) +
                Le32(static_cast<std::uint32_t>(filesAt)) + Le32(0) + '\x03' + '\x01' + Le16(1) +
                Le16(static_cast<std::uint16_t>(files.size())) + Le16(flags) + Le16(0x1234) +
                Le16(0);
    if (blockReserve) cab += Le16(0) + '\0' + static_cast<char>(blockReserve);
    cab += previous + Le32(static_cast<std::uint32_t>(at)) +
           Le16(static_cast<std::uint16_t>(blocks.size())) +
           Le16(static_cast<std::uint16_t>(method));
    return cab + names + data;
  }
};

// The UTF-8 of a stream name packed as Windows Installer packs it: pairs of characters from
// U+3800, a last one alone from U+4800.
inline std::string PackedMsiName(const std::string& name) {
  static const std::string kAlphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
  const auto utf8 = [](unsigned unit) {
    return std::string{static_cast<char>(0xE0 | unit >> 12),
                       static_cast<char>(0x80 | (unit >> 6 & 0x3F)),
                       static_cast<char>(0x80 | (unit & 0x3F))};
  };
  std::string packed;
  for (std::size_t i = 0; i < name.size(); i += 2) {
    const unsigned first = static_cast<unsigned>(kAlphabet.find(name[i]));
    if (i + 1 < name.size())
      packed += utf8(0x3800 + first + (static_cast<unsigned>(kAlphabet.find(name[i + 1])) << 6));
    else
      packed += utf8(0x4800 + first);
  }
  return packed;
}

// LZSS as SZDD and KWAJ's method 2 read it, every byte a literal: a flag byte of eight ones
// before each eight bytes.
inline Bytes LiteralLzss(const Bytes& data) {
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += 8) out += '\xFF' + data.substr(at, 8);
  return out;
}

inline Bytes Szdd(const Bytes& data) {
  return Bytes("SZDD\x88\xF0\x27\x33", 8) + 'A' + 'g' +
         Le32(static_cast<std::uint32_t>(data.size())) + LiteralLzss(data);
}

// KWAJ with method 0 (stored), 1 (each byte XORed with FF) or 2 (LZSS), its length and a name.
inline Bytes Kwaj(const Bytes& data, std::uint16_t method, const std::string& name) {
  const Bytes fields = Le32(static_cast<std::uint32_t>(data.size())) + name + '\0';
  Bytes body = data;
  if (method == 1)
    for (char& c : body) c = static_cast<char>(~c);
  if (method == 2) body = LiteralLzss(data);
  return Bytes("KWAJ\x88\xF0\x27\xD1", 8) + Le16(method) +
         Le16(static_cast<std::uint16_t>(14 + fields.size())) + Le16(0x0001 | 0x0008) + fields +
         body;
}

// data as NSIS's LZMA blocks hold it: the five bytes of properties (lc 3, lp 0, pb 2), then raw
// LZMA with its end marker.
inline Bytes NsisLzma(const Bytes& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t properties[5];
  lzma_properties_encode(&filters[0], properties);
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&z, filters) != LZMA_OK) return {};
  Bytes out(data.size() + data.size() / 2 + 1024, '\0');
  z.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  z.avail_in = data.size();
  z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  z.avail_out = out.size();
  while (lzma_code(&z, LZMA_FINISH) == LZMA_OK) {
  }
  out.resize(z.total_out);
  lzma_end(&z);
  return Bytes(reinterpret_cast<const char*>(properties), 5) + out;
}

enum class NsisMethod { kZlib, kLzma, kBzip2 };

// An NSIS installer's first header and data: a header of its own bytes and the files, solid (one
// block) or each a block after its length, whose high bit says compressed (`stored`: the files
// left as they are), and the CRC-32 place last.
struct NsisBuilder {
  NsisMethod method = NsisMethod::kZlib;
  bool solid = false;
  bool stored = false;
  bool storedHeader = false;  // the header's block left as it is too (SetCompress off)
  std::vector<Bytes> files;
  Bytes header = Bytes(300, '\x11');
  std::size_t bzip2Block = 900000 - 19;  // NSIS's

  Bytes Build() const {
    Bytes data;
    if (solid) {
      Bytes all = Le32(static_cast<std::uint32_t>(header.size())) + header;
      for (const Bytes& f : files) all += Le32(static_cast<std::uint32_t>(f.size())) + f;
      data = Packed(all);
    } else {
      data = Block(header, !storedHeader);
      for (const Bytes& f : files) data += Block(f, !stored);
    }
    return Le32(0) +
           Bytes(
               "\xEF\xBE\xAD\xDE"
               "NullsoftInst",
               16) +
           Le32(static_cast<std::uint32_t>(header.size())) +
           Le32(static_cast<std::uint32_t>(28 + data.size() + 4)) + data + Le32(0x0BADC0DE);
  }

  Bytes Packed(const Bytes& data) const {
    switch (method) {
      case NsisMethod::kLzma:
        return NsisLzma(data);
      case NsisMethod::kBzip2:
        return NsisBzip2(data, bzip2Block);
      case NsisMethod::kZlib:
        break;
    }
    return RawDeflated(data);
  }
  Bytes Block(const Bytes& data, bool compressed) const {
    const Bytes body = compressed ? Packed(data) : data;
    return Le32(static_cast<std::uint32_t>(body.size()) | (compressed ? 0x80000000u : 0)) + body;
  }
};

// A number as the help file's directory keeps it: seven bits a byte, the most significant first,
// the high bit set on every byte but the last.
inline Bytes EncInt(std::uint64_t v) {
  Bytes out(1, static_cast<char>(v & 0x7F));
  for (v >>= 7; v != 0; v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}

inline Bytes Le64(std::uint64_t v) {
  return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

struct ChmFile {
  std::string name;  // "/images/a.png"
  Bytes data;
};

// A compiled help file (ITSF version 3) whose files all lie in the uncompressed section: the
// header, header section 0, the directory (ITSP and one PMGL chunk listing the files), then the
// content.
inline Bytes Chm(const std::vector<ChmFile>& files) {
  constexpr std::uint32_t kChunk = 4096;
  const Bytes guid1("\x10\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC", 16);
  const Bytes guid2("\x11\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC", 16);
  const Bytes dirGuid("\x6A\x92\x02\x5D\x2E\x21\xD0\x11\x9D\xF9\x00\xA0\xC9\x22\xE6\xEC", 16);
  Bytes entries, content;
  for (const ChmFile& f : files) {
    entries +=
        EncInt(f.name.size()) + f.name + EncInt(0) + EncInt(content.size()) + EncInt(f.data.size());
    content += f.data;
  }
  Bytes chunk =
      Bytes("PMGL", 4) + Le32(2) + Le32(0) + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) + entries;
  chunk.resize(kChunk - 2, '\0');
  chunk += Le16(static_cast<std::uint16_t>(files.size()));
  const Bytes itsp = Bytes("ITSP", 4) + Le32(1) + Le32(0x54) + Le32(0x0A) + Le32(kChunk) + Le32(2) +
                     Le32(1) + Le32(0xFFFFFFFF) + Le32(0) + Le32(0) + Le32(0xFFFFFFFF) + Le32(1) +
                     Le32(0x409) + dirGuid + Le32(0x54) + Bytes(12, '\xFF');
  const std::uint64_t dirAt = 0x60 + 0x18, dirLength = itsp.size() + chunk.size();
  const std::uint64_t contentAt = dirAt + dirLength, length = contentAt + content.size();
  const Bytes header = Bytes("ITSF", 4) + Le32(3) + Le32(0x60) + Le32(1) + Le32(0) + Le32(0x409) +
                       guid1 + guid2 + Le64(0x60) + Le64(0x18) + Le64(dirAt) + Le64(dirLength) +
                       Le64(contentAt);
  const Bytes section0 = Le32(0x1FE) + Le32(0) + Le64(length) + Le32(0) + Le32(0);
  return header + section0 + itsp + chunk + content;
}

}  // namespace kartolov::deep::test_windows
