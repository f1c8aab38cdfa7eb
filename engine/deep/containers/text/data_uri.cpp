#include "deep/containers/text/data_uri.h"

#include <string>

#include "bytes/byte_reader.h"
#include "deep/containers/text/text_codings.h"

namespace kartolov::deep {
namespace {

constexpr std::uint8_t kScheme[] = {'d', 'a', 't', 'a', ':'};
// The longest name a media type's type or subtype may have.
constexpr std::size_t kLongestName = 127;

// The characters of a media type's names and of its parameters ("charset=utf-8"); ':' is none,
// so that reading one URI's parameters never runs into the next URI.
bool IsNameChar(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '+' || c == '_';
}
bool IsParameterChar(std::uint8_t c) { return IsNameChar(c) || c == '=' || c == '%'; }

// The end of the run of characters from `at` that pass `accepts`.
template <class Accepts>
std::size_t RunEnd(ByteView data, std::size_t at, Accepts accepts) {
  while (at < data.size() && accepts(data[at])) ++at;
  return at;
}

// Where the base64 data of the URI whose media type begins at `at` starts: after its
// parameters, the last of them "base64" and then a comma; npos when it is not so written.
std::size_t Base64DataAt(ByteView data, std::size_t at) {
  while (at < data.size() && data[at] == ';') {
    const std::size_t end = RunEnd(data, at + 1, IsParameterChar);
    const bool base64 = SameIgnoringCase(data.subspan(at + 1, end - at - 1), "base64");
    if (base64 && end < data.size() && data[end] == ',') return end + 1;
    at = end;
  }
  return npos;
}

class DataUriReader final : public ContainerReader {
 public:
  explicit DataUriReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (!ByteReader(data_).Matches(signatureAt, kScheme)) return;
    const std::size_t typeAt = signatureAt + sizeof kScheme;
    const std::size_t slash = RunEnd(data_, typeAt, IsNameChar);
    if (slash == typeAt || slash - typeAt > kLongestName || slash == data_.size() ||
        data_[slash] != '/')
      return;
    const std::size_t typeEnd = RunEnd(data_, slash + 1, IsNameChar);
    if (typeEnd == slash + 1 || typeEnd - slash - 1 > kLongestName) return;
    const std::size_t dataAt = Base64DataAt(data_, typeEnd);
    if (dataAt == npos || !sink.FirstDecodeOf(dataAt)) return;
    DecodedBytes out(sink.DecodeAllowance());
    DecodeBase64(data_.subspan(dataAt), out);
    ReportDecoded(sink, out);
    const std::string step(reinterpret_cast<const char*>(data_.data() + signatureAt),
                           typeEnd - signatureAt);
    if (!out.view().empty()) sink.Stream(step, signatureAt, out.view());
  }

 private:
  ByteView data_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeDataUriReader(ByteView data) {
  return std::make_unique<DataUriReader>(data);
}

}  // namespace kartolov::deep
