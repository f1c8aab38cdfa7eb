/*
 * Decodes a raw, zlib or gzip stream in one libdeflate call and reduces its result and byte counts
 * to one answer.
 */
#include "bytes/whole_inflate.h"

#include <libdeflate.h>

#include <memory>
#include <new>

namespace kartolov::deep {

std::optional<std::size_t> InflateExactly(ByteView in, Wrapping wrapping, std::size_t size,
                                          std::vector<std::uint8_t>& out) {
  // Freed on every way out, also when the resize below throws.
  const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)>
      decompressor(libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!decompressor) throw std::bad_alloc();
  out.resize(size);
  std::size_t consumed = 0, produced = 0;
  // Starts as a failure, so a wrapping that matches no case gives nothing.
  libdeflate_result result = LIBDEFLATE_BAD_DATA;
  switch (wrapping) {
    case Wrapping::kRaw:
      result = libdeflate_deflate_decompress_ex(decompressor.get(), in.data(), in.size(),
                                                out.data(), size, &consumed, &produced);
      break;
    case Wrapping::kZlib:
      result = libdeflate_zlib_decompress_ex(decompressor.get(), in.data(), in.size(), out.data(),
                                             size, &consumed, &produced);
      break;
    case Wrapping::kGzip:
      result = libdeflate_gzip_decompress_ex(decompressor.get(), in.data(), in.size(), out.data(),
                                             size, &consumed, &produced);
      break;
  }
  // Given a place for the produced count, libdeflate calls a short stream a success: with size
  // 100, one of 80 bytes is refused only by the count, one of 120 by the result.
  if (result != LIBDEFLATE_SUCCESS || produced != size) return std::nullopt;
  return consumed;
}

}  // namespace kartolov::deep
