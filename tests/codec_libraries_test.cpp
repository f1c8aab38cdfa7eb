// The codec and archive libraries deep mode's readers decode with, each decoding a tiny stream made
// here: on Windows they are static libraries cross-built from Debian's sources (tools/cross-libs),
// and a library built without a codec, or linked wrongly, fails here rather than in a reader.
// Each stream comes from the library's own encoder where it has one on both platforms; brotli and
// WebP have only their decoders on Windows, and SZDD has no encoder in libmspack, so those are laid
// out here bit by bit.

#include <archive.h>
#include <archive_entry.h>
#include <brotli/decode.h>
#include <bzlib.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <lz4frame.h>
#include <lzma.h>
#include <mspack.h>
#include <webp/decode.h>
#include <zstd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kartolov::test {
namespace {

Bytes Text() {
  Bytes text;
  for (int i = 0; i < 40; ++i)
    text += "Картолов: every picture out of any file, line " + std::to_string(i) + "\n";
  return text;
}
const Bytes kText = Text();

const std::uint8_t* Data(const Bytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }
std::uint8_t* Data(Bytes& b) { return reinterpret_cast<std::uint8_t*>(b.data()); }

// Bits packed from the lowest bit of each byte up, as brotli and VP8L read them.
class BitWriter {
 public:
  void Put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i, ++used_) {
      if (used_ % 8 == 0) bytes_ += '\0';
      bytes_.back() = static_cast<char>(bytes_.back() | ((value >> i) & 1) << (used_ % 8));
    }
  }
  // Whole bytes after the bits so far, starting on the next byte boundary.
  void PutBytes(const Bytes& bytes) {
    bytes_ += bytes;
    used_ = 8 * bytes_.size();
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

Bytes XzDecoded() {
  Bytes packed(kText.size() + 1024, '\0');
  std::size_t packedSize = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, Data(kText), kText.size(),
                                    Data(packed), &packedSize, packed.size()),
            LZMA_OK);
  Bytes plain(kText.size(), '\0');
  std::uint64_t memoryLimit = UINT64_MAX;
  std::size_t in = 0, out = 0;
  EXPECT_EQ(lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, Data(packed), &in, packedSize,
                                      Data(plain), &out, plain.size()),
            LZMA_OK);
  return plain.substr(0, out);
}

Bytes Bzip2Decoded() {
  Bytes packed(kText.size() + 1024, '\0');
  auto packedSize = static_cast<unsigned>(packed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, const_cast<char*>(kText.data()),
                                     static_cast<unsigned>(kText.size()), 9, 0, 0),
            BZ_OK);
  Bytes plain(kText.size(), '\0');
  auto plainSize = static_cast<unsigned>(plain.size());
  EXPECT_EQ(BZ2_bzBuffToBuffDecompress(plain.data(), &plainSize, packed.data(), packedSize, 0, 0),
            BZ_OK);
  return plain.substr(0, plainSize);
}

Bytes ZstdDecoded() {
  Bytes packed(ZSTD_compressBound(kText.size()), '\0');
  const std::size_t packedSize =
      ZSTD_compress(packed.data(), packed.size(), kText.data(), kText.size(), 3);
  EXPECT_FALSE(ZSTD_isError(packedSize)) << ZSTD_getErrorName(packedSize);
  Bytes plain(kText.size(), '\0');
  const std::size_t plainSize =
      ZSTD_decompress(plain.data(), plain.size(), packed.data(), packedSize);
  EXPECT_FALSE(ZSTD_isError(plainSize)) << ZSTD_getErrorName(plainSize);
  return ZSTD_isError(plainSize) ? Bytes() : plain.substr(0, plainSize);
}

Bytes Lz4FrameDecoded() {
  Bytes packed(LZ4F_compressFrameBound(kText.size(), nullptr), '\0');
  std::size_t packedSize =
      LZ4F_compressFrame(packed.data(), packed.size(), kText.data(), kText.size(), nullptr);
  EXPECT_FALSE(LZ4F_isError(packedSize)) << LZ4F_getErrorName(packedSize);
  LZ4F_dctx* context = nullptr;
  EXPECT_FALSE(LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)));
  Bytes plain(kText.size(), '\0');
  std::size_t plainSize = plain.size();
  // 0: the frame ended within what was given.
  EXPECT_EQ(LZ4F_decompress(context, plain.data(), &plainSize, packed.data(), &packedSize, nullptr),
            0U);
  LZ4F_freeDecompressionContext(context);
  return plain.substr(0, plainSize);
}

