// Inputs made against deep mode's walks: candidates nested in each other's structure, so that a
// walk that does not remember what earlier walks found reads the same chain once per candidate.
// And a PDF against its decoding of a stream's chain of filters.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "byte_writer.h"
#include "inputs.h"

namespace kartolov::bench {
namespace {

using namespace std::literals;

// Copies of unit after head until the next one and the tail would pass size, then the tail.
Bytes Repeated(std::string_view head, std::string_view unit, std::string_view tail,
               std::size_t size) {
  std::string out(head);
  while (out.size() + unit.size() + tail.size() <= size) out += unit;
  out += tail;
  return Bytes(out.begin(), out.end());
}

// How many units of unitSize fit in size after fixed bytes; at least one.
std::size_t UnitsIn(std::size_t size, std::size_t fixed, std::size_t unitSize) {
  return size > fixed + unitSize ? (size - fixed) / unitSize : 1;
}

void Set32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Set32BigEndian(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint32_t Crc(const std::uint8_t* bytes, std::size_t size, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}

// The 4 bytes at `at` set so that the CRC-32 of bytes[from, to) is 0. The CRC is affine in the
// bits of its input, so this solves 32 equations in those 32 bits over GF(2).
void ZeroCrc(Bytes& bytes, std::size_t from, std::size_t to, std::size_t at) {
  const auto crc = [&] { return Crc(bytes.data() + from, to - from); };
  Set32(bytes, at, 0);
  const std::uint32_t base = crc();
  // Rows of an echelon form: at the index of its highest bit, a value and the bits giving it.
  std::array<std::pair<std::uint32_t, std::uint32_t>, 32> rows{};
  for (int bit = 0; bit < 32; ++bit) {
    Set32(bytes, at, std::uint32_t{1} << bit);
    std::pair<std::uint32_t, std::uint32_t> row{crc() ^ base, std::uint32_t{1} << bit};
    for (int high = 31; high >= 0 && row.first != 0; --high) {
      if (!(row.first >> high & 1)) continue;
      if (rows[high].first == 0) {
        rows[high] = row;
        break;
      }
      row.first ^= rows[high].first;
      row.second ^= rows[high].second;
    }
  }
  std::uint32_t left = base, bits = 0;
  for (int high = 31; high >= 0; --high) {
    if (!(left >> high & 1)) continue;
    left ^= rows[high].first;
    bits ^= rows[high].second;
  }
  if (left != 0) throw std::logic_error("no 4 bytes give a CRC of 0");
  Set32(bytes, at, bits);
}

// A start of image at the end of each quantisation table, whose own walk goes on with the next
// table's segment; a frame, a scan and an end of image at the end of the chain.
Bytes JpegChain(std::size_t size) {
  const std::string unit = "\xFF\xDB\x00\x43\x00"s + std::string(62, '\x01') + "\xFF\xD8";
  constexpr auto tail =
      "\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00"  // frame: 1 x 1, one component
      "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"              // scan of that component
      "\x12\x34\x56\xFF\xD9"sv;
  return Repeated("\xFF\xD8"sv, unit, tail, size);
}

// Comments each holding a start of image and a frame header, after which every frame's walk goes
// on with the next comment: the chain after the frame header, and the scan at its end, are the
// same for every candidate. The scan names component 1 and a line count follows it, so the
// frames of component 2, or with lines of their own, make no picture.
Bytes JpegAfterFrame(std::size_t size) {
  const std::string tail = "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"s + std::string(4096, '\x12') +
                           "\xFF\xDC\x00\x04\x00\x01\xFF\xD9"s;  // the scan, a line count, the end
  constexpr std::size_t kUnit = 4 + 2 + 13;
  Bytes out;
  for (std::size_t i = 0; i < UnitsIn(size, tail.size(), kUnit); ++i) {
    const std::uint8_t component = i % 4 == 1 ? 2 : 1, lines = i % 4 == 2 ? 1 : 0;
    PutText(out, "\xFF\xFE\x00\x11\xFF\xD8\xFF\xC0\x00\x0B\x08\x00"sv);  // comment, SOI, frame
    PutBytes(out, {lines, 0x00, 0x01, 0x01, component, 0x11, 0x00});
  }
  PutText(out, tail);
  return out;
}

// Starts of image each followed by an application segment that holds the next ones and ends
// inside one long run of fill bytes, each at a place of its own; the frame, a scan and the end
// of image after the run. Every candidate's marker after its segment skips the rest of the run.
Bytes JpegFillRun(std::size_t size) {
  constexpr std::size_t kHead = 6, kMaxCandidates = 10000;  // lengths stay below 65536
  const std::size_t candidates = std::min(kMaxCandidates, UnitsIn(size / 2, 0, kHead));
  const std::size_t runAt = candidates * kHead;
  Bytes out;
  for (std::size_t i = 0; i < candidates; ++i) {
    PutText(out, "\xFF\xD8\xFF\xE0"sv);
    Put16BigEndian(out, static_cast<unsigned>(runAt + i - out.size()));  // to the run's i-th byte
  }
  constexpr auto tail =
      "\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00"  // the frame, its FF the run's last
      "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34\xFF\xD9"sv;
  out.resize(size > out.size() + tail.size() + candidates ? size - tail.size()
                                                          : out.size() + candidates + 1,
             0xFF);
  PutText(out, tail);
  return out;
}

// The fronts of JPEGs whose backs never come, each cut at a cluster boundary and followed by
// clusters that could be entropy-coded data (every FF stuffed), then one whole JPEG: every front
// is a picture gap carving tries to continue, against every such cluster within its reach.
Bytes JpegFronts(std::size_t size) {
  constexpr std::size_t kCluster = 4096;
  Random random(11);
  const Bytes whole = MakeJpeg(random, 64, 64);
  const Bytes cut = MakeJpeg(random, 1024, 512);
  Bytes apt(2 * kCluster);
  for (std::size_t i = 0; i < apt.size(); ++i)
    apt[i] = i > 0 && apt[i - 1] == 0xFF ? 0x00 : static_cast<std::uint8_t>(random());
  Bytes out;
  while (out.size() + kCluster + apt.size() + whole.size() <= size) {
    out.insert(out.end(), cut.begin(), cut.begin() + kCluster);
    out.insert(out.end(), apt.begin(), apt.end());
  }
  out.insert(out.end(), whole.begin(), whole.end());
  return out;
}

// Comment extensions each holding a GIF header and screen, whose aspect byte is the comment's
// terminator: every header's walk goes on with the next comment. One image and the trailer end
// the chain.
Bytes GifChain(std::size_t size) {
  constexpr auto unit = "\x21\xFE\x0CGIF89a\x01\x00\x01\x00\x00\x00\x00"sv;
  constexpr auto tail = "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B"sv;
  return Repeated({}, unit, tail, size);
}

// One comment extension whose sub-blocks each hold a GIF header and screen and the start of a
// comment extension, whose sub-blocks are the rest of the first one's: every header's walk reads
// the rest of the one chain of sub-blocks. One image and the trailer after it. Some extensions
// are graphic controls instead, whose first sub-block is too long.
Bytes GifSubBlocks(std::size_t size) {
  constexpr auto unit = "\x0FGIF89a\x01\x00\x01\x00\x00\x00\x00\x21"sv;
  constexpr auto tail = "\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B"sv;
  Bytes out;
  for (std::size_t i = 0; i < UnitsIn(size, tail.size(), unit.size() + 1); ++i) {
    PutText(out, unit);
    out.push_back(i % 5 == 3 ? 0xF9 : 0xFE);
  }
  PutText(out, tail);
  return out;
}

// Free boxes each holding a file-type box, after which the top-level boxes go on; picture
// metadata and media data at the end.
Bytes HeifChain(std::size_t size) {
  constexpr auto unit =
      "\x00\x00\x00\x18"
      "free\x00\x00\x00\x10"
      "ftypheic\x00\x00\x00\x00"sv;
  constexpr auto tail =
      "\x00\x00\x00\x20"
      "meta\x00\x00\x00\x00\x00\x00\x00\x14"
      "hdlr"
      "\x00\x00\x00\x00\x00\x00\x00\x00"
      "pict\x00\x00\x00\x08"
      "mdat"sv;
  return Repeated({}, unit, tail, size);
}

// A file-type box and the head of a metadata box, whose first child is a free box holding the
// next file-type box and metadata head: every metadata box's children are the rest of the one
// chain of free boxes, to media data and a picture handler; media data after them all. Every
// third metadata box but the first ends before that handler, where the media data inside would
// be a top-level box of its own.
Bytes HeifMetaChildren(std::size_t size) {
  constexpr auto fileType =
      "\x00\x00\x00\x10"
      "ftypheic\x00\x00\x00\x00"sv;
  constexpr auto handler = "\x00\x00\x00\x14hdlr\x00\x00\x00\x00\x00\x00\x00\x00pict"sv;
  constexpr auto mediaData = "\x00\x00\x00\x08mdat"sv;
  constexpr std::size_t kHead = 16 + 12, kUnit = 8 + kHead;
  const std::size_t units = UnitsIn(size, kHead + 2 * mediaData.size() + handler.size(), kUnit);
  Bytes out;
  std::vector<std::size_t> metaAt;
  for (std::size_t i = 0; i <= units; ++i) {
    if (i > 0)
      PutText(out,
              "\x00\x00\x00\x24"
              "free"sv);
    PutText(out, fileType);
    metaAt.push_back(out.size());
    PutText(out, "\x00\x00\x00\x00meta\x00\x00\x00\x00"sv);
  }
  const std::size_t shortEnd = out.size();
  PutText(out, mediaData);
  PutText(out, handler);
  const std::size_t metaEnd = out.size();
  PutText(out, mediaData);
  for (std::size_t i = 0; i < metaAt.size(); ++i)
    Set32BigEndian(out, metaAt[i],
                   static_cast<std::uint32_t>((i % 3 == 2 ? shortEnd : metaEnd) - metaAt[i]));
  return out;
}

// Root elements opened and never closed, each a candidate whose content runs to the end of the
// data; only the last one is closed.
Bytes SvgUnclosed(std::size_t size) {
  return Repeated({}, "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"1\"/>\n"sv,
                  "</svg>\n"sv, size);
}

// Elements nested far deeper than a document may hold them, every 16th a root of its own: each
// candidate's walk goes down to the depth bound. Only the innermost roots are within it.
Bytes SvgDeep(std::size_t size) {
  constexpr auto root = "<svg xmlns=\"http://www.w3.org/2000/svg\">"sv;
  constexpr std::size_t kEvery = 16, kGroup = (kEvery - 1) * 7 + root.size() + 6;
  const std::size_t levels = UnitsIn(size, 0, kGroup) * kEvery;
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += i % kEvery == 0 ? root : "<g>"sv;
  for (std::size_t i = levels; i-- > 0;) out += i % kEvery == 0 ? "</svg>"sv : "</g>"sv;
  return Bytes(out.begin(), out.end());
}

// One root element whose content is comments, CDATA sections and processing instructions, each
// holding the start tag of another root, whose content is the rest of the first one's; between
// them small roots of their own.
Bytes SvgComments(std::size_t size) {
  constexpr auto root = "<svg xmlns=\"http://www.w3.org/2000/svg\">"sv;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAround{
      {{"<!--", "-->"}, {"", "<rect/></svg>"}, {"<![CDATA[", "]]>"}, {"<?pi ", "?>"}}};
  constexpr auto tail = "</svg>\n"sv;
  std::string out(root);
  for (std::size_t i = 0;; ++i) {
    const auto& [open, close] = kAround[i % kAround.size()];
    if (out.size() + open.size() + root.size() + close.size() + tail.size() > size) break;
    out.append(open).append(root).append(close);
  }
  out += tail;
  return Bytes(out.begin(), out.end());
}

// The same small SVG again and again, each after the end of a comment that never began: every
// one looks back as far as a prolog may reach for the comment's start. Three of the first ones
// have a prolog: a comment, an XML declaration, a document type with an internal subset.
Bytes SvgProlog(std::size_t size) {
  constexpr auto svg = "--><svg xmlns=\"http://www.w3.org/2000/svg\"/>"sv;
  constexpr std::array<std::string_view, 4> kProlog{"", "<!-- c -->", "<?xml version=\"1.0\"?>\n",
                                                    "<!DOCTYPE svg [<!ENTITY a \"b\">]>"};
  std::string out;
  for (std::size_t i = 0;; ++i) {
    const std::string_view prolog = i < kProlog.size() ? kProlog[i] : "";
    if (out.size() + svg.size() + prolog.size() > size) break;
    out.append(svg.substr(0, 3)).append(prolog).append(svg.substr(3));
  }
  return Bytes(out.begin(), out.end());
}

Bytes PngChunk(std::string_view type, const Bytes& body) {
  Bytes out;
  Put32BigEndian(out, static_cast<std::uint32_t>(body.size()));
  PutText(out, type);
  PutAll(out, body);
  Put32BigEndian(out, Crc(out.data() + 4, out.size() - 4));
  return out;
}

constexpr auto kPngSignature = "\x89PNG\r\n\x1A\n"sv;

// IHDR of a 1 x 1 8-bit picture, RGB unless said otherwise.
Bytes OnePixelHeader(std::uint8_t colourType = 2) {
  Bytes body;
  Put32BigEndian(body, 1);
  Put32BigEndian(body, 1);
  PutBytes(body, {8, colourType, 0, 0, 0});
  return PngChunk("IHDR", body);
}

// IDAT and IEND, which end every chain of chunks below: the image data of a black RGB pixel
// (filter type 0 and three zeros in a stored block, then their Adler-32).
Bytes PngEnd() {
  Bytes out = PngChunk(
      "IDAT", {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x01});
  PutAll(out, PngChunk("IEND", {}));
  return out;
}

// Chunks each holding a PNG signature and an IHDR chunk that ends where the holding chunk ends:
// every signature's walk goes on with the next chunk, to IDAT and IEND. The holding chunk's CRC
// field is IHDR's; 4 bytes before the signature make the CRC of the holding chunk's bytes before
// IHDR zero, so that its CRC is IHDR's too. The images are of every colour type, and a palette
// lies halfway: grey images before it and indexed ones after it make no picture.
Bytes PngChain(std::size_t size) {
  constexpr std::array<std::uint8_t, 7> kColourTypes{2, 0, 3, 6, 4, 3, 2};
  const auto unit = [](std::uint8_t colourType) {
    const Bytes header = OnePixelHeader(colourType);  // 25 bytes
    Bytes out;
    Put32BigEndian(out, 4 + static_cast<std::uint32_t>(kPngSignature.size() + header.size() - 4));
    PutText(out, "skIp\x00\x00\x00\x00"sv);
    PutText(out, kPngSignature);
    PutAll(out, header);
    ZeroCrc(out, 4, 20 + 4, 8);  // type, the 4 bytes, signature, IHDR's length
    return out;
  };
  std::array<Bytes, kColourTypes.size()> units;
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = unit(kColourTypes[i]);
  const Bytes palette = PngChunk("PLTE", {0x10, 0x20, 0x30}), end = PngEnd();
  const std::size_t count = UnitsIn(size, end.size() + palette.size(), units[0].size());
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == count / 2) PutAll(out, palette);
    PutAll(out, units[i % units.size()]);
  }
  PutAll(out, end);
  return out;
}

// PNGs nested in a chunk of each other, each holding the next after IHDR, with IDAT and IEND
// after it: every signature's walk reads the CRC of its chunk, that is of everything nested
// inside. The CRCs are put together from the inner one by crc32_combine.
Bytes PngNested(std::size_t size) {
  const Bytes header = OnePixelHeader(), end = PngEnd();
  Bytes core(kPngSignature.begin(), kPngSignature.end());
  PutAll(core, header);
  PutAll(core, end);
  constexpr std::size_t kHead = 8 + 25 + 8;  // before a nested PNG, and its CRC and end after it
  const std::size_t levels = UnitsIn(size, core.size(), kHead + 4 + end.size());
  std::uint32_t innerCrc = Crc(core.data(), core.size());
  std::size_t innerSize = core.size();
  std::vector<Bytes> levelHeads, levelTails;
  for (std::size_t i = 0; i < levels; ++i) {
    Bytes head(kPngSignature.begin(), kPngSignature.end());
    PutAll(head, header);
    Put32BigEndian(head, static_cast<std::uint32_t>(innerSize));
    PutText(head, "skIp");
    const auto chunkCrc = static_cast<std::uint32_t>(crc32_combine(
        Crc(head.data() + head.size() - 4, 4), innerCrc, static_cast<z_off_t>(innerSize)));
    Bytes tail;
    Put32BigEndian(tail, chunkCrc);
    PutAll(tail, end);
    innerCrc = static_cast<std::uint32_t>(crc32_combine(
        crc32_combine(Crc(head.data(), head.size()), innerCrc, static_cast<z_off_t>(innerSize)),
        Crc(tail.data(), tail.size()), static_cast<z_off_t>(tail.size())));
    innerSize += head.size() + tail.size();
    levelHeads.push_back(std::move(head));
    levelTails.push_back(std::move(tail));
  }
  Bytes out;
  for (auto head = levelHeads.rbegin(); head != levelHeads.rend(); ++head) PutAll(out, *head);
  PutAll(out, core);
  for (const Bytes& tail : levelTails) PutAll(out, tail);
  return out;
}

// A standard metafile header, 18 bytes, of a metafile of `words` words.
void PutWmfHeader(Bytes& out, std::uint32_t words) {
  PutBytes(out, {0x01, 0x00, 0x09, 0x00, 0x00, 0x03});  // in memory, 9 header words, version 3
  Put32(out, words);
  PutBytes(out, {0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00});  // no objects, 12-word records
}

// Records each holding a metafile header, whose records begin with the next record: every
// header's walk reads the rest of the one chain of records, to the end record. Every third
// header but the first says its metafile goes on past that.
Bytes WmfRecords(std::size_t size) {
  constexpr std::size_t kUnit = 24;
  const std::size_t units = UnitsIn(size, 18 + 6, kUnit);
  const std::size_t end = 18 + kUnit * units + 6;
  Bytes out;
  PutWmfHeader(out, static_cast<std::uint32_t>(end / 2));
  for (std::size_t i = 0; i < units; ++i) {
    PutBytes(out, {0x0C, 0x00, 0x00, 0x00, 0x03, 0x01});  // 12 words, SetMapMode's function
    const std::size_t off = i % 3 == 2 ? 3 : 0;  // some metafiles say they go on past the end
    PutWmfHeader(out, static_cast<std::uint32_t>((end - out.size()) / 2 + off));
  }
  PutBytes(out, {0x03, 0x00, 0x00, 0x00, 0x00, 0x00});  // the end record
  return out;
}

// An enhanced metafile's header record, 88 bytes, of a metafile of `bytes` bytes and `records`
// records.
void PutEmfHeader(Bytes& out, std::uint32_t bytes, std::uint32_t records) {
  Put32(out, 1);
  Put32(out, 88);
  out.resize(out.size() + 32, 0);  // bounds and frame
  PutText(out, " EMF");
  Put32(out, 0x00010000);
  Put32(out, bytes);
  Put32(out, records);
  Put16(out, 1);                   // handles
  Put16(out, 0);                   // reserved
  out.resize(out.size() + 12, 0);  // no description, no palette
  for (const std::uint32_t v : {1024u, 768u, 320u, 240u}) Put32(out, v);  // device, millimetres
}

// Comment records each holding a metafile header, whose records begin with the next comment:
// every header's walk reads the rest of the one chain of records, to the end record. The
// headers' record counts are right, one short or two off.
Bytes EmfRecords(std::size_t size) {
  constexpr std::size_t kUnit = 8 + 88, kEnd = 20;
  const std::size_t units = UnitsIn(size, 88 + kEnd, kUnit);
  const std::size_t end = 88 + kUnit * units + kEnd;
  Bytes out;
  for (std::size_t i = 0; i <= units; ++i) {
    if (i > 0) {
      Put32(out, 70);  // a comment
      Put32(out, kUnit);
    }
    // Those after the header, and the header; some writers leave the header out, and a count
    // two off is wrong.
    const std::size_t records = units - i + 1 + (i % 4 == 2 ? 0 : i % 4 == 3 ? 2 : 1);
    PutEmfHeader(out, static_cast<std::uint32_t>(end - out.size()),
                 static_cast<std::uint32_t>(records));
  }
  for (const std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) Put32(out, v);  // the end record
  return out;
}

// Chunks each holding the head of a WebP file, whose first chunk, a lossless bitstream or an
// extended header, is followed by the next such chunk: every file's chunks are the rest of the
// one chain. Files whose first chunk is an extended header need an image among the others: four
// of every eight have one.
Bytes WebpChunks(std::size_t size) {
  // 1 x 1 in one colour, coded whole: its five prefix codes of one symbol each.
  constexpr auto lossless =
      "VP8L\x0C\x00\x00\x00\x2F\x00\x00\x00\x00\x28\x50\x01\x0B\xDC\xFF\x00"sv;
  constexpr auto extended = "VP8X\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"sv;
  constexpr std::size_t kHead = 12, kJunk = 8;
  Bytes out;
  std::vector<std::size_t> riffAt,
      pairAt;  // each file's, and where the pair of chunks after it ends
  for (std::size_t i = 0;; ++i) {
    const std::string_view first = i % 8 >= 1 && i % 8 <= 4 ? extended : lossless;
    if (out.size() + kJunk + kHead + first.size() > size) break;
    if (i > 0) PutText(out, "JUNK\x0C\x00\x00\x00"sv);
    riffAt.push_back(out.size());
    PutText(out, "RIFF\x00\x00\x00\x00WEBP"sv);
    PutText(out, first);
    pairAt.push_back(out.size());
  }
  // Every third file ends with the data; the others 3 to 9 files on, every second of them 2
  // bytes past a chunk's end (as does one whose end would pass the data).
  for (std::size_t i = 0; i < riffAt.size(); ++i) {
    const std::size_t on = i + 3 + i % 7;
    const std::size_t shorter = on < pairAt.size() ? pairAt[on] + (i % 3 == 2 ? 2 : 0) : out.size();
    const std::size_t end = i % 3 == 0 ? out.size() : shorter;
    Set32(out, riffAt[i] + 4, static_cast<std::uint32_t>(end - riffAt[i] - 8));
  }
  return out;
}

// Bitmap headers of one colour, pointing at pixel data after them: most at one run-length
// stream, RLE8 or RLE4, that fills half the data, so that every such header's walk reads the
// whole stream; some at a PNG or a JPEG after it. Every fifth says its pixel data ends 2 bytes
// short of the stream's end of bitmap, or of the picture's end. The first header of each
// compression (RLE, PNG, JPEG) gives a picture of its own.
Bytes BmpPixelData(std::size_t size) {
  Random random(3);
  const Bytes png = MakePng(random, 8, 8), jpeg = MakeJpeg(random, 16, 16);
  constexpr std::size_t kHeader = 14 + 40 + 4;
  const std::size_t streamSize = size / 2 / 2 * 2;
  const std::size_t headers = UnitsIn(size - streamSize - png.size() - jpeg.size(), 0, kHeader);
  const std::size_t streamAt = headers * kHeader, pngAt = streamAt + streamSize,
                    jpegAt = pngAt + png.size();
  Bytes out;
  for (std::size_t i = 0; i < headers; ++i) {
    const std::size_t start = out.size();
    const bool fourBit = i % 3 == 2, embedsPng = i % 7 == 5, embedsJpeg = i % 7 == 6;
    const std::size_t pixelsAt = embedsPng ? pngAt : embedsJpeg ? jpegAt : streamAt;
    const std::size_t pixels = embedsPng ? png.size() : embedsJpeg ? jpeg.size() : streamSize;
    PutText(out, "BM");
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(pixelsAt - start));
    Put32(out, 40);
    Put32(out, 16);
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, embedsPng || embedsJpeg ? 0 : fourBit ? 4 : 8);
    Put32(out, embedsPng ? 5 : embedsJpeg ? 4 : fourBit ? 2 : 1);
    Put32(out, static_cast<std::uint32_t>(pixels - (i % 5 == 4 ? 2 : 0)));
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 1);  // one colour
    Put32(out, 0);
    Put32(out, 0x00808080);
  }
  for (std::size_t i = 0; i + 2 < streamSize; i += 2) PutBytes(out, {0x01, 0x00});
  PutBytes(out, {0x00, 0x01});  // end of bitmap
  PutAll(out, png);
  PutAll(out, jpeg);
  return out;
}

