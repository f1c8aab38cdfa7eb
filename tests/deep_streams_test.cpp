// The compressed-stream readers of deep mode (xz, .lzma, lzip, bzip2, zstd, lz4 frames and its
// legacy format, brotli): on streams packed here with the libraries' own encoders (and brotli's
// uncompressed meta-blocks laid out by hand, brotli's encoder not being among the libraries), what
// they hand over, what they say they could not read, the headers they leave out, and deep mode's
// pictures from them end to end.

#include <brotli/decode.h>
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis.h"
#include "container_test_support.h"
#include "deep/containers/archive/brotli.h"
#include "deep/containers/archive/bzip2.h"
#include "deep/containers/archive/lz4.h"
#include "deep/containers/archive/lzip.h"
#include "deep/containers/archive/lzma_alone.h"
#include "deep/containers/archive/xz.h"
#include "deep/containers/archive/zstd.h"
#include "deep/kinds/webp_data.h"
#include "deep_test_support.h"
#include "picture_support.h"

namespace kartolov::deep {
namespace {

using test::Bytes;
using test::Le32;
using test::View;

Bytes Noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

Bytes Le64(std::uint64_t v) {
  return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

const std::uint8_t* In(const Bytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }

// ---- the encoders ----

// liblzma's encoder made by init, run over plain to its end.
Bytes Lzma(const Bytes& plain, const std::function<lzma_ret(lzma_stream*)>& init) {
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(init(&stream), LZMA_OK);
  Bytes out(plain.size() + plain.size() / 8 + 4096, '\0');
  stream.next_in = In(plain);
  stream.avail_in = plain.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

// An .xz stream of blocks of at most 100 000 bytes each.
Bytes Xz(const Bytes& plain) {
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_easy_encoder(&stream, 1, LZMA_CHECK_CRC64), LZMA_OK);
  Bytes out(plain.size() + plain.size() / 8 + 4096, '\0');
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  for (std::size_t at = 0;; at += 100'000) {
    const bool last = plain.size() - at <= 100'000;
    stream.next_in = In(plain) + at;
    stream.avail_in = std::min<std::size_t>(plain.size() - at, 100'000);
    const lzma_ret code = lzma_code(&stream, last ? LZMA_FINISH : LZMA_FULL_FLUSH);
    EXPECT_EQ(code, LZMA_STREAM_END);
    if (last) break;
  }
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

lzma_options_lzma Preset(std::uint32_t level) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, level);
  return options;
}

Bytes LzmaAlone(const Bytes& plain) {
  const lzma_options_lzma options = Preset(1);
  return Lzma(plain, [&](lzma_stream* s) { return lzma_alone_encoder(s, &options); });
}

// An lzip member: its header, LZMA data with its end marker, and its trailer.
Bytes Lzip(const Bytes& plain) {
  const lzma_options_lzma options = Preset(1);  // a dictionary of 2^20 bytes
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, const_cast<lzma_options_lzma*>(&options)},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  const Bytes data = Lzma(plain, [&](lzma_stream* s) { return lzma_raw_encoder(s, filters); });
  const std::uint32_t crc = lzma_crc32(In(plain), plain.size(), 0);
  return Bytes("LZIP\x01\x14", 6) + data + Le32(crc) + Le64(plain.size()) +
         Le64(6 + data.size() + 20);
}

Bytes Bzip2(const Bytes& plain) {  // blocks of 100 kB
  Bytes out(plain.size() + plain.size() / 100 + 700, '\0');
  auto length = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                                     static_cast<unsigned>(plain.size()), 1, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

Bytes Zstd(const Bytes& plain) {
  Bytes out(ZSTD_compressBound(plain.size()), '\0');
  const std::size_t length = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
  EXPECT_FALSE(ZSTD_isError(length));
  out.resize(length);
  return out;
}

// A frame of blocks of at most 64 KiB, linked or independent, with a content checksum.
Bytes Lz4Frame(const Bytes& plain, LZ4F_blockMode_t mode) {
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.blockSizeID = LZ4F_max64KB;
  preferences.frameInfo.blockMode = mode;
  preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  Bytes out(LZ4F_compressFrameBound(plain.size(), &preferences), '\0');
  const std::size_t length =
      LZ4F_compressFrame(out.data(), out.size(), plain.data(), plain.size(), &preferences);
  EXPECT_FALSE(LZ4F_isError(length));
  out.resize(length);
  return out;
}
Bytes Lz4Linked(const Bytes& plain) { return Lz4Frame(plain, LZ4F_blockLinked); }
Bytes Lz4Independent(const Bytes& plain) { return Lz4Frame(plain, LZ4F_blockIndependent); }

// The legacy format: its magic, then blocks of 8 MiB of input each compressed on its own.
Bytes Lz4Legacy(const Bytes& plain) {
  constexpr std::size_t kBlock = 8 << 20;
  Bytes out("\x02\x21\x4C\x18", 4);
  for (std::size_t at = 0; at < plain.size(); at += kBlock) {
    const int size = static_cast<int>(std::min(kBlock, plain.size() - at));
    Bytes block(LZ4_compressBound(size), '\0');
    const int length =
        LZ4_compress_default(plain.data() + at, block.data(), size, static_cast<int>(block.size()));
    EXPECT_GT(length, 0);
    out += Le32(static_cast<std::uint32_t>(length)) + block.substr(0, length);
  }
  return out;
}

// A brotli stream of uncompressed meta-blocks of at most 65 536 bytes, then an empty last one.
Bytes Brotli(const Bytes& plain) {
  Bytes out;
  std::uint32_t held = 0;
  const auto put = [&](std::uint32_t value, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i, ++held) {
      if (held % 8 == 0) out += '\0';
      out.back() = static_cast<char>(out.back() | ((value >> i & 1) << (held % 8)));
    }
  };
  const auto align = [&] { held += (8 - held % 8) % 8; };
  put(0, 1);  // a window of 2^16 bytes
  for (std::size_t at = 0; at < plain.size(); at += 65536) {
    const std::size_t length = std::min<std::size_t>(65536, plain.size() - at);
    put(0, 1);  // not the last
    put(0, 2);  // four nibbles of length
    put(static_cast<std::uint32_t>(length - 1), 16);
    put(1, 1);  // uncompressed
    align();
    out += plain.substr(at, length);
    held = static_cast<std::uint32_t>(out.size() * 8);
  }
  put(0b11, 2);  // the last meta-block, empty
  return out;
}

// ---- the table ----

struct Format {
  const char* name;
  DeepContainer row;
  Bytes (*pack)(const Bytes&);
  // What the format's tools put between two parts that decode as one stream; null where the
  // format has no parts.
  const char* between;
  std::size_t betweenSize;
  // Where blocks whose bytes lie as they are first end, to look for a picture across a header;
  // 0 where none lie so.
  std::size_t storedBoundary;
  // How much to pack so that a stream cut short still decodes a part (the legacy format's
  // blocks and bzip2's are decoded whole).
  std::size_t cutSize;
};

const Format kFormats[] = {
    {"xz", {"xz", kXzSignature, MakeXzReader}, Xz, "\0\0\0\0\0\0\0\0", 8, 60'000, 300'000},
    {"lzma", {"lzma", kLzmaAloneSignature, MakeLzmaAloneReader}, LzmaAlone, nullptr, 0, 0, 300'000},
    {"lzip", {"lzip", kLzipSignature, MakeLzipReader}, Lzip, "", 0, 0, 300'000},
    {"bzip2", {"bzip2", kBzip2Signature, MakeBzip2Reader}, Bzip2, "", 0, 0, 300'000},
    {"zstd",
     {"zstd", kZstdSignature, MakeZstdReader},
     Zstd,
     "\x50\x2A\x4D\x18\x03\x00\x00\x00"
     "abc",
     11,
     125'000,
     300'000},
    {"lz4",
     {"lz4", kLz4Signature, MakeLz4Reader},
     Lz4Linked,
     "\x5F\x2A\x4D\x18\x02\x00\x00\x00"
     "xy",
     10,
     60'000,
     300'000},
    {"lz4 independent",
     {"lz4", kLz4Signature, MakeLz4Reader},
     Lz4Independent,
     "",
     0,
     60'000,
     300'000},
    {"lz4 legacy",
     {"lz4", kLz4LegacySignature, MakeLz4LegacyReader},
     Lz4Legacy,
     nullptr,
     0,
     (8 << 20) - 2'600,
     (8 << 20) + 300'000},
    {"br", {"br", {}, MakeBrotliReader, kBrotliName}, Brotli, nullptr, 0, 0, 300'000},
};

std::string StepOf(const Format& format) { return std::string(format.row.Name) + ":"; }

const Bytes kJunk = "some bytes before";

// The reader opened as deep mode opens it: at every signature, or at the start where the format
// is found by the input's name; the sink's allowance as given.
RecordingSink OpenAll(const Format& format, const Bytes& data,
                      std::size_t allowance = std::size_t{1} << 30) {
  RecordingSink sink;
  sink.allowance = allowance;
  const auto reader = format.row.MakeReader(View(data));
  if (format.row.NamedBy) {
    reader->Open(0, sink);
  } else {
    const Bytes signature(format.row.Signature.begin(), format.row.Signature.end());
    OpenAtEverySignature(*reader, data, signature, sink);
  }
  return sink;
}

// Junk before the packed bytes, where the format is found by its signature.
Bytes Before(const Format& format) { return format.row.NamedBy ? Bytes() : kJunk; }

class Streams : public ::testing::TestWithParam<Format> {};

TEST_P(Streams, HandOverThePlainBytesOnceAtTheirPlace) {
  const Format& format = GetParam();
  const Bytes plain = Noise(3000, 1) + test::Png(16, 8) + Bytes(5000, 'z') + Noise(100, 2);
  const Bytes data = Before(format) + format.pack(plain) + "and after";
  const RecordingSink sink = OpenAll(format, data);
  EXPECT_EQ(PlacedSteps(sink.streams), (std::vector{Step(StepOf(format), Before(format).size())}));
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, plain);
  EXPECT_TRUE(sink.unread.empty());
  EXPECT_EQ(sink.decoded, plain.size());
}

TEST_P(Streams, DecodeTheirPartsAsOneStream) {
  const Format& format = GetParam();
  if (format.between == nullptr) GTEST_SKIP() << "a stream of one part";
  const Bytes first = Noise(2000, 3) + test::Png(4, 4), second = test::Gif(5, 5) + Noise(70, 4);
  const Bytes data = Before(format) + format.pack(first) +
                     Bytes(format.between, format.betweenSize) + format.pack(second);
  const RecordingSink sink = OpenAll(format, data);
  ASSERT_EQ(sink.streams.size(), 1u) << "the second part's header lies in the first's bytes";
  EXPECT_EQ(sink.streams[0].bytes, first + second);
  EXPECT_TRUE(sink.unread.empty());
}

TEST_P(Streams, SearchWhatDecodedOfAStreamCutShortAndSaySo) {
  const Format& format = GetParam();
  const Bytes plain = Noise(format.cutSize, 5);
  const Bytes packed = format.pack(plain);
  const Bytes data = Before(format) + packed.substr(0, packed.size() - 100'000);
  const RecordingSink sink = OpenAll(format, data);
  ASSERT_EQ(sink.streams.size(), 1u);
  const Bytes& got = sink.streams[0].bytes;
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), plain.size());
  EXPECT_EQ(got, plain.substr(0, got.size()));
  EXPECT_EQ(sink.unread, (std::multiset{Unread::kBroken}));
}

TEST_P(Streams, DecodeNoMoreThanTheAllowance) {
  const Format& format = GetParam();
  const Bytes plain = Bytes(200'000, 'a') + Noise(50'000, 6);
  const Bytes data = Before(format) + format.pack(plain);
  RecordingSink sink = OpenAll(format, data, 1000);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, plain.substr(0, 1000));
  EXPECT_EQ(sink.decoded, 1000u);
  EXPECT_EQ(sink.unread, (std::multiset{Unread::kStreamCut}));
  // With nothing left to decode, nothing is decoded, and that is said.
  sink = OpenAll(format, data, 0);
  EXPECT_TRUE(sink.streams.empty());
  EXPECT_EQ(sink.unread, (std::multiset{Unread::kBudgetSpent}));
}

TEST_P(Streams, GiveNothingForBytesThatOnlyLookLikeAHeader) {
  const Format& format = GetParam();
  if (format.row.NamedBy) GTEST_SKIP() << "found by the input's name, not by a header";
  const Bytes signature(format.row.Signature.begin(), format.row.Signature.end());
  const Bytes data = kJunk + signature + Noise(64, 7) + signature + Bytes(20, '\0');
  EXPECT_TRUE(OpenAll(format, data).streams.empty());
}

// A WebP file that libwebp decodes and whose bytes do not pack: a lossless image, then a chunk of
// noise that no reader looks into. A header lying in its noise leaves its RIFF length and its
// chunks whole, and its image decodable: only the container can tell it is no picture.
Bytes NoisyWebp() {
  const Bytes image = test::LosslessWebp(8, 8).substr(12);
  const Bytes chunks = image + "EXIF" + Le32(3000) + Noise(3000, 8);
  return "RIFF" + Le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

// The packed stream of noise with the picture at a place where, in the packed bytes, its start
// lies as it is and a header breaks it; empty where no place tried gives that.
struct Across {
  Bytes packed;
  std::size_t pictureAt = 0;  // in the packed bytes
};

Across PackedAcrossAHeader(const Format& format, const Bytes& picture) {
  for (std::size_t at = format.storedBoundary, tries = 0; tries < 60; at += 2000, ++tries) {
    const Bytes plain = Noise(at, 9) + picture + Noise(1000, 10);
    const Bytes packed = format.pack(plain);
    const std::size_t start = packed.find(picture.substr(0, 200));
    if (start != Bytes::npos && packed.find(picture) == Bytes::npos) return {packed, start};
  }
  return {};
}

// Deep mode run on the data as a file of that name; the pictures it wrote, by name.
std::map<std::string, Bytes> DeepRun(const Bytes& data, const std::string& name) {
  test::ScratchDir scratch;
  test::WriteFile(scratch / name, data);
  AnalysisOptions options;
  options.Deep = true;
  AnalysisState state(options);
  test::RecordingDisplay display;
  EXPECT_EQ(AnalyzeFile(state, display, scratch / name, scratch.path()),
            AnalysisOutcome::kFinished);
  std::map<std::string, Bytes> written;
  if (!std::filesystem::exists(state.OutDir)) return written;  // none: no folder made
  for (const std::string& file : test::NamesIn(state.OutDir))
    written[file] = test::ReadFile(state.OutDir / file);
  return written;
}

TEST_P(Streams, LeaveOutTheHeadersAPictureInTheFileLiesAcross) {
  const Format& format = GetParam();
  if (format.storedBoundary == 0) GTEST_SKIP() << "no bytes of it lie as they are";
  const Bytes webp = NoisyWebp();
  ASSERT_TRUE(WebpDataDecodes(View(webp)));
  const Across across = PackedAcrossAHeader(format, webp);
  ASSERT_FALSE(across.packed.empty()) << "no place put the picture across a header";
  const Bytes data = Before(format) + across.packed;
  const std::size_t pictureAt = Before(format).size() + across.pictureAt;
  // The file's bytes from the picture's start, to its RIFF length, hold a header: measured, and
  // decoded, they are a WebP.
  ASSERT_TRUE(WebpDataDecodes(View(data).subspan(pictureAt, webp.size())));
  const RecordingSink sink = OpenAll(format, data);
  const auto left = sink.leftOut.lower_bound(pictureAt);
  EXPECT_TRUE(left != sink.leftOut.end() && *left < pictureAt + webp.size());
  EXPECT_EQ(sink.leftOut.count(pictureAt), 0u) << "the picture's own first byte is data";
  // End to end: the one in the stream is written, the one across the header is not.
  const auto written = DeepRun(data, std::string("packed") + (format.row.NamedBy ? ".br" : ""));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written.begin()->second, webp);
}

TEST_P(Streams, LeaveOutAllButTheDataOfStoredBlocks) {
  const Format& format = GetParam();
  if (format.storedBoundary == 0) GTEST_SKIP() << "no bytes of it lie as they are";
  // Noise packs to stored blocks: what is not left out is the data, in order; of a stream cut
  // short, the data decoded and what is there of the block it was cut in.
  const Bytes packed = format.pack(Noise(format.cutSize, 14));
  for (const Bytes& data : {packed, packed.substr(0, packed.size() - 100'000)}) {
    const RecordingSink sink = OpenAll(format, data);
    ASSERT_EQ(sink.streams.size(), 1u);
    const Bytes& stream = sink.streams[0].bytes;
    Bytes kept;
    for (std::size_t at = 0; at < data.size(); ++at)
      if (sink.leftOut.count(at) == 0) kept += data[at];
    if (data.size() == packed.size()) {
      EXPECT_TRUE(kept == stream) << kept.size() << " bytes kept of " << stream.size();
    } else {
      EXPECT_TRUE(kept.substr(0, stream.size()) == stream) << "cut short";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Streams, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// ---- what is particular to some ----

TEST(LzmaAlone, TakesOnlyTheHeadersEncodersWrite) {
  const Bytes packed = LzmaAlone(test::Png(8, 8));
  ASSERT_EQ(packed.substr(0, 3), Bytes("\x5D\x00\x00", 3));
  const Format& lzma = kFormats[1];
  const auto patched = [&](std::size_t at, const Bytes& with) {
    return OpenAll(lzma, Patched(packed, at, with)).streams.size();
  };
  EXPECT_EQ(patched(0, ""), 1u);
  EXPECT_EQ(patched(1, Le32(3 << 19)), 1u) << "2^n + 2^(n-1)";
  EXPECT_EQ(patched(1, Le32((1 << 20) + 1)), 0u) << "a dictionary no encoder writes";
  EXPECT_EQ(patched(1, Le32(1u << 31)), 0u) << "a dictionary beyond 1 GiB";
  EXPECT_EQ(patched(5, Le64(std::uint64_t{1} << 40)), 0u) << "a size beyond 2^38";
  EXPECT_EQ(patched(13, "\x01"), 0u) << "the range coder's first byte is zero";
}

TEST(LzmaAlone, TakesOtherPropertiesOnlyAtTheStartOfAFileNamedSo) {
  lzma_options_lzma options = Preset(1);
  options.lc = 0, options.lp = 2;  // as for 32-bit data: properties 0x6C
  const Bytes png = test::Png(20, 10);
  const Bytes packed =
      Lzma(Noise(500, 13) + png, [&](lzma_stream* s) { return lzma_alone_encoder(s, &options); });
  ASSERT_EQ(packed[0], '\x6C');
  EXPECT_EQ(DeepRun(packed, "picture.tar.lzma").size(), 1u);
  EXPECT_TRUE(DeepRun(packed, "picture.bin").empty());
  EXPECT_TRUE(DeepRun("junk" + packed, "picture.lzma").empty()) << "only at the start";
}

TEST(Streams, SayWhereAStreamWouldTakeMoreMemoryThanADecoderMay) {
  // A 1 GiB dictionary for .lzma; for zstd, a frame of a 512 MiB window and one raw block.
  const Bytes lzma = Patched(LzmaAlone(test::Png(8, 8)), 1, Le32(1u << 30));
  const Bytes zstd = Bytes("\x28\xB5\x2F\xFD\x00\x98", 6) + Bytes("\x29\x00\x00", 3) + "hello";
  for (const auto& [format, data] : {std::pair{kFormats[1], lzma}, std::pair{kFormats[4], zstd}}) {
    const RecordingSink sink = OpenAll(format, data);
    EXPECT_TRUE(sink.streams.empty()) << format.name;
    EXPECT_EQ(sink.unread, (std::multiset{Unread::kNoMemory})) << format.name;
  }
}

TEST(Brotli, IsOpenedOnlyWhereTheInputsNameSaysSo) {
  const Bytes png = test::Png(12, 12);
  const Bytes packed = Brotli(Noise(100, 11) + png);
  // The stream's bytes as brotli's own decoder gives them, for the hand-made stream.
  std::size_t size = 4096;
  Bytes decoded(size, '\0');
  ASSERT_EQ(BrotliDecoderDecompress(packed.size(), In(packed), &size,
                                    reinterpret_cast<std::uint8_t*>(decoded.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(decoded.substr(0, size), Noise(100, 11) + png);
  // The PNG lies whole in the uncompressed meta-block: by the name it is found in the stream,
  // and in either case once.
  for (const char* name : {"picture.png.br", "picture.BR", "picture.bin"}) {
    const auto written = DeepRun(packed, name);
    ASSERT_EQ(written.size(), 1u) << name;
    EXPECT_EQ(written.begin()->second, png) << name;
  }
  // Cut short: only where it is a .br is the stream said broken.
  test::ScratchDir scratch;
  test::WriteFile(scratch / "cut.br", packed.substr(0, packed.size() - 3));
  AnalysisOptions options;
  options.Deep = true;
  AnalysisState state(options);
  test::RecordingDisplay display;
  AnalyzeFile(state, display, scratch / "cut.br", scratch.path());
  EXPECT_EQ(state.NotSearched, (std::vector<std::string>{"broken_stream"}));
}

TEST(Xz, LeavesOutThePaddingBetweenItsStreams) {
  const Bytes plain = Noise(250'000, 12);
  const Bytes packed = Xz(plain) + Bytes(4, '\0') + Xz(plain.substr(0, 1000));
  const RecordingSink sink = OpenAll(kFormats[0], packed);
  Bytes kept;
  for (std::size_t at = 0; at < packed.size(); ++at)
    if (sink.leftOut.count(at) == 0) kept += packed[at];
  EXPECT_TRUE(kept == plain + plain.substr(0, 1000));
}

TEST(WebpData, KeepsOnlyWebpsWhoseImagesDecode) {
  const Bytes webp = test::LosslessWebp(8, 8);
  EXPECT_TRUE(WebpDataDecodes(View(webp)));
  Bytes broken = webp;
  broken[broken.size() - 7] ^= 0x08;  // the green code's lengths coded, from bits that are not
  EXPECT_FALSE(WebpDataDecodes(View(broken)));
  // An animation: each frame decoded as a picture of its own.
  const Bytes image = webp.substr(12);
  const Bytes side = Bytes("\x07\x00\x00\x07\x00\x00", 6);  // 8 by 8, less one
  const Bytes frame = Bytes(6, '\0') + side + Bytes("\x64\x00\x00\x00", 4) + image;
  const auto animation = [&](const Bytes& frames) {
    const Bytes chunks = Bytes("VP8X") + Le32(10) + Bytes("\x02\0\0\0", 4) + side + "ANIM" +
                         Le32(6) + Bytes(6, '\0') + frames;
    return "RIFF" + Le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
  };
  const Bytes anmf = "ANMF" + Le32(static_cast<std::uint32_t>(frame.size())) + frame;
  EXPECT_TRUE(WebpDataDecodes(View(animation(anmf + anmf))));
  Bytes brokenFrame = anmf;
  brokenFrame[brokenFrame.size() - 7] ^= 0x08;
  EXPECT_FALSE(WebpDataDecodes(View(animation(anmf + brokenFrame))));
}

}  // namespace
}  // namespace kartolov::deep
