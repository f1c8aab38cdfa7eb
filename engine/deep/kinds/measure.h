#pragma once
// What deep mode knows of one picture format: where the index looks for it, and a walk of the
// format's own structure that says where a picture found there begins and ends, or that it is
// no whole picture. Every walk without a memo is pure: bytes in, a span out, every read
// bounds-checked (a byte past the end of the data is a mismatch), time linear in the bytes it
// reads (for PNG, in those its image data inflates to), and no allocation but the PNG inflater's
// few buffers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "byte_search.h"
#include "bytes/walk_memo.h"

namespace kartolov::deep {

// A whole picture in the data: data[start, start + length), and its size in pixels where its
// header gives one (0 where not; for an icon, its largest image).
struct Span {
  std::size_t start = 0;
  std::size_t length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Given the data and the offset at which one of the kind's signatures was found, the picture it
// belongs to; nothing when it is not a whole picture of this kind (broken, cut short by the end of
// the data, or merely bytes that look like a signature). With a memo, the walk takes what earlier
// walks of the kind over the same data found and leaves what it finds for the next, and gives
// exactly what it gives without one (null: the pure walk).
using Measurer = std::optional<Span> (*)(ByteView data, std::size_t signatureAt, WalkMemo* memo);

// Whether a picture its walk measured holds data that decodes, for a kind whose structure alone
// does not tell a whole picture from one with other bytes inside it.
using DataCheck = bool (*)(ByteView picture);

struct DeepKind {
  const char* Ext;                       // ".png": the files' extension, and the rows' order
  const char* Name;                      // "PNG": as the usage text names it
  std::span<const ByteView> Signatures;  // what the index looks for; none: only containers build it
  Measurer Measure = nullptr;            // none for a kind only containers build
  DataCheck Check = nullptr;             // run on each picture measured, where given
};

}  // namespace kartolov::deep