// TIFF headers, every other one pointing at one of two image directories after them, each with
// half the most entries a directory may have: every header's walk reads all of them. The strip
// is the header itself, of 8 bytes for the first directory's headers and more for the second's;
// the last entry's values lie further for the first's. Each lies in the data for the headers of
// the first half only.
Bytes TiffSharedDirectories(std::size_t size) {
  constexpr std::size_t kEntries = 2048, kDirectory = 2 + 12 * kEntries + 4;
  const std::size_t headers = UnitsIn(size, 2 * kDirectory, 8);
  const std::size_t directoryAt = headers * 8, end = directoryAt + 2 * kDirectory;
  const auto fitsInFirstHalf = [&](std::size_t bytes) {  // the offset of so many bytes that do
    return static_cast<std::uint32_t>(end - headers / 2 * 8 - bytes);
  };
  Bytes out;
  for (std::size_t i = 0; i < headers; ++i) {
    PutText(out, "II*\x00"sv);
    Put32(out, static_cast<std::uint32_t>(directoryAt + i % 2 * kDirectory - out.size() + 4));
  }
  const auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    Put16(out, tag);
    Put16(out, type);
    Put32(out, count);
    Put32(out, value);
  };
  for (const bool second : {false, true}) {
    Put16(out, kEntries);
    entry(256, 3, 1, 1);  // 1 x 1
    entry(257, 3, 1, 1);
    entry(273, 4, 1, 0);  // one strip at the header
    entry(279, 4, 1, second ? fitsInFirstHalf(0) : 8);
    for (unsigned tag = 400; tag < 400 + kEntries - 5; ++tag) entry(tag, 3, 1, 0);  // past SubIFDs
    entry(400 + kEntries - 5, 2, 8, second ? 0 : fitsInFirstHalf(8));               // text
    Put32(out, 0);
  }
  return out;
}

