#include "deep/containers/archive/archive_readers.h"

#include <archive.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/read_stretches.h"
#include "deep/containers/archive/deflate64.h"
#include "deep/containers/archive/libarchive_entries.h"
#include "deep/containers/archive/lzma2_chunks.h"
#include "deep/containers/archive/rar5_blocks.h"

namespace kartolov::deep {
namespace {

// The value of the count digits of the base at data[at], or nothing where one is no such digit.
std::optional<std::uint64_t> Digits(const ByteReader& in, std::size_t at, std::size_t count,
                                    unsigned base) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = in.Byte(at + i);
    if (!c) return std::nullopt;
    const unsigned digit = *c >= '0' && *c <= '9'   ? *c - '0'
                           : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
                           : *c >= 'A' && *c <= 'F' ? *c - 'A' + 10
                                                    : base;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// A cpio header (newc and crc: 13 fields of 8 hex digits; odc: 6 and 11 octal digits) whose name
// ends in its NUL. A chance "070707" in hex text or packed data is none, and is told apart here
// before libarchive is set up for it.
bool PlausibleCpio(ByteView data, std::size_t start) {
  const ByteReader in(data);
  const bool odc = in.Byte(start + 5) == '7';
  const std::size_t fieldsEnd = odc ? 76 : 110, nameSizeAt = odc ? 59 : 94;
  if (!Digits(in, start + 6, fieldsEnd - 6, odc ? 8 : 16)) return false;
  const auto nameSize = Digits(in, start + nameSizeAt, odc ? 6 : 8, odc ? 8 : 16);
  return nameSize && *nameSize > 0 && *nameSize <= data.size() &&
         in.Byte(start + fieldsEnd + static_cast<std::size_t>(*nameSize) - 1) == 0;
}

// An LHA header's method, "-lh?-", whole.
bool PlausibleLha(ByteView data, std::size_t start) {
  return ByteReader(data).Byte(start + 6) == '-';
}

// A xar header: its size at least the 28 bytes of version 1, a table of contents that fits.
bool PlausibleXar(ByteView data, std::size_t start) {
  const ByteReader in(data);
  const auto size = in.WordBE(start + 4), version = in.WordBE(start + 6);
  const auto toc = in.QWordBE(start + 8);
  return size && *size >= 28 && version == 1 && toc && *toc > 0 &&
         in.Has(start + *size, static_cast<std::size_t>(std::min<std::uint64_t>(*toc, SIZE_MAX)));
}

struct ArchiveKind {
  LibarchiveFormat format;
  std::size_t signatureAt = 0;  // where the signature lies from the archive's first byte
  // Whether the bytes at the archive's start can be one, checked before libarchive is asked.
  bool (*plausible)(ByteView data, std::size_t start) = nullptr;
};

constexpr ArchiveKind k7z{{"7z", "AES-256", archive_read_support_format_7zip, nullptr, true}, 0};
// A tar header lies as it is in a zstd or xz stream's stored blocks, and after it the archive
// "breaks": with its files lying whole, that says nothing about what was searched.
constexpr ArchiveKind kTar{
    {"tar", "encryption", archive_read_support_format_tar, nullptr, false, true}, 257};
constexpr ArchiveKind kAr{
    {"ar", "encryption", archive_read_support_format_ar, nullptr, false, true}, 0};
constexpr ArchiveKind kCpio{
    {"cpio", "encryption", archive_read_support_format_cpio, nullptr, false, true},
    0,
    PlausibleCpio};
constexpr ArchiveKind kRar4{{"rar", "AES-128", archive_read_support_format_rar, nullptr, true}, 0};
constexpr ArchiveKind kRar5{
    {"rar", "AES-256", archive_read_support_format_rar5, nullptr, true, false, Rar5FileEncrypted},
    0};
constexpr ArchiveKind kLha{{"lha", "encryption", archive_read_support_format_lha}, 2, PlausibleLha};
constexpr ArchiveKind kXar{{"xar", "encryption", archive_read_support_format_xar}, 0, PlausibleXar};

// The codings RPM packs its cpio payload with.
int EnableRpmPayloadFilters(struct archive* a) {
  int worst = ARCHIVE_OK;
  for (int (*enable)(struct archive*) :
       {archive_read_support_filter_gzip, archive_read_support_filter_xz,
        archive_read_support_filter_zstd, archive_read_support_filter_bzip2,
        archive_read_support_filter_lzma})
    worst = std::min(worst, enable(a));
  return worst;
}
constexpr LibarchiveFormat kRpmPayload{"rpm", "encryption", archive_read_support_format_cpio,
                                       EnableRpmPayloadFilters, true};
constexpr ArchiveKind kRpm{kRpmPayload, 0};

// A reader of one format: each archive read from its first byte, once.
class LibarchiveReader : public ContainerReader {
 public:
  LibarchiveReader(ByteView data, const ArchiveKind& kind) : data_(data), kind_(kind) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (signatureAt < kind_.signatureAt) return;
    const std::size_t start = signatureAt - kind_.signatureAt;
    // A signature inside an archive read already is a member's header or lies in its data.
    if (read_.Inside(start) || (kind_.plausible && !kind_.plausible(data_, start)) ||
        !sink.FirstDecodeOf(start))
      return;
    const std::size_t end = Read(start, sink);
    if (end > start) read_.Add(start, end);
  }

