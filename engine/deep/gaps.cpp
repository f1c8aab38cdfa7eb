#include "deep/gaps.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "bytes/byte_reader.h"
#include "deep/kinds/gif.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/jpeg_scans.h"
#include "deep/kinds/png.h"

namespace kartolov::deep {
namespace {

// What a JPEG check is first given of the bytes after a gap, more where it reads to their end.
constexpr std::size_t kFirstWindow = std::size_t{64} << 10;
// A check that broke this near the end of what it was given may only have run out of bytes.
constexpr std::size_t kWindowMargin = 1024;
constexpr std::size_t kPngChunkOverhead = 12;  // length, type, CRC

// ---- Cluster grids ----

std::optional<ClusterGrid> ExfatGrid(const ByteReader& in) {
  const auto sectorShift = in.Byte(108), clusterShift = in.Byte(109);
  const auto heap = in.DWordLE(88);
  if (!sectorShift || !clusterShift || !heap || *sectorShift < 9 || *sectorShift > 12 ||
      *clusterShift > 25 - *sectorShift)
    return std::nullopt;
  return ClusterGrid{std::size_t{1} << (*sectorShift + *clusterShift),
                     std::uint64_t{*heap} << *sectorShift};
}

// FAT12/16/32 and NTFS share the BIOS parameter block's sector and cluster sizes; FAT's data
// area, where clusters begin, lies after the reserved sectors, the FATs and the root directory.
std::optional<ClusterGrid> BiosParameterGrid(const ByteReader& in, bool ntfs) {
  const auto sector = in.WordLE(11);
  const auto perCluster = in.Byte(13);
  if (!sector || !perCluster || *sector < 512 || *sector > 4096 || !std::has_single_bit(*sector) ||
      *perCluster == 0 || *perCluster > 128 || !std::has_single_bit(*perCluster))
    return std::nullopt;
  const std::size_t size = std::size_t{*sector} * *perCluster;
  if (ntfs) return ClusterGrid{size, 0};
  const auto reserved = in.WordLE(14), rootEntries = in.WordLE(17), fat16 = in.WordLE(22);
  const auto fats = in.Byte(16);
  const auto fat32 = in.DWordLE(36);
  if (!reserved || !fats || !rootEntries || !fat16 || !fat32 || *reserved == 0 || *fats == 0)
    return std::nullopt;
  const std::uint64_t fatSectors = *fat16 != 0 ? *fat16 : *fat32;
  const std::uint64_t rootSectors = (std::uint64_t{*rootEntries} * 32 + *sector - 1) / *sector;
  return ClusterGrid{size, (*reserved + *fats * fatSectors + rootSectors) * *sector};
}

std::optional<ClusterGrid> BootSectorGrid(ByteView data) {
  const ByteReader in(data);
  if (in.WordLE(510) != 0xAA55) return std::nullopt;
  const auto named = [&](std::string_view name) {
    return in.Matches(3, ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), 8));
  };
  if (named("EXFAT   ")) return ExfatGrid(in);
  return BiosParameterGrid(in, named("NTFS    "));
}

// ext2/3/4: blocks from the volume's start, of the size its superblock gives.
std::optional<ClusterGrid> ExtGrid(ByteView data) {
  const ByteReader in(data);
  const auto magic = in.WordLE(1024 + 56);
  const auto log = in.DWordLE(1024 + 24);
  if (magic != 0xEF53 || !log || *log > 6) return std::nullopt;
  return ClusterGrid{std::size_t{1024} << *log, 0};
}

