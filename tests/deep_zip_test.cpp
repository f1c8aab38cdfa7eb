// The ZIP and gzip readers of deep mode: what they hand over, from which bytes, and what they
// refuse, on archives built here byte by byte with zlib's deflate.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis.h"
#include "container_test_support.h"
#include "deep/containers/archive/gzip.h"
#include "deep/containers/archive/member_inflater.h"
#include "deep/containers/archive/zip.h"
#include "deep_test_support.h"
#include "deflate64_support.h"
#include "picture_support.h"

namespace kartolov::deep {
namespace {

using test::Bytes;
using test::Le16;
using test::Le32;
using test::View;
using namespace std::string_literals;

constexpr DeepContainer kZip{"zip", kZipSignature, MakeZipReader};
constexpr DeepContainer kGzip{"gzip", kGzipSignature, MakeGzipReader};

Bytes Le64(std::uint64_t v) {
  return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t Crc(const Bytes& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// n bytes of a small alphabet in no short period: they deflate, but not to almost nothing.
Bytes Varied(std::size_t n, std::uint32_t seed = 1) {
  Bytes bytes;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    bytes += static_cast<char>('a' + (seed >> 16) % 16);
  }
  return bytes;
}

// Raw deflate data that stops after a flush, before any final block: more may follow.
Bytes DeflatedUnfinished(const Bytes& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Raw deflate data of one final stored block: the bytes as they are, up to 65535 of them.
Bytes StoredBlock(const Bytes& bytes) {
  const auto length = static_cast<std::uint16_t>(bytes.size());
  return Bytes(1, '\x01') + Le16(length) + Le16(static_cast<std::uint16_t>(~length)) + bytes;
}

// After a flush, a block of the reserved type 3: no inflater goes past it.
const Bytes kBadBlock = "\x07";

// What a reader reported, having been opened at every place its signature lies in the data,
// as deep mode opens it; `reportedAt` holds the places whose opening reported anything.
struct Report {
  RecordingSink sink;
  std::vector<std::size_t> reportedAt;
};

// A sink that gives helper threads, so that readers decode ahead of each stream's turn.
class HelpedSink : public RecordingSink {
 public:
  explicit HelpedSink(std::size_t aheadMemory) : aheadMemory_(aheadMemory) {}
  unsigned HelperThreads() const override { return 4; }
  std::size_t AheadMemory() const override { return aheadMemory_; }

 private:
  std::size_t aheadMemory_;
};

// Opens the container at every place its signature lies, reporting to sink; gives the places
// whose opening reported anything.
std::vector<std::size_t> OpenEverywhereInto(const DeepContainer& container, const Bytes& data,
                                            RecordingSink& sink) {
  const Bytes signature(container.Signature.begin(), container.Signature.end());
  const auto reader = container.MakeReader(View(data));
  return OpenAtEverySignature(*reader, data, signature, sink);
}

Report OpenEverywhere(const DeepContainer& container, const Bytes& data,
                      std::size_t allowance = std::size_t{1} << 30) {
  Report report;
  report.sink.allowance = allowance;
  report.reportedAt = OpenEverywhereInto(container, data, report.sink);
  return report;
}

// ---- ZIP ----

constexpr std::uint16_t kStore = 0;
constexpr std::uint16_t kDeflate = 8;

// Where a member's sizes are written: its local header; a data descriptor after its data (the
// local header's sizes 0); the local header's ZIP64 extra field (its sizes the marker); or, as a
// writer that cannot seek back writes them, a ZIP64 data descriptor, with the local ZIP64 field
// zero and the directory's sizes and offset in its own ZIP64 field.
enum class Sizes { kLocal, kDescriptor, kZip64, kStreamed };
// What follows the members: the central directory and its end record, the directory and ZIP64's
// end record, its locator and a classic end record of markers, the directory alone, or nothing
// (an archive cut short, or one still being written).
enum class Ending { kDirectoryAndEnd, kDirectoryAndZip64End, kDirectoryOnly, kNothing };

struct Member {
  Member(Bytes name, Bytes content, std::uint16_t method = kDeflate, Sizes sizes = Sizes::kLocal,
         std::uint16_t flags = 0, std::optional<Bytes> data = {})
      : name(std::move(name)),
        content(std::move(content)),
        method(method),
        sizes(sizes),
        flags(flags),
        data(std::move(data)) {}

  Bytes name;
  Bytes content;
  std::uint16_t method;
  Sizes sizes;
  std::uint16_t flags;
  std::optional<Bytes> data;             // what follows the header, when not content packed
  std::optional<std::uint32_t> claimed;  // the compressed size the headers give, when not data's
  // The size and CRC-32 of the content the headers give, when not the content's own.
  std::optional<std::uint32_t> claimedOriginal;
  std::optional<std::uint32_t> claimedCrc;
};

struct Archive {
  Bytes bytes;
  std::vector<std::size_t> at;  // the members' local headers
};

Bytes DataOf(const Member& member) {
  if (member.data) return *member.data;
  return member.method == kDeflate ? Deflated(member.content, Wrapping::kRaw) : member.content;
}

// The members as a ZIP writer lays them out: each local header and its data, then what `ending`
// asks for, with each member's offset counted from the archive's first byte.
Archive Zip(const std::vector<Member>& members, Ending ending = Ending::kDirectoryAndEnd) {
  constexpr std::uint32_t kMarker = 0xFFFFFFFF;
  Archive zip;
  Bytes directory;
  for (const Member& member : members) {
    const Bytes data = DataOf(member);
    const std::uint32_t packed = member.claimed.value_or(static_cast<std::uint32_t>(data.size()));
    const auto original =
        member.claimedOriginal.value_or(static_cast<std::uint32_t>(member.content.size()));
    const auto at = static_cast<std::uint32_t>(zip.bytes.size());
    const std::uint32_t crc = member.claimedCrc.value_or(Crc(member.content));
    const Bytes sizes = Le32(crc) + Le32(packed) + Le32(original);
    const bool descriptor = member.sizes == Sizes::kDescriptor;
    const bool streamed = member.sizes == Sizes::kStreamed;
    const auto flags = static_cast<std::uint16_t>(member.flags | (descriptor || streamed ? 8 : 0));
    const Bytes kind = Le16(flags) + Le16(member.method) + Le32(0);  // and time and date
    const auto nameLength = Le16(static_cast<std::uint16_t>(member.name.size()));
    Bytes local = sizes, localExtra, central = sizes + nameLength + Le16(0), centralExtra;
    if (descriptor) local = Le32(0) + Le32(0) + Le32(0);
    if (member.sizes == Sizes::kZip64) {
      local = Le32(crc) + Le32(kMarker) + Le32(kMarker);
      localExtra = Le16(0x0001) + Le16(16) + Le64(original) + Le64(packed);
    }
    if (streamed) {
      local = Le32(0) + Le32(kMarker) + Le32(kMarker);
      localExtra = Le16(0x0001) + Le16(16) + Le64(0) + Le64(0);
      centralExtra = Le16(0x0001) + Le16(24) + Le64(original) + Le64(packed) + Le64(at);
      central = Le32(crc) + Le32(kMarker) + Le32(kMarker) + nameLength +
                Le16(static_cast<std::uint16_t>(centralExtra.size()));
    }
    zip.at.push_back(at);
    zip.bytes += "PK\3\4" + Le16(20) + kind + local + nameLength +
                 Le16(static_cast<std::uint16_t>(localExtra.size())) + member.name + localExtra +
                 data;
    if (descriptor) zip.bytes += "PK\7\x08" + sizes;
    if (streamed) zip.bytes += "PK\7\x08" + Le32(crc) + Le64(packed) + Le64(original);
    directory += "PK\1\2" + Le16(45) + Le16(45) + kind + central + Le16(0) + Le16(0) + Le16(0) +
                 Le32(0) + Le32(streamed ? kMarker : at) + member.name + centralExtra;
  }
  const auto directoryAt = static_cast<std::uint32_t>(zip.bytes.size());
  const auto directorySize = static_cast<std::uint32_t>(directory.size());
  const auto count = static_cast<std::uint16_t>(members.size());
  if (ending != Ending::kNothing) zip.bytes += directory;
  if (ending == Ending::kDirectoryAndZip64End) {
    const auto recordAt = zip.bytes.size();
    zip.bytes += "PK\6\6" + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) + Le64(count) +
                 Le64(count) + Le64(directorySize) + Le64(directoryAt);
    zip.bytes += "PK\6\7" + Le32(0) + Le64(recordAt) + Le32(1);
    zip.bytes += "PK\5\6" + Le16(0) + Le16(0) + Le16(0xFFFF) + Le16(0xFFFF) + Le32(kMarker) +
                 Le32(kMarker) + Le16(0);
  }
  if (ending == Ending::kDirectoryAndEnd)
    zip.bytes += "PK\5\6" + Le16(0) + Le16(0) + Le16(count) + Le16(count) + Le32(directorySize) +
                 Le32(directoryAt) + Le16(0);
  return zip;
}

TEST(ZipReader, HandsOverDeflatedMembersByNameAndPlaceButNotStoredOnes) {
  const Bytes picture = "\x89PNG pretend " + Varied(3000, 7);
  const Bytes oddName = "dir/\xFF\x01 name\0end"s;  // any bytes: the driver escapes them
  const Archive zip = Zip({{"stored.txt", "lies as it is", kStore},
                           {"word/media/image1.png", picture},
                           {oddName, Varied(500, 3)}});
  const Report report = OpenEverywhere(kZip, zip.bytes);
  EXPECT_EQ(report.reportedAt, (std::vector{zip.at[1], zip.at[2]})) << "nothing of the stored one";
  ASSERT_EQ(report.sink.streams.size(), 2u);
  EXPECT_EQ(report.sink.streams[0].step, "zip:word/media/image1.png");
  EXPECT_EQ(report.sink.streams[0].place, zip.at[1]);
  EXPECT_EQ(report.sink.streams[0].bytes, picture);
  EXPECT_EQ(report.sink.streams[1].step, "zip:" + oddName);
  EXPECT_EQ(report.sink.streams[1].place, zip.at[2]);
  EXPECT_EQ(report.sink.streams[1].bytes, Varied(500, 3));
  EXPECT_TRUE(report.sink.unread.empty());
  EXPECT_EQ(report.sink.decoded, picture.size() + 500);
}

// Each place a member's compressed size can be kept, and what follows the members. The size
// found bounds the deflate data fed to inflate: a size claimed shorter than the stream cuts it,
// which shows that size was the one read. Where no header gives a size, inflating runs to the
// stream's own end.
TEST(ZipReader, TakesEachMembersSizeWhereItsHeadersKeepIt) {
  struct Case {
    const char* name;
    Sizes sizes;
    Ending ending;
    Bytes junkBefore;
    bool sizeKnown;  // whether a claimed size reaches the reader
  } cases[] = {
      {"local header", Sizes::kLocal, Ending::kDirectoryAndEnd, "", true},
      {"ZIP64 extra field", Sizes::kZip64, Ending::kNothing, "", true},
      {"descriptor, directory with its end", Sizes::kDescriptor, Ending::kDirectoryAndEnd, "",
       true},
      {"descriptor, archive after junk", Sizes::kDescriptor, Ending::kDirectoryAndEnd,
       "junk\0PK\1\2 junk"s + Bytes(100, 'j'), true},
      {"descriptor, directory without end", Sizes::kDescriptor, Ending::kDirectoryOnly,
       "junk before" + Bytes(50, 'j'), true},
      {"descriptor, no directory", Sizes::kDescriptor, Ending::kNothing, "", false},
      {"streamed, ZIP64 end record, after junk", Sizes::kStreamed, Ending::kDirectoryAndZip64End,
       "junk" + Bytes(70, 'j'), true},
      {"streamed, directory without end", Sizes::kStreamed, Ending::kDirectoryOnly, "", true},
      {"streamed, no directory", Sizes::kStreamed, Ending::kNothing, "", false},
  };
  const Bytes first = Varied(20000, 5), second = Varied(30000, 9);
  const Bytes packed = Deflated(second, Wrapping::kRaw);
  for (const Case& c : cases) {
    for (const bool claimShort : {false, true}) {
      std::vector<Member> members = {{"first.bin", first, kDeflate, c.sizes},
                                     {"second.bin", second, kDeflate, c.sizes}};
      if (claimShort) members[1].claimed = static_cast<std::uint32_t>(packed.size() / 2);
      const Archive zip = Zip(members, c.ending);
      const Report report = OpenEverywhere(kZip, c.junkBefore + zip.bytes);
      const auto& streams = report.sink.streams;
      ASSERT_EQ(streams.size(), 2u) << c.name;
      EXPECT_EQ(streams[0].bytes, first) << c.name;
      EXPECT_EQ(streams[1].place, c.junkBefore.size() + zip.at[1]) << c.name;
      if (claimShort && c.sizeKnown) {
        EXPECT_LT(streams[1].bytes.size(), second.size()) << c.name;
        EXPECT_EQ(streams[1].bytes, second.substr(0, streams[1].bytes.size())) << c.name;
        EXPECT_EQ(report.sink.unread, std::multiset{Unread::kBroken}) << c.name;
      } else {
        EXPECT_EQ(streams[1].bytes, second) << c.name << (claimShort ? ", claimed short" : "");
        EXPECT_TRUE(report.sink.unread.empty()) << c.name;
      }
    }
  }
}

TEST(ZipReader, OpensArchivesStoredInsideArchives) {
  const Archive inner = Zip({{"inner.png", Varied(4000, 11)}});
  const Bytes head = "disk image sectors " + Bytes(300, '\0');
  const Archive outer = Zip({{"a.txt", Varied(1000, 2)}, {"inner.zip", inner.bytes, kStore}});
  const Report report = OpenEverywhere(kZip, head + outer.bytes);
  ASSERT_EQ(report.sink.streams.size(), 2u);
  EXPECT_EQ(report.sink.streams[0].step, "zip:a.txt");
  EXPECT_EQ(report.sink.streams[0].place, head.size() + outer.at[0]);
  EXPECT_EQ(report.sink.streams[1].step, "zip:inner.png");
  // The inner archive's member lies after the outer one's header for it, name and all.
  const std::size_t innerAt = head.size() + outer.at[1] + 30 + 9;
  EXPECT_EQ(report.sink.streams[1].place, innerAt);
  EXPECT_EQ(report.sink.streams[1].bytes, Varied(4000, 11));
}

TEST(ZipReader, GivesWhatDecodedBeforeABreak) {
  const Bytes content = Varied(40000, 13);
  const Bytes unfinished = DeflatedUnfinished(content);
  const Bytes packed = Deflated(content, Wrapping::kRaw);
  struct Case {
    const char* name;
    Bytes archive;
    std::size_t decodes;  // at least
  } cases[] = {
      {"a block of a reserved type",
       Zip({{"m", content, kDeflate, Sizes::kLocal, 0, unfinished + kBadBlock + Bytes(100, 'x')}})
           .bytes,
       content.size()},
      {"cut short by the end of the data",
       Zip({{"m", content, kDeflate, Sizes::kLocal, 0, packed}}, Ending::kNothing)
           .bytes.substr(0, 30 + 1 + packed.size() / 2),
       1},
  };
  for (const Case& c : cases) {
    const Report report = OpenEverywhere(kZip, c.archive);
    ASSERT_EQ(report.sink.streams.size(), 1u) << c.name;
    const Bytes& got = report.sink.streams[0].bytes;
    EXPECT_GE(got.size(), c.decodes) << c.name;
    EXPECT_EQ(got, content.substr(0, got.size())) << c.name;
    EXPECT_EQ(report.sink.unread, std::multiset{Unread::kBroken}) << c.name;
  }
}

TEST(ZipReader, SaysWhatItCannotReadAndHandsNothingOver) {
  struct Case {
    const char* name;
    Member member;
    std::set<std::string> notOpened;
    std::multiset<Unread> unread;
  } cases[] = {
      {"encrypted, deflated",
       {"secret.png", Varied(100), kDeflate, Sizes::kLocal, 1},
       {"zip (ZipCrypto)"},
       {}},
      {"encrypted, stored",
       {"secret.png", Varied(100), kStore, Sizes::kLocal, 1},
       {"zip (ZipCrypto)"},
       {}},
      {"AES", {"aes.png", Varied(100), 99, Sizes::kLocal, 1, Varied(50)}, {"zip (AES)"}, {}},
      {"strong encryption",
       {"strong.png", Varied(100), kDeflate, Sizes::kLocal, 1 | 1 << 6},
       {"zip (strong encryption)"},
       {}},
      {"imploded",
       {"i.png", Varied(100), 6, Sizes::kLocal, 0, Varied(50)},
       {},
       {Unread::kZipMethod}},
  };
  for (const Case& c : cases) {
    const Archive zip = Zip({c.member});
    const Report report = OpenEverywhere(kZip, zip.bytes);
    EXPECT_EQ(report.reportedAt, zip.at) << c.name;
    EXPECT_TRUE(report.sink.streams.empty()) << c.name;
    EXPECT_EQ(report.sink.notOpened, c.notOpened) << c.name;
    EXPECT_EQ(report.sink.unread, c.unread) << c.name;
    EXPECT_EQ(report.sink.decoded, 0u) << c.name;
  }
}

// The other methods' packers, as the archivers that write them call their libraries.
Bytes Bzip2Packed(const Bytes& data) {
  unsigned length = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  Bytes out(length, '\0');
  BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                           static_cast<unsigned>(data.size()), 9, 0, 0);
  out.resize(length);
  return out;
}

Bytes XzPacked(const Bytes& data) {
  Bytes out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t length = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<std::uint8_t*>(out.data()), &length, out.size());
  out.resize(length);
  return out;
}

// APPNOTE's LZMA: the encoder's version, the properties' size and the properties, then the LZMA
// data with its end marker.
Bytes LzmaPacked(const Bytes& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t properties[5];
  lzma_properties_encode(&filters[0], properties);
  Bytes out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t length = 0;
  lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                         data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &length,
                         out.size());
  out.resize(length);
  return "\x10\x02"s + Le16(5) + Bytes(properties, properties + 5) + out;
}

