#pragma once
// The bytes of pictures found inside streams that containers decoded: each stream goes when its
// search ends, so what is to be written from it is copied here. Copies are kept in memory up to
// a bound and past it in a temporary file, so that memory stays bounded whatever containers
// hold; one in the file is read back when it is needed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

class HeldPictures {
 public:
  explicit HeldPictures(std::size_t memoryBound = kDefaultMemoryBound) : bound_(memoryBound) {}

  static constexpr std::size_t kDefaultMemoryBound = std::size_t{256} << 20;

  // Keeps a copy of bytes; gives its number. Throws bad_alloc when neither memory nor the
  // temporary file can take it.
  std::size_t Keep(ByteView bytes);
  std::size_t Keep(std::vector<std::uint8_t> bytes);

  std::size_t Size(std::size_t id) const { return pictures_[id].size; }
  bool InMemory(std::size_t id) const { return pictures_[id].memory != npos; }
  // The bytes of a picture: a view of the copy in memory, or those read back from the file into
  // buffer (empty if the file cannot give them back).
  ByteView Bytes(std::size_t id, std::vector<std::uint8_t>& buffer) const;

 private:
  struct Held {
    std::size_t size = 0;
    std::size_t memory = npos;  // its place in memory_, or npos
    std::uint64_t fileAt = 0;   // else its place in the file
  };
  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  bool Spill(ByteView bytes, Held& held);

  std::size_t bound_;
  std::size_t inMemory_ = 0;
  std::deque<std::vector<std::uint8_t>> memory_;  // never moved: views into them are written
  std::vector<Held> pictures_;
  std::unique_ptr<std::FILE, CloseFile> file_;
  std::uint64_t fileEnd_ = 0;
};

}  // namespace kartolov::deep