// Where the partitions an MBR (its primary entries and the logical ones of an extended one) or a
// GPT of 512-byte sectors at the data's start begin, in bytes; a few at most are looked at.
std::vector<std::uint64_t> PartitionStarts(ByteView data) {
  constexpr std::uint64_t kSector = 512;
  constexpr std::size_t kMostPartitions = 32;
  const ByteReader in(data);
  std::vector<std::uint64_t> starts;
  if (in.WordLE(510) != 0xAA55) return starts;
  if (in.Matches(512, ByteView(reinterpret_cast<const std::uint8_t*>("EFI PART"), 8))) {
    const auto arrayLba = in.QWordLE(512 + 72);
    const auto count = in.DWordLE(512 + 80), entrySize = in.DWordLE(512 + 84);
    if (!arrayLba || !count || !entrySize || *entrySize < 128 || *arrayLba > data.size() / kSector)
      return starts;
    for (std::uint32_t i = 0; i < *count && starts.size() < kMostPartitions; ++i) {
      const std::uint64_t entry = *arrayLba * kSector + std::uint64_t{i} * *entrySize;
      if (entry + 40 > data.size()) break;
      const std::uint64_t first = *in.QWordLE(static_cast<std::size_t>(entry) + 32);
      if (first != 0 && first < data.size() / kSector) starts.push_back(first * kSector);
    }
    return starts;
  }
  // Each table's four entries: a partition's start counted from its table (the MBR, or its
  // EBR), the next EBR's from the first extended partition's.
  std::uint64_t ebrCount = 0, extendedStart = 0;
  for (std::uint64_t table = 0, base = 0; starts.size() < kMostPartitions;) {
    std::optional<std::uint64_t> nextTable;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t entry = static_cast<std::size_t>(table * kSector) + 446 + 16 * i;
      const auto type = in.Byte(entry + 4);
      const auto start = in.DWordLE(entry + 8);
      if (!type || !start || *type == 0 || *start == 0) continue;
      if (*type == 0x05 || *type == 0x0F || *type == 0x85) {
        if (!nextTable) nextTable = (table == 0 ? 0 : extendedStart) + *start;
        if (table == 0) extendedStart = *start;
      } else if ((table == 0 || i == 0) && (base + *start) < data.size() / kSector) {
        starts.push_back((base + *start) * kSector);
      }
    }
    if (!nextTable || ++ebrCount > kMostPartitions || *nextTable >= data.size() / kSector ||
        in.WordLE(static_cast<std::size_t>(*nextTable * kSector) + 510) != 0xAA55)
      break;
    table = base = *nextTable;
  }
  return starts;
}

// The first cluster boundary at or after x, and the last at or before it.
std::uint64_t BoundaryFrom(const ClusterGrid& grid, std::uint64_t x) {
  if (x <= grid.origin) return grid.origin;
  return grid.origin + (x - grid.origin + grid.size - 1) / grid.size * grid.size;
}
std::optional<std::uint64_t> BoundaryUpTo(const ClusterGrid& grid, std::uint64_t x) {
  if (x < grid.origin) return std::nullopt;
  return grid.origin + (x - grid.origin) / grid.size * grid.size;
}

// ---- PNG ----

// The registered chunk types: what may follow a chunk's CRC in a continuation found by content,
// where any four letters would often be met by chance.
constexpr std::array<std::string_view, 24> kPngChunkTypes = {
    "IHDR", "PLTE", "IDAT", "IEND", "tRNS", "cHRM", "gAMA", "iCCP", "sBIT", "sRGB", "tEXt", "zTXt",
    "iTXt", "bKGD", "hIST", "pHYs", "sPLT", "tIME", "eXIf", "acTL", "fcTL", "fdAT", "cICP", "cLLI"};

bool IsKnownChunkType(ByteView data, std::size_t at) {
  if (!ByteReader(data).Has(at, 4)) return false;
  const std::string_view type(reinterpret_cast<const char*>(data.data() + at), 4);
  return std::find(kPngChunkTypes.begin(), kPngChunkTypes.end(), type) != kPngChunkTypes.end();
}

