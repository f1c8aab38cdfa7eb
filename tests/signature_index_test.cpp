// SignatureIndex against the plain forward search, on every kernel this machine can run.

#include "signature_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classic/picture_kinds.h"

namespace kartolov {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<ByteView> TableSignatures() {
  std::vector<ByteView> signatures;
  for (const PictureKind& kind : kPictureKinds) signatures.push_back(kind.Signature);
  return signatures;
}

// "prefix n"; built by appending, which GCC 12's -Wrestrict does not misread.
std::string Numbered(std::string prefix, std::size_t n) {
  prefix += std::to_string(n);
  return prefix;
}

// Every answer of the index for every start from 0 to past the end equals the forward search's,
// asked in rising order and in falling order; and so does the chain of the candidate loop, each
// search starting just after the signature found before.
void ExpectSameAsForwardSearch(const Bytes& data, const std::vector<ByteView>& signatures,
                               const std::string& name) {
  for (const ScanKernel kernel : AvailableScanKernels()) {
    const SignatureIndex index(data, signatures, kernel);
    for (std::size_t slot = 0; slot < signatures.size(); ++slot) {
      const ByteSearcher reference(signatures[slot]);
      SignatureIndex::Finder chain = index.FinderFor(slot);
      for (std::size_t q = reference.Find(data, 0), got = chain.Find(0);;
           q = reference.Find(data, q + reference.size()), got = chain.Find(got + chain.size())) {
        ASSERT_EQ(got, q) << name << " kernel " << ScanKernelName(kernel) << " slot " << slot
                          << " chain";
        if (q == npos) break;
      }
      SignatureIndex::Finder rising = index.FinderFor(slot);
      SignatureIndex::Finder falling = index.FinderFor(slot);
      for (std::size_t from = 0; from <= data.size() + 1; ++from) {
        ASSERT_EQ(rising.Find(from), reference.Find(data, from))
            << name << " kernel " << ScanKernelName(kernel) << " slot " << slot << " @" << from;
        const std::size_t back = data.size() + 1 - from;
        ASSERT_EQ(falling.Find(back), reference.Find(data, back))
            << name << " kernel " << ScanKernelName(kernel) << " slot " << slot << " @" << back
            << " falling";
      }
    }
  }
}

// Data made only of the bytes the signatures are made of, so that whole and partial matches,
// overlapping ones included, are everywhere.
Bytes SignatureSoup(std::size_t size, std::uint32_t seed) {
  Bytes alphabet;
  for (const PictureKind& kind : kPictureKinds)
    alphabet.insert(alphabet.end(), kind.Signature.begin(), kind.Signature.end());
  std::mt19937 random(seed);
  Bytes data(size);
  for (auto& b : data) b = alphabet[random() % alphabet.size()];
  return data;
}

TEST(SignatureIndex, AgreesOnSignatureSoup) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed)
    ExpectSameAsForwardSearch(SignatureSoup(700 + seed * 37, seed), TableSignatures(),
                              Numbered("soup seed ", seed));
}

TEST(SignatureIndex, AgreesOnRandomBytesWithPlantedSignatures) {
  std::mt19937 random(7);
  Bytes data(20000);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  for (int i = 0; i < 300; ++i) {
    const ByteView s = kPictureKinds[random() % kPictureKinds.size()].Signature;
    std::copy(s.begin(), s.end(), data.begin() + random() % (data.size() - s.size()));
  }
  ExpectSameAsForwardSearch(data, TableSignatures(), "random with planted signatures");
}

