#pragma once
// The hashes and ciphers PDF's standard security handler is made of, by libgcrypt. Each gives
// nothing where the library cannot run it (a system in FIPS mode refuses MD5 and RC4).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

using CipherBytes = std::vector<std::uint8_t>;

enum class PdfHash { kMd5, kSha256, kSha384, kSha512 };

// The digest of the parts one after another.
std::optional<CipherBytes> PdfDigest(PdfHash hash, std::initializer_list<ByteView> parts);

// RC4 with a key of 1 to 256 bytes: the same call encrypts and decrypts.
std::optional<CipherBytes> Rc4(ByteView key, ByteView data);

enum class AesWay { kEncrypt, kDecrypt };
// AES in CBC mode with a key of 16 or 32 bytes and an IV of 16, no padding added or taken off:
// data is a whole number of blocks.
std::optional<CipherBytes> AesCbc(AesWay way, ByteView key, ByteView iv, ByteView data);

}  // namespace kartolov::deep