// The bytes data[a, a + n1) followed by data[b, ...): a chunk split by a gap.
struct TwoParts {
  ByteView data;
  std::size_t a, n1, b;
  std::optional<std::uint8_t> At(std::size_t i) const {
    const std::size_t at = i < n1 ? a + i : b + (i - n1);
    if (at >= data.size()) return std::nullopt;
    return data[at];
  }
  std::optional<std::uint32_t> WordBE(std::size_t i) const {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto byte = At(i + k);
      if (!byte) return std::nullopt;
      value = value << 8 | *byte;
    }
    return value;
  }
  // The CRC-32 of bytes [from, to), which lie in the data.
  std::uint32_t Crc(std::size_t from, std::size_t to) const {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto run = [&](std::size_t at, std::size_t count) {
      // zlib takes a uInt at a time.
      for (std::size_t done = 0; done < count;) {
        const auto step = static_cast<uInt>(std::min<std::size_t>(count - done, 1u << 30));
        crc = crc32(crc, data.data() + at + done, step);
        done += step;
      }
    };
    if (from < n1) run(a + from, std::min(to, n1) - from);
    if (to > n1) run(b + (std::max(from, n1) - n1), to - std::max(from, n1));
    return static_cast<std::uint32_t>(crc);
  }
};

// A whole chunk at pos, its CRC right: its size with the length, type and CRC.
std::optional<std::size_t> WholeChunkAt(ByteView data, std::size_t pos) {
  const TwoParts chunk{data, pos, data.size() - std::min(pos, data.size()), data.size()};
  const auto length = chunk.WordBE(0);
  if (!length || *length > 0x7FFFFFFFu || !ByteReader(data).Has(pos, kPngChunkOverhead + *length))
    return std::nullopt;
  if (chunk.Crc(4, 8 + *length) != chunk.WordBE(8 + *length)) return std::nullopt;
  return kPngChunkOverhead + *length;
}

struct ChunkContinued {
  std::size_t gapAt, resumeAt;  // the gap data[gapAt, resumeAt)
  std::size_t end;              // just past the chunk, after the gap
  bool last;                    // it was IEND
};

// The gap after which the chunk broken at pos goes on: its CRC right over the two parts and a
// registered chunk type after it.
std::optional<ChunkContinued> ContinueChunk(ByteView data, std::size_t pos, const ClusterGrid& grid,
                                            const GapLimits& limits, const Claims& claimed) {
  const ByteReader in(data);
  const std::size_t first = static_cast<std::size_t>(BoundaryFrom(grid, pos));
  // Where the header lies whole before the gap, the chunk ends at most its length further.
  std::uint64_t last = std::uint64_t{pos} + 8;
  if (const auto length = in.DWordBE(pos); length && first >= pos + 8)
    last = std::uint64_t{pos} + kPngChunkOverhead + *length;
  std::size_t tries = 0;
  for (std::uint64_t gapAt = first; gapAt < last && gapAt < data.size(); gapAt += grid.size) {
    const std::size_t n1 = static_cast<std::size_t>(gapAt) - pos;
    for (std::size_t g = 1; g <= limits.longestGap; ++g) {
      const std::uint64_t resume = gapAt + std::uint64_t{g} * grid.size;
      if (resume >= data.size()) break;
      if (claimed.Hold(static_cast<std::size_t>(resume))) continue;
      const TwoParts chunk{data, pos, n1, static_cast<std::size_t>(resume)};
      const auto length = chunk.WordBE(0);
      if (!length || *length > 0x7FFFFFFFu || !chunk.At(7)) continue;
      const std::uint64_t total = kPngChunkOverhead + std::uint64_t{*length};
      const std::uint64_t end = resume + total - n1;
      if (total <= n1 || end > data.size()) continue;
      const bool iend = *chunk.WordBE(4) == 0x49454E44u;  // "IEND"
      if (!iend && !IsKnownChunkType(data, static_cast<std::size_t>(end) + 4)) continue;
      if (++tries > limits.triesPerBreak) return std::nullopt;
      if (chunk.Crc(4, 8 + *length) != chunk.WordBE(8 + *length)) continue;
      return ChunkContinued{static_cast<std::size_t>(gapAt), static_cast<std::size_t>(resume),
                            static_cast<std::size_t>(end), iend};
    }
  }
  return std::nullopt;
}

