#include "deep/kinds/webp_data.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bytes/byte_reader.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kFormStart = 12;  // "RIFF", its size, "WEBP"
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kFrameHeaderSize = 16;  // an animation frame's place, size and timing
constexpr int kCheckSide = 16;  // decoded scaled down: every byte read, little memory written
constexpr std::uint8_t kFrame[] = {0x41, 0x4E, 0x4D, 0x46};  // "ANMF"
constexpr std::uint8_t kAlpha[] = {0x41, 0x4C, 0x50, 0x48};  // "ALPH"

// A still WebP, decoded to a picture of at most kCheckSide pixels a side.
bool StillDecodes(ByteView webp) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  if (WebPGetFeatures(webp.data(), webp.size(), &config.input) != VP8_STATUS_OK) return false;
  config.options.bypass_filtering = 1;
  config.options.no_fancy_upsampling = 1;
  config.options.use_scaling = 1;
  config.options.scaled_width = std::min(config.input.width, kCheckSide);
  config.options.scaled_height = std::min(config.input.height, kCheckSide);
  config.output.colorspace = MODE_RGBA;
  const VP8StatusCode status = WebPDecode(webp.data(), webp.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutLe24(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A frame's chunks (its alpha and bitstream) made a still WebP of their own: with an extended
// header where it has alpha, so that the alpha is decoded too.
std::vector<std::uint8_t> FrameAsStill(ByteView frame) {
  const ByteReader in(frame);
  const ByteView chunks = frame.subspan(kFrameHeaderSize);
  std::vector<std::uint8_t> still = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  if (ByteReader(chunks).Matches(0, kAlpha)) {
    const std::uint32_t widthLess1 = *in.DWordLE(6) & 0xFFFFFF;  // in bounds: a frame holds 16
    const std::uint32_t heightLess1 = *in.DWordLE(9) & 0xFFFFFF;
    still.insert(still.end(), {'V', 'P', '8', 'X'});
    PutLe32(still, 10);
    PutLe32(still, 0x10);  // alpha; the three reserved bytes after the flags
    PutLe24(still, widthLess1);
    PutLe24(still, heightLess1);
  }
  still.insert(still.end(), chunks.begin(), chunks.end());
  const auto form = static_cast<std::uint32_t>(still.size() - kChunkHeaderSize);
  for (int i = 0; i < 4; ++i) still[4 + i] = static_cast<std::uint8_t>(form >> (8 * i));
  return still;
}

// Each frame of an animation, decoded as a still picture.
bool FramesDecode(ByteView webp) {
  const ByteReader in(webp);
  bool any = false;
  for (std::size_t at = kFormStart; at + kChunkHeaderSize <= webp.size();) {
    const std::uint32_t size = *in.DWordLE(at + 4);  // in bounds: the measure walked them
    const std::size_t payload = at + kChunkHeaderSize;
    if (size > webp.size() - payload) return false;
    if (in.Matches(at, kFrame)) {
      if (size < kFrameHeaderSize || !StillDecodes(FrameAsStill(webp.subspan(payload, size))))
        return false;
      any = true;
    }
    at = payload + size + (size & 1);
  }
  return any;
}

}  // namespace

bool WebpDataDecodes(ByteView webp) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(webp.data(), webp.size(), &features) != VP8_STATUS_OK) return false;
  return features.has_animation ? FramesDecode(webp) : StillDecodes(webp);
}

}  // namespace kartolov::deep