// Large data is marked in runs of whole blocks by several threads. Every block edge may be
// where one run ends, so each signature is planted across every block edge, reaching k bytes
// before it, for every k: all are found, as by one thread.
TEST(SignatureIndex, AgreesWhenMarkedByHelperThreads) {
  constexpr std::size_t kBlock = SignatureIndex::kBlock;
  const std::vector<ByteView> signatures = TableSignatures();
  for (std::size_t slot = 0; slot < signatures.size(); ++slot) {
    const ByteView s = signatures[slot];
    for (std::size_t k = 1; k < s.size(); ++k) {
      Bytes data((16u << 20) + 77, 0x55);
      std::vector<std::size_t> planted;
      for (std::size_t at = kBlock - k; at + s.size() <= data.size(); at += kBlock) {
        std::copy(s.begin(), s.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
        planted.push_back(at);
      }
      for (const unsigned helpers : {1u, 3u}) {
        const SignatureIndex index(data, signatures, AvailableScanKernels().front(), helpers);
        SignatureIndex::Finder chain = index.FinderFor(slot);
        std::vector<std::size_t> found;
        for (std::size_t q = chain.Find(0); q != npos; q = chain.Find(q + chain.size()))
          found.push_back(q);
        ASSERT_EQ(found, planted) << "slot " << slot << ", " << k << " bytes before the edge, "
                                  << helpers << " helpers";
      }
    }
  }
}

// One signature at every offset of buffers of every length around two blocks, filled with zeros
// or with 0xAA around it: every alignment, every block edge and every tail.
TEST(SignatureIndex, AgreesAtEveryOffsetAndLength) {
  for (const PictureKind& kind : kPictureKinds) {
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xAA}}) {
      for (std::size_t size = 0; size <= 2 * SignatureIndex::kBlock + 12; ++size) {
        for (std::size_t at = 0; at + kind.Signature.size() <= size; ++at) {
          Bytes data(size, fill);
          std::copy(kind.Signature.begin(), kind.Signature.end(), data.begin() + at);
          for (const ScanKernel kernel : AvailableScanKernels()) {
            const SignatureIndex other(data, TableSignatures(), kernel);
            for (std::size_t slot = 0; slot < kPictureKinds.size(); ++slot) {
              const ByteSearcher reference(kPictureKinds[slot].Signature);
              SignatureIndex::Finder finder = other.FinderFor(slot);
              for (const std::size_t from : {at + 1, std::size_t{0}, at}) {
                ASSERT_EQ(finder.Find(from), reference.Find(data, from))
                    << kind.PicExt << " fill " << int{fill} << " size " << size << " @" << at
                    << " slot " << slot << " from " << from << " " << ScanKernelName(kernel);
              }
            }
          }
        }
      }
    }
  }
}

// Runs of one signature, of zeros, and of the overlapping icon bytes 00 00 01 00 00 01 00.
TEST(SignatureIndex, AgreesOnAdversarialRuns) {
  std::vector<std::pair<std::string, Bytes>> cases;
  for (const PictureKind& kind : kPictureKinds) {
    Bytes run;
    while (run.size() < 1000) run.insert(run.end(), kind.Signature.begin(), kind.Signature.end());
    cases.emplace_back(std::string(kind.PicExt) + " repeated", run);
  }
  cases.emplace_back("zeros", Bytes(1000, 0));
  Bytes icons;
  for (int i = 0; i < 150; ++i)
    icons.insert(icons.end(), {0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00});
  cases.emplace_back("overlapping icon heads", icons);
  Bytes jpegs;
  for (int i = 0; i < 100; ++i) jpegs.insert(jpegs.end(), {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xE0});
  cases.emplace_back("jpeg near misses", jpegs);
  for (const auto& [name, data] : cases) ExpectSameAsForwardSearch(data, TableSignatures(), name);
}

// Other signature sets: one byte long, longer than the probe, eight of them.
TEST(SignatureIndex, AgreesForAnySignatureSet) {
  const Bytes a{0x41}, b{0x41, 0x42}, c{0x00, 0x00, 0x00}, d{0x42, 0x41, 0x42, 0x41, 0x42}, e{0x00},
      f{0xFF, 0xFF}, g{0x41, 0x00, 0x41}, h{0x42, 0x00, 0x00, 0x41, 0x00, 0x42};
  const std::vector<ByteView> signatures{a, b, c, d, e, f, g, h};
  std::mt19937 random(3);
  const Bytes alphabet{0x00, 0x41, 0x42, 0xFF};
  for (int round = 0; round < 10; ++round) {
    Bytes data(500 + 61 * round);
    for (auto& byte : data) byte = alphabet[random() % alphabet.size()];
    ExpectSameAsForwardSearch(data, signatures, Numbered("eight signatures, round ", round));
  }
}

