// Compiled with -mavx2: VPSHUFB does 32 table lookups at once (16 per lane, same table in both).

#include <immintrin.h>

#include "signature_kernels_vector.h"

namespace kartolov::scan {
namespace {

struct Avx2 {
  using Reg = __m256i;
  static constexpr std::size_t kWidth = 32;

  static Reg Table(const std::uint8_t* sixteen) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
  }
  static Reg Splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
  // Bit i set: byte i of a is not 0.
  static std::uint32_t NonZeroBytes(Reg a) {
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, Zero())));
  }
  static Reg Zero() { return _mm256_setzero_si256(); }
  static Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
  static Reg Load(const std::uint8_t* data) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  }
  static Reg LowNibbles(Reg bytes) { return _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F)); }
  static Reg HighNibbles(Reg bytes) {
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
  }
  // Per byte: table[nibble], the same sixteen-byte table in both lanes.
  static Reg Shuffle(Reg table, Reg nibbles) { return _mm256_shuffle_epi8(table, nibbles); }
  static bool IsZero(Reg a) { return _mm256_testz_si256(a, a) != 0; }
  static std::uint8_t OrOfBytes(Reg a) {
    __m128i half = _mm_or_si128(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    half = _mm_or_si128(half, _mm_srli_si128(half, 8));
    half = _mm_or_si128(half, _mm_srli_si128(half, 4));
    half = _mm_or_si128(half, _mm_srli_si128(half, 2));
    half = _mm_or_si128(half, _mm_srli_si128(half, 1));
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(half));
  }
};

}  // namespace

const Kernel kAvx2{MarkBlocksVector<Avx2>, ProbePositionsVector<Avx2>};

}  // namespace kartolov::scan
