/*
 * Unpacks one ZIP member, packed with Deflate64, bzip2, LZMA, zstd, xz or PPMd, from memory into a
 * buffer held to an allowance. UnpackZipMember cuts the packed bytes out of the data and picks the
 * method's function. Deflate64 goes to its own inflater; the others set up a library's decoder and
 * give Drain a callback that runs it one call at a time. Drain owns the loop, the buffer's growth
 * and the verdict (whole, cut or broken), so a callback only translates pointers, counts and
 * status codes. Nothing is kept from one member to the next but the caller's buffer.
 */
#include "deep/containers/archive/zip_methods.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "bytes/byte_reader.h"
#include "deep/containers/archive/deflate64.h"

namespace kartolov::deep {
namespace {

constexpr std::uint16_t kDeflate64 = 9;
constexpr std::uint16_t kBzip2 = 12;
constexpr std::uint16_t kLzma = 14;
constexpr std::uint16_t kZstd = 93;
constexpr std::uint16_t kXz = 95;
constexpr std::uint16_t kPpmd = 98;
// The most the output grows by for one decoder call, 1 MiB, so that a short member does not take
// the whole allowance.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// One call of a decoder: it reads from in and writes to out, moving both along.
enum class Step { kGoOn, kEnd, kError };
// A callback must lower inLeft and outLeft by exactly what it read and wrote: Drain tells progress
// from these counts, not from the pointers.
struct Buffers {
  const std::uint8_t* in;
  std::size_t inLeft;
  std::uint8_t* out;
  std::size_t outLeft;
};

// Runs a decoder over in into out, at most `allowance` bytes; past the allowance one byte more
// is asked for, to tell a stream that goes on from one that ends there.
template <class Decode>
MemberEnd Drain(ByteView in, std::size_t allowance, std::vector<std::uint8_t>& out,
                Decode&& decode) {
  // Clearing keeps the vector's capacity, so the room UnpackZipMember reserved still serves here.
  out.clear();
  Buffers b{in.data(), in.size(), nullptr, 0};
  for (;;) {
    const std::size_t had = out.size();
    std::uint8_t probe = 0;
    // With an allowance of 2.5 MiB and a decoder that fills its room, the buffer grows to 1, 2 and
    // 2.5 MiB, and the fourth call gets only the probe byte.
    if (had == allowance) {
      b.out = &probe;
      b.outLeft = 1;
    } else {
      out.resize(had + std::min(kPiece, allowance - had));
      b.out = out.data() + had;
      b.outLeft = out.size() - had;
    }
    const std::size_t room = b.outLeft;
    const std::size_t inBefore = b.inLeft;
    const Step step = decode(b);
    const std::size_t made = room - b.outLeft;
    // The probe byte is never kept: out stays at exactly the allowance, and a stream even one byte
    // longer is cut, though it may end in this same call.
    if (had == allowance) {
      if (made > 0) return MemberEnd::kCut;
    } else {
      // Drops the room the decoder left unfilled, before the step is looked at, so that what a
      // broken stream gave up to its break is kept.
      out.resize(had + made);
    }
    // The end is tested before the lack of progress, since a last call may move nothing: PPMd's
    // end is a read of 0 bytes with no input counted.
    if (step == Step::kEnd) return MemberEnd::kWhole;
    // A decoder that neither reads nor writes has run out of input before its end; without this
    // test the loop would not stop.
    if (step == Step::kError || (made == 0 && b.inLeft == inBefore)) return MemberEnd::kBroken;
  }
}

MemberEnd Deflate64(ByteView in, std::size_t allowance, std::vector<std::uint8_t>& out) {
  switch (InflateDeflate64(in, allowance, out)) {
    case Deflate64End::kWhole:
      return MemberEnd::kWhole;
    case Deflate64End::kCut:
      return MemberEnd::kCut;
    case Deflate64End::kBroken:
      break;
  }
  return MemberEnd::kBroken;
}

MemberEnd Bzip2(ByteView in, std::size_t allowance, std::vector<std::uint8_t>& out) {
  bz_stream z{};
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) throw std::bad_alloc();
  const MemberEnd end = Drain(in, allowance, out, [&](Buffers& b) {
    z.next_in = const_cast<char*>(reinterpret_cast<const char*>(b.in));
    // bzip2 counts in unsigned int, so a longer input is given in slices; what a call took is the
    // count given less the count left.
    z.avail_in = static_cast<unsigned>(std::min<std::size_t>(b.inLeft, UINT_MAX));
    z.next_out = reinterpret_cast<char*>(b.out);
    z.avail_out = static_cast<unsigned>(std::min<std::size_t>(b.outLeft, UINT_MAX));
    const unsigned inGiven = z.avail_in, outGiven = z.avail_out;
    const int status = BZ2_bzDecompress(&z);
    b.in += inGiven - z.avail_in;
    b.inLeft -= inGiven - z.avail_in;
    b.out += outGiven - z.avail_out;
    b.outLeft -= outGiven - z.avail_out;
    return status == BZ_STREAM_END ? Step::kEnd : status == BZ_OK ? Step::kGoOn : Step::kError;
  });
  BZ2_bzDecompressEnd(&z);
  return end;
}

// The XZ or LZMA decoder made for the member, run over its data.
MemberEnd RunLzma(lzma_stream& z, ByteView in, std::size_t allowance,
                  std::vector<std::uint8_t>& out) {
  const MemberEnd end = Drain(in, allowance, out, [&](Buffers& b) {
    z.next_in = b.in;
    z.avail_in = b.inLeft;
    z.next_out = b.out;
    z.avail_out = b.outLeft;
    // After LZMA_FINISH liblzma accepts no other action and no new input; both hold, as inLeft
    // stays 0 once it is 0.
    const lzma_ret status = lzma_code(&z, b.inLeft == 0 ? LZMA_FINISH : LZMA_RUN);
    b.in = z.next_in;
    b.inLeft = z.avail_in;
    b.outLeft = z.avail_out;
    b.out = z.next_out;
    return status == LZMA_STREAM_END ? Step::kEnd : status == LZMA_OK ? Step::kGoOn : Step::kError;
  });
  // Frees the decoder the caller set up, so a caller must not use or end z afterwards.
  lzma_end(&z);
  return end;
}

MemberEnd Xz(ByteView in, std::size_t allowance, std::vector<std::uint8_t>& out) {
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&z, UINT64_MAX, 0) != LZMA_OK) throw std::bad_alloc();
  return RunLzma(z, in, allowance, out);
}