// Icon directories of the most entries a directory may have, all pointing at one PNG after
// them. A walk checks each entry's image by its first bytes only, so this costs a walk its own
// directory, however many directories point at the image.
Bytes IconsSharedImage(std::size_t size) {
  Random random(5);
  const Bytes png = MakePng(random, 16, 16);
  constexpr std::size_t kEntries = 512, kDirectory = 6 + 16 * kEntries;
  const std::size_t directories = UnitsIn(size, png.size(), kDirectory);
  const std::size_t imageAt = directories * kDirectory;
  Bytes out;
  for (std::size_t i = 0; i < directories; ++i) {
    const std::size_t start = out.size();
    PutBytes(out, {0x00, 0x00, 0x01, 0x00});
    Put16(out, kEntries);
    for (std::size_t e = 0; e < kEntries; ++e) {
      PutBytes(out, {16, 16, 0, 0, 1, 0, 32, 0});
      Put32(out, static_cast<std::uint32_t>(png.size()));
      Put32(out, static_cast<std::uint32_t>(imageAt - start));
    }
  }
  PutAll(out, png);
  return out;
}

// 24-bit bitmaps of one size with the same first and last bytes, each told apart by a few bytes
// in the middle of its pixels: no two are equal, and a summary of their ends alone says they
// might be.
Bytes BmpsEqualEnds(std::size_t size, std::int64_t& count) {
  constexpr int kWidth = 16, kHeight = 20;  // rows of 48 bytes, no padding: 1014 bytes in all
  constexpr std::size_t kPixels = kWidth * 3 * kHeight, kSize = 54 + kPixels;
  Bytes out;
  for (count = 0; out.size() + kSize <= size; ++count) {
    PutText(out, "BM");
    Put32(out, static_cast<std::uint32_t>(kSize));
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, kWidth);
    Put32(out, kHeight);
    Put16(out, 1);
    Put16(out, 24);
    out.resize(out.size() + 24, 0);  // uncompressed, sizes and colours unstated
    const std::size_t pixels = out.size();
    out.resize(out.size() + kPixels, 0x11);
    for (std::size_t nibble = 0; nibble < 8; ++nibble)  // 0x20..0x2F: no signature begins so
      out[pixels + kPixels / 2 + nibble] =
          static_cast<std::uint8_t>(0x20 | (count >> (4 * nibble) & 0xF));
  }
  return out;
}

