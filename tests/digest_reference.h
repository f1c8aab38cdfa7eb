/*
 * Each digest function pads the whole message, walks it in 64-byte blocks and adds each block's
 * result to a running state, which Hex turns into lowercase text. Both use the helpers in
 * digest_detail, where bigEndian sets the byte order: SHA-256 passes true to Padded, Word and Hex,
 * MD5 passes false. The constants are rebuilt on each call, so nothing is kept between calls.
 * JsonDigests joins both results, starting with a comma and ending at the last quote, with no
 * closing brace.
 */
#pragma once
// SHA-256 and MD5 written out plainly, as the tests' own reference for the digests kartolov-cli
// prints: slow and small, with the round constants derived as their definitions say (cube roots
// of primes, square roots of primes, sines) rather than copied in.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kartolov::test {

namespace digest_detail {

// n must be 1 to 31: at 0 the other shift would be by 32, which is undefined for a 32-bit value.
inline std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The first 32 bits of the fractional part of x.
inline std::uint32_t Fraction32(double x) {
  // The cast drops what lies below the 32nd bit: the square root of 2, 1.41421356..., gives
  // 0x6A09E667.
  return static_cast<std::uint32_t>((x - std::floor(x)) * 4294967296.0);
}

inline std::vector<int> FirstPrimes(std::size_t count) {
  std::vector<int> primes;
  for (int n = 2; primes.size() < count; ++n) {
    bool prime = true;
    // primes holds all primes below n, so trial division by them is enough; for n = 2 it is empty
    // and 2 is taken.
    for (const int p : primes) prime = prime && n % p != 0;
    if (prime) primes.push_back(n);
  }
  return primes;
}

// The message with its padding: 0x80, zeros up to 56 mod 64, the bit count in 8 bytes (big- or
// little-endian).
inline std::string Padded(const std::string& message, bool bigEndian) {
  // A 55-byte message needs no zeros and fills one block; a 56-byte one is already at 57 here, so
  // the zeros run to 120 and it takes two.
  std::string padded = message + '\x80';
  while (padded.size() % 64 != 56) padded += '\0';
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  for (int i = 0; i < 8; ++i) padded += static_cast<char>(bits >> (bigEndian ? 56 - 8 * i : 8 * i));
  return padded;
}

inline std::uint32_t Word(const std::string& bytes, std::size_t at, bool bigEndian) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    // Without the cast, a byte such as 0x80 would sign-extend where char is signed and set the
    // word's higher bits.
    const auto byte = static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    word |= static_cast<std::uint32_t>(byte) << (bigEndian ? 24 - 8 * i : 8 * i);
  }
  return word;
}

inline std::string Hex(const std::vector<std::uint32_t>& words, bool bigEndian) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint32_t word : words) {
    for (int i = 0; i < 4; ++i) {
      // The reverse of Word: 0x67452301 prints as "01234567" in little-endian order.
      const unsigned byte = (word >> (bigEndian ? 24 - 8 * i : 8 * i)) & 0xFFu;
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
  }
  return hex;
}

}  // namespace digest_detail

inline std::string ReferenceSha256(const std::string& message) {
  using namespace digest_detail;
  const std::vector<int> primes = FirstPrimes(64);
  std::array<std::uint32_t, 64> k{};
  for (std::size_t i = 0; i < 64; ++i) k[i] = Fraction32(std::cbrt(primes[i]));
  std::vector<std::uint32_t> h(8);
  for (std::size_t i = 0; i < 8; ++i) h[i] = Fraction32(std::sqrt(primes[i]));
  const std::string padded = Padded(message, true);
  for (std::size_t block = 0; block < padded.size(); block += 64) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) w[i] = Word(padded, block + 4 * i, true);
    // Each word needs ones up to 16 places back, so they are filled in ascending order; sums wrap
    // modulo 2^32.
    for (std::size_t i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 =
          (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The assignments run left to right, each reading a variable before it is overwritten: e
      // takes the old d, and a is set last.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> state = {a, b, c, d, e, f, g, hh};
    for (std::size_t i = 0; i < 8; ++i) h[i] += state[i];
  }
  return Hex(h, true);
}

inline std::string ReferenceMd5(const std::string& message) {
  using namespace digest_detail;
  static constexpr int kShifts[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  std::array<std::uint32_t, 64> k{};
  // The sine is of i + 1 radians. fabs matters because converting a negative double to unsigned is
  // undefined.
  for (std::size_t i = 0; i < 64; ++i)
    k[i] =
        static_cast<std::uint32_t>(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0);
  std::vector<std::uint32_t> h = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const std::string padded = Padded(message, false);
  for (std::size_t block = 0; block < padded.size(); block += 64) {
    std::array<std::uint32_t, 16> m{};
    for (std::size_t i = 0; i < 16; ++i) m[i] = Word(padded, block + 4 * i, false);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (std::size_t i = 0; i < 64; ++i) {
      std::uint32_t f = 0;
      std::size_t g = 0;
      // Each round of 16 steps reads every message word once, in its own order: step 16 takes word
      // 81 % 16 = 1.
      switch (i / 16) {
        case 0:
          f = (b & c) | (~b & d), g = i;
          break;
        case 1:
          f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d, g = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d), g = (7 * i) % 16;
          break;
      }
      const std::uint32_t rotated = Rotl(a + f + k[i] + m[g], kShifts[i / 16][i % 4]);
      // b comes last, so c gets the old b and the sum still starts from it.
      a = d, d = c, c = b, b = b + rotated;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  return Hex(h, false);
}

// The members kartolov-cli's --json line of a picture of these bytes ends with.
inline std::string JsonDigests(const std::string& picture) {
  // The digests hold only hex digits, so they need no JSON escaping.
  return R"(,"sha256":")" + ReferenceSha256(picture) + R"(","md5":")" + ReferenceMd5(picture) +
         R"(")";
}

}  // namespace kartolov::test
