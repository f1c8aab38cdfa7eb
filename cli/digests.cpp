#include "digests.h"

#include <gcrypt.h>

#include <string_view>
#include <vector>

#include "gcrypt_ready.h"
#include "json_line.h"

namespace kartolov::cli {
namespace {

// The digest of algorithm over bytes in hex; one pass, with no handle that could fail to open
// (libgcrypt ends the program on its own fatal errors).
std::string HexDigest(int algorithm, ByteView bytes) {
  std::vector<char> digest(gcry_md_get_algo_dlen(algorithm));
  gcry_md_hash_buffer(algorithm, digest.data(), bytes.data(), bytes.size());
  return HexBytes(std::string_view(digest.data(), digest.size()));
}

}  // namespace

std::string StartDigests() {
  if (!GcryptReady()) return std::string("libgcrypt older than ") + GCRYPT_VERSION;
  // A system in FIPS mode refuses MD5.
  for (const int algorithm : {GCRY_MD_SHA256, GCRY_MD_MD5}) {
    if (gcry_md_test_algo(algorithm) != 0)
      return std::string("libgcrypt cannot compute ") + gcry_md_algo_name(algorithm);
  }
  return {};
}

std::string Sha256Of(ByteView bytes) { return HexDigest(GCRY_MD_SHA256, bytes); }

Digests DigestsOf(ByteView bytes) {
  return {HexDigest(GCRY_MD_SHA256, bytes), HexDigest(GCRY_MD_MD5, bytes)};
}

}  // namespace kartolov::cli