// APPNOTE's LZMA: the encoder's version (2 bytes), the properties' size (2), the properties,
// then the LZMA data, ended by its end marker or by the unpacked size the header gives.
MemberEnd Lzma(ByteView in, std::optional<std::uint64_t> unpacked, std::size_t allowance,
               std::vector<std::uint8_t>& out) {
  const ByteReader header(in);
  const auto propertiesSize = header.WordLE(2);
  if (!propertiesSize || !header.Has(4, *propertiesSize)) return MemberEnd::kBroken;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, in.data() + 4, *propertiesSize) != LZMA_OK)
    return MemberEnd::kBroken;
  // liblzma allocates the options with malloc, as no allocator is passed, so free releases them,
  // once the run below is over.
  const std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
      static_cast<lzma_options_lzma*>(filters[0].options), &std::free);
  // UINT64_MAX tells liblzma the size is unknown, and then only the end marker ends the data. With
  // a known size the flag lets a marker follow without requiring one. The size goes in as two
  // halves: 5 GiB, 0x140000000, is low 0x40000000 and high 1.
  const std::uint64_t size = unpacked.value_or(UINT64_MAX);
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<std::uint32_t>(size);
  options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&z, filters) != LZMA_OK) return MemberEnd::kBroken;
  return RunLzma(z, in.subspan(4 + *propertiesSize), allowance, out);
}

