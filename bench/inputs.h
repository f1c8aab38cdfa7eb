#pragma once
// The benchmark inputs, each with the results a correct engine must give on it, so that a fast
// but wrong change fails the benchmark instead of winning it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"

namespace kartolov::bench {

inline constexpr std::size_t kRows = 7;  // the picture kinds, in table order
inline constexpr std::size_t kMiB = 1u << 20;
inline constexpr std::int64_t kUnknown = -1;  // a count the input does not fix in advance

// A picture put into an input: its row, where it lies and how long it is.
struct Planted {
  std::size_t row = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

struct Input {
  std::string name;
  Bytes bytes;
  std::vector<Planted> planted;                // every picture the document holds, in order
  std::array<std::int64_t, kRows> pictures{};  // pictures each row must write
  std::array<std::int64_t, kRows> candidates{kUnknown, kUnknown, kUnknown, kUnknown,
                                             kUnknown, kUnknown, kUnknown};

  std::int64_t deepPictures = kUnknown;  // pictures deep mode must keep

  std::int64_t TotalPictures() const;
};

// Deterministic for a size and seed: runs of random bytes (as in compressed streams), zeros,
// ASCII and UTF-16 text, with a real picture of one of the seven kinds after every few runs.
// Every picture lies whole once in the data and nothing else in it is a picture. Only the rows
// set in kinds get pictures.
using Kinds = std::array<bool, kRows>;
inline constexpr Kinds kAllKinds{true, true, true, true, true, true, true};
Input MakeDocument(std::size_t size, std::uint64_t seed = 1, const Kinds& kinds = kAllKinds);

// The rows named in a list like "bmp,png,wmf".
Kinds ParseKinds(const std::string& list);

// The inputs that would be slow for a search that is not linear: each signature repeated with no
// way out (no picture ends anywhere), and small GIFs back to back. Names: "repeated-bmp", ...
// "repeated-wmf", "gifs".
std::vector<std::string> AdversarialNames();
Input MakeAdversarial(const std::string& name, std::size_t size = 8 * kMiB);

// The inputs that would be slow for deep walks that do not remember what they found: candidates
// nested in each other's structure, so that every walk runs the same long chain of segments,
// blocks, sub-blocks, boxes, chunks, records, run-length codes or elements, reads the same
// directory, or looks back over the same text. Every candidate is a whole picture nested in the
// first, which is the one picture deep mode keeps; "bmps-equal-ends" holds instead many bitmaps
// that differ only in the middle, each kept.
std::vector<std::string> HostileDeepNames();
Input MakeHostileDeep(const std::string& name, std::size_t size = 8 * kMiB);

// NTFS volumes of `size` bytes against the NTFS reader, each holding one picture (a PNG file):
// "ntfs-runlist-loop" (every record's runlist the same clusters again and again),
// "ntfs-huge-size" (every record a sparse file of 2^62 bytes), "ntfs-records" (an MFT filling the
// volume, a small file in each record), "ntfs-directory-cycle" (a chain of folders whose
// parents come back on themselves, a file in each).
std::vector<std::string> HostileNtfsNames();
Input MakeHostileNtfs(const std::string& name, std::size_t size);

// A PDF against deep mode's decoding of chained filters: a stream of `mib` MiB of FF bytes
// deflated, under /FlateDecode and then `stages` run-length stages, each of which decodes
// FF FF to FF FF and so the whole stream again; after it a stream of hex digits holding a PNG,
// the one picture deep mode keeps (the default mode finds none).
Input MakePdfFilterChain(std::size_t stages, std::size_t mib);
// The inputs that would take much memory in deep mode if every picture found in a stream were
// remembered on its own: "gzip-tiny-gifs", a gzip of one 29-byte GIF repeated, decoding to at
// most `size` bytes (in runs of 4096 GIFs); "html-data-gifs", an HTML page of at most `size`
// bytes with the same GIF in a data: URI on every line. Deep mode keeps one picture of each.
std::vector<std::string> HostileMemoryNames();
Input MakeHostileMemory(const std::string& name, std::size_t size);

// FAT volumes of `size` bytes against the file system readers: "fat-looping-chains", every
// file's chain looping; "fat-folder-cycles", folders that hold each other
// ("fat-deleted-folder-cycles": deleted ones); "fat-million-entries", a folder of about a million
// entries in 64 MiB; "gpt-overlapping-partitions", a GPT disk whose entries, an eighth of it, all
// name one FAT32 partition. Each holds one PNG in clusters out of order, the one picture deep mode
// keeps.
std::vector<std::string> HostileFilesystemNames();
Input MakeHostileFilesystem(const std::string& name, std::size_t size);

}  // namespace kartolov::bench