// Deflate64 as stored blocks, the file's last byte a fixed block's literal.
Bytes Deflate64Packed(const Bytes& data) {
  test::Deflate64Writer out;
  for (std::size_t at = 0; at + 1 < data.size(); at += 65535)
    out.Stored(data.substr(at, std::min<std::size_t>(65535, data.size() - 1 - at)), false);
  out.FixedBlock(true);
  out.FixedSymbol(static_cast<unsigned char>(data.back()));
  out.FixedSymbol(256);
  return out.Take();
}

Bytes ZstdPacked(const Bytes& data) {
  Bytes out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// Each method, whole, stopped by the allowance, and cut short by the size its header claims.
TEST(ZipReader, UnpacksTheOtherMethodsRealArchivesUse) {
  struct Method {
    const char* name;
    std::uint16_t id;
    Bytes (*pack)(const Bytes&);
    std::uint16_t flags;
  } methods[] = {
      {"Deflate64", 9, Deflate64Packed, 0}, {"BZip2", 12, Bzip2Packed, 0},
      {"LZMA", 14, LzmaPacked, 1 << 1},  // bit 1: the end marker is there
      {"zstd", 93, ZstdPacked, 0},          {"XZ", 95, XzPacked, 0},
  };
  const Bytes content = "BM pretend " + Varied(60000, 21);
  for (const Method& m : methods) {
    const Bytes packed = m.pack(content);
    Member member{"photos/a.bmp", content, m.id, Sizes::kLocal, m.flags, packed};
    const Archive whole = Zip({member, {"after.txt", Varied(300, 2)}});
    const Report full = OpenEverywhere(kZip, whole.bytes);
    EXPECT_EQ(Steps(full.sink.streams),
              (std::vector<std::string>{"zip:photos/a.bmp", "zip:after.txt"}))
        << m.name;
    ASSERT_FALSE(full.sink.streams.empty()) << m.name;
    EXPECT_EQ(full.sink.streams[0].bytes, content) << m.name;
    EXPECT_EQ(full.sink.streams[0].place, whole.at[0]) << m.name;
    EXPECT_EQ(full.sink.decoded, content.size() + 300) << m.name;
    EXPECT_TRUE(full.sink.unread.empty()) << m.name;

    const Report cut = OpenEverywhere(kZip, Zip({member}).bytes, 5000);
    ASSERT_EQ(cut.sink.streams.size(), 1u) << m.name;
    EXPECT_EQ(cut.sink.streams[0].bytes, content.substr(0, 5000)) << m.name;
    EXPECT_EQ(cut.sink.unread, std::multiset{Unread::kStreamCut}) << m.name;

    member.claimed = static_cast<std::uint32_t>(packed.size() / 2);
    const Report broken = OpenEverywhere(kZip, Zip({member}).bytes);
    ASSERT_LE(broken.sink.streams.size(), 1u) << m.name;
    if (!broken.sink.streams.empty()) {
      const Bytes& got = broken.sink.streams[0].bytes;
      EXPECT_LT(got.size(), content.size()) << m.name;
      EXPECT_EQ(got, content.substr(0, got.size())) << m.name;
    }
    EXPECT_EQ(broken.sink.unread, std::multiset{Unread::kBroken}) << m.name;
  }
}

TEST(ZipReader, StopsABombAtTheAllowance) {
  const Bytes bomb(16 << 20, '\0');  // 16 MiB from some 16 KiB
  const Archive zip = Zip({{"bomb.bmp", bomb}, {"next.bin", Varied(100)}});
  Report report = OpenEverywhere(kZip, zip.bytes, 5000);
  ASSERT_EQ(report.sink.streams.size(), 1u);
  EXPECT_EQ(report.sink.streams[0].bytes, Bytes(5000, '\0'));
  EXPECT_EQ(report.sink.decoded, 5000u);
  // The bomb took the whole allowance; the member after it is left closed.
  EXPECT_EQ(report.sink.unread, (std::multiset{Unread::kStreamCut, Unread::kBudgetSpent}));
}

TEST(ZipReader, InflatesTheSameDataOnce) {
  const Archive zip = Zip({{"a.png", Varied(2000)}});
  RecordingSink sink;
  const auto reader = MakeZipReader(View(zip.bytes));
  reader->Open(0, sink);
  reader->Open(0, sink);
  EXPECT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.decoded, 2000u);
  // A fresh reader over the same data asks the sink, which knows the stream was decoded.
  MakeZipReader(View(zip.bytes))->Open(0, sink);
  EXPECT_EQ(sink.streams.size(), 1u);
}