// Raw deflate data for one MiB of `byte`, begun afresh and ended byte-aligned by a full flush:
// copies of it end to end are one valid stream of as many MiB, made without deflating them all.
Bytes DeflatedMiB(std::uint8_t byte) {
  const Bytes plain(kMiB, byte);
  Bytes out(compressBound(plain.size()) + 64);
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FULL_FLUSH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_OK || stream.avail_in != 0) throw std::runtime_error("deflate failed");
  return out;
}

// A zlib stream of `mib` MiB of `byte`.
Bytes ZlibOfRepeated(std::uint8_t byte, std::size_t mib) {
  const Bytes chunk = DeflatedMiB(byte), plain(kMiB, byte);
  Bytes out{0x78, 0xDA};
  std::uint32_t adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
  for (std::size_t i = 0; i < mib; ++i) {
    PutAll(out, chunk);
    adler = static_cast<std::uint32_t>(adler32(adler, plain.data(), static_cast<uInt>(kMiB)));
  }
  PutBytes(out, {0x03, 0x00});  // a last fixed-Huffman block holding only its end
  Put32BigEndian(out, adler);
  return out;
}

void PutPdfStream(Bytes& out, int number, std::string_view filter, const Bytes& data) {
  PutText(out, std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) +
                   " /Filter " + std::string(filter) + " >>\nstream\n");
  PutAll(out, data);
  PutText(out, "\nendstream\nendobj\n"sv);
}

}  // namespace

