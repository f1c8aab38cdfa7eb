/*
 * Finds the packed streams of a 7z archive and can rebuild the archive with its Deflate64 folders
 * stored decoded. ReadSevenZipLayout takes the header's place from the 32-byte signature header;
 * ReadPacked unpacks the header first where it is packed, and ReadPlain walks it with one forward
 * Fields cursor into a StreamsInfo. PackedStreams then turns sizes and folders into archive
 * offsets. The positions of size numbers and coder records are noted on the way, because
 * StoreFolders later replaces just those bytes. It needs a layout whose plainHeader was kept and
 * whose packed list is not empty.
 */
#include "deep/containers/archive/sevenzip_layout.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "bytes/byte_reader.h"
#include "bytes/crc32.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kSignatureHeaderSize = 32;
// The property ids of 7z's header that this reading meets.
enum : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kMainStreamsInfo = 0x04,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kEncodedHeader = 0x17,
};
constexpr std::uint8_t kLzma2Id[] = {0x21};
constexpr std::uint8_t kLzmaId[] = {0x03, 0x01, 0x01};
constexpr std::uint8_t kDeflate64Id[] = {0x04, 0x01, 0x09};
// More coders, streams or folders than any writer makes are bytes that are no header.
constexpr std::uint64_t kMostCoders = 64;
constexpr std::uint64_t kMostFolders = std::uint64_t{1} << 24;

// A forward read of the header's fields; any read past its end or out of range fails it.
class Fields {
 public:
  explicit Fields(ByteView bytes) : bytes_(bytes), in_(bytes) {}

  // The position moves on only where a byte was read.
  std::optional<std::uint8_t> Byte() {
    const auto byte = in_.Byte(at_);
    if (byte) ++at_;
    return byte;
  }
  // 7z's number: the first byte's leading ones say how many bytes follow (little-endian).
  std::optional<std::uint64_t> Number() {
    const auto first = Byte();
    if (!first) return std::nullopt;
    std::uint64_t value = 0;
    // For 0x81 0x02 one leading one gives extra = 1: the byte after it gives 2, the low six bits
    // of 0x81 give 1 shifted by 8, so the number is 258. A first byte of 0xFF has eight bytes
    // after it and no bits of its own, hence the test before the last step.
    int extra = 0;
    while (extra < 8 && (*first & (0x80 >> extra))) ++extra;
    for (int i = 0; i < extra; ++i) {
      const auto byte = Byte();
      if (!byte) return std::nullopt;
      value |= std::uint64_t{*byte} << (8 * i);
    }
    if (extra < 8) value |= std::uint64_t{*first & ((0x80u >> extra) - 1)} << (8 * extra);
    return value;
  }
  std::optional<ByteView> Take(std::uint64_t count) {
    // The count is compared as 64 bits before it is narrowed to size_t, so a huge one fails
    // instead of wrapping to a small one.
    if (count > in_.size() || !in_.Has(at_, static_cast<std::size_t>(count))) return std::nullopt;
    const std::size_t at = at_;
    at_ += static_cast<std::size_t>(count);
    return bytes_.subspan(at, static_cast<std::size_t>(count));
  }
  bool Skip(std::uint64_t count) { return Take(count).has_value(); }
  std::size_t At() const { return at_; }

 private:
  ByteView bytes_;
  ByteReader in_;
  std::size_t at_ = 0;
};

struct Coder {
  SevenZipField record;  // its flags byte to its last property
  // Views into the header being read, not copies: a Folder must not outlive those bytes.
  ByteView id;
  ByteView properties;
  std::uint64_t inStreams = 1;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<std::uint64_t> packedInStreams;  // the coders' in streams fed by packed streams
  std::uint64_t outStreams = 0;
  std::uint64_t unpackSize = 0;  // of its first out stream (a packed header's coder has one)
};

struct StreamsInfo {
  std::uint64_t packPos = 0;
  // Runs parallel to packSizeFields: entry p of one is the value, entry p of the other the header
  // bytes that spelled it.
  std::vector<std::uint64_t> packSizes;
  std::vector<SevenZipField> packSizeFields;
  std::vector<Folder> folders;
};

// Passes over a list of CRCs without checking them. A nonzero first byte says that there is one
// for each of the count items; zero says that a bit map, high bit first, tells which items have
// one.
bool SkipDigests(Fields& in, std::uint64_t count) {
  const auto allDefined = in.Byte();
  if (!allDefined) return false;
  std::uint64_t defined = count;
  if (*allDefined == 0) {
    const auto bits = in.Take((count + 7) / 8);
    if (!bits) return false;
    defined = 0;
    // For count 10 and the bytes 0xA0 0x40, items 0, 2 and 9 are defined, so 12 bytes of CRCs are
    // skipped.
    for (std::uint64_t i = 0; i < count; ++i) defined += ((*bits)[i / 8] >> (7 - i % 8)) & 1;
  }
  return defined <= kMostFolders && in.Skip(4 * defined);
}