// A deflated member whose data is one stored deflate block holding another archive: the inner
// local header lies in bytes already inflated, so it is compressed data, not a header (its
// archive is found again in the stream handed over, where the driver searches).
TEST(ZipReader, TakesNoHeaderInsideDataItInflated) {
  const Archive inner = Zip({{"inner.png", Varied(3000, 4)}});
  const Archive outer =
      Zip({{"outer.zip", inner.bytes, kDeflate, Sizes::kDescriptor, 0, StoredBlock(inner.bytes)}},
          Ending::kNothing);
  const Report report = OpenEverywhere(kZip, outer.bytes);
  EXPECT_EQ(report.reportedAt, std::vector<std::size_t>{0});
  ASSERT_EQ(report.sink.streams.size(), 1u);
  EXPECT_EQ(report.sink.streams[0].bytes, inner.bytes);
  EXPECT_TRUE(report.sink.unread.empty());
}

TEST(ZipReader, RefusesWhatIsNoLocalHeader) {
  const Bytes header = Zip({{"name.png", Varied(100)}}).bytes.substr(0, 30 + 8);
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"the signature alone", "PK\3\4"},
      {"cut inside the fixed fields", header.substr(0, 29)},
      {"the name past the end", header.substr(0, 30 + 7)},
      {"the extra field past the end", Patched(header, 28, Le16(1))},
      {"a method APPNOTE does not name", Patched(header, 8, Le16(200))},
  };
  for (const Case& c : cases) {
    const Report report = OpenEverywhere(kZip, c.bytes);
    EXPECT_TRUE(report.reportedAt.empty()) << c.name;
    EXPECT_TRUE(report.sink.unread.empty()) << c.name;
  }
}

