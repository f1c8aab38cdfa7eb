#include "deep/containers/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kartolov::deep {
namespace {

int WindowBits(Wrapping wrapping) {
  switch (wrapping) {
    case Wrapping::kRaw:
      return -MAX_WBITS;
    case Wrapping::kZlib:
      return MAX_WBITS;
    case Wrapping::kGzip:
      return MAX_WBITS + 16;
  }
  return MAX_WBITS;
}

// zlib counts in uInt: feed and fill it in pieces it can count.
constexpr std::size_t kPiece = std::size_t{1} << 30;

}  // namespace

Inflated Inflate(ByteView in, Wrapping wrapping, std::size_t limit,
                 std::vector<std::uint8_t>& out) {
  out.clear();
  Inflated result;
  z_stream z{};
  if (inflateInit2(&z, WindowBits(wrapping)) != Z_OK) return result;
  std::size_t fed = 0;
  int code = Z_OK;
  // `in` may run far past the stream's end (a reader that does not know the stream's length
  // passes the rest of its data), so the room follows what decodes, not the input: start small
  // and grow by half, never more than a constant times the output.
  out.resize(std::min<std::size_t>(limit, 4096));
  std::size_t filled = 0;
  while (code == Z_OK) {
    if (z.avail_in == 0 && fed < in.size()) {
      const std::size_t piece = std::min(kPiece, in.size() - fed);
      z.next_in = const_cast<Bytef*>(in.data() + fed);  // zlib does not write through it
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    if (filled == out.size()) {
      if (out.size() == limit) {
        // Room for one more byte tells a stream that ends here from one that goes on.
        std::uint8_t probe;
        z.next_out = &probe;
        z.avail_out = 1;
        code = inflate(&z, Z_NO_FLUSH);
        result.limited = z.avail_out == 0;
        break;
      }
      out.resize(std::min(limit, out.size() + out.size() / 2 + 4096));
    }
    const std::size_t room = std::min(kPiece, out.size() - filled);
    z.next_out = out.data() + filled;
    z.avail_out = static_cast<uInt>(room);
    code = inflate(&z, Z_NO_FLUSH);
    filled += room - z.avail_out;
    if (code == Z_BUF_ERROR && z.avail_in == 0 && fed == in.size()) break;  // cut short
    if (code == Z_BUF_ERROR) code = Z_OK;  // no progress possible only for want of room
  }
  result.ended = code == Z_STREAM_END;
  result.consumed = fed - z.avail_in;
  inflateEnd(&z);
  out.resize(filled);
  return result;
}

}  // namespace kartolov::deep
