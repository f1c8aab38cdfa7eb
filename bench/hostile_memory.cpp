// Inputs made against deep mode's memory: pictures of a few dozen bytes by the million inside
// streams, each of which the analysis must remember until it numbers them.

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "inputs.h"

namespace kartolov::bench {
namespace {

using namespace std::literals;

// The smallest whole GIF: one pixel, no colour table, a 2-bit code size and the end code.
constexpr std::string_view kTinyGif =
    "GIF89a\x01\x00\x01\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01"
    "\x00\x3b"sv;
constexpr std::string_view kTinyGifBase64 = "R0lGODlhAQABAAAAACwAAAAAAQABAAACAkQBADs=";
constexpr std::size_t kGifsPerRun = 4096;

// A gzip member of the same tiny GIF over and over, decoding to at most `size` bytes in whole
// runs of kGifsPerRun.
Bytes GzipTinyGifs(std::size_t size) {
  std::string run;
  for (std::size_t i = 0; i < kGifsPerRun; ++i) run += kTinyGif;
  const std::size_t runs = std::max<std::size_t>(1, size / run.size());
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  Bytes out;
  std::uint8_t chunk[1 << 16];
  for (std::size_t r = 0; r <= runs; ++r) {
    const bool last = r == runs;
    z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(run.data());
    z.avail_in = last ? 0 : static_cast<uInt>(run.size());
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// An HTML page of `size` bytes at most: one paragraph after another, each with the tiny GIF as
// a data: URI.
Bytes HtmlDataGifs(std::size_t size) {
  const std::string head = "<!DOCTYPE html>\n<html><body>\n", tail = "</body></html>\n";
  const std::string line =
      "<p><img src=\"data:image/gif;base64," + std::string(kTinyGifBase64) + "\" alt=\"\"></p>\n";
  std::string out = head;
  while (out.size() + line.size() + tail.size() <= size) out += line;
  out += tail;
  return Bytes(out.begin(), out.end());
}

}  // namespace

std::vector<std::string> HostileMemoryNames() { return {"gzip-tiny-gifs", "html-data-gifs"}; }

Input MakeHostileMemory(const std::string& name, std::size_t size) {
  Input input;
  input.name = name;
  input.deepPictures = 1;  // the same GIF everywhere, written once
  if (name == "gzip-tiny-gifs") {
    input.bytes = GzipTinyGifs(size);
  } else if (name == "html-data-gifs") {
    input.bytes = HtmlDataGifs(size);
  } else {
    throw std::invalid_argument("no input " + name);
  }
  return input;
}

}  // namespace kartolov::bench
