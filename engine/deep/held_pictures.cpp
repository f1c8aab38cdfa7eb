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

}  // namespace

std::size_t HeldPictures::Keep(ByteView bytes) {
  Held held{bytes.size(), npos, 0};
  if (inMemory_ + bytes.size() > bound_ && Spill(bytes, held)) {
    pictures_.push_back(held);
    return pictures_.size() - 1;
  }
  memory_.emplace_back(bytes.begin(), bytes.end());
  inMemory_ += bytes.size();
  held.memory = memory_.size() - 1;
  pictures_.push_back(held);
  return pictures_.size() - 1;
}

std::size_t HeldPictures::Keep(std::vector<std::uint8_t> bytes) {
  if (inMemory_ + bytes.size() > bound_) return Keep(ByteView(bytes));
  Held held{bytes.size(), memory_.size(), 0};
  inMemory_ += bytes.size();
  memory_.push_back(std::move(bytes));
  pictures_.push_back(held);
  return pictures_.size() - 1;
}

bool HeldPictures::Spill(ByteView bytes, Held& held) {
  if (!file_) file_.reset(std::tmpfile());
  if (!file_ || !SeekTo(file_.get(), fileEnd_)) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) return false;
  held.fileAt = fileEnd_;
  fileEnd_ += bytes.size();
  return true;
}

ByteView HeldPictures::Bytes(std::size_t id, std::vector<std::uint8_t>& buffer) const {
  const Held& held = pictures_[id];
  if (held.memory != npos) return memory_[held.memory];
  buffer.resize(held.size);
  if (!SeekTo(file_.get(), held.fileAt) ||
      std::fread(buffer.data(), 1, buffer.size(), file_.get()) != buffer.size())
    buffer.clear();
  return buffer;
}

}  // namespace kartolov::deep