bool ReadPackInfo(Fields& in, StreamsInfo& info) {
  const auto packPos = in.Number(), count = in.Number();
  if (!packPos || !count || *count > kMostFolders) return false;
  info.packPos = *packPos;
  for (;;) {
    const auto id = in.Byte();
    if (!id) return false;
    // The end is accepted only with as many sizes as were announced; a missing size list passes
    // only for a count of zero, and a repeated one otherwise fails here.
    if (*id == kEnd) return info.packSizes.size() == *count;
    if (*id == kSize) {
      // The lists grow as numbers are read rather than by the count, so a false count fails at the
      // header's end before it costs much memory.
      for (std::uint64_t i = 0; i < *count; ++i) {
        const std::size_t at = in.At();
        const auto size = in.Number();
        if (!size) return false;
        info.packSizes.push_back(*size);
        info.packSizeFields.push_back({at, in.At() - at});
      }
    } else if (*id != kCrc || !SkipDigests(in, *count)) {
      return false;
    }
  }
}

// Reads the coders, then the pairs that bind one coder's in stream to another's out stream, then
// which in streams are left for packed data. The order is that of the bytes, and the number of
// pairs and of packed streams follows from the coders' totals.
std::optional<Folder> ReadFolder(Fields& in) {
  const auto coders = in.Number();
  if (!coders || *coders == 0 || *coders > kMostCoders) return std::nullopt;
  Folder folder;
  std::uint64_t inStreams = 0;
  for (std::uint64_t c = 0; c < *coders; ++c) {
    const std::size_t recordAt = in.At();
    const auto flags = in.Byte();
    if (!flags || (*flags & 0x80)) return std::nullopt;  // alternative methods: never written
    // The low four bits of flags are the id's length; 0x10 says that stream counts follow, 0x20
    // that properties do. Without 0x10 the coder has one stream in and one out.
    const auto id = in.Take(*flags & 0x0F);
    if (!id) return std::nullopt;
    Coder coder{{}, *id, {}, 1};
    std::uint64_t outs = 1;
    if (*flags & 0x10) {
      const auto ins = in.Number(), outsGiven = in.Number();
      if (!ins || !outsGiven || *ins > kMostCoders || *outsGiven > kMostCoders) return std::nullopt;
      coder.inStreams = *ins;
      outs = *outsGiven;
    }
    if (*flags & 0x20) {
      const auto size = in.Number();
      const auto properties = size ? in.Take(*size) : std::nullopt;
      if (!properties) return std::nullopt;
      coder.properties = *properties;
    }
    coder.record = {recordAt, in.At() - recordAt};
    inStreams += coder.inStreams;
    folder.outStreams += outs;
    folder.coders.push_back(coder);
  }
  if (folder.outStreams == 0) return std::nullopt;
  // At most 64 coders with 64 in streams each, so at most 4096 entries.
  std::vector<bool> bound(static_cast<std::size_t>(inStreams), false);
  // One out stream is the folder's result and stays unbound, so there is one pair fewer than out
  // streams.
  for (std::uint64_t pair = 0; pair + 1 < folder.outStreams; ++pair) {
    const auto inIndex = in.Number(), outIndex = in.Number();
    if (!inIndex || !outIndex || *inIndex >= inStreams) return std::nullopt;
    bound[static_cast<std::size_t>(*inIndex)] = true;
  }
  if (folder.outStreams - 1 > inStreams) return std::nullopt;
  // The test above keeps this subtraction from wrapping. Two coders with one stream each way give
  // 2 - 1 = 1 packed stream.
  const std::uint64_t packed = inStreams - (folder.outStreams - 1);
  if (packed == 1) {
    // A single packed stream has no index in the header: it is the in stream that no pair bound.
    // With two in streams and a pair that binds stream 0, it is stream 1.
    const auto free = std::find(bound.begin(), bound.end(), false);
    if (free == bound.end()) return std::nullopt;
    folder.packedInStreams.push_back(static_cast<std::uint64_t>(free - bound.begin()));
  } else {
    for (std::uint64_t p = 0; p < packed; ++p) {
      const auto index = in.Number();
      if (!index || *index >= inStreams) return std::nullopt;
      folder.packedInStreams.push_back(*index);
    }
  }
  return folder;
}