void Append(std::vector<std::uint8_t>& out, ByteView data, std::size_t from, std::size_t to) {
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
             data.begin() + static_cast<std::ptrdiff_t>(to));
}

// The rebuilt bytes as the kind's walk takes them whole, with the ranges they came from.
std::optional<RebuiltPicture> WalkedWhole(const DeepKind& kind, std::vector<std::uint8_t> bytes,
                                          std::vector<Span> pieces) {
  const auto span = kind.Measure(bytes, 0, nullptr);
  if (!span || span->length != bytes.size()) return std::nullopt;
  return RebuiltPicture{kind.Ext, std::move(bytes), span->width, span->height, std::move(pieces)};
}

std::optional<RebuiltPicture> PngOnGrid(ByteView data, std::size_t start, const ClusterGrid& grid,
                                        const GapLimits& limits, const Claims& claimed) {
  std::vector<std::uint8_t> out;
  Append(out, data, start, start + sizeof kPngSignature);
  std::vector<Span> pieces;
  std::size_t pieceStart = start, pos = start + sizeof kPngSignature;
  for (bool last = false; !last;) {
    if (const auto size = WholeChunkAt(data, pos)) {
      last = std::memcmp(data.data() + pos + 4, "IEND", 4) == 0;
      Append(out, data, pos, pos + *size);
      pos += *size;
      continue;
    }
    // The header chunk broken is no picture of ours to mend.
    if (pieces.size() == limits.mostGaps || pos == start + sizeof kPngSignature)
      return std::nullopt;
    const auto gap = ContinueChunk(data, pos, grid, limits, claimed);
    if (!gap) return std::nullopt;
    Append(out, data, pos, gap->gapAt);
    Append(out, data, gap->resumeAt, gap->end);
    pieces.push_back({pieceStart, gap->gapAt - pieceStart});
    pieceStart = gap->resumeAt;
    pos = gap->end;
    last = gap->last;
  }
  if (pieces.empty()) return std::nullopt;
  pieces.push_back({pieceStart, pos - pieceStart});
  return WalkedWhole(kDeepPng, std::move(out), std::move(pieces));
}

// ---- GIF ----

// The bytes of the colour table that a packed field announces (flag in bit 7, size in bits 0-2).
std::size_t GifColourTableSize(std::uint8_t packed) {
  return (packed & 0x80) ? std::size_t{3} << ((packed & 0x07) + 1) : 0;
}

// The bytes of a picture's fragments one after another: each span of the data in turn, the last
// one running on to the data's end.
struct Fragments {
  ByteView data;
  std::vector<Span> spans;

  std::optional<std::uint8_t> At(std::size_t i) const {
    for (std::size_t k = 0; k < spans.size(); ++k) {
      const bool last = k + 1 == spans.size();
      if (!last && i >= spans[k].length) {
        i -= spans[k].length;
        continue;
      }
      const std::size_t at = spans[k].start + i;
      if (at < spans[k].start || at >= data.size()) return std::nullopt;
      return data[at];
    }
    return std::nullopt;
  }
  // The first byte of the last fragment, counted among the fragments' bytes.
  std::size_t LastFrom() const {
    std::size_t from = 0;
    for (std::size_t k = 0; k + 1 < spans.size(); ++k) from += spans[k].length;
    return from;
  }
};

// Where a walk of a GIF's blocks stands: at a block's introducer, or at a sub-block's size byte
// in an extension's or an image's data.
enum class GifPart : std::uint8_t { kBlock, kExtension, kImage };
struct GifPlace {
  std::size_t at = 0;  // counted among the fragments' bytes
  GifPart part = GifPart::kBlock;
};