Bytes DeflateDecoded() {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  Bytes packed(libdeflate_deflate_compress_bound(compressor, kText.size()), '\0');
  const std::size_t packedSize = libdeflate_deflate_compress(compressor, kText.data(), kText.size(),
                                                             packed.data(), packed.size());
  libdeflate_free_compressor(compressor);
  EXPECT_GT(packedSize, 0U);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  Bytes plain(kText.size(), '\0');
  std::size_t plainSize = 0;
  EXPECT_EQ(libdeflate_deflate_decompress(decompressor, packed.data(), packedSize, plain.data(),
                                          plain.size(), &plainSize),
            LIBDEFLATE_SUCCESS);
  libdeflate_free_decompressor(decompressor);
  return plain.substr(0, plainSize);
}

// A brotli stream of one stored meta-block, then the last, empty one.
Bytes BrotliDecoded() {
  BitWriter bits;
  bits.Put(0, 1);  // a 64 KiB window
  bits.Put(0, 1);  // not the last meta-block
  bits.Put(0, 2);  // its length in four nibbles
  bits.Put(static_cast<std::uint32_t>(kText.size() - 1), 16);
  bits.Put(1, 1);  // stored
  bits.PutBytes(kText);
  bits.Put(3, 2);  // the last meta-block, empty
  Bytes plain(kText.size(), '\0');
  std::size_t plainSize = plain.size();
  EXPECT_EQ(
      BrotliDecoderDecompress(bits.bytes().size(), Data(bits.bytes()), &plainSize, Data(plain)),
      BROTLI_DECODER_RESULT_SUCCESS);
  return plain.substr(0, plainSize);
}

constexpr std::uint32_t kWebpWidth = 3, kWebpHeight = 2;
const Bytes kWebpPixel("\x20\x40\x60\xFF", 4);  // red, green, blue, alpha

// A lossless WebP whose every pixel is kWebpPixel: each of its five prefix codes has one symbol,
// which takes no bits, so the pixels themselves take none.
Bytes WebpDecoded() {
  BitWriter bits;
  bits.Put(0x2F, 8);
  bits.Put(kWebpWidth - 1, 14);
  bits.Put(kWebpHeight - 1, 14);
  bits.Put(0, 1);  // alpha is a hint only
  bits.Put(0, 3);  // version
  bits.Put(0, 1);  // no transform
  bits.Put(0, 1);  // no colour cache
  bits.Put(0, 1);  // one group of prefix codes for the whole image
  const std::uint8_t symbols[] = {0x40, 0x20, 0x60, 0xFF, 0};  // green, red, blue, alpha, distance
  for (const std::uint8_t symbol : symbols) {
    bits.Put(1, 1);  // a simple code
    bits.Put(0, 1);  // of one symbol
    bits.Put(1, 1);  // written in eight bits
    bits.Put(symbol, 8);
  }
  Bytes image = bits.bytes();
  if (image.size() % 2) image += '\0';
  const Bytes chunk = Bytes("VP8L") + Le32(static_cast<std::uint32_t>(bits.bytes().size())) + image;
  const Bytes file =
      Bytes("RIFF") + Le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
  int width = 0, height = 0;
  std::uint8_t* rgba = WebPDecodeRGBA(Data(file), file.size(), &width, &height);
  EXPECT_NE(rgba, nullptr);
  if (!rgba) return {};
  EXPECT_EQ(width, static_cast<int>(kWebpWidth));
  EXPECT_EQ(height, static_cast<int>(kWebpHeight));
  const Bytes pixels(reinterpret_cast<const char*>(rgba),
                     static_cast<std::size_t>(width) * height * 4);
  WebPFree(rgba);
  return pixels;
}