 protected:
  // Reads the archive at start; where it ends (start where there was none).
  virtual std::size_t Read(std::size_t start, ContainerSink& sink) {
    return EndOf(start, ReadArchive(data_, start, kind_.format, Prefix(start), sink, out_));
  }
  virtual std::string_view Prefix(std::size_t /*start*/) const { return kind_.format.name; }

  static std::size_t EndOf(std::size_t start, const ArchiveRead& got) {
    return got.opened ? start + got.length : start;
  }

  ByteView data_;
  const ArchiveKind& kind_;
  std::vector<std::uint8_t> out_;

 private:
  ReadStretches read_;  // the archives read, from first to last byte
};

// 7z: the bytes of its LZMA2 chunk headers told to the sink as left out of its streams, for
// libarchive does not say where its packed streams lie; its Deflate64 folders, which libarchive
// cannot decode (and stops at, leaving the archive's later files), decoded here and handed to it
// stored in their place, so that every file comes out by its name.
class SevenZipReader : public LibarchiveReader {
 public:
  explicit SevenZipReader(ByteView data) : LibarchiveReader(data, k7z) {}

 protected:
  std::size_t Read(std::size_t start, ContainerSink& sink) override {
    const ByteView archive = data_.subspan(start);
    if (!ByteReader(archive).Matches(0, k7zSignature)) return start;
    const auto layout = ReadSevenZipLayout(archive, sink.DecodeAllowance());
    if (!layout) {
      sink.Unreadable(Unread::kBroken);  // its header lies past the data's end: cut short
      return start;
    }
    std::vector<std::vector<std::uint8_t>> folders;
    // The folders' bytes are counted as libarchive hands their files over: until then, together
    // they take no more than one stream may.
    std::size_t allowance = sink.DecodeAllowance();
    for (const SevenZipPacked& packed : layout->packed) {
      const std::size_t at = start + static_cast<std::size_t>(packed.at);
      const ByteView bytes = data_.subspan(at, static_cast<std::size_t>(packed.length));
      if (packed.deflate64) {
        folders.push_back(DecodeDeflate64(packed, bytes, allowance, sink));
        allowance -= folders.back().size();
      }
      if (!packed.lzma2) continue;
      WalkLzma2Chunks(bytes, [&](std::size_t header, std::size_t length) {
        sink.LeftOut(at + header, length);
      });
    }
    if (folders.empty()) {
      ReadArchive(data_, start, kind_.format, kind_.format.name, sink, out_);
    } else {
      const std::vector<ByteView> decoded(folders.begin(), folders.end());
      const SevenZipStored stored = StoreFolders(archive, *layout, decoded);
      ReadArchivePieces(stored.pieces, start, kind_.format, kind_.format.name, sink, out_);
    }
    return start + static_cast<std::size_t>(layout->length);
  }

 private:
  // The folder's bytes as far as the allowance and its stream go.
  static std::vector<std::uint8_t> DecodeDeflate64(const SevenZipPacked& packed, ByteView bytes,
                                                   std::size_t allowance, ContainerSink& sink) {
    std::vector<std::uint8_t> folder;
    if (allowance == 0) return folder;  // its files' reading says the budget was spent
    if (packed.unpackSize <= allowance) folder.reserve(static_cast<std::size_t>(packed.unpackSize));
    const Deflate64End end = InflateDeflate64(bytes, allowance, folder);
    if (end == Deflate64End::kCut) sink.Unreadable(Unread::kStreamCut);
    if (end == Deflate64End::kBroken) sink.Unreadable(Unread::kBroken);
    return folder;
  }
};

// RAR 5: an archive whose headers are encrypted named as not opened, for libarchive says only
// that it broke.
class Rar5Reader : public LibarchiveReader {
 public:
  explicit Rar5Reader(ByteView data) : LibarchiveReader(data, kRar5) {}