// Many candidates whose sizes are left to the central directory, and many central entries of
// the same name with no end record: the directory is read once and each look-up is short.
TEST(ZipReader, StaysLinearOverManyCandidates) {
  constexpr std::size_t kCount = 100000;
  Bytes locals, central;
  const Bytes member =
      Zip({{"a", "", kDeflate, Sizes::kDescriptor, 0, ""}}, Ending::kDirectoryOnly).bytes;
  const std::size_t localSize = member.find("PK\1\2");
  for (std::size_t i = 0; i < kCount; ++i) {
    locals += member.substr(0, localSize);
    central += member.substr(localSize);
  }
  const Report report = OpenEverywhere(kZip, locals + central);
  EXPECT_EQ(report.reportedAt.size(), kCount);
  EXPECT_TRUE(report.sink.streams.empty());
}

// ---- inflating ahead and by libdeflate ----

// What inflating one member gave: its result, its bytes, what the sink heard, and which bytes of
// the data count as inflated after it.
struct Inflating {
  std::optional<Inflated> got;
  Bytes out;
  std::size_t decoded = 0;
  std::multiset<Unread> unread;
  std::vector<bool> inflatedBytes;
};

Inflating InflateMember(const Bytes& data, std::size_t length,
                        std::optional<ExpectedMember> expected, std::size_t allowance, bool ahead) {
  HelpedSink sink(std::size_t{64} << 20);
  sink.allowance = allowance;
  MemberInflater inflater(View(data));
  if (ahead) {
    EXPECT_TRUE(inflater.InflateAhead(0, length, *expected, sink));
  }
  std::vector<std::uint8_t> out;
  Inflating result;
  result.got = inflater.Inflate(0, length, sink, out, expected);
  result.out = Bytes(out.begin(), out.end());
  result.decoded = sink.decoded;
  result.unread = sink.unread;
  for (std::size_t at = 0; at <= data.size(); ++at)
    result.inflatedBytes.push_back(inflater.InInflatedBytes(at));
  return result;
}

