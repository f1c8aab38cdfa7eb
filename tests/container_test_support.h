#pragma once
// For the tests of the container readers: zlib streams to read, a sink that keeps what a reader
// reports, and the reader opened as deep mode opens it.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deep/containers/container.h"
#include "deep/containers/inflate.h"
#include "test_support.h"

namespace kartolov::deep {

// data compressed by zlib with the wrapping asked for.
inline test::Bytes Deflated(const test::Bytes& data, Wrapping wrapping) {
  z_stream z{};
  const int bits = wrapping == Wrapping::kRaw ? -15 : wrapping == Wrapping::kGzip ? 31 : 15;
  deflateInit2(&z, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
  test::Bytes out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One member of a ZIP that ZipOf builds: stored (method 0) or deflated (8).
struct ZipEntry {
  test::Bytes name;
  test::Bytes content;
  std::uint16_t method = 8;
};

// A ZIP as archivers write one: each member behind its local header, then the central
// directory and its end record.
inline test::Bytes ZipOf(const std::vector<ZipEntry>& members) {
  using test::Le16, test::Le32;
  const auto crc = [](const test::Bytes& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  };
  test::Bytes zip, directory;
  for (const auto& [name, content, method] : members) {
    const test::Bytes data = method == 8 ? Deflated(content, Wrapping::kRaw) : content;
    const test::Bytes fields = Le16(0) + Le16(method) + Le32(0) + Le32(crc(content)) +
                               Le32(static_cast<std::uint32_t>(data.size())) +
                               Le32(static_cast<std::uint32_t>(content.size())) +
                               Le16(static_cast<std::uint16_t>(name.size())) + Le16(0);
    directory += "PK\1\2" + Le16(20) + Le16(20) + fields + Le16(0) + Le16(0) + Le16(0) + Le32(0) +
                 Le32(static_cast<std::uint32_t>(zip.size())) + name;
    zip += "PK\3\4" + Le16(20) + fields + name + data;
  }
  const auto count = Le16(static_cast<std::uint16_t>(members.size()));
  return zip + directory + "PK\5\6" + Le16(0) + Le16(0) + count + count +
         Le32(static_cast<std::uint32_t>(directory.size())) +
         Le32(static_cast<std::uint32_t>(zip.size())) + Le16(0);
}

class RecordingSink : public ContainerSink {
 public:
  struct Held {
    std::string step;
    std::size_t place = 0;
    std::string bytes;
    std::string path;  // a file system's file: its path, and whether it was deleted
    bool deleted = false;
  };

  // What the reader reported, in order.
  std::vector<Held> streams;
  std::vector<Held> pictures;  // the rebuilt ones; their other fields in rebuilt
  std::vector<RebuiltPicture> rebuilt;
  std::multiset<Unread> unread;
  std::set<std::string> notOpened;               // "container (coding)"
  std::set<std::size_t> leftOut;                 // every byte said to be left out
  std::size_t allowance = std::size_t{1} << 30;  // what DecodeAllowance gives
  std::size_t decoded = 0;

  void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
    streams.push_back(
        {std::string(step), place, std::string(bytes.begin(), bytes.end()), {}, false});
  }
  void File(std::string_view step, std::size_t place, ByteView bytes, FileFacts facts) override {
    streams.push_back({std::string(step), place, std::string(bytes.begin(), bytes.end()),
                       std::string(facts.path), facts.deleted});
  }
  void Picture(std::string_view step, std::size_t place, RebuiltPicture picture) override {
    pictures.push_back({std::string(step),
                        place,
                        std::string(picture.bytes.begin(), picture.bytes.end()),
                        {},
                        false});
    rebuilt.push_back(std::move(picture));
  }
  std::size_t DecodeAllowance() const override {
    return decoded >= allowance ? 0 : allowance - decoded;
  }
  void Decoded(std::size_t bytes) override { decoded += bytes; }
  bool FirstDecodeOf(std::size_t start) override { return decodedStarts_.insert(start).second; }
  void Unreadable(Unread why) override { unread.insert(why); }
  void NotOpened(std::string_view container, std::string_view coding) override {
    notOpened.insert(std::string(container) + " (" + std::string(coding) + ")");
  }
  void LeftOut(std::size_t start, std::size_t length) override {
    for (std::size_t at = start; at < start + length; ++at) leftOut.insert(at);
  }

  // How much the reader reported: streams, pictures, reasons, bytes decoded and bytes left out.
  std::size_t Reports() const {
    return streams.size() + pictures.size() + unread.size() + notOpened.size() + decoded +
           leftOut.size();
  }
  bool ReportedNothing() const { return Reports() == 0; }

 private:
  std::set<std::size_t> decodedStarts_;
};

// The bytes a reader made, as the tests' byte strings.
inline test::Bytes Text(ByteView bytes) { return test::Bytes(bytes.begin(), bytes.end()); }

// The step of each thing handed over, in order.
inline std::vector<std::string> Steps(const std::vector<RecordingSink::Held>& held) {
  std::vector<std::string> steps;
  for (const auto& h : held) steps.push_back(h.step);
  return steps;
}

// "step @place", for comparing what was handed over, and where, with what was meant.
inline std::string Step(const std::string& step, std::size_t place) {
  return step + " @" + std::to_string(place);
}
inline std::vector<std::string> PlacedSteps(const std::vector<RecordingSink::Held>& held) {
  std::vector<std::string> steps;
  for (const auto& h : held) steps.push_back(Step(h.step, h.place));
  return steps;
}

// The reader opened at every place its signature lies in the data, in order and with one sink,
// as deep mode opens it; the places whose opening reported anything to the sink.
inline std::vector<std::size_t> OpenAtEverySignature(ContainerReader& reader,
                                                     const test::Bytes& data,
                                                     const test::Bytes& signature,
                                                     RecordingSink& sink) {
  std::vector<std::size_t> reportedAt;
  for (std::size_t at = data.find(signature); at != test::Bytes::npos;
       at = data.find(signature, at + 1)) {
    const std::size_t before = sink.Reports();
    reader.Open(at, sink);
    if (sink.Reports() != before) reportedAt.push_back(at);
  }
  return reportedAt;
}

}  // namespace kartolov::deep
