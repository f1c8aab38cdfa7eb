#include "picture_writes.h"

#include "analysis.h"

#include <new>
#include <system_error>

namespace kartolov {

PictureWrites::~PictureWrites() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  handedOver_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

std::filesystem::path PictureFilePath(const std::filesystem::path& folder,
                                      const std::string& name) {
  return (folder / PathFromText(name)).make_preferred();
}

void PictureWrites::UseThreads(unsigned threads) { maxThreads_ = threads; }

void PictureWrites::Write(OutputFolder& folder, const std::filesystem::path& folderPath,
                          std::string name, ByteView bytes, const PictureWriter& writer) {
  std::unique_lock lock(mutex_);
  Picture& picture = outstanding_.emplace_back();
  picture.folder = &folder;
  picture.folderPath = folderPath;
  picture.name = std::move(name);
  picture.bytes = bytes;
  picture.writer = &writer;
  if (maxThreads_ > 0 && bytes.size() >= kHandOverFrom) {
    if (helpers_.empty()) StartHelpers();
    if (!helpers_.empty()) {
      waiting_.push_back(&picture);
      lock.unlock();
      handedOver_.notify_one();
      return;
    }
  }
  // Written here, without the lock: helpers only touch the pictures they were handed.
  lock.unlock();
  const std::error_code error = WriteOne(picture);
  lock.lock();
  picture.error = error;
  picture.written = true;
}

std::optional<PictureWrites::Written> PictureWrites::TakeWritten(bool waitForAll) {
  std::unique_lock lock(mutex_);
  if (outstanding_.empty()) return std::nullopt;
  if (waitForAll || outstanding_.size() > kMaxOutstanding)
    written_.wait(lock, [this] { return outstanding_.front().written; });
  Picture& oldest = outstanding_.front();
  if (!oldest.written) return std::nullopt;
  Written result{PictureFilePath(oldest.folderPath, oldest.name), oldest.error, oldest.bytes};
  outstanding_.pop_front();
  return result;
}

void PictureWrites::StartHelpers() {
  for (unsigned i = 0; i < maxThreads_; ++i) {
    try {
      helpers_.emplace_back([this] { HelperLoop(); });
    } catch (const std::system_error&) {
      break;  // as many helpers as the system gives; with none, pictures are written here
    }
  }
  if (helpers_.empty()) maxThreads_ = 0;
}

void PictureWrites::HelperLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handedOver_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // ending, and nothing left to write
    Picture& picture = *waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    const std::error_code error = WriteOne(picture);
    lock.lock();
    picture.error = error;
    picture.written = true;
    written_.notify_all();
  }
}

std::error_code PictureWrites::WriteOne(const Picture& picture) noexcept {
  try {
    return (*picture.writer)(*picture.folder, picture.name, picture.bytes);
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

}  // namespace kartolov