void ExpectSame(const Inflating& a, const Inflating& b, const std::string& what) {
  ASSERT_EQ(a.got.has_value(), b.got.has_value()) << what;
  if (a.got) {
    EXPECT_EQ(a.got->consumed, b.got->consumed) << what;
    EXPECT_EQ(a.got->ended, b.got->ended) << what;
    EXPECT_EQ(a.got->limited, b.got->limited) << what;
  }
  EXPECT_EQ(a.out, b.out) << what;
  EXPECT_EQ(a.decoded, b.decoded) << what;
  EXPECT_EQ(a.unread, b.unread) << what;
  EXPECT_EQ(a.inflatedBytes, b.inflatedBytes) << what;
}

// A member whose header gives its size and CRC-32 goes to libdeflate, now or ahead of its turn
// on a helper; whatever the header says, and whatever the allowance, the sink gets what zlib
// alone gives it.
TEST(MemberInflater, GivesWhatZlibGivesWhateverTheHeaderSays) {
  const Bytes content = Varied(200000, 11);  // enough to be inflated ahead
  const Bytes stream = Deflated(content, Wrapping::kRaw);
  const Bytes data = stream + "PK\3\4 and what follows the member";
  const auto size = content.size();
  const std::uint32_t crc = Crc(content);
  const Bytes broken = DeflatedUnfinished(content.substr(0, 90000)) + kBadBlock + Varied(100, 2);
  const struct Case {
    const char* name;
    const Bytes& data;
    std::size_t length;
    ExpectedMember expected;
    std::size_t allowance;
  } cases[] = {
      {"as the header says", data, stream.size(), {size, crc}, std::size_t{1} << 30},
      {"length unknown, more bytes after", data, npos, {size, crc}, std::size_t{1} << 30},
      {"size claimed one short", data, stream.size(), {size - 1, crc}, std::size_t{1} << 30},
      {"size claimed one long", data, stream.size(), {size + 1, crc}, std::size_t{1} << 30},
      {"CRC-32 wrong", data, stream.size(), {size, crc ^ 1}, std::size_t{1} << 30},
      {"data cut short", data, stream.size() / 2, {size, crc}, std::size_t{1} << 30},
      {"allowance one short", data, stream.size(), {size, crc}, size - 1},
      {"allowance the size exactly", data, stream.size(), {size, crc}, size},
      {"broken stream", broken, broken.size(), {size, crc}, std::size_t{1} << 30},
  };
  for (const Case& c : cases) {
    const Inflating zlib = InflateMember(c.data, c.length, std::nullopt, c.allowance, false);
    ExpectSame(zlib, InflateMember(c.data, c.length, c.expected, c.allowance, false), c.name);
    ExpectSame(zlib, InflateMember(c.data, c.length, c.expected, c.allowance, true),
               std::string(c.name) + ", ahead");
  }
  // The first case is the member whole: what it gives is its content.
  EXPECT_EQ(InflateMember(data, stream.size(), ExpectedMember{size, crc}, 1 << 30, true).out,
            content);
}

