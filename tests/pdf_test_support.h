#pragma once
// For the tests of deep mode's PDF reader: encoders for its filters, written from their
// definitions, and PDF files built here, read as deep mode reads them.

#include <gcrypt.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/pdf/pdf.h"
#include "deep_test_support.h"
#include "gcrypt_ready.h"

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

// A small whole baseline JPEG of 5 x 3.
inline Bytes Jpeg() {
  const auto segment = [](unsigned marker, const Bytes& body) {
    return "\xFF"s + Byte(marker) + Be16(static_cast<std::uint16_t>(body.size() + 2)) + body;
  };
  return "\xFF\xD8"s + segment(0xDB, "\x00"s + Bytes(64, '\x01')) +
         segment(0xC0, "\x08"s + Be16(3) + Be16(5) + "\x01\x01\x11\x00"s) +
         segment(0xC4, "\x00\x01"s + Bytes(15, '\0') + "\x00"s) +
         segment(0xDA, "\x01\x01\x00\x00\x3F\x00"s) + "\x12\x34\x56"s + "\xFF\xD9"s;
}

// ---- Encrypted PDF files, as the standard security handler writes them (libgcrypt's hashes
// and ciphers, the handler's algorithms written here again) ----

enum class PdfCipher { kRc4, kAes128, kAes256 };

struct PdfLock {
  int revision = 2;  // 2 to 6
  int keyBits = 40;  // RC4: 40 to 128; AES: 128 or 256
  PdfCipher cipher = PdfCipher::kRc4;
  Bytes userPassword;           // empty: anyone opens it
  bool encryptMetadata = true;  // revision 4 on: false leaves /Type /Metadata streams plain
};

namespace crypt {

inline Bytes Hash(int algorithm, const Bytes& data) {
  EXPECT_TRUE(GcryptReady());
  Bytes digest(gcry_md_get_algo_dlen(algorithm), '\0');
  gcry_md_hash_buffer(algorithm, digest.data(), data.data(), data.size());
  return digest;
}

inline Bytes Cipher(int algorithm, int mode, const Bytes& key, const Bytes& iv, const Bytes& data) {
  EXPECT_TRUE(GcryptReady());
  gcry_cipher_hd_t handle = nullptr;
  EXPECT_EQ(gcry_cipher_open(&handle, algorithm, mode, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(handle, key.data(), key.size()), 0u);
  if (!iv.empty()) {
    EXPECT_EQ(gcry_cipher_setiv(handle, iv.data(), iv.size()), 0u);
  }
  Bytes out(data.size(), '\0');
  if (!data.empty()) {
    EXPECT_EQ(gcry_cipher_encrypt(handle, out.data(), out.size(), data.data(), data.size()), 0u);
  }
  gcry_cipher_close(handle);
  return out;
}

inline Bytes Md5(const Bytes& data) { return Hash(GCRY_MD_MD5, data); }
inline Bytes Rc4(const Bytes& key, const Bytes& data) {
  return Cipher(GCRY_CIPHER_ARCFOUR, GCRY_CIPHER_MODE_STREAM, key, "", data);
}
// CBC without padding: data is whole blocks.
inline Bytes Aes(const Bytes& key, const Bytes& iv, const Bytes& data) {
  return Cipher(key.size() == 32 ? GCRY_CIPHER_AES256 : GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC,
                key, iv, data);
}

inline const Bytes kPadding =
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A"s;

inline Bytes Padded(const Bytes& password) { return (password + kPadding).substr(0, 32); }

inline Bytes Xored(Bytes key, int with) {
  for (char& c : key) c = static_cast<char>(c ^ with);
  return key;
}

// RC4 once with the key, then (revision 3 on) 19 times more with the key's bytes xored by 1..19.
inline Bytes Rc4Rounds(const Bytes& key, Bytes data, int revision) {
  for (int round = 0; round < (revision >= 3 ? 20 : 1); ++round)
    data = Rc4(Xored(key, round), data);
  return data;
}

// The revision-6 hash of a password with a salt (and, for the owner, /U).
inline Bytes Revision6Hash(const Bytes& password, const Bytes& salt, const Bytes& user = "") {
  Bytes k = Hash(GCRY_MD_SHA256, password + salt + user);
  for (int round = 1;; ++round) {
    Bytes repeated;
    for (int i = 0; i < 64; ++i) repeated += password + k + user;
    const Bytes e = Aes(k.substr(0, 16), k.substr(16, 16), repeated);
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += static_cast<std::uint8_t>(e[i]);
    const int algorithms[] = {GCRY_MD_SHA256, GCRY_MD_SHA384, GCRY_MD_SHA512};
    k = Hash(algorithms[sum % 3], e);
    if (round >= 64 && static_cast<std::uint8_t>(e.back()) <= round - 32) break;
  }
  return k.substr(0, 32);
}

inline Bytes HexString(const Bytes& bytes) {
  Bytes text = "<";
  return text.append(Hex(bytes)).append(" ");
}

}  // namespace crypt

// Writes a PDF locked as PdfLock says: its /Encrypt dictionary and /ID, and each object's
// strings and streams encrypted (objects of generation 0).
class PdfLocker {
 public:
  explicit PdfLocker(const PdfLock& lock) : lock_(lock) {
    using namespace crypt;
    if (lock.revision >= 5) {
      LockAes256();
      return;
    }
    const std::size_t n = lock.revision == 2 ? 5 : static_cast<std::size_t>(lock.keyBits / 8);
    // Algorithm 3: /O, the user's padded password under a key made of the owner's.
    Bytes ownerKey = Md5(Padded(kOwner));
    for (int i = 0; lock.revision >= 3 && i < 50; ++i) ownerKey = Md5(ownerKey);
    owner_ = Rc4Rounds(ownerKey.substr(0, n), Padded(lock.userPassword), lock.revision);
    // Algorithm 2: the file key.
    const bool plainMetadata = lock.revision >= 4 && !lock.encryptMetadata;
    Bytes key = Md5(Padded(lock.userPassword) + owner_ + test::Le32(kPermissions) + kId +
                    (plainMetadata ? "\xFF\xFF\xFF\xFF"s : ""s));
    for (int i = 0; lock.revision >= 3 && i < 50; ++i) key = Md5(key.substr(0, n));
    key_ = key.substr(0, n);
    // Algorithms 4 and 5: /U.
    user_ = lock.revision == 2
                ? Rc4(key_, kPadding)
                : Rc4Rounds(key_, Md5(kPadding + kId), lock.revision) + Bytes(16, '\x5A');
  }

