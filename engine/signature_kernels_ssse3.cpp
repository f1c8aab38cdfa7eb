// Compiled with -mssse3: PSHUFB does sixteen table lookups at once.

#include <tmmintrin.h>

#include "signature_kernels_vector.h"

namespace kartolov::scan {
namespace {

struct Ssse3 {
  using Reg = __m128i;
  static constexpr std::size_t kWidth = 16;

  static Reg Table(const std::uint8_t* sixteen) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
  }
  static Reg Splat(std::uint8_t byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
  // Bit i set: byte i of a is not 0.
  static std::uint32_t NonZeroBytes(Reg a) {
    return static_cast<std::uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(a, Zero())) & 0xFFFF);
  }
  static Reg Zero() { return _mm_setzero_si128(); }
  static Reg And(Reg a, Reg b) { return _mm_and_si128(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm_or_si128(a, b); }
  static Reg Load(const std::uint8_t* data) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  }
  static Reg LowNibbles(Reg bytes) { return _mm_and_si128(bytes, _mm_set1_epi8(0x0F)); }
  static Reg HighNibbles(Reg bytes) {
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
  }
  // Per byte: table[nibble].
  static Reg Shuffle(Reg table, Reg nibbles) { return _mm_shuffle_epi8(table, nibbles); }
  static bool IsZero(Reg a) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, Zero())) == 0xFFFF; }
  static std::uint8_t OrOfBytes(Reg a) {
    a = _mm_or_si128(a, _mm_srli_si128(a, 8));
    a = _mm_or_si128(a, _mm_srli_si128(a, 4));
    a = _mm_or_si128(a, _mm_srli_si128(a, 2));
    a = _mm_or_si128(a, _mm_srli_si128(a, 1));
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(a));
  }
};

}  // namespace

const Kernel kSsse3{MarkBlocksVector<Ssse3>, ProbePositionsVector<Ssse3>};

}  // namespace kartolov::scan
