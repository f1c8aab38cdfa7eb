#include "deep/held_pictures.h"

#include <new>

namespace kartolov::deep {
namespace {

// Moves the file's position; 64-bit offsets on every platform.
bool SeekTo(std::FILE* file, std::uint64_t at) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(at), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

bool WriteAt(std::FILE* file, std::uint64_t at, ByteView bytes) {
  return SeekTo(file, at) && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

std::size_t HeldPictures::Keep(ByteView bytes) {
  Held held{0, bytes.size(), kInFile};
  if ((allInFile_ || inMemory_ + records_ + bytes.size() > bound_) && Spill(bytes, held))
    return Add(held);
  inMemory_ += bytes.size();
  if (bytes.size() > kBlock / 4) {  // a block of its own
    held.block = static_cast<std::uint32_t>(blocks_.size());
    blocks_.emplace_back(bytes.begin(), bytes.end());
    return Add(held);
  }
  if (sharedBlock_ == npos ||
      blocks_[sharedBlock_].capacity() - blocks_[sharedBlock_].size() < bytes.size()) {
    sharedBlock_ = blocks_.size();
    blocks_.emplace_back().reserve(kBlock);
  }
  std::vector<std::uint8_t>& block = blocks_[sharedBlock_];
  held.block = static_cast<std::uint32_t>(sharedBlock_);
  held.at = block.size();
  block.insert(block.end(), bytes.begin(), bytes.end());  // within its capacity: not moved
  return Add(held);
}

std::size_t HeldPictures::Keep(std::vector<std::uint8_t> bytes) {
  if (allInFile_ || inMemory_ + records_ + bytes.size() > bound_) return Keep(ByteView(bytes));
  inMemory_ += bytes.size();
  const Held held{0, bytes.size(), static_cast<std::uint32_t>(blocks_.size())};
  blocks_.push_back(std::move(bytes));
  return Add(held);
}

std::size_t HeldPictures::Add(Held held) {
  pictures_.push_back(held);
  return pictures_.size() - 1;
}

bool HeldPictures::CountRecords(std::size_t bytes) {
  if (records_ + bytes > bound_) return false;
  if (inMemory_ + records_ + bytes > bound_ && !SpillAll()) return false;
  records_ += bytes;
  return true;
}

bool HeldPictures::Spill(ByteView bytes, Held& held) {
  if (!file_) file_.reset(std::tmpfile());
  if (!file_ || !WriteAt(file_.get(), fileEnd_, bytes)) return false;
  held.at = fileEnd_;
  fileEnd_ += bytes.size();
  return true;
}

bool HeldPictures::SpillAll() {
  allInFile_ = true;
  if (!file_) file_.reset(std::tmpfile());
  if (!file_) return false;
  std::vector<std::uint64_t> blockAt(blocks_.size());
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    if (!WriteAt(file_.get(), fileEnd_, blocks_[b])) return false;
    blockAt[b] = fileEnd_;
    fileEnd_ += blocks_[b].size();
  }
  for (Held& held : pictures_) {
    if (held.block == kInFile) continue;
    held.at += blockAt[held.block];
    held.block = kInFile;
  }
  blocks_.clear();
  sharedBlock_ = npos;
  inMemory_ = 0;
  return true;
}

ByteView HeldPictures::Bytes(std::size_t id, std::vector<std::uint8_t>& buffer) const {
  const Held& held = pictures_[id];
  if (held.block != kInFile) return ByteView(blocks_[held.block]).subspan(held.at, held.size);
  buffer.resize(held.size);
  if (!SeekTo(file_.get(), held.at) ||
      std::fread(buffer.data(), 1, buffer.size(), file_.get()) != buffer.size())
    buffer.clear();
  return buffer;
}

}  // namespace kartolov::deep