bool ReadUnpackInfo(Fields& in, StreamsInfo& info) {
  const auto folderId = in.Byte();
  const auto count = in.Number();
  const auto external = in.Byte();
  // An empty optional compares unequal to a value, so a read that failed is refused here too; a
  // nonzero external byte, folders kept elsewhere, is refused as well.
  if (folderId != kFolder || !count || *count > kMostFolders || external != 0) return false;
  for (std::uint64_t f = 0; f < *count; ++f) {
    auto folder = ReadFolder(in);
    if (!folder) return false;
    info.folders.push_back(std::move(*folder));
  }
  if (in.Byte() != kCodersUnpackSize) return false;
  // The sizes come in one run after the last folder, folder by folder, one for each out stream;
  // they all have to be read to stay in step, though one is kept.
  for (Folder& folder : info.folders) {
    for (std::uint64_t o = 0; o < folder.outStreams; ++o) {
      const auto size = in.Number();
      if (!size) return false;
      if (o == 0) folder.unpackSize = *size;
    }
  }
  for (;;) {
    const auto id = in.Byte();
    if (id == kEnd) return true;
    if (id != kCrc || !SkipDigests(in, info.folders.size())) return false;
  }
}

// PackInfo and UnpackInfo; what comes after them (the substreams) is not needed.
std::optional<StreamsInfo> ReadStreamsInfo(Fields& in) {
  StreamsInfo info;
  for (;;) {
    const auto id = in.Byte();
    if (!id) return std::nullopt;
    // At the substreams the cursor is left in the middle of the header, so nothing after this may
    // read on from it.
    if (*id == kEnd || *id == kSubStreamsInfo) return info;
    if (*id == kPackInfo && ReadPackInfo(in, info)) continue;
    if (*id == kUnpackInfo && ReadUnpackInfo(in, info)) continue;
    return std::nullopt;
  }
}

// Which coder reads each in stream of the folder.
std::size_t CoderOfInStream(const Folder& folder, std::uint64_t inStream) {
  // In streams are numbered through the coders in order. With coders of 1 and 4 in streams, stream
  // 3 is past the first, becomes 2 and falls to coder 1. A number past the last coder gives the
  // number of coders, which callers must test.
  for (std::size_t c = 0; c < folder.coders.size(); ++c) {
    if (inStream < folder.coders[c].inStreams) return c;
    inStream -= folder.coders[c].inStreams;
  }
  return folder.coders.size();
}

bool IsId(ByteView id, ByteView expected) {
  return std::equal(id.begin(), id.end(), expected.begin(), expected.end());
}

// The packed streams of the folders, each at its place in the archive.
std::optional<std::vector<SevenZipPacked>> PackedStreams(const StreamsInfo& info,
                                                         std::uint64_t archiveLength) {
  std::vector<SevenZipPacked> packed;
  // Streams lie back to back from here: with packPos 0 and sizes 100 and 50 they begin at 32 and
  // 132.
  std::uint64_t at = kSignatureHeaderSize + info.packPos;
  for (std::size_t p = 0; p < info.packSizes.size(); ++p) {
    const std::uint64_t size = info.packSizes[p];
    if (at > archiveLength || size > archiveLength - at) return std::nullopt;
    SevenZipPacked stream;
    stream.at = at;
    stream.length = size;
    stream.sizeField = info.packSizeFields[p];
    packed.push_back(stream);
    at += size;
  }
  // Folders take the streams in order, as many as each has packed in streams. Too few streams fail
  // the whole reading; streams left over keep folder 0.
  std::size_t next = 0;
  for (std::size_t f = 0; f < info.folders.size(); ++f) {
    const Folder& folder = info.folders[f];
    for (const std::uint64_t inStream : folder.packedInStreams) {
      if (next == packed.size()) return std::nullopt;
      const std::size_t coder = CoderOfInStream(folder, inStream);
      SevenZipPacked& stream = packed[next++];
      stream.lzma2 = coder < folder.coders.size() && IsId(folder.coders[coder].id, kLzma2Id);
      // Only a folder of one coder counts, since a chain would need its other coders run as well
      // before its bytes could be stored.
      stream.deflate64 = folder.coders.size() == 1 && IsId(folder.coders[0].id, kDeflate64Id);
      if (stream.deflate64) stream.coderField = folder.coders[0].record;
      stream.folder = f + 1;
      stream.unpackSize = folder.unpackSize;
    }
  }
  return packed;
}

struct FreeFilterOptions {
  void operator()(void* options) const { std::free(options); }
};

