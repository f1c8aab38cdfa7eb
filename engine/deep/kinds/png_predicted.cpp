#include "deep/kinds/png_predicted.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bytes/whole_inflate.h"

namespace kartolov::deep {

// A zlib stream that must inflate to exactly `expected` bytes and end there, inflated a piece
// at a time into one reused buffer.
class ExactInflater {
 public:
  ExactInflater(StreamPieces pieces, std::uint64_t expected)
      : pieces_(std::move(pieces)),
        left_(expected),
        buffer_(std::min<std::uint64_t>(1 << 16, expected)) {
    open_ = inflateInit2(&z_, MAX_WBITS) == Z_OK;
  }
  ExactInflater(ByteView stream, std::uint64_t expected)
      : ExactInflater(OnePiece(stream), expected) {}
  ~ExactInflater() {
    if (open_) inflateEnd(&z_);
  }
  ExactInflater(const ExactInflater&) = delete;
  ExactInflater& operator=(const ExactInflater&) = delete;

  // The next piece of output; empty once `expected` bytes came, or where the stream broke or
  // ended before them.
  ByteView Next() {
    if (!open_ || left_ == 0 || code_ != Z_OK) return {};
    const auto room = static_cast<uInt>(std::min<std::uint64_t>(buffer_.size(), left_));
    z_.next_out = buffer_.data();
    z_.avail_out = room;
    // Each call that gives Z_OK went forward; the input is finite.
    while (z_.avail_out == room && code_ == Z_OK) {
      Feed();
      code_ = inflate(&z_, Z_NO_FLUSH);
    }
    const std::size_t produced = room - z_.avail_out;
    left_ -= produced;
    return ByteView(buffer_).first(produced);
  }

  // Whether the stream gave `expected` bytes and ended right after them.
  bool EndsWhole() {
    if (!open_ || left_ != 0 || (code_ != Z_OK && code_ != Z_STREAM_END)) return false;
    // Room for one byte more tells a stream that ends here from one that goes on.
    std::uint8_t probe;
    z_.next_out = &probe;
    z_.avail_out = 1;
    while (code_ == Z_OK && z_.avail_out == 1) {
      Feed();
      code_ = inflate(&z_, Z_NO_FLUSH);
    }
    return code_ == Z_STREAM_END && z_.avail_out == 1;
  }

  // The input bytes the stream took so far.
  std::size_t consumed() const { return fed_ - z_.avail_in; }

 private:
  static StreamPieces OnePiece(ByteView stream) {
    return [stream, given = false]() mutable -> std::optional<ByteView> {
      if (given) return std::nullopt;
      given = true;
      return stream;
    };
  }

  // zlib counts in uInt: the input is given in parts it can count. Pieces of no bytes (IDAT
  // chunks may be empty) are passed over.
  void Feed() {
    if (z_.avail_in > 0) return;
    while (piece_.empty() && !drained_) {
      const auto next = pieces_();
      drained_ = !next;
      if (next) piece_ = *next;
    }
    if (piece_.empty()) return;
    const std::size_t part = std::min<std::size_t>(std::size_t{1} << 30, piece_.size());
    z_.next_in = const_cast<Bytef*>(piece_.data());  // zlib does not write through it
    z_.avail_in = static_cast<uInt>(part);
    piece_ = piece_.subspan(part);
    fed_ += part;
  }