struct GifWalk {
  enum { kWhole, kBroken, kFar } outcome = kBroken;
  std::size_t end = 0;  // kWhole: just past the trailer; kBroken: the structure byte that broke
  GifPlace trusted;     // the last structure byte that held, to walk on from
};

// Walks a GIF's blocks over the fragments from `place` until the trailer, a byte that breaks
// the structure, or past `far`, within `steps` structure bytes. An image's data is held to what
// encoders write: sub-blocks of 255 bytes, the last one shorter, then the terminator; so a byte
// of another file read as a size breaks it within a few hundred bytes of the gap.
GifWalk WalkGifBlocks(const Fragments& f, GifPlace place, std::size_t far, std::uint64_t& steps) {
  GifWalk walk;
  walk.trusted = place;
  for (std::size_t& at = place.at; at <= far;) {
    if (steps == 0) return walk;
    --steps;
    const auto byte = f.At(at);
    walk.end = at;
    if (!byte) return walk;
    switch (place.part) {
      case GifPart::kBlock:
        if (*byte == 0x3B) return {GifWalk::kWhole, at + 1, walk.trusted};
        if (*byte == 0x21) {
          walk.trusted = place;
          at += 2;
          place.part = GifPart::kExtension;
        } else if (*byte == 0x2C) {
          const auto packed = f.At(at + 9);
          const std::size_t codeSizeAt = at + 10 + (packed ? GifColourTableSize(*packed) : 0);
          const auto codeSize = f.At(codeSizeAt);
          if (!codeSize || *codeSize < 2 || *codeSize > 8)
            return {GifWalk::kBroken, codeSizeAt, walk.trusted};
          walk.trusted = place;
          at = codeSizeAt + 1;
          place.part = GifPart::kImage;
        } else {
          return walk;
        }
        break;
      case GifPart::kExtension:
        walk.trusted = place;
        at += 1 + std::size_t{*byte};
        if (*byte == 0) place.part = GifPart::kBlock;
        break;
      case GifPart::kImage:
        if (*byte != 0 && *byte != 0xFF && f.At(at + 1 + *byte) != 0)
          return {GifWalk::kBroken, at + 1 + std::size_t{*byte}, walk.trusted};
        walk.trusted = place;
        at += 1 + std::size_t{*byte};
        if (*byte == 0) place.part = GifPart::kBlock;
        break;
    }
  }
  walk.outcome = GifWalk::kFar;
  return walk;
}

// What the search of a GIF's fragments works over.
struct GifSearch {
  ByteView data;
  const ClusterGrid& grid;
  const GapLimits& limits;
  const Claims& claimed;
  std::uint64_t& stepsLeft;
};

