#include "deep/containers/text/mime.h"

#include <algorithm>
#include <optional>
#include <string>

#include "bytes/byte_reader.h"
#include "deep/containers/text/text_codings.h"

namespace kartolov::deep {
namespace {

enum class Coding { kBase64, kQuotedPrintable };

// A name longer than this is no file's name: the part is called by its kind of step alone.
constexpr std::size_t kLongestName = 200;

constexpr std::uint8_t kCrlfEmptyLine[] = {'\n', '\r', '\n'};
constexpr std::uint8_t kLfEmptyLine[] = {'\n', '\n'};
constexpr std::uint8_t kBoundaryLine[] = {'\n', '-', '-'};

bool IsLineBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }
bool IsTokenChar(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
bool IsAlphanumeric(std::uint8_t c) { return IsTokenChar(c) && c != '-'; }

// The coding the header's value names; nothing for 7bit, 8bit and binary, whose bodies lie as
// they are, and for what is no coding.
std::optional<Coding> CodingAt(ByteView data, std::size_t at) {
  while (at < data.size() && IsLineBlank(data[at])) ++at;
  std::size_t end = at;
  while (end < data.size() && IsTokenChar(data[end])) ++end;
  const ByteView value = data.subspan(at, end - at);
  if (SameIgnoringCase(value, "base64")) return Coding::kBase64;
  if (SameIgnoringCase(value, "quoted-printable")) return Coding::kQuotedPrintable;
  return std::nullopt;
}

// Whether "name=" lies at block[at] as a parameter of its own or the end of "filename=".
bool IsNameParameter(ByteView block, std::size_t at) {
  if (!SameIgnoringCase(block.subspan(at, std::min<std::size_t>(5, block.size() - at)), "name="))
    return false;
  if (at == 0 || !IsAlphanumeric(block[at - 1])) return true;
  return at >= 4 && SameIgnoringCase(block.subspan(at - 4, 4), "file");
}

// The value of the first name or filename parameter in a part's header block, quoted or not;
// "part" when there is none that could name a file.
std::string PartName(ByteView block) {
  for (std::size_t at = 0; at < block.size(); ++at) {
    if (!IsNameParameter(block, at)) continue;
    std::size_t start = at + 5, end = start;
    const bool quoted = start < block.size() && block[start] == '"';
    if (quoted) end = ++start;
    // Bounded, so that each of many unclosed quotes costs a few bytes.
    while (end < block.size() && end - start <= kLongestName && block[end] >= 0x20 &&
           block[end] != 0x7F &&
           (quoted ? block[end] != '"' : block[end] != ';' && !IsLineBlank(block[end])))
      ++end;
    if (end > start && end - start <= kLongestName)
      return std::string(reinterpret_cast<const char*>(block.data() + start), end - start);
  }
  return "part";
}

// Whether the line data[start, end) (its line break included) ends a header block going
// backwards: an empty line or a boundary.
bool EndsBlockBefore(ByteView data, std::size_t start, std::size_t end) {
  const ByteView line = data.subspan(start, end - start);
  if (line.size() == 1 || (line.size() == 2 && line[0] == '\r')) return true;
  return line.size() >= 2 && line[0] == '-' && line[1] == '-';
}

class MimeReader final : public ContainerReader {
 public:
  explicit MimeReader(ByteView data)
      : data_(data),
        crlfEmptyLine_(data, kCrlfEmptyLine),
        lfEmptyLine_(data, kLfEmptyLine),
        boundaryLine_(data, kBoundaryLine) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (!ByteReader(data_).Has(signatureAt, sizeof kMimeSignature) ||
        !SameIgnoringCase(
            data_.subspan(signatureAt, sizeof kMimeSignature),
            std::string_view(reinterpret_cast<const char*>(kMimeSignature), sizeof kMimeSignature)))
      return;
    // Candidates come in order: one inside a body decoded already is in the stream it gave.
    if (signatureAt < decodedTo_) return;
    if (signatureAt > 0 && data_[signatureAt - 1] != '\n') return;  // no header's start
    const auto coding = CodingAt(data_, signatureAt + sizeof kMimeSignature);
    if (!coding) return;
    const std::size_t bodyAt = BodyAt(signatureAt);
    if (bodyAt == npos || !sink.FirstDecodeOf(bodyAt)) return;
    const std::size_t blockAt = BlockStart(signatureAt);
    const std::string step = "mime:" + PartName(data_.subspan(blockAt, bodyAt - blockAt));
    const ByteView body = data_.subspan(bodyAt, BodyEnd(bodyAt) - bodyAt);
    DecodedBytes out(sink.DecodeAllowance());
    const std::size_t taken =
        *coding == Coding::kBase64 ? DecodeBase64(body, out) : DecodeQuotedPrintable(body, out);
    decodedTo_ = bodyAt + taken;
    ReportDecoded(sink, out);
    if (!out.view().empty()) sink.Stream(step, signatureAt, out.view());
  }

 private:
  // Where the body begins after the empty line that ends the header block holding `at`; npos
  // when no empty line follows.
  std::size_t BodyAt(std::size_t at) {
    const std::size_t crlf = crlfEmptyLine_.Find(at), lf = lfEmptyLine_.Find(at);
    if (crlf == npos && lf == npos) return npos;
    return crlf < lf ? crlf + sizeof kCrlfEmptyLine : lf + sizeof kLfEmptyLine;
  }

  // Where the body beginning at bodyAt ends: before the line break of the next line that begins
  // with "--" (the break belongs to the boundary), or at the end of the data.
  std::size_t BodyEnd(std::size_t bodyAt) {
    const std::size_t boundary = boundaryLine_.Find(bodyAt - 1);  // the body's first line too
    if (boundary == npos) return data_.size();
    if (boundary < bodyAt) return bodyAt;
    return boundary > bodyAt && data_[boundary - 1] == '\r' ? boundary - 1 : boundary;
  }

  // Where the header block holding the line at `at` begins: after the empty line or boundary
  // before it, and never before the body decoded last, so each byte is looked at once.
  std::size_t BlockStart(std::size_t at) const {
    std::size_t start = at;
    while (start > decodedTo_) {
      std::size_t lineStart = start - 1;  // start - 1 is the line break ending the line before
      while (lineStart > decodedTo_ && data_[lineStart - 1] != '\n') --lineStart;
      if (EndsBlockBefore(data_, lineStart, start)) break;
      start = lineStart;
    }
    return start;
  }

  ByteView data_;
  ForwardFinder crlfEmptyLine_, lfEmptyLine_, boundaryLine_;
  std::size_t decodedTo_ = 0;  // where the last body decoded ended
};

}  // namespace

std::unique_ptr<ContainerReader> MakeMimeReader(ByteView data) {
  return std::make_unique<MimeReader>(data);
}

}  // namespace kartolov::deep
