#pragma once
// The pictures an analysis hands over for writing, written either at once on the analysing
// thread or, for large ones, by helper threads, and given back in the order they were handed
// over. Writing a large picture is mostly the system filling fresh pages, which several threads
// do several times faster than one; small pictures cost about what a handover would, so they are
// always written at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "output_folder.h"

namespace kartolov {

// The path of the picture `name` ('/'-joined UTF-8, see PictureNames) inside the folder.
std::filesystem::path PictureFilePath(const std::filesystem::path& folder, const std::string& name);

// Writes one picture's bytes as the new file `name` in `folder`; returns what went wrong, if
// anything. With helper threads it is called on them, for several pictures at a time.
using PictureWriter =
    std::function<std::error_code(OutputFolder& folder, const std::string& name, ByteView)>;

class PictureWrites {
 public:
  struct Written {
    std::filesystem::path file;
    std::error_code error;
    ByteView bytes;  // those handed over, still valid for as long as the caller keeps them so
  };

  // Pictures smaller than this are written on the analysing thread.
  static constexpr std::size_t kHandOverFrom = 256u << 10;

  PictureWrites() = default;
  PictureWrites(const PictureWrites&) = delete;
  PictureWrites& operator=(const PictureWrites&) = delete;
  ~PictureWrites();  // waits for every write handed over

  // Up to `threads` helper threads, started at the first large picture; 0 (the default) writes
  // every picture before Write returns. Only while nothing is being written.
  void UseThreads(unsigned threads);

  // Writes bytes as the picture `name` in folder (whose path is folderPath) with writer, now or
  // on a helper thread. The folder, the bytes and the writer must stay valid until the picture
  // comes back from TakeWritten.
  void Write(OutputFolder& folder, const std::filesystem::path& folderPath, std::string name,
             ByteView bytes, const PictureWriter& writer);

  // The oldest picture not yet taken back, once its file is written (or failed). Waits for it
  // when waitForAll is set or too many are outstanding; otherwise returns nothing while it is
  // still being written. Nothing also when no picture is outstanding.
  std::optional<Written> TakeWritten(bool waitForAll);

 private:
  struct Picture {
    OutputFolder* folder = nullptr;
    std::filesystem::path folderPath;
    std::string name;
    ByteView bytes;
    const PictureWriter* writer = nullptr;
    std::error_code error;
    bool written = false;
  };

  // Pictures not yet taken back, at most: a few hundred bytes each. Small pictures written at
  // once queue behind a large one still being written, and must not make the search wait.
  static constexpr std::size_t kMaxOutstanding = 4096;

  void StartHelpers();
  void HelperLoop();
  static std::error_code WriteOne(const Picture& picture) noexcept;

  unsigned maxThreads_ = 0;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable handedOver_;  // a picture waits for a helper, or the helpers must end
  std::condition_variable written_;     // a helper finished a picture
  std::deque<Picture> outstanding_;     // in the order handed over; references stay valid
  std::deque<Picture*> waiting_;        // handed over, not yet started by a helper
  bool ending_ = false;
};

}  // namespace kartolov
