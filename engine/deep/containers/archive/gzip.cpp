#include "deep/containers/archive/gzip.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/crc32.h"
#include "deep/containers/archive/member_inflater.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kFixedHeaderSize = 10;
constexpr std::uint8_t kHeaderCrcFlag = 1 << 1;
constexpr std::uint8_t kExtraFlag = 1 << 2;
constexpr std::uint8_t kNameFlag = 1 << 3;
constexpr std::uint8_t kCommentFlag = 1 << 4;
constexpr std::uint8_t kReservedFlags = 0xE0;

// Answers "where is the first zero byte at or after p" over one buffer, remembering each stretch
// it has seen free of zeros: however many headers' names run on without an end, and in whatever
// order they are asked for, each byte is looked at once.
class ZeroFinder {
 public:
  explicit ZeroFinder(ByteView data) : data_(data) {}

  // The first zero at or after from; npos if none.
  std::size_t Find(std::size_t from) {
    if (from >= data_.size()) return npos;
    auto known = found_.upper_bound(from);  // stretches [start, zero] ordered by start
    if (known != found_.begin() && from <= std::prev(known)->second)
      return std::prev(known)->second;
    const std::size_t stop = known == found_.end() ? data_.size() : known->first;
    const void* hit = std::memchr(data_.data() + from, 0, stop - from);
    std::size_t zero = npos;  // none before the end: remembered as well
    if (hit != nullptr) {
      zero = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data_.data());
    } else if (known != found_.end()) {
      zero = known->second;  // the stretch scanned joins the one it ran into
      found_.erase(known);
    }
    found_[from] = zero;
    return zero;
  }

 private:
  ByteView data_;
  std::map<std::size_t, std::size_t> found_;  // [start, zero] with no zero before; npos: none
};

struct Header {
  ByteView name;  // empty where FNAME is not set
  std::size_t dataAt = 0;
};

class GzipReader : public ContainerReader {
 public:
  explicit GzipReader(ByteView data) : data_(data), inflater_(data), zeros_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    const auto header = ReadHeader(signatureAt);
    // A header in bytes already inflated is a chance pattern in another member's data.
    if (!header || inflater_.InInflatedBytes(signatureAt)) return;
    const auto got = inflater_.Inflate(header->dataAt, npos, sink, out_);
    if (!got) return;
    // No deflate data at all: three bytes that only looked like a header.
    if (!got->ended && !got->limited && out_.empty()) return;
    if (!got->limited && !(got->ended && TrailerMatches(header->dataAt + got->consumed)))
      sink.Unreadable(Unread::kBroken);
    if (!out_.empty()) {
      const std::string step =
          "gzip:" +
          std::string(reinterpret_cast<const char*>(header->name.data()), header->name.size());
      sink.Stream(step, signatureAt, out_);
    }
  }

 private:
  // The header's optional fields, each as RFC 1952 lays them after the fixed ten bytes.
  std::optional<Header> ReadHeader(std::size_t at) {
    const ByteReader in(data_);
    const auto flags = in.Byte(at + 3);
    if (!in.Matches(at, kGzipSignature) || !flags || (*flags & kReservedFlags) ||
        !in.Has(at, kFixedHeaderSize))
      return std::nullopt;
    Header header;
    std::size_t next = at + kFixedHeaderSize;
    if (*flags & kExtraFlag) {
      const auto extraLength = in.WordLE(next);
      if (!extraLength) return std::nullopt;
      next += 2 + *extraLength;
    }
    if (*flags & kNameFlag) {
      const std::size_t end = zeros_.Find(next);
      if (end == npos) return std::nullopt;
      header.name = data_.subspan(next, end - next);
      next = end + 1;
    }
    if (*flags & kCommentFlag) {
      const std::size_t end = zeros_.Find(next);
      if (end == npos) return std::nullopt;
      next = end + 1;
    }
    if (*flags & kHeaderCrcFlag) next += 2;
    if (next > data_.size()) return std::nullopt;
    header.dataAt = next;
    return header;
  }

  // Whether the trailer at `at` holds the CRC-32 and the length (modulo 2^32) of what inflated.
  bool TrailerMatches(std::size_t at) const {
    const ByteReader in(data_);
    const auto crc = in.DWordLE(at), length = in.DWordLE(at + 4);
    if (!crc || !length) return false;
    return *crc == Crc32(out_) && *length == static_cast<std::uint32_t>(out_.size());
  }

  ByteView data_;
  MemberInflater inflater_;
  ZeroFinder zeros_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeGzipReader(ByteView data) {
  return std::make_unique<GzipReader>(data);
}

}  // namespace kartolov::deep