// Archives opened with helper threads, members inflated ahead of their turns, report exactly
// what they report without: every stream, in order, every reason, every byte decoded, however
// the room for members ahead or the allowance runs out.
TEST(ZipReader, ReportsTheSameWithHelperThreads) {
  Member shortSize("short.bin", Varied(120000, 21));
  shortSize.claimedOriginal = 119999;
  Member longSize("long.bin", Varied(120000, 22));
  longSize.claimedOriginal = 120001;
  Member wrongCrc("crc.bin", Varied(90000, 23));
  wrongCrc.claimedCrc = 12345;
  Member cut("cut.bin", Varied(150000, 24));
  cut.claimed = static_cast<std::uint32_t>(Deflated(cut.content, Wrapping::kRaw).size() / 2);
  const Archive inner = Zip({{"inner/a.bin", Varied(100000, 31)}, {"inner/b", Varied(50, 32)}});
  const std::vector<Bytes> archives = {
      Zip({{"a.txt", Varied(300000, 1)},
           {"small", Varied(100, 2)},
           {"stored", "as it is", kStore},
           {"b.bin", Varied(200000, 3), kDeflate, Sizes::kDescriptor},
           {"c.bin", Varied(150000, 4), kDeflate, Sizes::kZip64},
           {"d.bin", Varied(250000, 5), kDeflate, Sizes::kStreamed},
           {"e.bin", Varied(70000, 6)}})
          .bytes,
      Zip({shortSize, longSize, wrongCrc, cut, {"after.bin", Varied(80000, 25)}}).bytes,
      Zip({{"x.bin", Varied(90000, 41)},
           {"inner.zip", inner.bytes, kStore},
           {"y.bin", Varied(110000, 42), kDeflate, Sizes::kDescriptor}},
          Ending::kNothing)
          .bytes,
  };
  for (std::size_t a = 0; a < archives.size(); ++a) {
    for (const std::size_t allowance : {std::size_t{1} << 30, std::size_t{500000}}) {
      RecordingSink alone;
      alone.allowance = allowance;
      const auto reportedAlone = OpenEverywhereInto(kZip, archives[a], alone);
      for (const std::size_t room : {std::size_t{64} << 20, std::size_t{250000}}) {
        const std::string what = "archive " + std::to_string(a) + ", allowance " +
                                 std::to_string(allowance) + ", room " + std::to_string(room);
        HelpedSink helped(room);
        helped.allowance = allowance;
        EXPECT_EQ(OpenEverywhereInto(kZip, archives[a], helped), reportedAlone) << what;
        EXPECT_EQ(PlacedSteps(helped.streams), PlacedSteps(alone.streams)) << what;
        ASSERT_EQ(helped.streams.size(), alone.streams.size()) << what;
        for (std::size_t s = 0; s < alone.streams.size(); ++s)
          EXPECT_EQ(helped.streams[s].bytes, alone.streams[s].bytes) << what << ", stream " << s;
        EXPECT_EQ(helped.unread, alone.unread) << what;
        EXPECT_EQ(helped.decoded, alone.decoded) << what;
      }
    }
  }
}

// The names and bytes of every picture a deep analysis of the file wrote, in the order they
// were listed, and its notes.
std::vector<std::string> DeepRun(const std::filesystem::path& file,
                                 const std::filesystem::path& root, unsigned helperThreads) {
  AnalysisOptions options;
  options.Deep = true;
  options.HelperThreads = helperThreads;
  AnalysisState state(options);
  test::RecordingDisplay display;
  std::filesystem::create_directories(root);
  EXPECT_EQ(AnalyzeFile(state, display, file, root), AnalysisOutcome::kFinished);
  std::vector<std::string> run{"notes: " + state.Notes};
  for (const std::string& name : display.pictures)
    run.push_back(name + " " + test::ReadFile(state.OutDir / name));
  return run;
}

// Deep mode with helper threads writes the same pictures under the same names as with none:
// members inflated ahead and side by side, searched and numbered in the order of one thread.
TEST(DeepThreads, WriteWhatOneThreadWrites) {
  using test::Png;
  Member lying("word/media/lying.png", Png(200, 150));
  lying.claimedOriginal = static_cast<std::uint32_t>(lying.content.size() - 1);
  const Archive nested = Zip({{"deep/p1.png", Png(160, 120)}, {"deep/p2.png", Png(90, 90)}});
  const Bytes docx = Zip({{"[Content_Types].xml", "<Types/>"},
                          {"word/document.xml", Varied(400000, 5)},
                          {"word/media/image1.png", Png(256, 256)},
                          {"word/media/image2.png", Png(300, 200), kDeflate, Sizes::kDescriptor},
                          {"word/media/image3.gif", test::Gif(120, 80)},
                          {"word/media/same.png", Png(256, 256)},
                          lying,
                          {"word/embeddings/nested.zip", nested.bytes},
                          {"word/media/image4.png", Png(64, 64), kStore},
                          {"word/media/image5.png", Png(240, 180), kDeflate, Sizes::kStreamed}})
                         .bytes;
  test::ScratchDir scratch;
  const auto file = scratch / "photos.docx";
  test::WriteFile(file, docx);
  const auto alone = DeepRun(file, scratch / "alone", 0);
  EXPECT_GE(alone.size(), 9u) << "the pictures put in";
  for (const unsigned helpers : {1u, 8u})
    EXPECT_EQ(DeepRun(file, scratch / ("helped" + std::to_string(helpers)), helpers), alone)
        << helpers << " helper threads";
}

// The JPEGs written, each as its bytes, of a run DeepRun gave.
std::multiset<Bytes> JpegsOf(const std::vector<std::string>& run) {
  std::multiset<Bytes> jpegs;
  for (const std::string& picture : run) {
    const auto name = picture.find(".jpg ");
    if (name != std::string::npos) jpegs.insert(picture.substr(name + 5));
  }
  return jpegs;
}