Input MakePdfFilterChain(std::size_t stages, std::size_t mib) {
  std::string filter = "[/FlateDecode";
  for (std::size_t i = 0; i < stages; ++i) filter += " /RL";
  filter += "]";
  // The PNG in hex digits: it lies nowhere in the file as it is, so only its stream gives it.
  Random random(9);
  Bytes hex;
  for (const std::uint8_t b : MakePng(random, 24, 16)) {
    static constexpr char kDigits[] = "0123456789abcdef";
    PutBytes(hex, {static_cast<std::uint8_t>(kDigits[b >> 4]),
                   static_cast<std::uint8_t>(kDigits[b & 15])});
  }
  hex.push_back('>');
  Input input;
  input.name = "pdf-rl-chain-" + std::to_string(stages);
  input.deepPictures = 1;
  PutText(input.bytes, "%PDF-1.4\n"sv);
  PutPdfStream(input.bytes, 1, filter, ZlibOfRepeated(0xFF, mib));
  PutPdfStream(input.bytes, 2, "/ASCIIHexDecode", hex);
  PutText(input.bytes, "%%EOF\n"sv);
  return input;
}

namespace {

using Maker = std::function<Bytes(std::size_t)>;

// Each hostile input, by name, and what it is made by; every one holds one picture, the
// outermost, unless said otherwise.
const std::map<std::string, Maker>& Makers() {
  static const std::map<std::string, Maker> makers{
      {"jpeg-chain", JpegChain},
      {"jpeg-after-frame", JpegAfterFrame},
      {"jpeg-fill-run", JpegFillRun},
      {"jpeg-fronts", JpegFronts},
      {"gif-chain", GifChain},
      {"gif-sub-blocks", GifSubBlocks},
      {"heif-chain", HeifChain},
      {"heif-meta-children", HeifMetaChildren},
      {"svg-unclosed", SvgUnclosed},
      {"svg-comments", SvgComments},
      {"svg-deep", SvgDeep},
      {"svg-prolog", SvgProlog},
      {"png-chain", PngChain},
      {"png-nested", PngNested},
      {"wmf-records", WmfRecords},
      {"emf-records", EmfRecords},
      {"webp-chunks", WebpChunks},
      {"bmp-pixel-data", BmpPixelData},
      {"tiff-shared-directories", TiffSharedDirectories},
      {"icons-shared-image", IconsSharedImage},
  };
  return makers;
}

}  // namespace

std::vector<std::string> HostileDeepNames() {
  std::vector<std::string> names;
  for (const auto& [name, maker] : Makers()) names.push_back(name);
  names.push_back("bmps-equal-ends");
  return names;
}

Input MakeHostileDeep(const std::string& name, std::size_t size) {
  Input input;
  input.name = name;
  // The plain SVG and three with prologs; a TIFF of each directory; a bitmap of each compression.
  input.deepPictures = name == "svg-prolog"                ? 4
                       : name == "tiff-shared-directories" ? 2
                       : name == "bmp-pixel-data"          ? 3
                                                           : 1;
  if (name == "bmps-equal-ends") {
    input.bytes = BmpsEqualEnds(size, input.deepPictures);
    return input;
  }
  const auto maker = Makers().find(name);
  if (maker == Makers().end()) throw std::invalid_argument("no input " + name);
  input.bytes = maker->second(size);
  return input;
}

}  // namespace kartolov::bench