// The GIF of the fragments so far, walked on from `place`: where it breaks, the first cluster
// after a gap that the walk goes on through is taken as its next fragment. A candidate's walk
// is made from the last structure byte that held, so that each costs a few bytes.
std::optional<RebuiltPicture> GifOver(const GifSearch& search, const Fragments& fragments,
                                      GifPlace place, std::size_t gapsLeft) {
  const ClusterGrid& grid = search.grid;
  const GifWalk walk = WalkGifBlocks(fragments, place, npos, search.stepsLeft);
  const std::size_t lastFrom = fragments.LastFrom();
  const Span& last = fragments.spans.back();
  if (walk.outcome == GifWalk::kWhole) {
    if (fragments.spans.size() == 1) return std::nullopt;  // whole as it lies: not ours to mend
    std::vector<Span> pieces = fragments.spans;
    pieces.back().length = walk.end - lastFrom;
    std::vector<std::uint8_t> bytes;
    for (const Span& piece : pieces)
      Append(bytes, search.data, piece.start, piece.start + piece.length);
    if (!GifGivesEveryPixel(bytes)) return std::nullopt;
    return WalkedWhole(kDeepGif, std::move(bytes), std::move(pieces));
  }
  if (walk.outcome != GifWalk::kBroken || gapsLeft == 0 || walk.trusted.at < lastFrom)
    return std::nullopt;
  // The gap begins after the last structure byte that held and at or before the one that broke,
  // in the last fragment.
  const std::uint64_t held = last.start + (walk.trusted.at - lastFrom);
  const auto high = BoundaryUpTo(grid, last.start + (walk.end - lastFrom));
  for (std::uint64_t gapAt = high.value_or(0); high && gapAt > held && gapAt > last.start;
       gapAt -= grid.size) {
    Fragments next = fragments;
    next.spans.back().length = static_cast<std::size_t>(gapAt) - last.start;
    const std::size_t cut = lastFrom + next.spans.back().length;
    next.spans.push_back({0, 0});
    std::size_t tries = 0;
    for (std::size_t g = 1; g <= search.limits.longestGap && tries < search.limits.triesPerBreak;
         ++g) {
      const std::uint64_t resume = gapAt + std::uint64_t{g} * grid.size;
      if (resume >= search.data.size() || search.stepsLeft == 0) break;
      --search.stepsLeft;  // each candidate looked at costs, tried or not
      const auto at = static_cast<std::size_t>(resume);
      if (search.claimed.Hold(at)) continue;
      next.spans.back().start = at;
      // Through the candidate cluster first: another file's bytes break the walk within it.
      if (WalkGifBlocks(next, walk.trusted, cut + grid.size, search.stepsLeft).outcome ==
          GifWalk::kBroken)
        continue;
      ++tries;
      if (auto picture = GifOver(search, next, walk.trusted, gapsLeft - 1)) return picture;
    }
    if (gapAt < grid.size) break;
  }
  return std::nullopt;
}

// ---- JPEG ----

// What a JPEG check said of the bytes before a gap followed by those after it.
struct Attempt {
  ScanCheck check;
  std::vector<std::uint8_t> bytes;  // what it was given
};

Attempt CheckAcross(ByteView data, const std::vector<std::uint8_t>& front, std::size_t resume) {
  for (std::size_t window = kFirstWindow;; window *= 4) {
    Attempt attempt{{}, front};
    const std::size_t end = resume + std::min(window, data.size() - resume);
    Append(attempt.bytes, data, resume, end);
    attempt.check = CheckJpegScans(attempt.bytes, 0);
    const bool ranOut = attempt.check.verdict == ScanVerdict::kBroken &&
                        attempt.check.brokenAt + kWindowMargin >= attempt.bytes.size();
    if (!ranOut || end == data.size()) return attempt;
  }
}

}  // namespace

std::vector<ClusterGrid> ClusterGridsOf(ByteView data) {
  if (const auto grid = BootSectorGrid(data)) return {*grid};
  // A disk: each partition's volume has its own clusters from its own start.
  std::vector<ClusterGrid> grids;
  for (const std::uint64_t start : PartitionStarts(data)) {
    const ByteView volume = data.subspan(static_cast<std::size_t>(start));
    auto grid = BootSectorGrid(volume);
    if (!grid) grid = ExtGrid(volume);
    if (!grid) continue;
    grid->origin += start;
    if (std::find_if(grids.begin(), grids.end(), [&](const ClusterGrid& g) {
          return g.size == grid->size && g.origin == grid->origin;
        }) == grids.end())
      grids.push_back(*grid);
  }
  grids.push_back({512, 0});
  grids.push_back({4096, 0});
  return grids;
}

GapCarver::GapCarver(ByteView data, std::vector<ClusterGrid> grids, GapLimits limits)
    : data_(data),
      grids_(std::move(grids)),
      limits_(limits),
      decodeLeft_(limits.decodeBase + limits.decodeScale * std::uint64_t{data.size()}),
      gifStepsLeft_(limits.decodeBase + limits.decodeScale * std::uint64_t{data.size()}),
      scanClusters_(grids_.size()) {}

void GapCarver::Claim(const Span& span) {
  std::size_t& end = claimed_.ends[span.start];
  end = std::max(end, span.start + span.length);
}