// The packed header's bytes, where one LZMA or LZMA2 coder packed it (as 7-Zip does).
std::optional<std::vector<std::uint8_t>> UnpackHeader(ByteView archive, const StreamsInfo& info,
                                                      std::size_t allowance) {
  const auto packed = PackedStreams(info, archive.size());
  if (!packed || packed->size() != 1 || info.folders.size() != 1) return std::nullopt;
  const Folder& folder = info.folders[0];
  // The size is tested before the buffer is made, so a header cannot claim more memory than the
  // allowance.
  if (folder.coders.size() != 1 || folder.unpackSize > allowance) return std::nullopt;
  const Coder& coder = folder.coders[0];
  // The second entry, LZMA_VLI_UNKNOWN, ends the filter chain for liblzma.
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (IsId(coder.id, kLzmaId))
    filters[0].id = LZMA_FILTER_LZMA1;
  else if (IsId(coder.id, kLzma2Id))
    filters[0].id = LZMA_FILTER_LZMA2;
  else
    return std::nullopt;
  if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(),
                             coder.properties.size()) != LZMA_OK)
    return std::nullopt;
  // With no allocator given, liblzma takes the options from malloc. Owning them here frees them on
  // the returns below.
  const std::unique_ptr<void, FreeFilterOptions> options(filters[0].options);
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return std::nullopt;
  std::vector<std::uint8_t> header(static_cast<std::size_t>(folder.unpackSize));
  const ByteView in = archive.subspan(static_cast<std::size_t>((*packed)[0].at),
                                      static_cast<std::size_t>((*packed)[0].length));
  stream.next_in = in.data();
  stream.avail_in = in.size();
  stream.next_out = header.data();
  stream.avail_out = header.size();
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK && stream.avail_out > 0 && stream.avail_in > 0)
    status = lzma_code(&stream, LZMA_RUN);
  // The unpacked size decides, not an end marker, which raw LZMA data may lack: a full buffer with
  // LZMA_OK is whole, a short one is not, whatever the status.
  const bool whole = stream.avail_out == 0 && (status == LZMA_OK || status == LZMA_STREAM_END);
  lzma_end(&stream);
  if (!whole) return std::nullopt;
  return header;
}

bool SkipArchiveProperties(Fields& in) {
  for (;;) {
    const auto type = in.Byte();
    if (!type) return false;
    if (*type == kEnd) return true;
    const auto size = in.Number();
    if (!size || !in.Skip(*size)) return false;
  }
}

// The main streams of a plain header (after its kHeader byte).
std::optional<StreamsInfo> ReadHeader(Fields& in) {
  for (;;) {
    const auto id = in.Byte();
    if (id == kArchiveProperties && SkipArchiveProperties(in)) continue;
    if (id == kMainStreamsInfo) return ReadStreamsInfo(in);
    // A header without main streams is valid and gives an empty list.
    if (id == kEnd) return StreamsInfo{};
    return std::nullopt;  // additional streams, or no header: no writer makes them
  }
}

// The packed streams a plain header describes, and the header kept where it has a Deflate64
// folder.
void ReadPlain(ByteView archive, ByteView header, SevenZipLayout& layout) {
  // Positions count from the header's first byte, its kHeader byte included, so the copy kept in
  // plainHeader must be the whole header for the fields to fit it.
  Fields in = Fields(header);
  if (in.Byte() != kHeader) return;
  const auto info = ReadHeader(in);
  auto packed = info ? PackedStreams(*info, archive.size()) : std::nullopt;
  if (!packed) return;
  layout.packed = std::move(*packed);
  if (std::any_of(layout.packed.begin(), layout.packed.end(),
                  [](const SevenZipPacked& stream) { return stream.deflate64; }))
    layout.plainHeader.assign(header.begin(), header.end());
}

void ReadPacked(ByteView archive, ByteView next, std::size_t allowance, SevenZipLayout& layout) {
  // One level of packing is undone: what UnpackHeader gives must itself be a plain header, or
  // packed stays empty.
  if (ByteReader(next).Byte(0) == kHeader) return ReadPlain(archive, next, layout);
  Fields in = Fields(next);
  if (in.Byte() != kEncodedHeader) return;
  const auto encoded = ReadStreamsInfo(in);
  if (!encoded) return;
  if (const auto header = UnpackHeader(archive, *encoded, allowance))
    ReadPlain(archive, *header, layout);
}

}  // namespace