MemberEnd Zstd(ByteView in, std::size_t allowance, std::vector<std::uint8_t>& out) {
  const std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> z(ZSTD_createDStream(),
                                                                     &ZSTD_freeDStream);
  if (!z) throw std::bad_alloc();
  return Drain(in, allowance, out, [&](Buffers& b) {
    ZSTD_inBuffer from{b.in, b.inLeft, 0};
    ZSTD_outBuffer to{b.out, b.outLeft, 0};
    const std::size_t status = ZSTD_decompressStream(z.get(), &to, &from);
    b.in += from.pos;
    b.inLeft -= from.pos;
    b.out += to.pos;
    b.outLeft -= to.pos;
    // zstd returns 0 when a frame is decoded and flushed whole; another value that is no error
    // only hints at how much input to give next.
    return ZSTD_isError(status) ? Step::kError : status == 0 ? Step::kEnd : Step::kGoOn;
  });
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// PPMd through libarchive's ZIP reader, fed the member from its local header on.
MemberEnd Ppmd(ByteView member, std::size_t allowance, std::vector<std::uint8_t>& out) {
  const std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  if (!a) throw std::bad_alloc();
  struct archive_entry* entry = nullptr;
  // libarchive's codes fall below zero as they get worse, so a header read with a mere warning
  // still goes on.
  if (archive_read_support_format_zip_streamable(a.get()) != ARCHIVE_OK ||
      archive_read_open_memory(a.get(), member.data(), member.size()) != ARCHIVE_OK ||
      archive_read_next_header(a.get(), &entry) < ARCHIVE_WARN)
    return MemberEnd::kBroken;
  // libarchive holds the input itself, so Drain gets none and judges progress by the output alone.
  return Drain({}, allowance, out, [&](Buffers& b) {
    const la_ssize_t got = archive_read_data(a.get(), b.out, b.outLeft);
    if (got < 0) return Step::kError;
    b.out += got;
    b.outLeft -= static_cast<std::size_t>(got);
    return got == 0 ? Step::kEnd : Step::kGoOn;
  });
}

}  // namespace

// Must name the same methods as the switch in UnpackZipMember: ZipReader asks here first, to
// report an unsupported method as such and not as a broken member.
bool UnpacksZipMethod(std::uint16_t method) {
  return method == kDeflate64 || method == kBzip2 || method == kLzma || method == kZstd ||
         method == kXz || method == kPpmd;
}

MemberEnd UnpackZipMember(ByteView data, const PackedMember& member, std::size_t allowance,
                          std::vector<std::uint8_t>& out) {
  if (member.dataAt > data.size()) return MemberEnd::kBroken;
  // packedLength is npos where no header gives the size; the member then runs to the end of the
  // data and its decoder finds the end.
  const std::size_t length = std::min(member.packedLength, data.size() - member.dataAt);
  const ByteView packed = data.subspan(member.dataAt, length);
  // Grown piece by piece, the buffer would be copied at each doubling.
  if (member.unpackedLength)
    out.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(*member.unpackedLength, allowance)));
  switch (member.method) {
    case kDeflate64:
      return Deflate64(packed, allowance, out);
    case kBzip2:
      return Bzip2(packed, allowance, out);
    case kLzma:
      return Lzma(packed, member.unpackedLength, allowance, out);
    case kZstd:
      return Zstd(packed, allowance, out);
    case kXz:
      return Xz(packed, allowance, out);
    case kPpmd:
      // The one method that needs the local header too: with localAt 100, dataAt 140 and length
      // 60, it gets the 100 bytes from 100 on.
      return Ppmd(data.subspan(member.localAt, member.dataAt - member.localAt + length), allowance,
                  out);
    default:
      return MemberEnd::kBroken;
  }
}

}  // namespace kartolov::deep