std::optional<RebuiltPicture> GapCarver::Png(std::size_t start) {
  if (!ByteReader(data_).Matches(start, kPngSignature)) return std::nullopt;
  for (const ClusterGrid& grid : grids_)
    if (auto picture = PngOnGrid(data_, start, grid, limits_, claimed_)) return picture;
  return std::nullopt;
}

std::optional<RebuiltPicture> GapCarver::Gif(std::size_t start) {
  const ByteReader in(data_);
  const auto packed = in.Byte(start + 10);
  if (!in.Matches(start, kGifSignature) || !packed) return std::nullopt;
  const GifPlace blocks{13 + GifColourTableSize(*packed), GifPart::kBlock};
  for (const ClusterGrid& grid : grids_)
    if (auto picture = GifOver({data_, grid, limits_, claimed_, gifStepsLeft_},
                               Fragments{data_, {{start, 0}}}, blocks, limits_.mostGaps))
      return picture;
  return std::nullopt;
}

std::optional<RebuiltPicture> GapCarver::Jpeg(std::size_t start) {
  if (!ByteReader(data_).Matches(start, kJpegSignature)) return std::nullopt;
  const ScanCheck check = CheckJpegScans(data_, start);
  if (check.verdict != ScanVerdict::kBroken || check.scanAt == 0 || check.brokenAt < check.scanAt)
    return std::nullopt;
  for (std::size_t grid = 0; grid < grids_.size(); ++grid)
    if (auto picture = JpegOnGrid(start, grid, check)) return picture;
  return std::nullopt;
}

// Whether the cluster's bytes may be entropy-coded data: every FF stuffed or a marker that may
// stand between scans, up to an end of image; and not all zero (an empty cluster, which such
// data could be only by chance).
bool GapCarver::ContinuesScan(std::size_t grid, std::size_t cluster) {
  const ClusterGrid& g = grids_[grid];
  const std::size_t index = static_cast<std::size_t>((cluster - g.origin) / g.size);
  std::vector<std::uint8_t>& known = scanClusters_[grid];
  if (known.empty()) known.resize(static_cast<std::size_t>(data_.size() / g.size + 1), 0);
  if (known[index] != 0) return known[index] == 1;
  const std::size_t end = std::min(data_.size(), cluster + g.size);
  bool apt = false, ended = false;
  for (std::size_t i = cluster; i < end && !ended; ++i) {
    apt = apt || data_[i] != 0;
    if (data_[i] != 0xFF || i + 1 == end) continue;
    const std::uint8_t next = data_[i + 1];
    const bool inScan = next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7);
    const bool between = next == 0xC4 || next == 0xDA || next == 0xDB || next == 0xDD;
    ended = next == 0xD9;
    if (!inScan && !between && !ended) {
      apt = false;
      break;
    }
  }
  known[index] = apt ? 1 : 2;
  return apt;
}

