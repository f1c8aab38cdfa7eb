#include "deep/containers/office/biff.h"

#include <cstring>

#include "bytes/byte_reader.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kRecordHeaderSize = 4;
constexpr std::uint16_t kContinue = 0x003C;
// Excel goes on with a long drawing group in more records of its own type, not Continue ones.
constexpr std::uint16_t kMsoDrawingGroup = 0x00EB;

bool Continues(std::uint16_t type, std::uint16_t continued) {
  return type == kContinue || (type == kMsoDrawingGroup && continued == kMsoDrawingGroup);
}

}  // namespace

std::vector<std::size_t> JoinContinuedRecords(std::vector<std::uint8_t>& workbook) {
  const ByteReader in(workbook);
  std::vector<std::size_t> headers;
  std::size_t read = 0, written = 0;
  std::uint16_t continued = 0;  // the type of the last record not continuing another
  // Moves [from, from + count) down to `written`; it never lies after `from`.
  const auto keep = [&](std::size_t from, std::size_t count) {
    if (written != from) std::memmove(workbook.data() + written, workbook.data() + from, count);
    written += count;
  };
  while (in.Has(read, kRecordHeaderSize)) {
    const std::uint16_t type = *in.WordLE(read);
    const std::uint16_t length = *in.WordLE(read + 2);
    if (!in.Has(read + kRecordHeaderSize, length)) break;
    if (Continues(type, continued)) {
      headers.push_back(read);
      keep(read + kRecordHeaderSize, length);
    } else {
      keep(read, kRecordHeaderSize + length);
      continued = type;
    }
    read += kRecordHeaderSize + length;
  }
  keep(read, workbook.size() - read);
  workbook.resize(written);
  return headers;
}

}  // namespace kartolov::deep