Bytes WebpPixels() {
  Bytes pixels;
  for (std::uint32_t i = 0; i < kWebpWidth * kWebpHeight; ++i) pixels += kWebpPixel;
  return pixels;
}

// An SZDD file (MS-DOS COMPRESS) whose LZSS data is literals only: each flag byte 0xFF says its
// eight bytes are literals.
Bytes SzddDecoded() {
  Bytes file =
      Bytes("SZDD\x88\xF0\x27\x33", 8) + "A" + "t" + Le32(static_cast<std::uint32_t>(kText.size()));
  for (std::size_t at = 0; at < kText.size(); at += 8)
    file += Bytes(1, '\xFF') + kText.substr(at, 8);
  // The library's own check that it and this program agree on off_t, which its structs hold.
  int selfTest = MSPACK_ERR_OK;
  MSPACK_SYS_SELFTEST(selfTest);
  EXPECT_EQ(selfTest, MSPACK_ERR_OK);
  const ScratchDir scratch;
  const std::string in = (scratch / "text.tx_").string(), out = (scratch / "text.txt").string();
  WriteFile(in, file);
  msszdd_decompressor* szdd = mspack_create_szdd_decompressor(nullptr);
  EXPECT_NE(szdd, nullptr);
  if (!szdd) return {};
  msszddd_header* header = szdd->open(szdd, in.c_str());
  EXPECT_NE(header, nullptr) << "mspack error " << szdd->last_error(szdd);
  if (header) {
    EXPECT_EQ(header->length, static_cast<off_t>(kText.size()));
    EXPECT_EQ(szdd->extract(szdd, header, out.c_str()), MSPACK_ERR_OK);
    szdd->close(szdd, header);
  }
  mspack_destroy_szdd_decompressor(szdd);
  return header ? ReadFile(out) : Bytes();
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

struct ArchiveKind {
  int (*setFormat)(archive*);
  int filter;               // ARCHIVE_FILTER_*: libarchive's own code over one of the codecs
  const char* format;       // the format's name for its option, or nullptr
  const char* compression;  // the format's own compression, or nullptr
  int formatRead;           // ARCHIVE_FORMAT_*, as the reader names it
};

Bytes Written(const ArchiveKind& kind) {
  const ArchivePtr writer(archive_write_new(), archive_write_free);
  EXPECT_EQ(kind.setFormat(writer.get()), ARCHIVE_OK);
  // ARCHIVE_OK, not ARCHIVE_WARN: the codec's library is built in, no outside program stands in.
  EXPECT_EQ(archive_write_add_filter(writer.get(), kind.filter), ARCHIVE_OK)
      << archive_error_string(writer.get());
  if (kind.compression) {
    EXPECT_EQ(
        archive_write_set_format_option(writer.get(), kind.format, "compression", kind.compression),
        ARCHIVE_OK)
        << archive_error_string(writer.get());
  }
  Bytes packed(kText.size() + 64 * 1024, '\0');
  std::size_t packedSize = 0;
  EXPECT_EQ(archive_write_open_memory(writer.get(), packed.data(), packed.size(), &packedSize),
            ARCHIVE_OK)
      << archive_error_string(writer.get());
  const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
  archive_entry_set_pathname(entry.get(), "text.txt");
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(kText.size()));
  EXPECT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK)
      << archive_error_string(writer.get());
  EXPECT_EQ(archive_write_data(writer.get(), kText.data(), kText.size()),
            static_cast<la_ssize_t>(kText.size()));
  EXPECT_EQ(archive_write_close(writer.get()), ARCHIVE_OK) << archive_error_string(writer.get());
  return packed.substr(0, packedSize);
}

