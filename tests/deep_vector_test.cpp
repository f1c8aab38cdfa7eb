// The deep-mode walkers of icons and cursors, metafiles, TIFF, WebP, HEIF and SVG: each measures
// exactly the pictures built here from the formats' documents, and gives nothing for a picture cut
// short or broken in any field the format constrains. Files that the formats' own tools write are
// measured in bench/real-corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "bytes/byte_reader.h"
#include "deep/deep_analysis.h"
#include "deep/kinds/emf.h"
#include "deep/kinds/heif.h"
#include "deep/kinds/icon.h"
#include "deep/kinds/svg.h"
#include "deep/kinds/tiff.h"
#include "deep/kinds/webp.h"
#include "deep/kinds/wmf.h"
#include "deep_test_support.h"

namespace kartolov::deep {
namespace {

using test::Le16;
using test::Le32;
using test::View;

Bytes Be64(std::uint64_t v) {
  return Be32(static_cast<std::uint32_t>(v >> 32)) + Be32(static_cast<std::uint32_t>(v));
}

// Filler that no walker takes for part of a picture: no tag, box, record or markup.
Bytes Junk(std::size_t n) { return Bytes(n, '\xA5'); }

std::string Expected(std::size_t start, std::size_t length, std::uint32_t width = 0,
                     std::uint32_t height = 0) {
  return Describe(Span{start, length, width, height});
}

std::optional<Span> MeasureIn(const DeepKind& kind, const Bytes& data, std::size_t at) {
  return MeasureChecked(kind, View(data), at);
}

// ---------------------------------------------------------------------------------------------
// Builders, one per format, after the formats' documents.

// An icon image: a BITMAPINFOHEADER with its pixels, or a PNG with its IHDR chunk.
struct IconImage {
  int width;  // 1 to 256
  int height;
  bool png = false;
};

Bytes IconImageData(const IconImage& image) {
  if (image.png) {
    return Bytes("\x89PNG\r\n\x1A\n", 8) + Be32(13) + "IHDR" + Be32(image.width) +
           Be32(image.height) + Bytes("\x08\x06\0\0\0", 5) + Be32(0) + Bytes(5, 'p');
  }
  return Le32(40) + Le32(image.width) + Le32(2 * image.height) + Le16(1) + Le16(32) +
         Bytes(24, '\0') + Bytes(8, 'm');
}

// A directory of type 1 (icon) or 2 (cursor, with a hotspot of 3, 5) and its images after it.
Bytes IconOf(std::uint16_t type, const std::vector<IconImage>& images) {
  const auto count = static_cast<std::uint16_t>(images.size());
  Bytes directory = Le16(0) + Le16(type) + Le16(count);
  Bytes data;
  const std::uint32_t dataAt = 6 + 16 * count;
  for (const IconImage& image : images) {
    const Bytes bytes = IconImageData(image);
    directory += Byte(image.width % 256) + Byte(image.height % 256) + Byte(0) + Byte(0);
    directory += type == 1 ? Le16(1) + Le16(32) : Le16(3) + Le16(5);
    directory += Le32(static_cast<std::uint32_t>(bytes.size())) +
                 Le32(dataAt + static_cast<std::uint32_t>(data.size()));
    data += bytes;
  }
  return directory + data;
}

// The placeable metafile with its checksum made right for its first ten words.
Bytes WithChecksum(Bytes placeable) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 20; i += 2)
    sum ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(placeable[i]) |
                                      static_cast<std::uint8_t>(placeable[i + 1]) << 8);
  return Patched(placeable, 20, Le16(sum));
}

Bytes PlaceableWmf() {
  const Bytes head = Bytes("\xD7\xCD\xC6\x9A", 4) + Le16(0) + Le16(0) + Le16(0) + Le16(100) +
                     Le16(50) + Le16(1440) + Le32(0) + Le16(0);
  return WithChecksum(head + StandardWmf());
}

// Three ordinary records, as the body of a metafile.
Bytes EmfRecords() {
  return EmfRecord(17, Le32(1)) + EmfRecord(43, Le32(1) + Le32(2) + Le32(30) + Le32(20)) +
         EmfRecord(18, Le32(2));
}

// An enhanced metafile: its header (with a description of `characters` UTF-16 units if any, and
// `padding` more bytes), the `count` records given, and the end record.
Bytes EmfOf(const Bytes& records = EmfRecords(), std::uint32_t count = 3,
            std::uint32_t characters = 0, std::uint32_t padding = 0) {
  Bytes description;
  for (std::uint32_t i = 0; i < characters; ++i) description += Le16('a' + i % 26);
  while (description.size() % 4 != 0) description += '\0';
  description += Bytes(padding, '\0');
  const auto headerSize = static_cast<std::uint32_t>(88 + description.size());
  const Bytes body = records + EmfRecord(14, Le32(0) + Le32(16) + Le32(20));
  const auto bytes = static_cast<std::uint32_t>(headerSize + body.size());
  const Bytes header = Le32(1) + Le32(headerSize) + Le32(0) + Le32(0) + Le32(99) + Le32(49) +
                       Le32(0) + Le32(0) + Le32(2645) + Le32(1322) + " EMF" + Le32(0x10000) +
                       Le32(bytes) + Le32(count + 2) + Le16(1) + Le16(0) + Le32(characters) +
                       Le32(characters != 0 ? 88 : 0) + Le32(0) + Le32(1024) + Le32(768) +
                       Le32(320) + Le32(240);
  return header + description + body;
}

// One directory entry: its values already in the file's byte order.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  Bytes values;
};

constexpr bool kBigTiff = true;

