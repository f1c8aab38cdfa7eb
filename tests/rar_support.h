#pragma once
// RAR 5 archives of stored files laid out byte by byte from RARLAB's RAR 5.0 archive format
// note, for the readers' tests: no RAR writer is free to use here, and libarchive only reads RAR.
// Each block is its header's CRC-32, its size and its fields as variable-length integers (seven
// bits a byte, low groups first, the top bit saying that more follow), then its data.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace kartolov::test {

class Rar5Writer {
 public:
  struct Entry {
    std::string name;  // '/'-separated, UTF-8
    std::string bytes;
    bool directory = false;
    bool encrypted = false;  // an encryption record in its extra area (its bytes left as they are)
  };

  static std::string VarInt(std::uint64_t value) {
    std::string out;
    do {
      const auto low = static_cast<std::uint8_t>(value & 0x7F);
      value >>= 7;
      out += static_cast<char>(value != 0 ? low | 0x80 : low);
    } while (value != 0);
    return out;
  }

  // The signature, the main archive header (no flags), each entry's file header and data, and
  // the end of archive header.
  static std::string Archive(const std::vector<Entry>& entries) {
    std::string out = Signature() + Block(kMain, "", VarInt(0));
    for (const Entry& entry : entries) out += File(entry);
    return out + Block(kEnd, "", VarInt(0));
  }

  // An archive whose headers are encrypted: the archive encryption header (AES-256, a KDF count
  // of 15, a salt of zeros) after the signature, and then bytes no key decrypts.
  static std::string WithEncryptedHeaders() {
    const std::string fields =
        VarInt(0) + VarInt(0) + std::string(1, '\x0F') + std::string(16, '\0');
    return Signature() + Block(kEncryption, "", fields) + std::string(64, '\x5A');
  }

  static std::string Signature() { return std::string("Rar!\x1A\x07\x01\x00", 8); }

 private:
  enum : std::uint8_t { kMain = 1, kFile = 2, kEncryption = 4, kEnd = 5 };
  enum : std::uint8_t { kHasExtra = 0x01, kHasData = 0x02 };
  enum : std::uint8_t { kDirectory = 0x01, kHasCrc = 0x04 };

  static std::uint32_t Crc(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  }

  // A block of the type: its header (the extra area and data size where given) and its data.
  static std::string Block(std::uint8_t type, const std::string& extra, const std::string& fields,
                           const std::string& data = "", bool hasData = false) {
    const std::uint8_t flags = (extra.empty() ? 0 : kHasExtra) | (hasData ? kHasData : 0);
    std::string header = VarInt(type) + VarInt(flags);
    if (!extra.empty()) header += VarInt(extra.size());
    if (hasData) header += VarInt(data.size());
    header += fields + extra;
    const std::string sized = VarInt(header.size()) + header;
    return Le32(Crc(sized)) + sized + data;
  }

  // A file header: file flags, unpacked size, attributes, the data's CRC-32, compression
  // information (version 0, method 0: stored), host OS (1: Unix), the name; and the file's data.
  static std::string File(const Entry& entry) {
    const std::uint8_t fileFlags = entry.directory ? kDirectory : kHasCrc;
    std::string fields =
        VarInt(fileFlags) + VarInt(entry.bytes.size()) + VarInt(entry.directory ? 040755 : 0100644);
    if (!entry.directory) fields += Le32(Crc(entry.bytes));
    fields += VarInt(0) + VarInt(1) + VarInt(entry.name.size()) + entry.name;
    // Record 0x01 (encryption): version 0 (AES-256), no flags, KDF count, salt, IV.
    const std::string encryption =
        VarInt(0x01) + VarInt(0) + VarInt(0) + std::string(1, '\x0F') + std::string(32, '\0');
    const std::string extra =
        entry.encrypted ? VarInt(encryption.size()) + encryption : std::string();
    return Block(kFile, extra, fields, entry.bytes, true);
  }
};

}  // namespace kartolov::test