std::optional<SevenZipLayout> ReadSevenZipLayout(ByteView archive, std::size_t headerAllowance) {
  const ByteReader in(archive);
  const auto nextOffset = in.QWordLE(12), nextSize = in.QWordLE(20);
  if (!in.Matches(0, k7zSignature) || !nextOffset || !nextSize) return std::nullopt;
  // This wraps for fewer than 32 bytes, so the size test must come first in the condition below.
  // The sums are tested by subtraction, as offset plus size could overflow.
  const std::uint64_t available = archive.size() - kSignatureHeaderSize;
  if (archive.size() < kSignatureHeaderSize || *nextOffset > available ||
      *nextSize > available - *nextOffset)
    return std::nullopt;
  SevenZipLayout layout;
  layout.length = kSignatureHeaderSize + *nextOffset + *nextSize;
  const ByteView next =
      archive.subspan(static_cast<std::size_t>(kSignatureHeaderSize + *nextOffset),
                      static_cast<std::size_t>(*nextSize));
  // The archive is cut to its own length, so that bytes after it cannot pass for packed streams.
  // Where the header cannot be read, the layout still comes back, with its length and no streams.
  ReadPacked(archive.first(static_cast<std::size_t>(layout.length)), next, headerAllowance, layout);
  return layout;
}

namespace {

void PutLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The signature header of an archive whose header, `header`, follows `length` bytes of streams.
void WriteSignatureHeader(ByteView archive, std::uint64_t length, ByteView header,
                          std::vector<std::uint8_t>& out) {
  std::copy(archive.begin(), archive.begin() + 8, out.begin());  // the signature and version
  PutLe(out, 12, length, 8);
  PutLe(out, 20, header.size(), 8);
  // The header's CRC goes in before the last line, whose CRC covers bytes 12 to 31 and so this one
  // too.
  PutLe(out, 28, Crc32(header), 4);
  PutLe(out, 8, Crc32(ByteView(out).subspan(12)), 4);
}

}  // namespace

SevenZipStored StoreFolders(ByteView archive, const SevenZipLayout& layout,
                            const std::vector<ByteView>& decoded) {
  SevenZipStored stored;
  std::vector<std::pair<SevenZipField, std::vector<std::uint8_t>>> edits;
  std::size_t from = kSignatureHeaderSize, next = 0;
  std::uint64_t length = 0;  // of what lies between the signature header and the header
  const auto piece = [&](ByteView bytes) {
    if (!bytes.empty()) stored.pieces.push_back(bytes);
    length += bytes.size();
  };
  // These views point into stored's own vectors. The signature header has its full size already
  // and is filled in place at the end; the header is added only when complete, as growing could
  // move its buffer. Moving stored keeps the views good, but a copy's pieces would still point
  // into the original.
  stored.pieces.push_back(stored.signatureHeader);
  for (const SevenZipPacked& packed : layout.packed) {
    // Where decoded has fewer entries than there are Deflate64 folders, the later folders stay
    // packed as they were.
    if (!packed.deflate64 || next == decoded.size()) continue;
    const auto at = static_cast<std::size_t>(packed.at);
    // Needs the streams in ascending order, as PackedStreams lists them. A Deflate64 stream of 100
    // bytes at 32, decoded to 300, with a 50-byte stream after it gives pieces of 300 and 50 and a
    // length of 350; the empty stretch before it is dropped.
    piece(archive.subspan(from, at - from));
    piece(decoded[next]);
    from = at + static_cast<std::size_t>(packed.length);
    // Copy's record, and the size of what it now holds as an 8-byte number.
    edits.push_back({packed.coderField, {0x01, 0x00}});
    // A first byte of 0xFF announces eight bytes, so any size fits without choosing a shorter
    // form.
    std::vector<std::uint8_t> size(9, 0xFF);
    PutLe(size, 1, decoded[next].size(), 8);
    edits.push_back({packed.sizeField, std::move(size)});
    ++next;
  }
  const SevenZipPacked& last = layout.packed.back();
  piece(archive.subspan(from, static_cast<std::size_t>(last.at + last.length) - from));
  // Coder records and size numbers were added in turn but lie in separate parts of the header.
  // Sorted by place, they can be put in during one forward copy, though they change the header's
  // length.
  std::sort(edits.begin(), edits.end(),
            [](const auto& a, const auto& b) { return a.first.at < b.first.at; });
  std::size_t kept = 0;
  for (const auto& [field, bytes] : edits) {
    stored.header.insert(stored.header.end(), layout.plainHeader.begin() + kept,
                         layout.plainHeader.begin() + field.at);
    stored.header.insert(stored.header.end(), bytes.begin(), bytes.end());
    kept = field.at + field.length;
  }
  stored.header.insert(stored.header.end(), layout.plainHeader.begin() + kept,
                       layout.plainHeader.end());
  stored.pieces.push_back(stored.header);
  WriteSignatureHeader(archive, length, stored.header, stored.signatureHeader);
  return stored;
}

}  // namespace kartolov::deep
