/*
 * Decodes a packed stream made of one or more parts into a single buffer, within a limit, and
 * reports the outcome to the sink. PackedStreams::Decode picks the input range and the allowance,
 * DecodeParts grows the buffer, and Parts carries the position and the current decoder from one
 * Fill to the next. They share one StreamDecoded, whose state kGoesOn keeps the loops running.
 */
#include "deep/containers/archive/stream_decoding.h"

#include <algorithm>

namespace kartolov::deep {
namespace {

// Decodes the parts one after another, each by a decoder of its own.
class Parts {
 public:
  Parts(StreamFormat& format, ByteView packed, StreamDecoded& result)
      : format_(format), packed_(packed), result_(result) {}

  // Decodes into room; at the end of a part, starts the next one where one follows.
  std::size_t Fill(std::span<std::uint8_t> room) {
    std::size_t filled = 0;
    while (result_.state == StreamState::kGoesOn) {
      if (!part_ && !StartPart()) break;
      const DecodeStep step = part_->Decode(packed_.subspan(at_), room.subspan(filled));
      at_ += step.consumed;
      result_.parts.back().end = at_;
      filled += step.produced;
      if (step.state == StreamState::kEnded) {
        // Done even when the room is full, so a stream that ends exactly there is known as ended
        // at once.
        EndPart();
        continue;
      }
      result_.state = step.state;
      // No progress with room left: the packed bytes ended before the part did.
      if (filled == room.size() || (step.consumed == 0 && step.produced == 0)) break;
    }
    result_.consumed = at_;
    return filled;
  }

  bool Open() const { return result_.state == StreamState::kGoesOn; }

 private:
  bool StartPart() {
    part_ = format_.NewPart();
    if (!part_) result_.state = StreamState::kBroken;
    // Fill moves the end along as input is consumed; it relies on this entry being there.
    result_.parts.push_back({at_, at_});
    return part_ != nullptr;
  }

  void EndPart() {
    part_.reset();
    const std::size_t skip = format_.NextPart(packed_.subspan(at_));
    if (skip == npos) {
      result_.state = StreamState::kEnded;
      return;
    }
    // The skipped bytes belong to neither part's range but do count as consumed.
    at_ += skip;
  }

  StreamFormat& format_;
  ByteView packed_;
  StreamDecoded& result_;
  std::unique_ptr<PartDecoder> part_;
  std::size_t at_ = 0;
};

}  // namespace

StreamDecoded DecodeParts(StreamFormat& format, ByteView packed, std::size_t limit,
                          std::vector<std::uint8_t>& out) {
  out.clear();
  StreamDecoded result;
  Parts parts(format, packed, result);
  std::size_t filled = 0;
  out.resize(std::min<std::size_t>(limit, 4096));
  while (parts.Open()) {
    if (filled == out.size()) {
      if (out.size() == limit) {
        // Room for one more byte tells a stream that ends here from one that goes on.
        std::uint8_t probe;
        result.limited = parts.Fill({&probe, 1}) == 1;
        break;
      }
      // Grows by half and 4096 more: 4096, 10240, 19456, up to the limit.
      out.resize(std::min(limit, out.size() + out.size() / 2 + 4096));
    }
    const std::size_t got = parts.Fill(std::span(out).subspan(filled));
    filled += got;
    if (got == 0) break;
  }
  // The probe may have met the stream's end just after its byte. That byte is not in out, so the
  // stream still counts as going on.
  if (result.limited) result.state = StreamState::kGoesOn;
  out.resize(filled);
  return result;
}

std::optional<StreamDecoded> PackedStreams::Decode(std::size_t start, StreamFormat& format,
                                                   ContainerSink& sink, std::string_view step) {
  if (start >= data_.size() || stretches_.Inside(start) || !sink.FirstDecodeOf(start))
    return std::nullopt;
  const std::size_t allowance = sink.DecodeAllowance();
  if (allowance == 0) {
    sink.Unreadable(Unread::kBudgetSpent);
    return std::nullopt;
  }
  // Stopping at the next stretch keeps the stretches from overlapping.
  const std::size_t end = stretches_.NextStart(start, data_.size());
  const StreamDecoded got = DecodeParts(format, data_.subspan(start, end - start), allowance, out_);
  sink.Decoded(out_.size());
  if (got.state == StreamState::kNoMemory) sink.Unreadable(Unread::kNoMemory);
  // Going on without having met the limit means that the input ran out first.
  const bool broke =
      !got.limited && (got.state == StreamState::kBroken || got.state == StreamState::kGoesOn);
  // Broken before giving a byte, it is taken for no stream: no stretch is noted and no break
  // reported.
  if (out_.empty() && broke) return std::nullopt;
  if (got.consumed > 0) stretches_.Add(start, start + got.consumed);
  if (got.limited) sink.Unreadable(Unread::kStreamCut);
  if (broke) sink.Unreadable(Unread::kBroken);
  // The next Decode overwrites out_, so the bytes handed over here last only until then.
  if (!out_.empty()) sink.Stream(step, start, out_);
  return got;
}

}  // namespace kartolov::deep