// The one entry of an archive that libarchive wrote, read back from memory as the readers will.
Bytes ArchiveDecoded(const ArchiveKind& kind) {
  const Bytes packed = Written(kind);
  const ArchivePtr reader(archive_read_new(), archive_read_free);
  EXPECT_EQ(archive_read_support_filter_by_code(reader.get(), kind.filter), ARCHIVE_OK);
  EXPECT_EQ(archive_read_support_format_all(reader.get()), ARCHIVE_OK);
  EXPECT_EQ(archive_read_open_memory(reader.get(), packed.data(), packed.size()), ARCHIVE_OK)
      << archive_error_string(reader.get());
  archive_entry* entry = nullptr;
  EXPECT_EQ(archive_read_next_header(reader.get(), &entry), ARCHIVE_OK)
      << archive_error_string(reader.get());
  if (!entry) return {};
  EXPECT_STREQ(archive_entry_pathname(entry), "text.txt");
  EXPECT_EQ(archive_filter_code(reader.get(), 0), kind.filter);
  EXPECT_EQ(archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK, kind.formatRead);
  Bytes plain(kText.size() + 1, '\0');  // one more: nothing past the entry's end
  la_ssize_t got = 0, n = 0;
  while ((n = archive_read_data(reader.get(), plain.data() + got, plain.size() - got)) > 0)
    got += n;
  EXPECT_EQ(n, 0) << archive_error_string(reader.get());
  return plain.substr(0, static_cast<std::size_t>(got));
}

struct Case {
  const char* name;
  std::function<Bytes()> decoded;
  Bytes expected;
};

std::function<Bytes()> Archive(ArchiveKind kind) {
  return [kind] { return ArchiveDecoded(kind); };
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"lzma_xz", XzDecoded, kText},
      {"bz2", Bzip2Decoded, kText},
      {"zstd", ZstdDecoded, kText},
      {"lz4_frame", Lz4FrameDecoded, kText},
      {"libdeflate", DeflateDecoded, kText},
      {"brotli_stored", BrotliDecoded, kText},
      {"webp_lossless", WebpDecoded, WebpPixels()},
      {"mspack_szdd", SzddDecoded, kText},
      {"archive_tar",
       Archive({archive_write_set_format_ustar, ARCHIVE_FILTER_NONE, nullptr, nullptr,
                ARCHIVE_FORMAT_TAR}),
       kText},
      {"archive_tar_gzip",
       Archive({archive_write_set_format_ustar, ARCHIVE_FILTER_GZIP, nullptr, nullptr,
                ARCHIVE_FORMAT_TAR}),
       kText},
      {"archive_tar_bzip2",
       Archive({archive_write_set_format_ustar, ARCHIVE_FILTER_BZIP2, nullptr, nullptr,
                ARCHIVE_FORMAT_TAR}),
       kText},
      {"archive_tar_xz",
       Archive({archive_write_set_format_ustar, ARCHIVE_FILTER_XZ, nullptr, nullptr,
                ARCHIVE_FORMAT_TAR}),
       kText},
      {"archive_tar_zstd",
       Archive({archive_write_set_format_ustar, ARCHIVE_FILTER_ZSTD, nullptr, nullptr,
                ARCHIVE_FORMAT_TAR}),
       kText},
      {"archive_tar_lz4",
       Archive({archive_write_set_format_ustar, ARCHIVE_FILTER_LZ4, nullptr, nullptr,
                ARCHIVE_FORMAT_TAR}),
       kText},
      {"archive_cpio",
       Archive({archive_write_set_format_cpio_newc, ARCHIVE_FILTER_NONE, nullptr, nullptr,
                ARCHIVE_FORMAT_CPIO}),
       kText},
      {"archive_7z_lzma2",
       Archive({archive_write_set_format_7zip, ARCHIVE_FILTER_NONE, "7zip", "lzma2",
                ARCHIVE_FORMAT_7ZIP}),
       kText},
      {"archive_7z_bzip2",
       Archive({archive_write_set_format_7zip, ARCHIVE_FILTER_NONE, "7zip", "bzip2",
                ARCHIVE_FORMAT_7ZIP}),
       kText},
      {"archive_zip_deflate",
       Archive({archive_write_set_format_zip, ARCHIVE_FILTER_NONE, "zip", "deflate",
                ARCHIVE_FORMAT_ZIP}),
       kText},
  };
  return cases;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CodecLibraries : public ::testing::TestWithParam<Case> {};

TEST_P(CodecLibraries, DecodeWhatWasMadeForThem) {
  const Bytes decoded = GetParam().decoded();
  EXPECT_EQ(decoded.size(), GetParam().expected.size());
  EXPECT_TRUE(decoded == GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Each, CodecLibraries, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace kartolov::test
