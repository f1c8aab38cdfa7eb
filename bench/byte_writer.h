#pragma once
// Appending fields to bytes being built, the byte order in each name.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "pictures.h"

namespace kartolov::bench {

inline void Put16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void Put32(Bytes& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

inline void Put16BigEndian(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

inline void Put32BigEndian(Bytes& out, std::uint32_t value) {
  Put16BigEndian(out, value >> 16);
  Put16BigEndian(out, value & 0xFFFF);
}

// Appending by resize and copy: GCC 12 warns falsely about vector::insert after push_back.
inline void PutRange(Bytes& out, const void* data, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size);
  if (size > 0) std::memcpy(out.data() + at, data, size);
}

inline void PutBytes(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  PutRange(out, bytes.begin(), bytes.size());
}

inline void PutText(Bytes& out, std::string_view text) { PutRange(out, text.data(), text.size()); }

inline void PutAll(Bytes& out, const Bytes& more) { PutRange(out, more.data(), more.size()); }

// Bits packed most significant first, with a 00 stuffed after every FF, as JPEG wants them.
class JpegBitWriter {
 public:
  explicit JpegBitWriter(Bytes& out) : out_(out) {}
  void Put(unsigned bits, int width) {
    for (int i = width - 1; i >= 0; --i) {
      current_ = static_cast<std::uint8_t>(current_ << 1 | ((bits >> i) & 1u));
      if (++used_ == 8) Flush();
    }
  }
  // Pads the last byte with 1 bits.
  void Finish() {
    while (used_ != 0) Put(1, 1);
  }

 private:
  void Flush() {
    out_.push_back(current_);
    if (current_ == 0xFF) out_.push_back(0x00);
    current_ = 0;
    used_ = 0;
  }
  Bytes& out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

}  // namespace kartolov::bench
