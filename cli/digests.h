#pragma once
// The digests of --json and --report, by libgcrypt: made ready only when one of them is asked
// for, so that a plain run neither starts the library nor hashes a byte.

#include <string>

#include "file_bytes.h"

namespace kartolov::cli {

struct Digests {
  std::string sha256;  // lowercase hex
  std::string md5;
};

// Readies libgcrypt once, before any digest: checks its version, goes without secure memory
// (nothing secret is hashed) and ends its initialisation. Returns why it cannot hash, or
// nothing when it can.
std::string StartDigests();

// After StartDigests.
std::string Sha256Of(ByteView bytes);
Digests DigestsOf(ByteView bytes);

}  // namespace kartolov::cli
