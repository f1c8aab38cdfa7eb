/*
 * Computes digests and runs RC4 and AES-CBC through libgcrypt, each call in one go. A call opens a
 * handle of its own and closes it before it returns, so nothing is carried from one call to the
 * next. A step the library refuses ends in nullopt.
 */
#include "deep/containers/pdf/pdf_ciphers.h"

#include <gcrypt.h>

#include "gcrypt_ready.h"

namespace kartolov::deep {
namespace {

int AlgorithmOf(PdfHash hash) {
  switch (hash) {
    case PdfHash::kMd5:
      return GCRY_MD_MD5;
    case PdfHash::kSha256:
      return GCRY_MD_SHA256;
    case PdfHash::kSha384:
      return GCRY_MD_SHA384;
    case PdfHash::kSha512:
      break;
  }
  return GCRY_MD_SHA512;
}

// A cipher handle closed whatever way the call ends.
class Cipher {
 public:
  Cipher(int algorithm, int mode) {
    // A failed open leaves handle_ null, which SetKey reports as false. SetIv and Run do not test
    // the handle, so they may be called only after SetKey has succeeded.
    if (GcryptReady() && gcry_cipher_open(&handle_, algorithm, mode, 0) != 0) handle_ = nullptr;
  }
  ~Cipher() {
    if (handle_) gcry_cipher_close(handle_);
  }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  bool SetKey(ByteView key) {
    return handle_ && gcry_cipher_setkey(handle_, key.data(), key.size()) == 0;
  }
  bool SetIv(ByteView iv) { return gcry_cipher_setiv(handle_, iv.data(), iv.size()) == 0; }

  std::optional<CipherBytes> Run(AesWay way, ByteView data) {
    CipherBytes out(data.size());
    if (out.empty()) return out;  // libgcrypt takes no empty buffers
    const gcry_error_t error =
        way == AesWay::kEncrypt
            ? gcry_cipher_encrypt(handle_, out.data(), out.size(), data.data(), data.size())
            : gcry_cipher_decrypt(handle_, out.data(), out.size(), data.data(), data.size());
    if (error != 0) return std::nullopt;
    return out;
  }

 private:
  gcry_cipher_hd_t handle_ = nullptr;
};

}  // namespace

std::optional<CipherBytes> PdfDigest(PdfHash hash, std::initializer_list<ByteView> parts) {
  const int algorithm = AlgorithmOf(hash);
  gcry_md_hd_t handle = nullptr;
  if (!GcryptReady() || gcry_md_open(&handle, algorithm, 0) != 0) return std::nullopt;
  for (const ByteView part : parts) gcry_md_write(handle, part.data(), part.size());
  const unsigned char* digest = gcry_md_read(handle, algorithm);
  std::optional<CipherBytes> out;
  // The digest lies in memory the handle owns, so it is copied out before the handle is closed.
  if (digest) out.emplace(digest, digest + gcry_md_get_algo_dlen(algorithm));
  gcry_md_close(handle);
  return out;
}

std::optional<CipherBytes> Rc4(ByteView key, ByteView data) {
  Cipher rc4(GCRY_CIPHER_ARCFOUR, GCRY_CIPHER_MODE_STREAM);
  if (!rc4.SetKey(key)) return std::nullopt;
  // RC4 XORs the data with its key stream, so either direction would give the same bytes.
  return rc4.Run(AesWay::kDecrypt, data);
}

std::optional<CipherBytes> AesCbc(AesWay way, ByteView key, ByteView iv, ByteView data) {
  // Any key length but 32 opens AES-128 here; the test below then refuses all but 16. That test
  // also sets the key before the IV and stops at the first failure, so Run meets a cipher that is
  // fully set up.
  Cipher aes(key.size() == 32 ? GCRY_CIPHER_AES256 : GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC);
  if ((key.size() != 16 && key.size() != 32) || data.size() % 16 != 0 || !aes.SetKey(key) ||
      !aes.SetIv(iv))
    return std::nullopt;
  return aes.Run(way, data);
}

}  // namespace kartolov::deep