  z_stream z_{};
  bool open_ = false;
  int code_ = Z_OK;
  StreamPieces pieces_;
  ByteView piece_;  // of the current piece, what zlib was not given yet
  bool drained_ = false;
  std::size_t fed_ = 0;
  std::uint64_t left_;
  std::vector<std::uint8_t> buffer_;
};

namespace {

constexpr std::uint8_t kLastFilterType = 4;  // Paeth

std::uint8_t Paeth(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up),
            toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// Undoes the row's filter in place, given the row before it (all zeros before the first).
void Unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* last, std::size_t size,
              std::size_t bpp) {
  switch (type) {
    case 1:  // Sub
      for (std::size_t i = bpp; i < size; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return;
    case 2:  // Up
      for (std::size_t i = 0; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + last[i]);
      return;
    case 3:  // Average
      for (std::size_t i = 0; i < size; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + (left + last[i]) / 2);
      }
      return;
    case 4:  // Paeth
      for (std::size_t i = 0; i < size; ++i) {
        const bool hasLeft = i >= bpp;
        row[i] = static_cast<std::uint8_t>(
            row[i] + Paeth(hasLeft ? row[i - bpp] : 0, last[i], hasLeft ? last[i - bpp] : 0));
      }
      return;
    default:  // None
      return;
  }
}

std::uint64_t StreamBytes(std::size_t rowBytes, std::uint32_t rows) {
  return std::uint64_t{rows} * (std::uint64_t{rowBytes} + 1);
}

// The bytes that the runs' rows fill, each after its filter type; at most 2^64 - 1, which no
// stream reaches.
std::uint64_t StreamBytes(std::span<const RowRun> runs) {
  constexpr std::uint64_t kMost = ~std::uint64_t{0};
  std::uint64_t total = 0;
  for (const RowRun& run : runs) {
    if (run.rows == 0) continue;
    if (run.rowBytes >= kMost / run.rows) return kMost;
    const std::uint64_t bytes = run.rows * (run.rowBytes + 1);
    if (bytes > kMost - total) return kMost;
    total += bytes;
  }
  return total;
}

// Whether the stream gives exactly the runs' rows, each after a filter type of PNG's, and ends.
bool InflatesToRows(ExactInflater& in, std::span<const RowRun> runs) {
  std::size_t run = 0;
  std::uint32_t row = 0;       // of the run, the row whose filter type comes next
  std::uint64_t nextType = 0;  // where it lies from the piece's start
  for (ByteView piece = in.Next(); !piece.empty(); piece = in.Next()) {
    for (;;) {
      while (run < runs.size() && row == runs[run].rows) {
        ++run;
        row = 0;
      }
      // The inflater gives no byte past the last row.
      if (run == runs.size() || nextType >= piece.size()) break;
      if (piece[nextType] > kLastFilterType) return false;
      nextType += runs[run].rowBytes + 1;
      ++row;
    }
    nextType -= piece.size();
  }
  return in.EndsWhole();
}

// Streams of rows up to this size are inflated whole at once by libdeflate; larger ones a piece
// at a time by zlib, so that only a few rows are held.
constexpr std::uint64_t kMostAtOnce = std::uint64_t{16} << 20;

// Whether each row of the runs, as `rows` holds them one after another, begins with a filter
// type of PNG's.
bool FilterTypesHold(ByteView rows, std::span<const RowRun> runs) {
  std::size_t at = 0;
  for (const RowRun& run : runs) {
    for (std::uint32_t row = 0; row < run.rows; ++row) {
      if (rows[at] > kLastFilterType) return false;
      at += static_cast<std::size_t>(run.rowBytes) + 1;
    }
  }
  return true;
}

// What inflating the stream whole at once tells: the input it took where it gives exactly the
// runs' rows and ends, its Adler-32 right; npos where it gives them but a row's filter type is
// none of PNG's. Nothing where the rows are too many to hold at once, or where libdeflate finds
// no such stream: zlib then reads it a piece at a time, as before.
std::optional<std::size_t> WholeAtOnce(ByteView stream, std::span<const RowRun> runs) {
  const std::uint64_t size = StreamBytes(runs);
  if (size > kMostAtOnce) return std::nullopt;
  // Kept for the thread's next stream: memory the system has not given yet costs more to take
  // (a fault for each page) than libdeflate takes to fill it.
  thread_local std::vector<std::uint8_t> rows;
  const auto consumed =
      InflateExactly(stream, Wrapping::kZlib, static_cast<std::size_t>(size), rows);
  if (!consumed) return std::nullopt;
  return FilterTypesHold(rows, runs) ? *consumed : npos;
}

// The pieces one after another in one buffer, where they are more than one and hold no more
// than a stream of `size` bytes of output may take (stored blocks, the most a deflate stream
// grows by, and the zlib header and trailer); nothing where they hold more.
std::optional<std::vector<std::uint8_t>> Joined(StreamPieces pieces, std::uint64_t size) {
  const std::uint64_t most = size + 5 * (size / 65535 + 1) + 6;
  std::vector<std::uint8_t> joined;
  while (const auto piece = pieces()) {
    if (piece->size() > most - joined.size()) return std::nullopt;
    joined.insert(joined.end(), piece->begin(), piece->end());
  }
  return joined;
}

}  // namespace

std::optional<std::size_t> PngPredictedLength(ByteView stream, std::size_t rowBytes,
                                              std::uint32_t rows) {
  const RowRun run{rowBytes, rows};
  if (const auto whole = WholeAtOnce(stream, {&run, 1}))
    return *whole == npos ? std::nullopt : whole;
  ExactInflater in(stream, StreamBytes(rowBytes, rows));
  if (!InflatesToRows(in, {&run, 1})) return std::nullopt;
  return in.consumed();
}

bool RowsInflateWhole(const StreamPieces& pieces, std::span<const RowRun> runs) {
  const std::uint64_t size = StreamBytes(runs);
  if (size <= kMostAtOnce) {
    if (const auto joined = Joined(pieces, size)) {
      if (const auto whole = WholeAtOnce(*joined, runs)) return *whole != npos;
    }
  }
  ExactInflater in(pieces, size);
  return InflatesToRows(in, runs);
}

PngPredictedRows::PngPredictedRows(ByteView stream, std::size_t rowBytes, std::size_t bytesPerPixel,
                                   std::uint32_t rows)
    : in_(std::make_unique<ExactInflater>(stream, StreamBytes(rowBytes, rows))),
      rowBytes_(rowBytes),
      bytesPerPixel_(bytesPerPixel),
      rows_(2 * (rowBytes + 1)) {}

PngPredictedRows::~PngPredictedRows() = default;

std::optional<ByteView> PngPredictedRows::Next() {
  second_ = !second_;
  std::uint8_t* row = rows_.data() + (second_ ? rowBytes_ + 1 : 0);
  const std::uint8_t* last = rows_.data() + (second_ ? 0 : rowBytes_ + 1);
  for (std::size_t filled = 0; filled < rowBytes_ + 1;) {
    if (piece_.empty()) piece_ = in_->Next();
    if (piece_.empty()) return std::nullopt;
    const std::size_t take = std::min(piece_.size(), rowBytes_ + 1 - filled);
    std::memcpy(row + filled, piece_.data(), take);
    piece_ = piece_.subspan(take);
    filled += take;
  }
  if (row[0] > kLastFilterType) return std::nullopt;
  Unfilter(row[0], row + 1, last + 1, rowBytes_, bytesPerPixel_);
  return ByteView(row + 1, rowBytes_);
}

bool PngPredictedRows::EndsWhole() { return piece_.empty() && in_->EndsWhole(); }

}  // namespace kartolov::deep
