#pragma once
// A sink that keeps what a container reader reports, for the tests of the readers.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "deep/containers/container.h"
#include "test_support.h"

namespace kartolov::deep {

class RecordingSink : public ContainerSink {
 public:
  struct Held {
    std::string step;
    std::size_t place = 0;
    std::string bytes;
  };

  // What the reader reported, in order.
  std::vector<Held> streams;
  std::vector<Held> pictures;  // the rebuilt ones; their other fields in rebuilt
  std::vector<RebuiltPicture> rebuilt;
  std::multiset<Unread> unread;
  std::size_t allowance = std::size_t{1} << 30;  // what DecodeAllowance gives
  std::size_t decoded = 0;

  void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
    streams.push_back({std::string(step), place, std::string(bytes.begin(), bytes.end())});
  }
  void Picture(std::string_view step, std::size_t place, RebuiltPicture picture) override {
    pictures.push_back(
        {std::string(step), place, std::string(picture.bytes.begin(), picture.bytes.end())});
    rebuilt.push_back(std::move(picture));
  }
  std::size_t DecodeAllowance() const override {
    return decoded >= allowance ? 0 : allowance - decoded;
  }
  void Decoded(std::size_t bytes) override { decoded += bytes; }
  bool FirstDecodeOf(std::size_t start) override { return decodedStarts_.insert(start).second; }
  void Unreadable(Unread why) override { unread.insert(why); }

 private:
  std::set<std::size_t> decodedStarts_;
};

}  // namespace kartolov::deep
