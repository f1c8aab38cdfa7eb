#pragma once
// The seven picture kinds, in the order in which every analysis runs them.

#include <array>
#include <cstdint>
#include <string_view>

#include "byte_search.h"

namespace kartolov {

enum class SearchMethod { kByTrailer, kBySize, kIconDir };

// What a row's search does beyond the common steps of its method; each row carries its own.
enum class RowRule {
  kNone,
  kBmpReservedZero,     // the bitmap file header's reserved bytes must be zero
  kCursorDirectory,     // the cursor directory's zero and non-zero bytes
  kGifVersionAndRunOn,  // 87a/89a only; the end carried past trailers inside the picture
  kIconDirectory,       // the icon directory's zero and non-zero bytes
  kJfifEmbedded,        // the end moved past the marker of one JFIF picture inside
};

struct PictureKind {
  ByteView Signature;
  ByteView Trailer;  // empty for rows that do not end with a trailer
  int SizeOffset;
  int SizeScale;
  int SizeBias;
  std::string_view PicExt;
  SearchMethod Method;
  RowRule Rule;
};

namespace bytes {
inline constexpr std::uint8_t kBmp[] = {0x42, 0x4D};
inline constexpr std::uint8_t kCursor[] = {0x00, 0x00, 0x02, 0x00};
inline constexpr std::uint8_t kGif[] = {0x47, 0x49, 0x46, 0x38};
inline constexpr std::uint8_t kGifEnd[] = {0x00, 0x3B};
inline constexpr std::uint8_t kIcon[] = {0x00, 0x00, 0x01, 0x00};
inline constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00,
                                         0x10, 0x4A, 0x46, 0x49, 0x46};
inline constexpr std::uint8_t kJpegEnd[] = {0xFF, 0xD9};
inline constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint8_t kPngEnd[] = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
inline constexpr std::uint8_t kWmf[] = {0xD7, 0xCD, 0xC6, 0x9A};
}  // namespace bytes

inline constexpr std::array<PictureKind, 7> kPictureKinds{{
    {bytes::kBmp, {}, 2, 1, 0, ".bmp", SearchMethod::kBySize, RowRule::kBmpReservedZero},
    {bytes::kCursor, {}, 0, 0, 0, ".cur", SearchMethod::kIconDir, RowRule::kCursorDirectory},
    {bytes::kGif, bytes::kGifEnd, 0, 0, 0, ".gif", SearchMethod::kByTrailer,
     RowRule::kGifVersionAndRunOn},
    {bytes::kIcon, {}, 0, 0, 0, ".ico", SearchMethod::kIconDir, RowRule::kIconDirectory},
    {bytes::kJpeg, bytes::kJpegEnd, 0, 0, 0, ".jpg", SearchMethod::kByTrailer,
     RowRule::kJfifEmbedded},
    {bytes::kPng, bytes::kPngEnd, 0, 0, 0, ".png", SearchMethod::kByTrailer, RowRule::kNone},
    {bytes::kWmf, {}, 28, 2, 22, ".wmf", SearchMethod::kBySize, RowRule::kNone},
}};

// The trailer search takes the next candidate as the next signature that begins after the
// current one's first byte; that holds only for signatures that cannot overlap themselves.
static_assert(!CanOverlapItself(bytes::kGif) && !CanOverlapItself(bytes::kJpeg) &&
              !CanOverlapItself(bytes::kPng));

}  // namespace kartolov