// A photo of the bench's, grown by an application segment to the size of a camera's.
Bytes Photo(int width, int height) {
  const Bytes jpeg = test::BenchPicture(bench::MakeJpeg, width, height);
  return jpeg.substr(0, 2) + "\xFF\xE1\xFD\xE8"s + Varied(65000 - 2, 9) + jpeg.substr(2);
}

// The JPEGs of members inflated ahead have their walks, their scans decoded, made on the helpers
// that inflated them: photos whole, one whose front and back come from two photos, two photos in
// one member, one photo again in a stored member (its key made here, not ahead), and a member of
// more tiny pictures than a walk ahead may hold (walked at its turn instead) are written as one
// thread writes them.
TEST(DeepThreads, CheckJpegsAheadAsOneThreadDoes) {
  const Bytes a = Photo(400, 300), b = Photo(400, 320), c = Photo(360, 300), d = Photo(300, 360);
  // Inside the scans of both: a's is the shorter.
  const std::size_t splice = a.size() - 1000;
  const Bytes spliced = a.substr(0, splice) + b.substr(splice);
  Bytes tiny;
  for (int i = 0; tiny.size() < 100000; ++i) tiny += test::Gif(1 + i % 50, 1 + i / 50) + "gap";
  ASSERT_GE(std::min({a.size(), b.size(), c.size() + d.size()}), std::size_t{64} << 10)
      << "members large enough to be inflated ahead";
  const Bytes docx = Zip({{"word/document.xml", Varied(300000, 7)},
                          {"word/media/a.jpg", a},
                          {"word/media/spliced.jpg", spliced},
                          {"word/media/b.jpg", b},
                          {"word/media/tiny.bin", tiny},
                          {"word/media/two.bin", c + d},
                          {"word/media/again.jpg", a, kStore}})
                         .bytes;
  test::ScratchDir scratch;
  const auto file = scratch / "photos.docx";
  test::WriteFile(file, docx);
  const auto alone = DeepRun(file, scratch / "alone", 0);
  EXPECT_EQ(JpegsOf(alone), (std::multiset<Bytes>{a, b, c, d}))
      << "the photos whole, once each, not the spliced one";
  EXPECT_GT(alone.size(), 400u) << "the tiny pictures";
  for (const unsigned helpers : {1u, 2u, 8u})
    EXPECT_EQ(DeepRun(file, scratch / ("helped" + std::to_string(helpers)), helpers), alone)
        << helpers << " helper threads";
}

// A large input's walks are made by the helpers in stretches of 4 MiB or more: photos lying
// across the stretches' bounds, one whose front and back come from two photos, a stretch of more
// tiny pictures than a walk ahead may hold (walked by the search instead) and a ZIP whose member
// is a photo are written as one thread writes them.
TEST(DeepThreads, WalkALargeInputAsOneThreadDoes) {
  constexpr std::size_t kStretch = std::size_t{4} << 20;
  // The first stretch begins with more candidates than its walk ahead may hold.
  Bytes input;
  for (int g = 0; g < 20000; ++g) input += test::Gif(1 + g % 4, 1 + g / 4 % 4);
  input += test::Gif(40, 30);  // one of its own after them, missed where they were cut short
  std::multiset<Bytes> photos;
  for (int i = 0; input.size() < 2 * kStretch + (std::size_t{1} << 20); ++i) {
    // Each bound of the stretches within a photo.
    const std::size_t bound = (input.size() / kStretch + 1) * kStretch;
    std::size_t filler = 250000 + 3001 * static_cast<std::size_t>(i);
    if (input.size() + filler + 20000 > bound && bound - input.size() > 20000)
      filler = bound - input.size() - 20000;
    input += Varied(filler, 60 + i);
    const Bytes photo = Photo(300 + 8 * i, 240);
    input += photo;
    photos.insert(photo);
    if (i == 3) {
      const Bytes other = Photo(300, 260);
      input += photo.substr(0, photo.size() - 900) + other.substr(photo.size() - 900);
    }
    if (i == 6) {
      const Bytes zipped = Photo(320, 200);
      input += Zip({{"media/zipped.jpg", zipped}}).bytes;
      photos.insert(zipped);
    }
  }
  test::ScratchDir scratch;
  const auto file = scratch / "large.bin";
  test::WriteFile(file, input);
  const auto alone = DeepRun(file, scratch / "alone", 0);
  EXPECT_EQ(JpegsOf(alone), photos) << "the photos whole, not the spliced one";
  for (const unsigned helpers : {1u, 2u, 8u})
    EXPECT_EQ(DeepRun(file, scratch / ("helped" + std::to_string(helpers)), helpers), alone)
        << helpers << " helper threads";
}

// ---- gzip ----

constexpr std::uint8_t kHeaderCrc = 1 << 1, kExtra = 1 << 2, kName = 1 << 3, kComment = 1 << 4;

struct GzipMember {
  GzipMember(Bytes content, std::uint8_t flags = 0, Bytes name = "", std::optional<Bytes> data = {})
      : content(std::move(content)), flags(flags), name(std::move(name)), data(std::move(data)) {}

  Bytes content;
  std::uint8_t flags;
  Bytes name;                 // with kName
  std::optional<Bytes> data;  // what follows the header, when not content deflated and trailer
};

// A gzip member as RFC 1952 lays it out: the fixed header, the optional fields its flags ask
// for, the deflate data, CRC-32 and length.
Bytes Gzip(const GzipMember& member) {
  Bytes bytes = Bytes("\x1F\x8B\x08", 3) + static_cast<char>(member.flags) + Le32(0) + "\0\3"s;
  if (member.flags & kExtra) bytes += Le16(6) + "AP" + Le16(2) + "xy";
  if (member.flags & kName) bytes += member.name + '\0';
  if (member.flags & kComment) bytes += "a comment"s + '\0';
  if (member.flags & kHeaderCrc) bytes += Le16(static_cast<std::uint16_t>(Crc(bytes)));
  if (member.data) return bytes + *member.data;
  const auto length = static_cast<std::uint32_t>(member.content.size());
  return bytes + Deflated(member.content, Wrapping::kRaw) + Le32(Crc(member.content)) +
         Le32(length);
}