// Builds a TIFF piece by piece: blobs and directories appended in order, links patched after.
// A BigTIFF has a header of 16 bytes, and entry counts, value counts and offsets of 8 bytes
// (entries of 20); values of up to 8 bytes lie in the entry.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian, bool bigTiff = false) : big_(bigEndian), wide_(bigTiff) {
    const Bytes order = big_ ? "MM" : "II";
    bytes_ = wide_ ? order + U16(43) + U16(8) + U16(0) + Offset(0) : order + U16(42) + U32(0);
  }

  Bytes U16(std::uint16_t v) const { return big_ ? Be16(v) : Le16(v); }
  Bytes U32(std::uint32_t v) const { return big_ ? Be32(v) : Le32(v); }
  Bytes U64(std::uint64_t v) const {
    const Bytes be = Be64(v);
    return big_ ? be : Bytes(be.rbegin(), be.rend());
  }
  // A value count or an offset, as wide as the layout has them.
  Bytes Offset(std::uint64_t v) const {
    return wide_ ? U64(v) : U32(static_cast<std::uint32_t>(v));
  }
  TiffEntry Short(std::uint16_t tag, const std::vector<std::uint16_t>& values) const {
    Bytes bytes;
    for (auto v : values) bytes += U16(v);
    return {tag, 3, static_cast<std::uint32_t>(values.size()), bytes};
  }
  TiffEntry Long(std::uint16_t tag, const std::vector<std::uint32_t>& values) const {
    Bytes bytes;
    for (auto v : values) bytes += U32(v);
    return {tag, 4, static_cast<std::uint32_t>(values.size()), bytes};
  }
  // BigTIFF's LONG8: 8-byte integers.
  TiffEntry Long8(std::uint16_t tag, const std::vector<std::uint64_t>& values) const {
    Bytes bytes;
    for (auto v : values) bytes += U64(v);
    return {tag, 16, static_cast<std::uint32_t>(values.size()), bytes};
  }
  // Strip or tile offsets: LONG in a TIFF, LONG8 in a BigTIFF.
  TiffEntry Offsets(std::uint16_t tag, const std::vector<std::uint32_t>& values) const {
    return wide_ ? Long8(tag, {values.begin(), values.end()}) : Long(tag, values);
  }
  TiffEntry Ascii(std::uint16_t tag, const std::string& text) const {
    return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint32_t Append(const Bytes& blob) {
    const std::uint32_t at = size();
    bytes_ += blob;
    return at;
  }
  // The size of a directory of these entries with the values that do not fit in them.
  std::uint32_t DirectorySize(const std::vector<TiffEntry>& entries) const {
    std::uint32_t size = EntriesSize(entries.size());
    for (const TiffEntry& e : entries)
      if (e.values.size() > OffsetSize()) size += static_cast<std::uint32_t>(e.values.size());
    return size;
  }
  // Appends a directory, the values that do not fit in it right after it; returns its offset.
  std::uint32_t Directory(const std::vector<TiffEntry>& entries, std::uint32_t next = 0) {
    const std::uint32_t at = size();
    Bytes directory = wide_ ? U64(entries.size()) : U16(static_cast<std::uint16_t>(entries.size()));
    Bytes values;
    const std::uint32_t valuesAt = at + EntriesSize(entries.size());
    for (const TiffEntry& e : entries) {
      directory += U16(e.tag) + U16(e.type) + Offset(e.count);
      if (e.values.size() <= OffsetSize()) {
        directory += e.values + Bytes(OffsetSize() - e.values.size(), '\0');
      } else {
        directory += Offset(valuesAt + values.size());
        values += e.values;
      }
    }
    bytes_ += directory + Offset(next) + values;
    return at;
  }
  void SetFirst(std::uint32_t directory) {
    bytes_ = Patched(bytes_, wide_ ? 8 : 4, Offset(directory));
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  std::size_t OffsetSize() const { return wide_ ? 8 : 4; }
  // A directory's count, entries and next-directory offset.
  std::uint32_t EntriesSize(std::size_t entries) const {
    return static_cast<std::uint32_t>(wide_ ? 8 + 20 * entries + 8 : 2 + 12 * entries + 4);
  }

  bool big_;
  bool wide_;
  Bytes bytes_;
};

// The entries of a one-strip, 8-bit grey image.
std::vector<TiffEntry> ImageEntries(const TiffBuilder& t, std::uint16_t width, std::uint16_t height,
                                    std::uint32_t stripAt, std::uint32_t stripSize) {
  return {t.Short(256, {width}), t.Short(257, {height}), t.Short(258, {8}),
          t.Short(259, {1}),     t.Short(262, {1}),      t.Offsets(273, {stripAt}),
          t.Short(277, {1}),     t.Short(278, {height}), t.Long(279, {stripSize})};
}

// A one-strip TIFF: the strip first, its directory after it (as ImageMagick writes them), or the
// directory first.
Bytes SimpleTiff(bool bigEndian, bool directoryFirst = false, bool bigTiff = false) {
  TiffBuilder t(bigEndian, bigTiff);
  const Bytes strip(12, 's');
  if (directoryFirst) {
    const std::uint32_t stripAt = t.size() + t.DirectorySize(ImageEntries(t, 4, 3, 0, 12));
    t.SetFirst(t.Directory(ImageEntries(t, 4, 3, stripAt, 12)));
    t.Append(strip);
  } else {
    const std::uint32_t stripAt = t.Append(strip);
    t.SetFirst(t.Directory(ImageEntries(t, 4, 3, stripAt, 12)));
  }
  return t.bytes();
}

// Two strips: their offsets in an array after the directory, their SHORT byte counts inline.
Bytes TwoStripTiff(bool bigEndian) {
  TiffBuilder t(bigEndian);
  const std::uint32_t first = t.Append(Bytes(8, 'a'));
  const std::uint32_t second = t.Append(Bytes(8, 'b'));
  t.SetFirst(t.Directory({t.Short(256, {4}), t.Short(257, {4}), t.Long(273, {first, second}),
                          t.Short(278, {2}), t.Short(279, {8, 8})}));
  return t.bytes();
}

// Two 16x16 tiles of a 32x16 image, the last tile ending the file.
Bytes TiledTiff(bool bigEndian, bool bigTiff = false) {
  TiffBuilder t(bigEndian, bigTiff);
  const auto entries = [&](std::uint32_t at) {
    return std::vector<TiffEntry>{t.Short(256, {32}),
                                  t.Short(257, {16}),
                                  t.Short(322, {16}),
                                  t.Short(323, {16}),
                                  t.Offsets(324, {at, at + 256}),
                                  t.Long(325, {256, 256})};
  };
  const std::uint32_t tilesAt = t.size() + t.DirectorySize(entries(0));
  t.SetFirst(t.Directory(entries(tilesAt)));
  t.Append(Bytes(512, 't'));
  return t.bytes();
}

// Two pages whose chain runs backwards in the file: the first directory lies last.
Bytes TwoPageTiff(bool bigEndian, bool bigTiff = false) {
  TiffBuilder t(bigEndian, bigTiff);
  const std::uint32_t secondStrip = t.Append(Bytes(6, '2'));
  const std::uint32_t second = t.Directory(ImageEntries(t, 3, 2, secondStrip, 6));
  const std::uint32_t firstStrip = t.Append(Bytes(20, '1'));
  t.SetFirst(t.Directory(ImageEntries(t, 5, 4, firstStrip, 20), second));
  return t.bytes();
}

// An image with a sub-image (a reduced copy, say) whose strip ends the file.
Bytes SubImageTiff(bool bigEndian, bool bigTiff = false) {
  TiffBuilder t(bigEndian, bigTiff);
  const std::uint32_t mainStrip = t.Append(Bytes(12, 'm'));
  std::vector<TiffEntry> main = ImageEntries(t, 4, 3, mainStrip, 12);
  main.push_back(t.Long(330, {0}));
  const std::uint32_t mainAt = t.size();
  const std::uint32_t childAt = mainAt + t.DirectorySize(main);
  main.back() = t.Long(330, {childAt});
  t.SetFirst(t.Directory(main));
  const std::uint32_t childStripAt = childAt + t.DirectorySize(ImageEntries(t, 2, 1, 0, 2));
  t.Directory(ImageEntries(t, 2, 1, childStripAt, 2));
  t.Append("cc");
  return t.bytes();
}

// An image with an Exif directory whose text value ends the file.
Bytes ExifTiff(bool bigEndian) {
  TiffBuilder t(bigEndian);
  const std::uint32_t stripAt = t.Append(Bytes(12, 's'));
  std::vector<TiffEntry> main = ImageEntries(t, 4, 3, stripAt, 12);
  main.push_back(t.Long(34665, {0}));
  const std::uint32_t exifAt = t.size() + t.DirectorySize(main);
  main.back() = t.Long(34665, {exifAt});
  t.SetFirst(t.Directory(main));
  t.Directory({t.Ascii(36867, "2026:12:22 08:10:00")});
  return t.bytes();
}

Bytes RiffChunk(const std::string& tag, const Bytes& payload) {
  return tag + Le32(static_cast<std::uint32_t>(payload.size())) + payload +
         (payload.size() % 2 != 0 ? Bytes(1, '\0') : Bytes());
}

Bytes WebpOf(const Bytes& chunks) {
  return Bytes("RIFF") + Le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

// A VP8 key frame: shown, version 0, a first partition of 2 bytes; 13 bytes, so padded.
Bytes Vp8Frame(std::uint16_t width, std::uint16_t height,
               std::uint32_t frameTag = 1 << 4 | 2 << 5) {
  return Byte(frameTag & 0xFF) + Byte(frameTag >> 8 & 0xFF) + Byte(frameTag >> 16 & 0xFF) +
         "\x9D\x01\x2A" + Le16(width) + Le16(height) + "abc";
}

Bytes Vp8LImage(std::uint32_t width, std::uint32_t height, std::uint32_t version = 0) {
  return Bytes("\x2F") + Le32((width - 1) | (height - 1) << 14 | version << 29) + "xyz";
}

Bytes Uint24(std::uint32_t v) { return Le32(v).substr(0, 3); }

Bytes Vp8XHeader(std::uint8_t flags, std::uint32_t width, std::uint32_t height) {
  return Byte(flags) + Bytes(3, '\0') + Uint24(width - 1) + Uint24(height - 1);
}

Bytes LossyWebp() { return WebpOf(RiffChunk("VP8 ", Vp8Frame(7, 5))); }
Bytes LosslessWebp() { return WebpOf(RiffChunk("VP8L", Vp8LImage(9, 4))); }
Bytes ExtendedWebp() {
  return WebpOf(RiffChunk("VP8X", Vp8XHeader(0x28, 20, 10)) + RiffChunk("ICCP", Bytes(7, 'i')) +
                RiffChunk("VP8 ", Vp8Frame(20, 10)) + RiffChunk("EXIF", Bytes(6, 'e')));
}
Bytes AnimatedWebp() {
  const Bytes frame = Uint24(0) + Uint24(0) + Uint24(7) + Uint24(3) + Uint24(100) + Byte(0) +
                      RiffChunk("VP8L", Vp8LImage(8, 4));
  return WebpOf(RiffChunk("VP8X", Vp8XHeader(0x02, 8, 4)) +
                RiffChunk("ANIM", Le32(0xFFFFFFFF) + Le16(0)) + RiffChunk("ANMF", frame));
}

const std::string kSvgTag = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\">";

Bytes Svg(const std::string& content = "<rect width=\"4\" height=\"3\"/>") {
  return kSvgTag + content + "</svg>";
}

const std::string kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kSvgDocumentType =
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
    "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">";

// Markup of every sort that well-formed XML allows, as editors write it.
const std::string kSvgWellFormed =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink='http://www.w3.org/1999/xlink'\r\n"
    "     version = \"1.1\" viewBox=\"0 0 4 3\" >\n"
    "  <!-- a comment with <g> and </svg> in it -->\n"
    "  <?pi-target some data?>\n"
    "  <defs><style type=\"text/css\"><![CDATA[ rect > a { fill: red } ]]></style>\n"
    "    <linearGradient id=\"g\"><stop offset='0' style=\"stop-color:#fff\"/></linearGradient>"
    "</defs>\n"
    "  <g id=\"layer-1\" class=\"a.b_c\"><use xlink:href=\"#g\" /><rect width=\"4\" "
    "height=\"3\" title='say \"hi\" &gt; &lt;' data-x=\"a > b\"/></g >\n"
    "  <text x=\"1\">caf\xC3\xA9 &amp; &#233; &#xE9; a > b ]] </text>\n"
    "  <\xC3\xA9l\xC3\xA9ment/><svg:g xmlns:svg=\"http://www.w3.org/2000/svg\"></svg:g>\n"
    "</svg>";

// ---------------------------------------------------------------------------------------------
// Whole pictures: measured exactly, alone, with junk after them and inside other bytes; cut short
// at every length, nothing.

struct WholeCase {
  const char* name;
  const DeepKind* kind;
  Bytes picture;
  std::size_t signatureAt;  // inside the picture
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::vector<WholeCase> WholeCases() {
  const std::string prolog =
      kXmlDeclaration + "\n<!-- drawn by hand -->\n" + kSvgDocumentType + "\n";
  const std::string subset = "<!DOCTYPE svg [\n  <!ENTITY ns \"x\">\n]>\n";
  // As GNU libplot and the SVG 1.0 drafts' examples wrote it: no namespace on the root.
  const std::string draft =
      "<?xml version='1.0' standalone='no'?>\n<!DOCTYPE svg PUBLIC "
      "'-//W3C//DTD SVG 20001102//EN'\n   'svg-20001102.dtd'>\n";
  return {
      {"icon of one BMP image", &kDeepIco, IconOf(1, {{16, 16}}), 0, 16, 16},
      {"icon, largest image stored as 0", &kDeepIco,
       IconOf(1, {{16, 16}, {256, 256, true}, {48, 48}}), 0, 256, 256},
      {"icon of PNG images", &kDeepIco, IconOf(1, {{32, 32, true}, {64, 64, true}}), 0, 64, 64},
      {"cursor", &kDeepCur, IconOf(2, {{32, 32}}), 0, 32, 32},
      {"cursor of two images", &kDeepCur, IconOf(2, {{32, 32}, {48, 24, true}}), 0, 48, 24},
      {"placeable metafile", &kDeepWmf, PlaceableWmf(), 0},
      {"standard metafile in memory", &kDeepWmf, StandardWmf(1), 2},
      {"standard metafile on disk", &kDeepWmf, StandardWmf(2), 2},
      {"standard metafile of version 0x100", &kDeepWmf, StandardWmf(1, 0x0100), 2},
      {"enhanced metafile", &kDeepEmf, EmfOf(), 40},
      {"enhanced metafile with a description", &kDeepEmf, EmfOf(EmfRecords(), 3, 9), 40},
      {"enhanced metafile with a longer header", &kDeepEmf, EmfOf(EmfRecords(), 3, 0, 12), 40},
      // LibreOffice counts the records without the header.
      {"enhanced metafile counting its records but the header", &kDeepEmf, EmfOf(EmfRecords(), 2),
       40},
      {"tiff little-endian", &kDeepTiff, SimpleTiff(false), 0, 4, 3},
      {"tiff big-endian", &kDeepTiff, SimpleTiff(true), 0, 4, 3},
      {"tiff, directory first", &kDeepTiff, SimpleTiff(false, true), 0, 4, 3},
      {"tiff of two strips", &kDeepTiff, TwoStripTiff(true), 0, 4, 4},
      {"tiff of tiles", &kDeepTiff, TiledTiff(false), 0, 32, 16},
      {"tiff of tiles, big-endian", &kDeepTiff, TiledTiff(true), 0, 32, 16},
      {"tiff of two pages", &kDeepTiff, TwoPageTiff(false), 0, 5, 4},
      {"tiff with a sub-image", &kDeepTiff, SubImageTiff(true), 0, 4, 3},
      {"tiff with Exif", &kDeepTiff, ExifTiff(false), 0, 4, 3},
      {"bigtiff little-endian", &kDeepTiff, SimpleTiff(false, false, kBigTiff), 0, 4, 3},
      {"bigtiff big-endian, directory first", &kDeepTiff, SimpleTiff(true, true, kBigTiff), 0, 4,
       3},
      {"bigtiff of tiles", &kDeepTiff, TiledTiff(false, kBigTiff), 0, 32, 16},
      {"bigtiff of tiles, big-endian", &kDeepTiff, TiledTiff(true, kBigTiff), 0, 32, 16},
      {"bigtiff of two pages", &kDeepTiff, TwoPageTiff(true, kBigTiff), 0, 5, 4},
      {"bigtiff with a sub-image", &kDeepTiff, SubImageTiff(false, kBigTiff), 0, 4, 3},
      {"webp lossy", &kDeepWebp, LossyWebp(), 8, 7, 5},
      {"webp lossless", &kDeepWebp, LosslessWebp(), 8, 9, 4},
      {"webp extended", &kDeepWebp, ExtendedWebp(), 8, 20, 10},
      {"webp animated", &kDeepWebp, AnimatedWebp(), 8, 8, 4},
      {"heic", &kDeepHeic, Heic(), 4},
      {"heic by a compatible brand", &kDeepHeic,
       FileType("iso8", {"isom", "heix"}) + PictureMeta() + MediaData(), 4},
      {"heic, media data first", &kDeepHeic,
       FileType("mif1", {}) + MediaData() + Box("free", "") + PictureMeta(), 4},
      {"heic, media data of 64-bit size", &kDeepHeic,
       FileType("heic", {}) + PictureMeta() + Be32(1) + "mdat" + Be64(16 + 5) + "12345", 4},
      {"avif", &kDeepAvif, Avif(), 4},
      {"avif listed after heic brands", &kDeepAvif,
       FileType("mif1", {"heic", "avis"}) + PictureMeta() + MediaData(), 4},
      {"svg", &kDeepSvg, Svg(), 0},
      {"svg, self-closing", &kDeepSvg, "<svg xmlns='http://www.w3.org/2000/svg'/>", 0},
      {"svg after its prolog", &kDeepSvg, prolog + Svg(), prolog.size()},
      {"svg after a byte order mark", &kDeepSvg, "\xEF\xBB\xBF" + kXmlDeclaration + Svg(),
       3 + kXmlDeclaration.size()},
      {"svg after a document type with an internal subset", &kDeepSvg, subset + Svg(),
       subset.size()},
      {"svg, nested svg and markup that hides tags", &kDeepSvg,
       Svg("<!-- <svg> </svg> --><svg x=\"1\"><svg/></svg ><![CDATA[</svg>]]><?pi </svg>?>"
           "<text>a</text>"),
       0},
      {"svg, well-formed in every way", &kDeepSvg, kSvgWellFormed, 0},
      {"svg of no namespace, its document type svg", &kDeepSvg,
       draft + "<svg width='22cm' height='13cm'><g><rect x='1'/></g></svg>", draft.size()},
      {"svg using the entities of its document type", &kDeepSvg,
       subset + Svg("<text title='&ns;'>&ns; &amp; &#169;&#xA9;</text>"), subset.size()},
  };
}

void PrintTo(const WholeCase& c, std::ostream* out) { *out << c.name; }

class WholePicture : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholePicture, IsMeasuredExactly) {
  const WholeCase& c = GetParam();
  ASSERT_TRUE(SignatureLengthAt(*c.kind, View(c.picture), c.signatureAt) != 0);
  EXPECT_EQ(Describe(MeasureIn(*c.kind, c.picture, c.signatureAt)),
            Expected(0, c.picture.size(), c.width, c.height));
}

TEST_P(WholePicture, IsNoPictureWithoutItsSignature) {
  const WholeCase& c = GetParam();
  const std::size_t last =
      c.signatureAt + SignatureLengthAt(*c.kind, View(c.picture), c.signatureAt) - 1;
  const Bytes data = Patched(c.picture, last, Byte(c.picture[last] ^ 0x40));
  EXPECT_EQ(Describe(MeasureIn(*c.kind, data, c.signatureAt)), "nothing");
}

TEST_P(WholePicture, EndsWhereItEndsWithJunkAfterIt) {
  const WholeCase& c = GetParam();
  EXPECT_EQ(Describe(MeasureIn(*c.kind, c.picture + Junk(41), c.signatureAt)),
            Expected(0, c.picture.size(), c.width, c.height));
}

TEST_P(WholePicture, IsFoundInsideOtherBytes) {
  const WholeCase& c = GetParam();
  const Bytes data = Junk(27) + c.picture + Junk(9);
  EXPECT_EQ(Describe(MeasureIn(*c.kind, data, 27 + c.signatureAt)),
            Expected(27, c.picture.size(), c.width, c.height));
}

TEST_P(WholePicture, CutShortAtAnyLengthIsNoPicture) {
  const WholeCase& c = GetParam();
  for (std::size_t n = c.signatureAt + SignatureLengthAt(*c.kind, View(c.picture), c.signatureAt);
       n < c.picture.size(); ++n)
    ASSERT_EQ(Describe(MeasureIn(*c.kind, c.picture.substr(0, n), c.signatureAt)), "nothing")
        << "cut at " << n << " of " << c.picture.size();
}

// The line end an editor writes after the root element, and any white space there, still
// belongs to the document; what follows it does not.
TEST(SvgEnd, TakesTheWhiteSpaceAfterTheRootElement) {
  const Bytes svg = Svg() + " \r\n\n";
  const Bytes data = svg + "<p>next</p>";
  const auto span = MeasureChecked(kDeepSvg, View(data), 0);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->length, svg.size());
}

INSTANTIATE_TEST_SUITE_P(DeepVector, WholePicture, ::testing::ValuesIn(WholeCases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// ---------------------------------------------------------------------------------------------
// Broken pictures: each field the format constrains, set wrong, gives nothing.

struct BrokenCase {
  std::string name;
  const DeepKind* kind;
  Bytes bytes;
  std::size_t signatureAt;
};

std::vector<BrokenCase> BrokenIcons() {
  const Bytes icon = IconOf(1, {{16, 16}, {32, 32, true}});
  const std::size_t entry = 6;        // the first entry; its BMP image lies at 38
  const std::size_t second = 6 + 16;  // the second; its PNG image lies at 38 + 48
  const std::size_t bmp = 38, png = 38 + 48;
  const auto broken = [&](const char* name, std::size_t at, const Bytes& with) {
    return BrokenCase{name, &kDeepIco, Patched(icon, at, with), 0};
  };
  Bytes tooMany = IconOf(1, std::vector<IconImage>(513, {16, 16}));
  return {
      broken("no images", 4, Le16(0)),
      {"513 images", &kDeepIco, tooMany, 0},
      broken("entry's reserved byte 1", entry + 3, Byte(1)),
      broken("entry's reserved byte 255", entry + 3, Byte(255)),
      broken("2 planes", entry + 4, Le16(2)),
      broken("bit count 3", entry + 6, Le16(3)),
      broken("image size 0", entry + 8, Le32(0)),
      broken("image inside the directory", entry + 12, Le32(37)),
      broken("last image past the end", second + 8, Le32(0x10000)),
      broken("image offset past the end", second + 12, Le32(0xFFFFFFF0)),
      broken("bitmap header size 12", bmp, Le32(12)),
      broken("bitmap width not the entry's", bmp + 4, Le32(17)),
      broken("bitmap height without its mask", bmp + 8, Le32(16)),
      broken("bitmap of 0 planes", bmp + 12, Le16(0)),
      broken("bitmap bit count 3", bmp + 14, Le16(3)),
      broken("image neither bitmap nor PNG", png + 1, "Q"),
      broken("PNG without its header chunk", png + 12, "IHDX"),
  };
}

std::vector<BrokenCase> BrokenMetafiles() {
  const Bytes standard = StandardWmf();
  const Bytes placeable = PlaceableWmf();
  const std::size_t end = standard.size();
  const auto wmf = [&](const char* name, std::size_t at, const Bytes& with) {
    return BrokenCase{name, &kDeepWmf, Patched(standard, at, with), 2};
  };
  const auto placed = [&](const char* name, std::size_t at, const Bytes& with) {
    return BrokenCase{name, &kDeepWmf, WithChecksum(Patched(placeable, at, with)), 0};
  };
  return {
      {"placeable checksum wrong", &kDeepWmf, Patched(placeable, 20, Byte(placeable[20] ^ 1)), 0},
      placed("placeable handle set", 4, Le16(1)),
      placed("placeable reserved set", 16, Le32(1)),
      placed("placeable before type 3", 22, Le16(3)),
      placed("placeable before header size 10", 22 + 2, Le16(10)),
      placed("placeable before version 0x200", 22 + 4, Le16(0x0200)),
      wmf("type 0", 0, Le16(0)),
      wmf("type 3", 0, Le16(3)),
      wmf("members set", 16, Le16(1)),
      wmf("size a word short", 6, Le32(static_cast<std::uint32_t>(end / 2 - 1))),
      wmf("size a word long", 6, Le32(static_cast<std::uint32_t>(end / 2 + 1))),
      // A record of 2 words whose function field would be the size of an end record after it.
      {"record of 2 words", &kDeepWmf,
       Le16(1) + Le16(9) + Le16(0x0300) + Le32(14) + Le16(0) + Le32(3) + Le16(0) + Le32(2) +
           Le16(3) + Le16(0) + Le16(0),
       2},
      wmf("record past the end", 18, Le32(1000)),
      wmf("last record not the end record", end - 2, Le16(0x0001)),
      wmf("end record of 4 words", end - 6, Le32(4)),
      {"signature too near the start", &kDeepWmf, standard.substr(2), 0},
  };
}

std::vector<BrokenCase> BrokenEnhancedMetafiles() {
  const Bytes emf = EmfOf();
  const Bytes described = EmfOf(EmfRecords(), 3, 9);
  const std::size_t end = emf.size();
  const auto broken = [&](const char* name, std::size_t at, const Bytes& with) {
    return BrokenCase{name, &kDeepEmf, Patched(emf, at, with), 40};
  };
  return {
      broken("header type 2", 0, Le32(2)),
      // The header's last 8 bytes taken for a record of type 17, one more record.
      {"header size 80", &kDeepEmf,
       Patched(Patched(Patched(emf, 4, Le32(80)), 80, Le32(17) + Le32(8)), 52, Le32(6)), 40},
      {"header size not whole words", &kDeepEmf, EmfOf(EmfRecords(), 3, 0, 2), 40},
      broken("version 0x10001", 44, Le32(0x10001)),
      broken("size 4 short", 48, Le32(static_cast<std::uint32_t>(end - 4))),
      broken("size 4 long", 48, Le32(static_cast<std::uint32_t>(end + 4))),
      broken("one record more", 52, Le32(6)),
      broken("two records fewer", 52, Le32(3)),
      broken("reserved set", 58, Le16(1)),
      {"description past the header", &kDeepEmf, Patched(described, 60, Le32(11)), 40},
      {"description inside the fixed header", &kDeepEmf, Patched(described, 64, Le32(84)), 40},
      broken("record type 0", 88, Le32(0)),
      broken("record type 123", 88, Le32(123)),
      broken("a second header", 88, Le32(1)),
      // A record of 4 bytes: its size field read as the type of the next, of 8 bytes.
      {"record of 4 bytes", &kDeepEmf, EmfOf(Le32(17) + Le32(4) + Le32(8) + EmfRecords(), 5), 40},
      {"record sizes not whole words", &kDeepEmf,
       EmfOf(EmfRecord(17, "ab") + EmfRecord(18, "cd"), 2), 40},
      broken("record past the end", 92, Le32(0x1000)),
      broken("last record not the end record", end - 20, Le32(18)),
      broken("end record's closing size wrong", end - 4, Le32(24)),
      {"signature too near the start", &kDeepEmf, emf.substr(40), 0},
  };
}

std::vector<BrokenCase> BrokenTiffs() {
  const Bytes tiff = SimpleTiff(false, true);  // directory at 8: 9 entries, then the strip
  const std::size_t entries = 10;              // the first entry
  const auto broken = [&](const char* name, std::size_t at, const Bytes& with) {
    return BrokenCase{name, &kDeepTiff, Patched(tiff, at, with), 0};
  };
  const auto entry = [&](int i, std::size_t field) { return entries + 12 * i + field; };
  const auto built = [](const char* name, const std::function<Bytes(TiffBuilder&)>& build) {
    TiffBuilder t(false);
    return BrokenCase{name, &kDeepTiff, build(t), 0};
  };
  return {
      broken("first directory at 0", 4, Le32(0)),
      broken("first directory at 4", 4, Le32(4)),
      broken("first directory past the end", 4, Le32(0x10000)),
      broken("no entries", 8, Le16(0)),
      broken("entries not sorted", entry(1, 0), Le16(255)),
      broken("type 0", entry(2, 2), Le16(0)),
      broken("type 14", entry(2, 2), Le16(14)),
      broken("values past the end", entry(2, 4), Le32(1000)),
      broken("width 0", entry(0, 8), Le16(0)),
      broken("height 0", entry(1, 8), Le16(0)),
      broken("strip past the end", entry(5, 8), Le32(0x10000)),
      broken("strip byte count past the end", entry(8, 8), Le32(0x10000)),
      broken("strip counts disagree", entry(8, 4), Le32(2)),
      broken("strip offsets as text", entry(5, 2), Le16(2)),
      broken("no strip byte counts", entry(8, 0), Le16(280)),
      broken("strip byte counts without offsets", entry(5, 0), Le16(274)),
      broken("next directory past the end", entries + 12 * 9, Le32(0x10000)),
      broken("next directory itself", entries + 12 * 9, Le32(8)),
      {"little-endian fields read big-endian", &kDeepTiff, Patched(tiff, 0, Bytes("MM\0*", 4)), 0},
      built("sub-image loops back to the first directory",
            [](TiffBuilder& t) {
              const std::uint32_t stripAt = t.Append(Bytes(12, 's'));
              std::vector<TiffEntry> main = ImageEntries(t, 4, 3, stripAt, 12);
              main.push_back(t.Long(330, {t.size()}));
              t.SetFirst(t.Directory(main));
              return t.bytes();
            }),
      built("sub-image without image data",
            [](TiffBuilder& t) {
              const std::uint32_t stripAt = t.Append(Bytes(12, 's'));
              std::vector<TiffEntry> main = ImageEntries(t, 4, 3, stripAt, 12);
              main.push_back(t.Long(330, {0}));
              const std::uint32_t childAt = t.size() + t.DirectorySize(main);
              main.back() = t.Long(330, {childAt});
              t.SetFirst(t.Directory(main));
              t.Directory({t.Short(256, {2}), t.Short(257, {1})});
              return t.bytes();
            }),
      built("an empty Exif directory",
            [](TiffBuilder& t) {
              const std::uint32_t stripAt = t.Append(Bytes(12, 's'));
              std::vector<TiffEntry> main = ImageEntries(t, 4, 3, stripAt, 12);
              main.push_back(t.Long(34665, {0}));
              const std::uint32_t exifAt = t.size() + t.DirectorySize(main);
              main.back() = t.Long(34665, {exifAt});
              t.SetFirst(t.Directory(main));
              t.Append(t.U16(0) + t.U32(0));
              return t.bytes();
            }),
      built("Exif pointing at two directories",
            [](TiffBuilder& t) {
              const std::uint32_t stripAt = t.Append(Bytes(12, 's'));
              const std::uint32_t first = t.Directory({t.Ascii(36867, "a")});
              const std::uint32_t second = t.Directory({t.Ascii(36867, "b")});
              std::vector<TiffEntry> main = ImageEntries(t, 4, 3, stripAt, 12);
              main.push_back(t.Long(34665, {first, second}));
              t.SetFirst(t.Directory(main));
              return t.bytes();
            }),
      built("more strip byte counts than offsets",
            [](TiffBuilder& t) {
              const std::uint32_t stripAt = t.Append(Bytes(12, 's'));
              t.SetFirst(t.Directory({t.Short(256, {4}), t.Short(257, {3}), t.Long(273, {stripAt}),
                                      t.Short(279, {12, 0})}));
              return t.bytes();
            }),
      built("no strips listed",
            [](TiffBuilder& t) {
              t.SetFirst(t.Directory(
                  {t.Short(256, {4}), t.Short(257, {3}), t.Long(273, {}), t.Long(279, {})}));
              return t.bytes();
            }),
      built("width of two values",
            [](TiffBuilder& t) {
              const std::uint32_t stripAt = t.Append(Bytes(12, 's'));
              std::vector<TiffEntry> entries = ImageEntries(t, 4, 3, stripAt, 12);
              entries[0] = t.Short(256, {4, 4});
              t.SetFirst(t.Directory(entries));
              return t.bytes();
            }),
      built("a tag twice",
            [](TiffBuilder& t) {
              const std::uint32_t stripAt = t.Append(Bytes(12, 's'));
              std::vector<TiffEntry> entries = ImageEntries(t, 4, 3, stripAt, 12);
              entries.insert(entries.begin() + 2, t.Short(258, {8}));
              t.SetFirst(t.Directory(entries));
              return t.bytes();
            }),
      built("a directory without image data",
            [](TiffBuilder& t) {
              t.SetFirst(t.Directory({t.Short(256, {4}), t.Short(257, {3})}));
              return t.bytes();
            }),
  };
}

std::vector<BrokenCase> BrokenBigTiffs() {
  // Header of 16 bytes, directory at 16: 9 entries of 20 bytes from 24, then the strip.
  const Bytes tiff = SimpleTiff(false, true, kBigTiff);
  const TiffBuilder t(false, kBigTiff);
  const auto broken = [&](const char* name, std::size_t at, const Bytes& with) {
    return BrokenCase{name, &kDeepTiff, Patched(tiff, at, with), 0};
  };
  const auto entry = [](int i, std::size_t field) { return 24 + 20 * i + field; };
  return {
      broken("offsets of 4 bytes", 4, Le16(4)),
      broken("reserved word set", 6, Le16(1)),
      broken("first directory inside the header", 8, t.U64(8)),
      broken("first directory past 2^63", 8, t.U64(0xFFFFFFFFFFFFFFF0)),
      broken("4097 entries", 16, t.U64(4097)),
      broken("entry count past 2^32", 16, t.U64((std::uint64_t{1} << 32) + 9)),
      broken("value count past 2^62", entry(2, 4), t.U64(std::uint64_t{1} << 62)),
      broken("strip past 2^40", entry(5, 12), t.U64(std::uint64_t{1} << 40)),
      {"strip byte count of LONG8 past 2^63", &kDeepTiff,
       Patched(Patched(tiff, entry(8, 2), Le16(16)), entry(8, 12), t.U64(0x8000000000000000)), 0},
      broken("next directory past the end", entry(9, 0), t.U64(0x10000)),
      {"a TIFF header before BigTIFF directories", &kDeepTiff, Patched(tiff, 2, Le16(42)), 0},
      {"LONG8 in a TIFF", &kDeepTiff, Patched(SimpleTiff(false, true), 10 + 12 * 5 + 2, Le16(16)),
       0},
  };
}

std::vector<BrokenCase> BrokenWebps() {
  const Bytes lossy = LossyWebp();  // the frame's payload lies at 20
  const auto broken = [&](const char* name, std::size_t at, const Bytes& with) {
    return BrokenCase{name, &kDeepWebp, Patched(lossy, at, with), 8};
  };
  const auto webp = [](const char* name, const Bytes& chunks) {
    return BrokenCase{name, &kDeepWebp, WebpOf(chunks), 8};
  };
  const auto riff = static_cast<std::uint32_t>(lossy.size() - 8);
  const Bytes extended = RiffChunk("VP8X", Vp8XHeader(0, 20, 10));
  return {
      broken("RIFX", 0, "RIFX"),
      broken("size odd", 4, Le32(riff - 1)),
      broken("size 2 short", 4, Le32(riff - 2)),
      broken("size 2 long", 4, Le32(riff + 2)),
      broken("chunk past the form", 16, Le32(15)),
      webp("first chunk not a bitstream or header",
           RiffChunk("VP8Q", "a") + RiffChunk("VP8 ", Vp8Frame(7, 5))),
      broken("an inter frame", 20, Byte(0x51)),
      broken("version 4", 20, Byte(0x58)),
      broken("a frame not shown", 20, Byte(0x40)),
      broken("first partition too large", 20, Byte(0x10 | 4 << 5)),
      broken("no start code", 23, "\x9D\x01\x2B"),
      broken("width 0", 26, Le16(0)),
      broken("height 0", 28, Le16(0)),
      webp("lossless signature wrong",
           RiffChunk("VP8L", Bytes("\x2E") + Vp8LImage(9, 4).substr(1))),
      webp("lossless version 1", RiffChunk("VP8L", Vp8LImage(9, 4, 1))),
      webp("canvas of 2^32 pixels",
           RiffChunk("VP8X", Vp8XHeader(0, 65536, 65536)) + RiffChunk("VP8 ", Vp8Frame(7, 5))),
      webp("frame header cut short",
           RiffChunk("VP8 ", Vp8Frame(7, 5).substr(0, 9)) + RiffChunk("EXIF", "abcd")),
      webp("lossless header cut short",
           RiffChunk("VP8L", Vp8LImage(9, 4).substr(0, 4)) + RiffChunk("EXIF", "abcd")),
      webp("extended header of 9 bytes", RiffChunk("VP8X", Vp8XHeader(0, 20, 10).substr(0, 9)) +
                                             RiffChunk("VP8 ", Vp8Frame(20, 10))),
      webp("extended header without an image", extended + RiffChunk("ICCP", "icc")),
      webp("extended, broken bitstream", extended + RiffChunk("VP8 ", Vp8Frame(20, 10, 1))),
      webp("extended, frame too small", extended + RiffChunk("ANMF", Bytes(16, '\0'))),
      webp("tag not printable", RiffChunk("VP8 ", Vp8Frame(7, 5)) + RiffChunk("EX\x01"
                                                                              "F",
                                                                              "e")),
      {"signature too near the start", &kDeepWebp, lossy.substr(8), 0},
  };
}

std::vector<BrokenCase> BrokenHeifs() {
  const auto heic = [](const char* name, const Bytes& bytes) {
    return BrokenCase{name, &kDeepHeic, bytes, 4};
  };
  const Bytes fileType = FileType("heic", {"mif1"});
  const Bytes box = PictureMeta() + MediaData();
  return {
      heic("file type box without a minor version", Be32(12) + "ftypheic" + box),
      heic("file type box not whole brands", Be32(22) + "ftypheic" + Be32(0) + "mif1xx" + box),
      heic("file type box of over 1024 bytes",
           FileType("heic", std::vector<std::string>(260, "mif1")) + box),
      heic("no HEIF brand", FileType("mp42", {"isom", "mp41"}) + box),
      {"avif read as heic", &kDeepHeic, Avif(), 4},
      {"heic read as avif", &kDeepAvif, Heic(), 4},
      heic("no metadata", fileType + MediaData()),
      heic("no media data", fileType + PictureMeta() + Box("free", "")),
      heic("metadata of another handler", fileType + PictureMeta("vide") + MediaData()),
      heic("metadata of version 1", fileType + PictureMeta("pict", 1 << 24) + MediaData()),
      heic("metadata child of 4 bytes",
           fileType + Box("meta", Be32(0) + Be32(4) + "hdlr") + MediaData()),
      heic("64-bit size under 16", fileType + PictureMeta() + Be32(1) + "mdat" + Be64(15)),
      {"signature too near the start", &kDeepHeic, Heic().substr(4), 0},
  };
}

std::vector<BrokenCase> BrokenSvgs() {
  const auto svg = [](const char* name, const Bytes& bytes) {
    return BrokenCase{name, &kDeepSvg, bytes, 0};
  };
  return {
      svg("no namespace", "<svg width=\"4\"><rect/></svg>"),
      {"no namespace, a document type of another root", &kDeepSvg,
       "<!DOCTYPE svgx>\n<svg width=\"4\"><rect/></svg>", 16},
      {"no namespace, an html document type", &kDeepSvg,
       "<!DOCTYPE html><svg width=\"4\"><rect/></svg>", 15},
      svg("namespace unquoted", "<svg xmlns=http://www.w3.org/2000/svg></svg>"),
      svg("another namespace", "<svg xmlns=\"http://www.w3.org/2000/svgx\"></svg>"),
      svg("namespace only in the content", "<svg><a xmlns=\"http://www.w3.org/2000/svg\"/></svg>"),
      svg("another element", "<svgx xmlns=\"http://www.w3.org/2000/svg\"/>"),
      svg("no end tag", kSvgTag + Bytes("<rect/>")),
      svg("a nested svg left open", Svg("<svg>")),
      svg("end tag only in a comment", kSvgTag + Bytes("<!-- </svg> -->")),
      svg("end tag only in CDATA", kSvgTag + Bytes("<![CDATA[ </svg> ]]>")),
      svg("comment left open", kSvgTag + Bytes("<!-- </svg>")),
      svg("'<' inside the start tag", "<svg xmlns=\"http://www.w3.org/2000/svg\" <a></svg>"),
      svg("start tag left open", "<svg xmlns=\"http://www.w3.org/2000/svg\" a=\">\"</svg>"),
      svg("a NUL in the content", Svg(Bytes("<g>\0</g>", 8))),
      svg("a control character in a comment", Svg("<!-- \x01 -->")),
      svg("a control character in the start tag",
          "<svg xmlns=\"http://www.w3.org/2000/svg\" a=\"\x7F\x02\"></svg>"),
      // The raw body of an SVG mailed as quoted-printable.
      svg("quoted-printable",
          "<svg xmlns=3D\"http://www.w3.org/2000/svg\" width=3D\"4\"=\r\n"
          " height=3D\"3\"><rect/></svg>"),
      svg("quoted-printable content", Svg("<rect width=3D\"4\"/>")),
      svg("an unquoted value", Svg("<rect width=4/>")),
      svg("an attribute without a value", Svg("<rect hidden/>")),
      svg("attributes not apart", Svg("<rect x=\"1\"y=\"2\"/>")),
      svg("a value closed by the other quote", Svg("<rect x=\"1'/>")),
      svg("'<' in a value", Svg("<text a=\"<\">b</text>")),
      svg("'&' alone in a value", Svg("<a href=\"?a=1&b=2\"/>")),
      svg("'&' alone in text", Svg("<text>a & b</text>")),
      svg("a reference without its ';'", Svg("<text>&amp b</text>")),
      svg("a character reference of no digits", Svg("<text>&#;&#x;</text>")),
      svg("a hexadecimal reference of decimal form", Svg("<text>&#xg;</text>")),
      svg("an element left open", Svg("<g><rect></g>")),
      svg("end tags crossed", Svg("<g><a></g></a>")),
      svg("an end tag with nothing open", Svg("</g>")),
      svg("an end tag of another name", Svg("<g></gg>")),
      svg("an end tag of a longer name", Svg("<gg></g>")),
      svg("the root's end tag of another name", kSvgTag + Bytes("</svgx>") + "</svg >"),
      svg("a name of a digit", Svg("<1rect/>")),
      svg("an attribute name of a digit", Svg("<rect 2x=\"1\"/>")),
      svg("a space before the name", Svg("< rect/>")),
      svg("an end tag's name after a space", Svg("<g></ g>")),
      svg("an end tag with an attribute", Svg("<g></g a=\"1\">")),
      svg("'/' not before '>'", Svg("<rect / >")),
      svg("a document type in the content", Svg("<!DOCTYPE svg>")),
  };
}

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class BrokenPicture : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPicture, IsNoPicture) {
  const BrokenCase& c = GetParam();
  ASSERT_TRUE(SignatureLengthAt(*c.kind, View(c.bytes), c.signatureAt) != 0);
  EXPECT_EQ(Describe(MeasureIn(*c.kind, c.bytes, c.signatureAt)), "nothing");
  EXPECT_EQ(Describe(MeasureIn(*c.kind, c.bytes + Junk(64), c.signatureAt)), "nothing");
}

std::string BrokenName(const ::testing::TestParamInfo<BrokenCase>& info) {
  std::string name = std::string(info.param.kind->Ext + 1) + "_" + info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Icon, BrokenPicture, ::testing::ValuesIn(BrokenIcons()), BrokenName);
INSTANTIATE_TEST_SUITE_P(Wmf, BrokenPicture, ::testing::ValuesIn(BrokenMetafiles()), BrokenName);
INSTANTIATE_TEST_SUITE_P(Emf, BrokenPicture, ::testing::ValuesIn(BrokenEnhancedMetafiles()),
                         BrokenName);
INSTANTIATE_TEST_SUITE_P(Tiff, BrokenPicture, ::testing::ValuesIn(BrokenTiffs()), BrokenName);
INSTANTIATE_TEST_SUITE_P(BigTiff, BrokenPicture, ::testing::ValuesIn(BrokenBigTiffs()), BrokenName);
INSTANTIATE_TEST_SUITE_P(Webp, BrokenPicture, ::testing::ValuesIn(BrokenWebps()), BrokenName);
INSTANTIATE_TEST_SUITE_P(Heif, BrokenPicture, ::testing::ValuesIn(BrokenHeifs()), BrokenName);
INSTANTIATE_TEST_SUITE_P(Svg, BrokenPicture, ::testing::ValuesIn(BrokenSvgs()), BrokenName);

// ---------------------------------------------------------------------------------------------
// Rules that a single whole or broken picture does not show.

TEST(DeepVector, IconHoldsAtMost512Images) {
  const Bytes icon = IconOf(1, std::vector<IconImage>(512, {16, 16}));
  EXPECT_EQ(Describe(MeasureIn(kDeepIco, icon, 0)), Expected(0, icon.size(), 16, 16));
}

TEST(DeepVector, CursorHotspotIsNotCheckedAsPlanesAndBitCount) {
  const Bytes cursor = Patched(Patched(IconOf(2, {{32, 32}}), 10, Le16(300)), 12, Le16(7));
  EXPECT_EQ(Describe(MeasureIn(kDeepCur, cursor, 0)), Expected(0, cursor.size(), 32, 32));
}

// Deep mode searches for BigTIFF headers of both byte orders as for TIFF ones.
TEST(DeepVector, BigTiffIsFoundByDeepMode) {
  const Bytes little = SimpleTiff(false, false, kBigTiff), big = TwoPageTiff(true, kBigTiff);
  const Bytes data = Junk(5) + little + Junk(7) + big;
  AnalysisState state;
  state.FileData = View(data);
  SilentDisplay display(1 << 20);
  std::vector<Found> all = FindAll(state, display, View(data), DeepKinds());
  std::sort(all.begin(), all.end(),
            [](const Found& a, const Found& b) { return a.span.start < b.span.start; });
  std::vector<std::string> found;
  for (const Found& f : all) {
    std::string line =
        DeepKinds()[f.kind].Ext;  // appended in place: a sum of temporaries has GCC 12 warn falsely
    found.push_back(line.append(" ").append(Describe(f.span)));
  }
  EXPECT_EQ(found, (std::vector<std::string>{
                       ".tif " + Expected(5, little.size(), 4, 3),
                       ".tif " + Expected(5 + little.size() + 7, big.size(), 5, 4)}));
}

TEST(DeepVector, HeifStopsAtTheFirstThingThatIsNoKnownBox) {
  const Bytes heic = Heic();
  for (const Bytes& after : {Box("junk", "1234"), Bytes("\0\0\0\x04mdat", 8), Bytes(7, '\0')}) {
    EXPECT_EQ(Describe(MeasureIn(kDeepHeic, heic + after, 4)), Expected(0, heic.size()))
        << "followed by " << after.size() << " bytes";
  }
}

TEST(DeepVector, HeifBoxOfSizeZeroRunsToTheEndOfTheData) {
  const Bytes heic = FileType("heic", {}) + PictureMeta() + Be32(0) + "mdat" + "pixels";
  EXPECT_EQ(Describe(MeasureIn(kDeepHeic, heic, 4)), Expected(0, heic.size()));
  EXPECT_EQ(Describe(MeasureIn(kDeepHeic, heic + "more", 4)), Expected(0, heic.size() + 4));
}

TEST(DeepVector, HeifKnownBoxCutShortAfterThePictureIsNoPicture) {
  const Bytes heic = Heic();
  for (const Bytes& after : {Box("free", "12345678").substr(0, 12), Be32(1) + "free" + "1234"})
    EXPECT_EQ(Describe(MeasureIn(kDeepHeic, heic + after, 4)), "nothing")
        << "followed by " << after.size() << " bytes";
}

// Elements open at once: 1024 at most, the root with them.
TEST(DeepVector, SvgNestsElements1024Deep) {
  for (const std::size_t depth : {1023, 1024}) {
    std::string content;
    for (std::size_t i = 0; i < depth; ++i) content = "<g>" + content + "</g>";
    const Bytes svg = Svg(content);
    EXPECT_EQ(Describe(MeasureIn(kDeepSvg, svg, 0)),
              depth < 1024 ? Expected(0, svg.size()) : "nothing")
        << depth;
  }
}

TEST(DeepVector, SvgTakesOnlyThePrologRightBeforeIt) {
  const std::string tail = Svg();
  struct Case {
    std::string before;
    std::size_t start;  // where the document begins in before + tail
  };
  const std::string comment = "<!-- a -->";
  const std::vector<Case> cases{
      {"text ", 5},
      {kXmlDeclaration + " \r\n\t", 0},
      {"text" + kXmlDeclaration + "\n", 4},
      {"<?xml-stylesheet href=\"a.css\"?>", 0},
      {kXmlDeclaration + comment + "text" + comment, 4 + kXmlDeclaration.size() + comment.size()},
      {comment + " --> ", comment.size() + 5},
      {"<!DOCTYPE html><p>", 18},
      {"<!DOCTYPE svg>", 0},
      {"<!-- <!-- -->", 5},  // "--" has no place in a comment: only the inner one is
      {"<!-- a -- b -->" + kXmlDeclaration, 15},
      {"<!-- \x02 -->", 10},
      {"<!DOCTYPE svg \x03>", 16},
      {"<!DOCTYPE svg [ <!ENTITY a \"b\"> >", 33},
  };
  for (const Case& c : cases) {
    const Bytes data = c.before + tail;
    EXPECT_EQ(Describe(MeasureIn(kDeepSvg, data, c.before.size())),
              Expected(c.start, data.size() - c.start))
        << c.before;
  }
}

}  // namespace
}  // namespace kartolov::deep
