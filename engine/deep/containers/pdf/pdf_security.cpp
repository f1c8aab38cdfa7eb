#include "deep/containers/pdf/pdf_security.h"

#include <algorithm>

namespace kartolov::deep {
namespace {

using Type = PdfObject::Type;

// What a password is padded with to 32 bytes, and the whole of the empty one.
constexpr std::uint8_t kPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
constexpr std::uint8_t kAesSalt[4] = {'s', 'A', 'l', 'T'};
constexpr std::size_t kAesBlock = 16;

ByteView View(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the /Encrypt dictionary of a standard handler says, its strings as they are.
struct Standard {
  int revision = 0;
  std::size_t keyBytes = 5;
  std::string owner, user, userKey;  // /O, /U, /UE
  std::uint32_t permissions = 0;     // /P as its 32 bits
  std::string id;
  bool encryptMetadata = true;
};

// Algorithm 2: the file key of revisions 2 to 4 made from the empty user password.
std::optional<CipherBytes> Rc4EraKey(const Standard& s) {
  if (s.owner.size() < 32) return std::nullopt;
  const std::uint8_t p[4] = {static_cast<std::uint8_t>(s.permissions),
                             static_cast<std::uint8_t>(s.permissions >> 8),
                             static_cast<std::uint8_t>(s.permissions >> 16),
                             static_cast<std::uint8_t>(s.permissions >> 24)};
  constexpr std::uint8_t kAllMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const ByteView metadata =
      s.revision >= 4 && !s.encryptMetadata ? ByteView(kAllMetadata) : ByteView();
  auto key = PdfDigest(PdfHash::kMd5, {kPadding, View(s.owner).first(32), p, View(s.id), metadata});
  if (!key) return std::nullopt;
  key->resize(s.keyBytes);
  // From revision 3 the key is hashed again, fifty times, to slow a search for the password.
  for (int round = 0; s.revision >= 3 && round < 50; ++round) {
    key = PdfDigest(PdfHash::kMd5, {*key});
    if (!key) return std::nullopt;
    key->resize(s.keyBytes);
  }
  return key;
}

// Algorithms 4 and 5: whether the key is the empty user password's, by what /U holds.
bool OpensUser(const Standard& s, const CipherBytes& key) {
  const ByteView user = View(s.user);
  if (s.revision == 2) {
    const auto u = Rc4(key, kPadding);
    return u && user.size() >= 32 && std::equal(u->begin(), u->end(), user.begin());
  }
  auto u = PdfDigest(PdfHash::kMd5, {kPadding, View(s.id)});
  for (std::uint8_t round = 0; u && round < 20; ++round) {
    CipherBytes roundKey = key;
    for (std::uint8_t& b : roundKey) b ^= round;
    u = Rc4(roundKey, *u);
  }
  return u && user.size() >= 16 && std::equal(u->begin(), u->begin() + 16, user.begin());
}

// Algorithm 2.B (revision 6) with the empty user password: rounds of AES-128 and of SHA-2 chosen
// by what each round gave, at least 64 of them; the bytes they encrypted are added to work.
std::optional<CipherBytes> Revision6Hash(ByteView salt, std::size_t& work) {
  auto k = PdfDigest(PdfHash::kSha256, {salt});
  for (unsigned round = 1; k; ++round) {
    CipherBytes repeated;
    for (int i = 0; i < 64; ++i) repeated.insert(repeated.end(), k->begin(), k->end());
    const auto e =
        AesCbc(AesWay::kEncrypt, ByteView(*k).first(16), ByteView(*k).subspan(16, 16), repeated);
    if (!e) return std::nullopt;
    work += e->size();
    unsigned sum = 0;
    for (std::size_t i = 0; i < 16; ++i) sum += (*e)[i];
    static constexpr PdfHash kNext[3] = {PdfHash::kSha256, PdfHash::kSha384, PdfHash::kSha512};
    k = PdfDigest(kNext[sum % 3], {*e});
    if (round >= 64 && e->back() <= round - 32) break;
  }
  if (k) k->resize(32);
  return k;
}

// Revisions 5 and 6: the hash of the empty password with /U's validation salt is /U's first 32
// bytes; the file key is /UE decrypted with the hash made with its key salt.
std::optional<CipherBytes> AesEraKey(const Standard& s, std::size_t& work) {
  const ByteView user = View(s.user), userKey = View(s.userKey);
  if (user.size() < 48 || userKey.size() < 32) return std::nullopt;
  const auto hash = [&](ByteView salt) {
    return s.revision == 5 ? PdfDigest(PdfHash::kSha256, {salt}) : Revision6Hash(salt, work);
  };
  const auto check = hash(user.subspan(32, 8));
  if (!check || !std::equal(check->begin(), check->end(), user.begin())) return std::nullopt;
  const auto intermediate = hash(user.subspan(40, 8));
  constexpr std::uint8_t kZeroIv[kAesBlock] = {};
  if (!intermediate) return std::nullopt;
  return AesCbc(AesWay::kDecrypt, *intermediate, kZeroIv, userKey.first(32));
}

// AES data: a 16-byte IV, whole blocks, then the padding PKCS #5 adds (taken off where it is
// whole; data of no whole block decrypts to nothing).
std::optional<CipherBytes> AesData(ByteView key, ByteView bytes) {
  if (bytes.size() < 2 * kAesBlock) return CipherBytes();
  const ByteView blocks =
      bytes.subspan(kAesBlock, (bytes.size() - kAesBlock) / kAesBlock * kAesBlock);
  auto plain = AesCbc(AesWay::kDecrypt, key, bytes.first(kAesBlock), blocks);
  if (!plain) return std::nullopt;
  const std::uint8_t pad = plain->back();
  const bool padded =
      pad >= 1 && pad <= kAesBlock &&
      std::all_of(plain->end() - pad, plain->end(), [&](std::uint8_t b) { return b == pad; });
  if (padded) plain->resize(plain->size() - pad);
  return plain;
}

const PdfObject& Entry(const PdfObject& dict, std::string_view key, PdfDocument& document) {
  static const PdfObject kNull;
  const PdfObject* value = dict.Get(key);
  return value ? document.Resolve(*value) : kNull;
}

std::string StringEntry(const PdfObject& dict, std::string_view key, PdfDocument& document) {
  const PdfObject& value = Entry(dict, key, document);
  return value.Is(Type::kString) ? value.text : std::string();
}

}  // namespace

PdfSecurity::PdfSecurity(PdfDocument& document, ContainerSink& sink) {
  const PdfObject& encryption = document.encryption();
  if (encryption.Is(Type::kRef)) encryptNumber_ = encryption.refNumber;
  const PdfObject& encrypt = document.Resolve(encryption);
  // Before crypt filters every stream and string was encrypted by the one method. One named and
  // nowhere to be found leaves them all shut, with no handler to name.
  streams_ = strings_ = {Method::kRc4, {}};
  if (encrypt.Is(Type::kDict)) Open(encrypt, document, sink);
  document.ForgetScratch();
}

void PdfSecurity::Open(const PdfObject& encrypt, PdfDocument& document, ContainerSink& sink) {
  const PdfObject& handler = Entry(encrypt, "Filter", document);
  const int version = static_cast<int>(Entry(encrypt, "V", document).Integer().value_or(0));
  if (version == 4 || version == 5) {
    // Crypt filters name each method; streams and strings may take different ones.
    const PdfObject& filters = Entry(encrypt, "CF", document);
    for (std::size_t i = 0; filters.Is(Type::kDict) && i < filters.keys.size(); ++i)
      named_.emplace_back(filters.keys[i], Named(filters, filters.keys[i], document));
    const PdfObject& stmF = Entry(encrypt, "StmF", document);
    const PdfObject& strF = Entry(encrypt, "StrF", document);
    streams_ = Named(filters, stmF.Is(Type::kName) ? stmF.text : "Identity", document);
    strings_ = Named(filters, strF.Is(Type::kName) ? strF.text : "Identity", document);
    const PdfObject& metadata = Entry(encrypt, "EncryptMetadata", document);
    encryptMetadata_ = !metadata.Is(Type::kBool) || metadata.boolean;
  }
  if (!handler.IsName("Standard")) {
    locked_ = handler.Is(Type::kName) ? handler.text : "Filter";
    return;
  }
  if (version < 1 || version == 3 || version > 5) {
    locked_ = "V " + std::to_string(version);
    return;
  }
  OpenStandard(encrypt, document, version, sink);
}

void PdfSecurity::OpenStandard(const PdfObject& encrypt, PdfDocument& document, int version,
                               ContainerSink& sink) {
  Standard s;
  s.revision = static_cast<int>(Entry(encrypt, "R", document).Integer().value_or(0));
  if (s.revision < 2 || s.revision > 6) {
    locked_ = "R " + std::to_string(s.revision);
    return;
  }
  const auto bits = Entry(encrypt, "Length", document).Integer();
  const bool bitsFit = bits && *bits >= 40 && *bits <= 128 && *bits % 8 == 0;
  s.keyBytes = version == 1 || s.revision == 2 ? 5
               : bitsFit                       ? static_cast<std::size_t>(*bits / 8)
               : version == 2                  ? 5
                                               : 16;
  s.owner = StringEntry(encrypt, "O", document);
  s.user = StringEntry(encrypt, "U", document);
  s.userKey = StringEntry(encrypt, "UE", document);
  s.permissions = static_cast<std::uint32_t>(Entry(encrypt, "P", document).Integer().value_or(0));
  s.id = document.fileId();
  s.encryptMetadata = encryptMetadata_;
  std::optional<CipherBytes> key;
  if (s.revision >= 5) {
    // Revision 6's hash encrypts some 200 KB: a buffer of many small PDFs each asking for it
    // would cost a thousand times its size, so that work counts as decoding.
    if (sink.DecodeAllowance() == 0) {
      budgetSpent_ = true;
      return;
    }
    std::size_t work = 0;
    key = AesEraKey(s, work);
    sink.Decoded(work);
  } else if (const auto made = Rc4EraKey(s); made && OpensUser(s, *made)) {
    key = made;
  }
  if (!key) {
    locked_ = "password";  // only a password deep mode is not given opens it
    return;
  }
  key_ = std::move(*key);
}

PdfSecurity::CryptFilter PdfSecurity::Named(const PdfObject& filters, std::string_view name,
                                            PdfDocument& document) const {
  static const PdfObject kNone;
  if (name == "Identity") return {};
  const PdfObject* entry = filters.Is(Type::kDict) ? filters.Get(name) : nullptr;
  const PdfObject& method = entry ? Entry(document.Resolve(*entry), "CFM", document) : kNone;
  if (method.IsName("None")) return {};
  if (method.IsName("V2")) return {Method::kRc4, {}};
  if (method.IsName("AESV2")) return {Method::kAes128, {}};
  if (method.IsName("AESV3")) return {Method::kAes256, {}};
  return {Method::kUnknown, method.Is(Type::kName) ? method.text : std::string(name)};
}

bool PdfSecurity::NamesCryptFirst(const PdfObject& dict) {
  const PdfObject* filter = dict.Get("Filter");
  if (filter && filter->Is(Type::kArray))
    filter = filter->items.empty() ? nullptr : &filter->items[0];
  return filter && filter->IsName("Crypt");
}

const PdfSecurity::CryptFilter& PdfSecurity::OfStream(const PdfObject& dict) const {
  static const CryptFilter kIdentity;
  static const CryptFilter kMissing{Method::kUnknown, "Crypt"};
  const PdfObject* type = dict.Get("Type");
  // Cross-reference streams are never encrypted, nor metadata where the dictionary says so.
  if (type && (type->IsName("XRef") || (type->IsName("Metadata") && !encryptMetadata_)))
    return kIdentity;
  if (!NamesCryptFirst(dict)) return streams_;
  // The crypt filter's name is in the first stage's parameters; none names Identity.
  const PdfObject* parms = dict.Get("DecodeParms");
  if (parms && parms->Is(Type::kArray)) parms = parms->items.empty() ? nullptr : &parms->items[0];
  const PdfObject* name = parms && parms->Is(Type::kDict) ? parms->Get("Name") : nullptr;
  if (!name || !name->Is(Type::kName) || name->text == "Identity") return kIdentity;
  for (const auto& [known, crypt] : named_)
    if (known == name->text) return crypt;
  return kMissing;
}

std::optional<CipherBytes> PdfSecurity::Decrypt(const CryptFilter& filter,
                                                const PdfDefinition& definition,
                                                ByteView bytes) const {
  if (filter.method == Method::kAes256) return AesData(key_, bytes);
  // Algorithm 1: before revision 5 each object has a key of its own, made of its number and
  // generation.
  const std::uint32_t n = definition.number;
  const std::uint16_t g = definition.generation;
  const std::uint8_t object[5] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(g),
                                  static_cast<std::uint8_t>(g >> 8)};
  const bool aes = filter.method == Method::kAes128;
  auto key = PdfDigest(PdfHash::kMd5, {key_, object, aes ? ByteView(kAesSalt) : ByteView()});
  if (!key) return std::nullopt;
  key->resize(std::min<std::size_t>(key_.size() + 5, 16));
  return aes ? AesData(*key, bytes) : Rc4(*key, bytes);
}

PdfSecurity::Data PdfSecurity::Stream(const PdfDefinition& definition, const PdfObject& dict,
                                      ByteView raw) const {
  const CryptFilter& filter = OfStream(dict);
  if (filter.method == Method::kIdentity) return {};
  if (filter.method == Method::kUnknown) return {Data::Kind::kLocked, {}, filter.name};
  if (key_.empty()) return {Data::Kind::kLocked, {}, locked_};
  auto plain = Decrypt(filter, definition, raw);
  if (!plain) return {Data::Kind::kLocked, {}, filter.method == Method::kRc4 ? "RC4" : "AES"};
  return {Data::Kind::kDecrypted, std::move(*plain), {}};
}

void PdfSecurity::SayLocked(const Data& locked, ContainerSink& sink) const {
  if (!said_.emplace(locked.why).second) return;
  if (budgetSpent_ && locked.why.empty()) {
    sink.Unreadable(Unread::kBudgetSpent);
  } else if (locked.why.empty()) {
    sink.Unreadable(Unread::kEncrypted);
  } else {
    sink.NotOpened("pdf", locked.why);
  }
}

void PdfSecurity::DecryptStrings(const PdfDefinition& definition, PdfObject& value) const {
  if (strings_.method == Method::kIdentity || strings_.method == Method::kUnknown || key_.empty() ||
      definition.number == encryptNumber_)
    return;
  const PdfObject* type = value.Is(Type::kDict) ? value.Get("Type") : nullptr;
  if (type && type->IsName("XRef")) return;
  DecryptAll(definition, value);
}

void PdfSecurity::DecryptAll(const PdfDefinition& definition, PdfObject& value) const {
  if (value.Is(Type::kString)) {
    // A string that cannot be decrypted is left as it lies: only an image's palette is read.
    if (const auto plain = Decrypt(strings_, definition, View(value.text)))
      value.text.assign(plain->begin(), plain->end());
    return;
  }
  for (PdfObject& item : value.items) DecryptAll(definition, item);
}

}  // namespace kartolov::deep
