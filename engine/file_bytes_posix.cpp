#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstdint>
#include <limits>

#include "file_bytes.h"
#include "input_fault.h"

namespace kartolov {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// The size of the block device open at fd, in bytes; false with error set when it cannot be told.
bool BlockDeviceSize(int fd, std::uint64_t& size, std::error_code& error) {
#ifdef __linux__
  if (::ioctl(fd, BLKGETSIZE64, &size) == 0) return true;
  error = LastError();
#else
  (void)fd;
  (void)size;
  error = std::make_error_code(std::errc::invalid_argument);
#endif
  return false;
}

}  // namespace

struct FileBytes::Platform {
  // One read(2) at a time: a pipe gives what its writer has written so far, 0 once it is closed.
  static ReadSome ReadFrom(int fd) {
    return [fd](std::uint8_t* into, std::size_t size, std::error_code& error) -> std::size_t {
      for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) {
          error = LastError();
          return 0;
        }
      }
    };
  }

  // The first size bytes of what is open at fd, mapped, and read in at once with readAhead (a
  // whole input is read through anyway; a part of one reads only its own pages); value_too_large
  // when the address space has no room for them.
  static FileBytes Map(int fd, std::uint64_t size, bool readAhead, std::error_code& error) {
    if (size == 0) return {};
    if (size > std::numeric_limits<std::size_t>::max()) {
      error = std::make_error_code(std::errc::value_too_large);
      return {};
    }
    const auto bytes = static_cast<std::size_t>(size);
    void* map =
        ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | (readAhead ? MAP_POPULATE : 0), fd, 0);
    if (map == MAP_FAILED) {
      error = errno == ENOMEM ? std::make_error_code(std::errc::value_too_large) : LastError();
      return {};
    }
    ::madvise(map, bytes, MADV_SEQUENTIAL);
    // Another program may cut the file short while it is analysed.
    WatchMappedInput(map, bytes);
    return FileBytes(map, bytes);
  }

  // What Load does once path is open at fd, by what the descriptor names (no second look at the
  // path, which could meanwhile name something else).
  static FileBytes LoadOpened(int fd, bool readAhead, std::error_code& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      error = LastError();
      return {};
    }
    // O_NONBLOCK served the open only: reads wait for a FIFO's writer like any reader.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      error = LastError();
      return {};
    }
    if (S_ISDIR(info.st_mode)) {
      error = std::make_error_code(std::errc::is_a_directory);
      return {};
    }
    if (S_ISFIFO(info.st_mode)) return ReadToEnd(ReadFrom(fd), error);
    if (S_ISREG(info.st_mode)) {
      // A size of 0 may be a file the kernel makes as it is read (/proc/self/cmdline).
      if (info.st_size == 0) return ReadToEnd(ReadFrom(fd), error);
      return Map(fd, static_cast<std::uint64_t>(info.st_size), readAhead, error);
    }
    // A disk or a memory card, the usual input of recovery work: as a file of its size.
    std::uint64_t size = 0;
    if (S_ISBLK(info.st_mode))
      return BlockDeviceSize(fd, size, error) ? Map(fd, size, readAhead, error) : FileBytes();
    error = std::make_error_code(std::errc::invalid_argument);  // a socket, a terminal, /dev/null
    return {};
  }

  // Opens path (inside the folder open at folderFd, unless it is absolute) with the extra open
  // flags, and loads what it names.
  static FileBytes OpenAndLoad(int folderFd, const std::filesystem::path& path, int flags,
                               bool readAhead, std::error_code& error) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, and a serial device for a
    // carrier.
    const int fd = ::openat(folderFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0) {
      // A socket cannot be opened at all: like a device, it is no file to read.
      error = errno == ENXIO ? std::make_error_code(std::errc::invalid_argument) : LastError();
      return {};
    }
    FileBytes result = LoadOpened(fd, readAhead, error);
    ::close(fd);
    return result;
  }
};

FileBytes FileBytes::Load(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  if (NamesStandardInput(path)) return ReadToEnd(Platform::ReadFrom(STDIN_FILENO), error);
  return Platform::OpenAndLoad(AT_FDCWD, path, 0, true, error);
}

FileBytes FileBytes::LoadOnDemand(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  if (NamesStandardInput(path)) return ReadToEnd(Platform::ReadFrom(STDIN_FILENO), error);
  return Platform::OpenAndLoad(AT_FDCWD, path, 0, false, error);
}

FileBytes FileBytes::LoadAt(int folderFd, const std::filesystem::path& name,
                            std::error_code& error) {
  error.clear();
  return Platform::OpenAndLoad(folderFd, name, O_NOFOLLOW, true, error);
}

void FileBytes::Release() {
  if (Mapped()) {
    UnwatchMappedInput(data_);
    ::munmap(const_cast<void*>(data_), size_);
  }
  data_ = nullptr;
  size_ = 0;
  read_ = std::vector<std::uint8_t>();
}

}  // namespace kartolov
