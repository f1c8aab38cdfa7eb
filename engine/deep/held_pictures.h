#pragma once
// The bytes of pictures found inside streams that containers decoded: each stream goes when its
// search ends, so what is to be written from it is copied here. Copies are kept in memory up to
// a bound and past it in a temporary file, so that memory stays bounded whatever containers
// hold; one in the file is read back when it is needed. The records the analysis keeps of what
// it found count against the same bound: they cannot go to the file, so the copies make room.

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
  explicit HeldPictures(std::size_t memoryBound) : bound_(memoryBound) {}

  // Keeps a copy of bytes; gives its number. Throws bad_alloc when neither memory nor the
  // temporary file can take it.
  std::size_t Keep(ByteView bytes);
  std::size_t Keep(std::vector<std::uint8_t> bytes);

  // Counts bytes of records against the bound (a copy's own entry among them: kEntryBytes),
  // moving every copy to the file once they need the room; gives false, counting nothing, when
  // they would pass the bound even so.
  bool CountRecords(std::size_t bytes);
  void UncountRecords(std::size_t bytes) { records_ -= bytes; }

  std::size_t Size(std::size_t id) const { return pictures_[id].size; }
  bool InMemory(std::size_t id) const { return pictures_[id].block != kInFile; }
  // The bytes of a picture: a view of the copy in memory, or those read back from the file into
  // buffer (empty if the file cannot give them back).
  ByteView Bytes(std::size_t id, std::vector<std::uint8_t>& buffer) const;

 private:
  static constexpr std::uint32_t kInFile = ~std::uint32_t{0};
  // Small copies share blocks of this size, so that a copy costs its bytes and no allocation
  // (the one being filled may stand partly empty).
  static constexpr std::size_t kBlock = std::size_t{64} << 10;

  struct Held {
    std::uint64_t at = 0;  // in its block, or in the file
    std::size_t size = 0;
    std::uint32_t block = kInFile;
  };
  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::size_t Add(Held held);
  bool Spill(ByteView bytes, Held& held);
  bool SpillAll();

  std::size_t bound_;
  std::size_t inMemory_ = 0;
  std::size_t records_ = 0;
  bool allInFile_ = false;  // once the records needed the room, every copy goes to the file
  // Blocks are reserved once and never moved: views into them are written.
  std::deque<std::vector<std::uint8_t>> blocks_;
  std::size_t sharedBlock_ = npos;  // the block small copies go into now
  std::deque<Held> pictures_;
  std::unique_ptr<std::FILE, CloseFile> file_;
  std::uint64_t fileEnd_ = 0;

 public:
  static constexpr std::size_t kEntryBytes = sizeof(Held);
};

}  // namespace kartolov::deep
