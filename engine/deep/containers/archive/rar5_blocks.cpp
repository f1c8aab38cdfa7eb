#include "deep/containers/archive/rar5_blocks.h"

#include <cstdint>
#include <optional>

#include "bytes/byte_reader.h"

namespace kartolov::deep {
namespace {

constexpr std::uint8_t kSignature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
enum : std::uint64_t { kFileHeader = 2, kEncryptionHeader = 4 };
enum : std::uint64_t { kHasExtra = 0x01, kHasData = 0x02 };  // header flags
constexpr std::uint64_t kEncryptionRecord = 0x01;

// A forward read of variable-length integers: seven bits a byte, low groups first, the top bit
// saying that another byte follows; any read past the end fails it.
class VarInts {
 public:
  VarInts(ByteView bytes, std::size_t at) : in_(bytes), at_(at) {}

  std::optional<std::uint64_t> Next() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const auto byte = in_.Byte(at_++);
      if (!byte) return std::nullopt;
      value |= std::uint64_t{*byte & 0x7Fu} << shift;
      if (!(*byte & 0x80)) return value;
    }
    return std::nullopt;  // more than ten bytes: no number
  }
  std::size_t At() const { return at_; }

 private:
  ByteReader in_;
  std::size_t at_;
};

struct Block {
  std::uint64_t type = 0;
  std::size_t extraAt = 0;  // its extra area, at the end of its header
  std::size_t headerEnd = 0;
  std::uint64_t dataSize = 0;  // of the data after its header
};

// The block whose header (its CRC-32 first) begins at `at`.
std::optional<Block> BlockAt(ByteView archive, std::size_t at) {
  VarInts in(archive, at + 4);
  const auto size = in.Next();
  const std::size_t fieldsAt = in.At();
  const auto type = in.Next(), flags = in.Next();
  if (!size || !type || !flags || *size > archive.size() - fieldsAt) return std::nullopt;
  const auto extra = (*flags & kHasExtra) ? in.Next() : std::optional<std::uint64_t>(0);
  const auto data = (*flags & kHasData) ? in.Next() : std::optional<std::uint64_t>(0);
  if (!extra || !data || *extra > *size) return std::nullopt;
  const std::size_t end = fieldsAt + static_cast<std::size_t>(*size);
  return Block{*type, end - static_cast<std::size_t>(*extra), end, *data};
}

// The first file header from `at` on, past the signature and the blocks of other kinds (the main
// header, service headers) that libarchive reads before it: where it says the first file's
// header begins, the archive's signature lies.
std::optional<Block> FileBlockFrom(ByteView archive, std::size_t at) {
  if (ByteReader(archive).Matches(at, kSignature)) at += sizeof kSignature;
  while (at < archive.size()) {
    const auto block = BlockAt(archive, at);
    if (!block || block->type == kFileHeader) return block;
    if (block->dataSize > archive.size() - block->headerEnd) return std::nullopt;
    at = block->headerEnd + static_cast<std::size_t>(block->dataSize);
  }
  return std::nullopt;
}

}  // namespace

bool Rar5HeadersEncrypted(ByteView archive) {
  const auto first = BlockAt(archive, sizeof kSignature);
  return first && first->type == kEncryptionHeader;
}

bool Rar5FileEncrypted(ByteView archive, std::size_t headerAt) {
  const auto block = FileBlockFrom(archive, headerAt);
  if (!block) return false;
  // Its records: each its size (from its type on), its type, its data.
  for (VarInts in(archive, block->extraAt); in.At() < block->headerEnd;) {
    const auto size = in.Next();
    const std::size_t typeAt = in.At();
    const auto type = in.Next();
    if (!size || !type || *size == 0 || *size > block->headerEnd - typeAt) return false;
    if (*type == kEncryptionRecord) return true;
    in = VarInts(archive, typeAt + static_cast<std::size_t>(*size));
  }
  return false;
}

}  // namespace kartolov::deep