TEST(GzipReader, HandsOverEachMemberByItsOriginalName) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    const char* step;
  } cases[] = {
      {"no optional field", 0, "gzip:"},
      {"a name", kName, "gzip:photo.bmp"},
      {"extra field and name", kExtra | kName, "gzip:photo.bmp"},
      {"every field", kExtra | kName | kComment | kHeaderCrc, "gzip:photo.bmp"},
      {"comment and header CRC, no name", kComment | kHeaderCrc, "gzip:"},
  };
  const Bytes junk = "junk \x1F\x8B\x09 junk" + Bytes(40, 'j');
  for (const Case& c : cases) {
    const Bytes first = Varied(9000, 21), second = Varied(7000, 22);
    const Bytes member = Gzip({first, c.flags, "photo.bmp"});
    const Bytes data = junk + member + Gzip({second}) + "trailing";
    const Report report = OpenEverywhere(kGzip, data);
    EXPECT_EQ(report.reportedAt, (std::vector{junk.size(), junk.size() + member.size()})) << c.name;
    ASSERT_EQ(report.sink.streams.size(), 2u) << c.name;
    EXPECT_EQ(report.sink.streams[0].step, c.step) << c.name;
    EXPECT_EQ(report.sink.streams[0].place, junk.size()) << c.name;
    EXPECT_EQ(report.sink.streams[0].bytes, first) << c.name;
    EXPECT_EQ(report.sink.streams[1].step, "gzip:") << c.name;
    EXPECT_EQ(report.sink.streams[1].bytes, second) << c.name;
    EXPECT_TRUE(report.sink.unread.empty()) << c.name;
  }
}

TEST(GzipReader, SaysBrokenWhereTheTrailerOrTheDataDisagreeAndStillHandsOver) {
  const Bytes content = Varied(30000, 31);
  const Bytes packed = Deflated(content, Wrapping::kRaw);
  const auto length = static_cast<std::uint32_t>(content.size());
  struct Case {
    const char* name;
    Bytes data;
    bool whole;  // whether all the content decoded
  } cases[] = {
      {"a wrong CRC-32", packed + Le32(Crc(content) ^ 1) + Le32(length), true},
      {"a wrong length", packed + Le32(Crc(content)) + Le32(length + 1), true},
      {"no trailer", packed, true},
      {"half a trailer", packed + Le32(Crc(content)), true},
      {"deflate data cut short", packed.substr(0, packed.size() / 2), false},
      {"a block of a reserved type", DeflatedUnfinished(content) + kBadBlock + Bytes(20, 'z'),
       true},
  };
  for (const Case& c : cases) {
    const Report report = OpenEverywhere(kGzip, Gzip({content, kName, "x.png", c.data}));
    ASSERT_EQ(report.sink.streams.size(), 1u) << c.name;
    const Bytes& got = report.sink.streams[0].bytes;
    if (c.whole)
      EXPECT_EQ(got, content) << c.name;
    else
      EXPECT_EQ(got, content.substr(0, got.size())) << c.name;
    EXPECT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(report.sink.unread, std::multiset{Unread::kBroken}) << c.name;
  }
}

TEST(GzipReader, StopsABombAtTheAllowance) {
  const Bytes data = Gzip({Bytes(8 << 20, 'a')}) + Gzip({"after"});
  Report report = OpenEverywhere(kGzip, data, 3000);
  ASSERT_EQ(report.sink.streams.size(), 1u);
  EXPECT_EQ(report.sink.streams[0].bytes, Bytes(3000, 'a'));
  EXPECT_EQ(report.sink.unread, (std::multiset{Unread::kStreamCut, Unread::kBudgetSpent}));
}

TEST(GzipReader, RefusesWhatIsNoMember) {
  const Bytes member = Gzip({Varied(100), kName, "n"});
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"the signature alone", "\x1F\x8B\x08"},
      {"a reserved flag", Patched(member, 3, "\x28")},
      {"cut inside the fixed fields", member.substr(0, 9)},
      {"a name without its end", member.substr(0, 11)},
      {"an extra field past the end", Gzip({"", kExtra, "", ""}).substr(0, 13)},
      {"no deflate data after it", Gzip({"", kName, "n", "\xFF\xFF\xFF\xFF"})},
  };
  for (const Case& c : cases) {
    const Report report = OpenEverywhere(kGzip, c.bytes);
    EXPECT_TRUE(report.reportedAt.empty()) << c.name;
    EXPECT_TRUE(report.sink.streams.empty()) << c.name;
    EXPECT_TRUE(report.sink.unread.empty()) << c.name;
  }
}

// A member's data that holds what looks like another member is part of it, not a member.
TEST(GzipReader, TakesNoHeaderInsideDataItInflated) {
  const Bytes inner = Gzip({Varied(500, 41)});
  const Bytes trailer = Le32(Crc(inner)) + Le32(static_cast<std::uint32_t>(inner.size()));
  const Report report = OpenEverywhere(kGzip, Gzip({inner, 0, "", StoredBlock(inner) + trailer}));
  EXPECT_EQ(report.reportedAt, std::vector<std::size_t>{0});
  ASSERT_EQ(report.sink.streams.size(), 1u);
  EXPECT_EQ(report.sink.streams[0].bytes, inner);
  EXPECT_TRUE(report.sink.unread.empty());
}

// A million headers whose names run on to the end of the data: each name's end is looked for
// once, not once per header.
TEST(GzipReader, StaysLinearOverManyNamesWithoutEnd) {
  Bytes data;
  for (int i = 0; i < 1000000; ++i) data += "\x1F\x8B\x08\x08";
  const Report report = OpenEverywhere(kGzip, data);
  EXPECT_TRUE(report.reportedAt.empty());
  EXPECT_TRUE(report.sink.unread.empty());
}

}  // namespace
}  // namespace kartolov::deep