  // The bytes of a string or a stream of object `number`, encrypted.
  Bytes Encrypted(int number, const Bytes& plain) const {
    using namespace crypt;
    if (lock_.cipher == PdfCipher::kAes256) return AesData(key_, number, plain);
    const Bytes object = test::Le32(static_cast<std::uint32_t>(number)).substr(0, 3) + "\0\0"s;
    const bool aes = lock_.cipher == PdfCipher::kAes128;
    const Bytes key = Md5(key_ + object + (aes ? "sAlT" : ""))
                          .substr(0, std::min<std::size_t>(key_.size() + 5, 16));
    return aes ? AesData(key, number, plain) : Rc4(key, plain);
  }

  // The /Encrypt dictionary, as object `number`.
  Bytes EncryptObj(int number) const {
    using crypt::HexString;
    Bytes entries = " /Filter /Standard /R " + std::to_string(lock_.revision) + " /P " +
                    std::to_string(static_cast<std::int32_t>(kPermissions)) + " /O " +
                    HexString(owner_) + " /U " + HexString(user_);
    if (lock_.revision >= 5) {
      entries +=
          " /V 5 /Length 256 /CF << /StdCF << /CFM /AESV3 /Length 32 >> >>"
          " /StmF /StdCF /StrF /StdCF /OE " +
          HexString(ownerKey_) + " /UE " + HexString(userKey_) + " /Perms " + HexString(perms_);
    } else if (lock_.revision == 4) {
      const char* method = lock_.cipher == PdfCipher::kAes128 ? "/AESV2" : "/V2";
      entries += " /V 4 /Length " + std::to_string(lock_.keyBits) + " /CF << /StdCF << /CFM " +
                 method + " /Length 16 /AuthEvent /DocOpen >> >> /StmF /StdCF /StrF /StdCF";
      if (!lock_.encryptMetadata) entries += " /EncryptMetadata false";
    } else {
      entries += lock_.revision == 2 ? " /V 1" : " /V 2 /Length " + std::to_string(lock_.keyBits);
    }
    return Obj(number, "<<" + entries + " >>");
  }

  // A trailer naming the /Encrypt dictionary object `number` and the file's /ID.
  Bytes Trailer(int number) const {
    return "<< /Size 99 /Root 1 0 R /Encrypt " + std::to_string(number) + " 0 R /ID [" +
           crypt::HexString(kId) + crypt::HexString(kId) + "] >>";
  }

 private:
  static constexpr std::uint32_t kPermissions = 0xFFFFF0C4;  // printing and copying refused
  inline static const Bytes kOwner = "owner";
  inline static const Bytes kId =
      "\x8E\x01\x77\xC2\x10\xFF\x00\x3B\x41\x9D\x5E\x66\x02\xA0\x13\xD7"s;

  // The IV of each encrypted string or stream: any 16 bytes, here the same on every run.
  static Bytes Iv(int number) {
    Bytes iv;
    for (int i = 0; i < 16; ++i) iv += static_cast<char>(number * 31 + i * 7);
    return iv;
  }
  // The IV, then the data padded as PKCS #5 pads it, in CBC mode.
  static Bytes AesData(const Bytes& key, int number, const Bytes& plain) {
    const std::size_t pad = 16 - plain.size() % 16;
    return Iv(number) + crypt::Aes(key, Iv(number), plain + Bytes(pad, static_cast<char>(pad)));
  }

  void LockAes256() {
    using namespace crypt;
    for (int i = 0; i < 32; ++i) key_ += static_cast<char>(i * 37 + 11);
    const Bytes zeroIv(16, '\0');
    const Bytes user = lock_.userPassword;
    const auto hash = [&](const Bytes& password, const Bytes& salt, const Bytes& u) {
      return lock_.revision == 5 ? Hash(GCRY_MD_SHA256, password + salt + u)
                                 : Revision6Hash(password, salt, u);
    };
    const Bytes userSalts = "uvalid-1ukey--01";
    user_ = hash(user, userSalts.substr(0, 8), "") + userSalts;
    userKey_ = Aes(hash(user, userSalts.substr(8), ""), zeroIv, key_);
    const Bytes ownerSalts = "ovalid-1okey--01";
    owner_ = hash(kOwner, ownerSalts.substr(0, 8), user_) + ownerSalts;
    ownerKey_ = Aes(hash(kOwner, ownerSalts.substr(8), user_), zeroIv, key_);
    perms_ = Cipher(GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_ECB, key_, "",
                    test::Le32(kPermissions) + "\xFF\xFF\xFF\xFFTadb0123"s);
  }

  PdfLock lock_;
  Bytes key_, owner_, user_, ownerKey_, userKey_, perms_;
};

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