// A signature longer than two words of comparison, planted whole and cut short.
TEST(SignatureIndex, AgreesForALongSignature) {
  const Bytes longOne{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A,
                      0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54};
  Bytes data(600, 0x41);
  for (std::size_t at = 3; at + longOne.size() <= data.size(); at += 37) {
    std::copy(longOne.begin(), longOne.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    data[at + 1 + at % 18] ^= (at / 37) % 2 == 0 ? 0x00 : 0x20;  // every other one broken inside
  }
  ExpectSameAsForwardSearch(data, {longOne}, "long signature");
}

// More signatures than one index holds: the seven of the table, then ones of one to six bytes of
// the soup's alphabet, the first of them empty. The first ones are the same for any count.
struct ManySignatures {
  explicit ManySignatures(std::size_t count = 21) {
    std::mt19937 random(11);
    const Bytes alphabet = SignatureSoup(64, 4);
    for (std::size_t i = 0; i + kPictureKinds.size() < count; ++i) {
      Bytes signature(i == 0 ? 0 : 1 + i % 6);
      for (auto& byte : signature) byte = alphabet[random() % alphabet.size()];
      own.push_back(std::move(signature));
    }
    all = TableSignatures();
    for (const Bytes& signature : own) all.push_back(signature);
  }
  std::vector<Bytes> own;
  std::vector<ByteView> all;
};

// The indexes that hold the signatures in slot order, one of kMaxSignatures at a time, each
// built alone.
std::vector<SignatureIndex> Separately(const Bytes& data, std::span<const ByteView> signatures,
                                       ScanKernel kernel, unsigned helpers) {
  std::vector<SignatureIndex> indexes;
  for (std::size_t first = 0; first < signatures.size(); first += SignatureIndex::kMaxSignatures)
    indexes.emplace_back(data,
                         signatures.subspan(first, std::min(SignatureIndex::kMaxSignatures,
                                                            signatures.size() - first)),
                         kernel, helpers);
  return indexes;
}

// Per start from 0 to data.size() + 1: the first whole signature at or after it, by comparing
// byte by byte at every offset.
std::vector<std::size_t> NaiveNextMatches(const Bytes& data, ByteView signature) {
  std::vector<std::size_t> next(data.size() + 2, npos);
  for (std::size_t from = data.size() + 1; from-- > 0;) {
    const bool here = !signature.empty() && from + signature.size() <= data.size() &&
                      std::equal(signature.begin(), signature.end(), data.begin() + from);
    next[from] = here ? from : next[from + 1];
  }
  return next;
}

// The indexes built together answer every start of every signature as those built separately
// and as the naive search.
void ExpectTogetherSameAsNaive(const Bytes& data, std::span<const ByteView> signatures,
                               unsigned helpers, const std::string& name) {
  constexpr std::size_t kMax = SignatureIndex::kMaxSignatures;
  for (const ScanKernel kernel : AvailableScanKernels()) {
    const std::vector<SignatureIndex> together =
        SignatureIndex::Together(data, signatures, kernel, helpers);
    const std::vector<SignatureIndex> separately = Separately(data, signatures, kernel, helpers);
    ASSERT_EQ(together.size(), (signatures.size() + kMax - 1) / kMax) << name;
    for (std::size_t s = 0; s < signatures.size(); ++s) {
      const std::vector<std::size_t> next = NaiveNextMatches(data, signatures[s]);
      SignatureIndex::Finder joint = together[s / kMax].FinderFor(s % kMax);
      SignatureIndex::Finder alone = separately[s / kMax].FinderFor(s % kMax);
      for (std::size_t from = 0; from < next.size(); ++from) {
        ASSERT_EQ(joint.Find(from), next[from])
            << name << " kernel " << ScanKernelName(kernel) << " helpers " << helpers
            << " signature " << s << " @" << from;
        ASSERT_EQ(alone.Find(from), next[from])
            << name << " kernel " << ScanKernelName(kernel) << " helpers " << helpers
            << " signature " << s << " @" << from << " alone";
      }
    }
  }
}

// Seeds of soup, of repeated signatures and of zeros, with 0 to kBlock + 2 bytes of 0xAA before
// and a different count after: every alignment of the seed to the blocks and every tail. Two to
// five indexes, for the kernels mark up to three at once and then the rest.
TEST(SignatureIndex, TogetherAgreesOnPaddedSeeds) {
  const ManySignatures most(36);
  Bytes repeated;
  for (const ByteView s : most.all) repeated.insert(repeated.end(), s.begin(), s.end());
  const std::vector<std::pair<std::string, Bytes>> seeds{
      {"soup", SignatureSoup(230, 5)}, {"signatures", repeated}, {"zeros", Bytes(90, 0x00)}};
  constexpr std::size_t kPads = SignatureIndex::kBlock + 3;
  for (const std::size_t count : {12, 21, 30, 36}) {
    const ManySignatures many(count);
    for (const auto& [seedName, seed] : seeds) {
      for (std::size_t before = 0; before < kPads; ++before) {
        const std::size_t after = (before * 29 + 7) % kPads;
        Bytes data(before, 0xAA);
        data.insert(data.end(), seed.begin(), seed.end());
        data.insert(data.end(), after, 0xAA);
        for (const unsigned helpers : {0u, 3u})
          ExpectTogetherSameAsNaive(
              data, many.all, helpers,
              Numbered(std::to_string(count) + " signatures, " + seedName + ", padding before ",
                       before));
      }
    }
  }
}

// Large soup marked by helper threads, each signature planted in it every few KiB at every
// alignment, so that the runs and the chunks of the pass end inside matches: the chains of the
// candidate loop are those of the indexes built separately and of the plain forward search, also
// for indexes made Again of ones built over no data.
TEST(SignatureIndex, TogetherAgreesWhenMarkedByHelperThreads) {
  constexpr std::size_t kMax = SignatureIndex::kMaxSignatures;
  const ManySignatures many;
  Bytes data = SignatureSoup((16u << 20) + 77, 9);
  constexpr std::size_t kStep = 4099;  // not a multiple of any block or chunk size
  for (std::size_t at = 0, s = 0; at + 64 <= data.size();
       at += kStep, s = (s + 1) % many.all.size())
    std::copy(many.all[s].begin(), many.all[s].end(),
              data.begin() + static_cast<std::ptrdiff_t>(at));
  const ScanKernel kernel = AvailableScanKernels().front();
  for (const unsigned helpers : {0u, 3u}) {
    const std::vector<SignatureIndex> together =
        SignatureIndex::Together(data, many.all, kernel, helpers);
    const std::vector<SignatureIndex> separately = Separately(data, many.all, kernel, helpers);
    const std::vector<SignatureIndex> again =
        SignatureIndex::Again(SignatureIndex::Together({}, many.all, kernel), data, helpers);
    for (std::size_t s = 0; s < many.all.size(); ++s) {
      const ByteSearcher reference(many.all[s]);
      SignatureIndex::Finder joint = together[s / kMax].FinderFor(s % kMax);
      SignatureIndex::Finder alone = separately[s / kMax].FinderFor(s % kMax);
      SignatureIndex::Finder reused = again[s / kMax].FinderFor(s % kMax);
      // Each search starts just after the match before, so overlapping matches count too.
      std::size_t matches = 0;
      for (std::size_t from = 0, q = reference.Find(data, 0);;
           from = q + 1, q = reference.Find(data, from), ++matches) {
        ASSERT_EQ(joint.Find(from), q)
            << "helpers " << helpers << " signature " << s << " @" << from;
        ASSERT_EQ(alone.Find(from), q)
            << "helpers " << helpers << " signature " << s << " @" << from << " alone";
        ASSERT_EQ(reused.Find(from), q)
            << "helpers " << helpers << " signature " << s << " @" << from << " again";
        if (q == npos) break;
      }
      EXPECT_EQ(matches == 0, many.all[s].empty()) << "signature " << s;
    }
  }
}

TEST(SignatureIndex, TogetherOfNoSignaturesIsNoIndex) {
  const Bytes data(100, 0x42);
  EXPECT_TRUE(SignatureIndex::Together(data, {}).empty());
}

TEST(SignatureIndex, EmptySignatureAndEmptyDataFindNothing) {
  const Bytes data{0x00, 0x01, 0x02};
  const std::vector<ByteView> signatures{ByteView{}, kPictureKinds[0].Signature};
  const SignatureIndex index(data, signatures);
  EXPECT_EQ(index.FinderFor(0).Find(0), npos);
  EXPECT_EQ(index.FinderFor(1).Find(0), npos);
  const SignatureIndex empty(ByteView{}, TableSignatures());
  EXPECT_EQ(empty.FinderFor(0).Find(0), npos);
}

TEST(SignatureIndex, SlotOnlyForTheSameDataAndBytes) {
  const Bytes data(100, 0x42);
  const Bytes copy = data;
  const SignatureIndex index(data, TableSignatures());
  const Bytes gif(kPictureKinds[2].Signature.begin(), kPictureKinds[2].Signature.end());
  EXPECT_EQ(index.Slot(data, gif), 2u);
  EXPECT_EQ(index.Slot(ByteView(data).first(99), gif), npos);
  EXPECT_EQ(index.Slot(copy, gif), npos);
  EXPECT_EQ(index.Slot(data, ByteView(gif).first(3)), npos);
}

}  // namespace
}  // namespace kartolov