 protected:
  std::size_t Read(std::size_t start, ContainerSink& sink) override {
    if (!Rar5HeadersEncrypted(data_.subspan(start))) return LibarchiveReader::Read(start, sink);
    sink.NotOpened(kind_.format.name, kind_.format.encryption);
    return start + sizeof kRar5Signature;
  }
};

// ar: a Debian package's steps say "deb", known by its first member.
class ArReader : public LibarchiveReader {
 public:
  explicit ArReader(ByteView data) : LibarchiveReader(data, kAr) {}

 protected:
  std::string_view Prefix(std::size_t start) const override {
    static constexpr std::uint8_t kDebianBinary[] = {'d', 'e', 'b', 'i', 'a', 'n', '-',
                                                     'b', 'i', 'n', 'a', 'r', 'y'};
    return ByteReader(data_).Matches(start + sizeof kArSignature, kDebianBinary) ? "deb" : "ar";
  }
};

// RPM: the lead, the signature header (padded to 8 bytes) and the header, then the payload, a
// compressed cpio archive, whose files are handed over.
class RpmReader : public LibarchiveReader {
 public:
  explicit RpmReader(ByteView data) : LibarchiveReader(data, kRpm) {}

 protected:
  std::size_t Read(std::size_t start, ContainerSink& sink) override {
    const auto payload = PayloadAt(start);
    // The payload is a compressed stream its own reader may have decoded already.
    if (!payload || !sink.FirstDecodeOf(*payload)) return start;
    const ArchiveRead got = ReadArchive(data_, *payload, kRpmPayload, "rpm", sink, out_);
    return got.opened ? *payload + got.length : *payload;
  }

 private:
  static constexpr std::size_t kLeadSize = 96;
  static constexpr std::uint8_t kHeaderMagic[] = {0x8E, 0xAD, 0xE8, 0x01};

  // The end of the header structure at `at`: its 16 bytes, 16 per index entry, its data.
  std::optional<std::size_t> HeaderEnd(std::size_t at) const {
    const ByteReader in(data_);
    const auto entries = in.DWordBE(at + 8), size = in.DWordBE(at + 12);
    if (!in.Matches(at, kHeaderMagic) || !entries || !size) return std::nullopt;
    const std::uint64_t length = 16 + std::uint64_t{*entries} * 16 + *size;
    if (length > data_.size() - at) return std::nullopt;
    return at + static_cast<std::size_t>(length);
  }

  std::optional<std::size_t> PayloadAt(std::size_t start) const {
    const auto signatureEnd = HeaderEnd(start + kLeadSize);
    if (!signatureEnd) return std::nullopt;
    const std::size_t headerAt = start + (*signatureEnd - start + 7) / 8 * 8;
    return HeaderEnd(headerAt);
  }
};

}  // namespace

std::unique_ptr<ContainerReader> Make7zReader(ByteView data) {
  return std::make_unique<SevenZipReader>(data);
}
std::unique_ptr<ContainerReader> MakeTarReader(ByteView data) {
  return std::make_unique<LibarchiveReader>(data, kTar);
}
std::unique_ptr<ContainerReader> MakeArReader(ByteView data) {
  return std::make_unique<ArReader>(data);
}
std::unique_ptr<ContainerReader> MakeCpioReader(ByteView data) {
  return std::make_unique<LibarchiveReader>(data, kCpio);
}
std::unique_ptr<ContainerReader> MakeRpmReader(ByteView data) {
  return std::make_unique<RpmReader>(data);
}
std::unique_ptr<ContainerReader> MakeRar4Reader(ByteView data) {
  return std::make_unique<LibarchiveReader>(data, kRar4);
}
std::unique_ptr<ContainerReader> MakeRar5Reader(ByteView data) {
  return std::make_unique<Rar5Reader>(data);
}
std::unique_ptr<ContainerReader> MakeLhaReader(ByteView data) {
  return std::make_unique<LibarchiveReader>(data, kLha);
}
std::unique_ptr<ContainerReader> MakeXarReader(ByteView data) {
  return std::make_unique<LibarchiveReader>(data, kXar);
}

}  // namespace kartolov::deep
