#pragma once
// What the ZIP and gzip readers share: inflating a member's raw deflate data once, within the
// sink's allowance, with every byte of the buffer fed to inflate at most once.
//
// In a real archive no member's compressed bytes hold another member's header: a header found
// there is a chance pattern in compressed data. So a reader skips candidates that lie in bytes
// already inflated, and stops each stream where the next stretch already inflated begins; the
// stretches stay apart, and all the inflating of one buffer reads it once whatever the candidates.
// Candidates come in the order of the data, so a stream meets a later stretch only when opened
// out of that order.
//
// A member whose header gives its size and CRC-32 is inflated by libdeflate into a buffer of that
// size, and taken only where it is that member, whole, its CRC right; anything else (a header
// that lies, a broken stream, too little allowance left) is inflated by zlib as it always was,
// so that what the sink gets is the same either way. Such members of some size may be offered
// to be inflated ahead of their turn on the helper threads (DecodeAhead).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bytes/let_go_aside.h"
#include "bytes/read_stretches.h"
#include "deep/containers/container.h"
#include "deep/containers/decode_ahead.h"
#include "deep/containers/inflate.h"

namespace kartolov::deep {

// What a member's header says it inflates to.
struct ExpectedMember {
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

class MemberInflater {
 public:
  explicit MemberInflater(ByteView data) : data_(data) {}

  // Whether data[at] is a byte a stream was inflated from.
  bool InInflatedBytes(std::size_t at) const;

  // Inflates the raw deflate stream at data[start, start + length) (length npos: to the end of
  // the data) into out, telling the sink what it decoded, and kStreamCut or kBudgetSpent where its
  // allowance stopped it. Nothing where the stream is not to be inflated: already inflated, in
  // bytes already inflated, or no allowance left.
  std::optional<Inflated> Inflate(std::size_t start, std::size_t length, ContainerSink& sink,
                                  std::vector<std::uint8_t>& out,
                                  std::optional<ExpectedMember> expected = std::nullopt);

  // Offers the member at data[start, start + length) to be inflated on the helper threads before
  // its turn (Inflate with the same start, length and expected); false where there is no room
  // for it now. Members too small for a handover to pay are taken as offered and left to their
  // turn.
  bool InflateAhead(std::size_t start, std::size_t length, ExpectedMember expected,
                    ContainerSink& sink);
  // What the sink's Preparer made on the helper for the bytes the last Inflate gave, where they
  // were inflated ahead; null otherwise.
  std::unique_ptr<PreparedSearch> TakePrepared() { return std::move(prepared_); }

 private:
  // A member inflated by libdeflate: its bytes, and the input it took where it is whole and its
  // CRC right.
  struct Exact {
    std::size_t end = 0;  // of the input it was given
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> consumed;
    std::unique_ptr<PreparedSearch> prepared;  // for the bytes' search, made with them
  };

  // Where the stream at start is inflated to: its length, the data's end, or the next stretch.
  std::size_t EndOf(std::size_t start, std::size_t length) const;
  Exact InflateWhole(std::size_t start, std::size_t end, ExpectedMember expected) const;
  // The member inflated whole by libdeflate, ahead or now; nothing where it is not whole.
  std::optional<Exact> Whole(std::size_t start, std::size_t end, ExpectedMember expected);

  ByteView data_;
  ReadStretches stretches_;  // the bytes each stream took
  std::optional<DecodeAhead<Exact>> ahead_;
  std::unique_ptr<PreparedSearch> prepared_;
  LetGoAside aside_;  // the last member's buffer, where a large one is replaced
};

}  // namespace kartolov::deep
