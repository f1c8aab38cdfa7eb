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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bytes/read_stretches.h"
#include "deep/containers/container.h"
#include "deep/containers/inflate.h"

namespace kartolov::deep {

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
                                  std::vector<std::uint8_t>& out);

 private:
  ByteView data_;
  ReadStretches stretches_;  // the bytes each stream took
};

}  // namespace kartolov::deep
