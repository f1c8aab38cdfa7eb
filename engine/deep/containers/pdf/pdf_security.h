#pragma once
// PDF's standard security handler (ISO 32000-1, 7.6; ISO 32000-2 for revision 6) as a reader
// with no password uses it: most encrypted PDFs only restrict printing or copying and open with
// the empty user password, so their file key is made from that, checked against /U, and every
// stream's data is decrypted before its filters run. RC4 of 40 to 128 bits (revisions 2 to 4),
// AES-128 (revision 4) and AES-256 (revisions 5 and 6).

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "deep/containers/container.h"
#include "deep/containers/pdf/pdf_ciphers.h"
#include "deep/containers/pdf/pdf_document.h"

namespace kartolov::deep {

class PdfSecurity {
 public:
  // The handler the document's /Encrypt dictionary names, opened with the empty user password;
  // the work of making its key counts against what the sink's analysis may decode.
  PdfSecurity(PdfDocument& document, ContainerSink& sink);

  // A stream's data as its filters take it.
  struct Data {
    enum class Kind { kPlain, kDecrypted, kLocked } kind = Kind::kPlain;
    CipherBytes bytes;     // kDecrypted: the data decrypted
    std::string_view why;  // kLocked: what keeps it shut, for NotOpened ("password", a handler)
  };
  Data Stream(const PdfDefinition& definition, const PdfObject& dict, ByteView raw) const;
  // Says once to the sink what keeps a stream locked.
  void SayLocked(const Data& locked, ContainerSink& sink) const;

  // Whether a stream's first filter is /Crypt: its own crypt filter, undone with its encryption.
  static bool NamesCryptFirst(const PdfObject& dict);

  // Decrypts in place the strings of an object's value, where they are encrypted and can be.
  void DecryptStrings(const PdfDefinition& definition, PdfObject& value) const;

 private:
  enum class Method { kIdentity, kRc4, kAes128, kAes256, kUnknown };
  struct CryptFilter {
    Method method = Method::kIdentity;
    std::string name;  // kUnknown: the method's name
  };

  void Open(const PdfObject& encrypt, PdfDocument& document, ContainerSink& sink);
  void OpenStandard(const PdfObject& encrypt, PdfDocument& document, int version,
                    ContainerSink& sink);
  CryptFilter Named(const PdfObject& filters, std::string_view name, PdfDocument& document) const;
  const CryptFilter& OfStream(const PdfObject& dict) const;
  std::optional<CipherBytes> Decrypt(const CryptFilter& filter, const PdfDefinition& definition,
                                     ByteView bytes) const;
  void DecryptAll(const PdfDefinition& definition, PdfObject& value) const;

  std::optional<std::uint32_t> encryptNumber_;  // the /Encrypt dictionary's object: never encrypted
  std::string locked_;        // why there is no key (empty where nothing names it)
  bool budgetSpent_ = false;  // no key made: the analysis had decoded all it may
  CipherBytes key_;
  bool encryptMetadata_ = true;
  CryptFilter streams_, strings_;
  std::vector<std::pair<std::string, CryptFilter>> named_;  // /CF's filters, for /Crypt stages
  mutable std::set<std::string, std::less<>> said_;
};

}  // namespace kartolov::deep