std::optional<RebuiltPicture> GapCarver::JpegOnGrid(std::size_t start, std::size_t gridIndex,
                                                    const ScanCheck& check) {
  const ClusterGrid& grid = grids_[gridIndex];
  std::vector<std::uint8_t> front;  // the fragments before the last one, as they join
  std::vector<Span> pieces;
  std::size_t pieceStart = start, from = check.scanAt, brokenAt = check.brokenAt;
  for (std::size_t gaps = 0; gaps < limits_.mostGaps; ++gaps) {
    // The decoding breaks soon after the gap: the boundaries a little before where it did.
    const std::size_t reach = std::max<std::size_t>(2 * grid.size, 2048);
    const auto high = BoundaryUpTo(grid, brokenAt);
    bool joined = false;
    const std::size_t after = std::max(from, pieceStart);
    for (std::uint64_t gapAt = high.value_or(0);
         high && gapAt > after && gapAt + reach >= brokenAt && !joined;
         gapAt = gapAt >= grid.size ? gapAt - grid.size : 0) {
      std::vector<std::uint8_t> prefix = front;
      Append(prefix, data_, pieceStart, static_cast<std::size_t>(gapAt));
      std::size_t tries = 0;
      for (std::size_t g = 1; g <= limits_.longestGap && tries < limits_.triesPerBreak; ++g) {
        const std::uint64_t resume = gapAt + std::uint64_t{g} * grid.size;
        if (resume >= data_.size()) break;
        const auto at = static_cast<std::size_t>(resume);
        if (claimed_.Hold(at) || !ContinuesScan(gridIndex, at)) continue;
        if (prefix.size() + kFirstWindow > decodeLeft_) return std::nullopt;
        ++tries;
        Attempt attempt = CheckAcross(data_, prefix, at);
        decodeLeft_ -= std::min<std::uint64_t>(decodeLeft_, attempt.bytes.size());
        if (attempt.check.verdict == ScanVerdict::kWhole) {
          pieces.push_back({pieceStart, static_cast<std::size_t>(gapAt) - pieceStart});
          const auto span = MeasureJpeg(attempt.bytes, 0);
          if (!span) return std::nullopt;
          attempt.bytes.resize(span->length);
          pieces.push_back({at, span->length - prefix.size()});
          return WalkedWhole(kDeepJpeg, std::move(attempt.bytes), std::move(pieces));
        }
        // Decoded on through a cluster or more, then broken again: one more gap.
        const bool onward = attempt.check.verdict == ScanVerdict::kBroken &&
                            attempt.check.brokenAt >= prefix.size() + grid.size;
        if (!onward || gaps + 1 == limits_.mostGaps) continue;
        pieces.push_back({pieceStart, static_cast<std::size_t>(gapAt) - pieceStart});
        front = std::move(prefix);
        pieceStart = from = at;
        brokenAt = at + (attempt.check.brokenAt - front.size());
        joined = true;
        break;
      }
    }
    if (!joined) return std::nullopt;
  }
  return std::nullopt;
}

std::vector<RebuiltPicture> ReassembleAll(ByteView data, const std::vector<Span>& whole,
                                          const NextCandidate& png, const NextCandidate& jpeg,
                                          const NextCandidate& gif) {
  std::vector<RebuiltPicture> rebuilt;
  if (!png && !jpeg && !gif) return rebuilt;
  GapCarver carver(data, ClusterGridsOf(data));
  for (const Span& span : whole) carver.Claim(span);
  std::vector<Span> found = whole;
  std::sort(found.begin(), found.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  // The candidates of the kinds in order, as the index gives them.
  constexpr std::size_t kKinds = 3;
  const NextCandidate* nextOf[kKinds] = {&png, &jpeg, &gif};
  std::size_t next[kKinds] = {0, 0, 0};
  const auto find = [&](std::size_t kind) {
    if (!*nextOf[kind]) return data.size();
    const std::size_t at = (*nextOf[kind])(next[kind]);
    return std::min(at, data.size());
  };
  std::size_t candidate[kKinds] = {find(0), find(1), find(2)};
  auto holder = found.begin();
  std::size_t reach = 0;  // the end of the furthest picture found that starts before here
  for (;;) {
    const std::size_t kind = static_cast<std::size_t>(
        std::min_element(std::begin(candidate), std::end(candidate)) - std::begin(candidate));
    const std::size_t at = candidate[kind];
    if (at >= data.size()) break;
    for (; holder != found.end() && holder->start <= at; ++holder)
      reach = std::max(reach, holder->start + holder->length);
    next[kind] = std::max(at + 1, reach);
    candidate[kind] = find(kind);
    if (at < reach) continue;
    auto picture = kind == 0 ? carver.Png(at) : kind == 1 ? carver.Jpeg(at) : carver.Gif(at);
    if (!picture) continue;
    for (const Span& piece : picture->carried) carver.Claim(piece);
    rebuilt.push_back(std::move(*picture));
  }
  return rebuilt;
}

}  // namespace kartolov::deep
