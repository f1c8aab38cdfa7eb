#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input_fault.h"
#include "output_folder.h"

namespace kartolov {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Whether the entry `name` in folder `at` is the folder with this device and inode, not followed
// if it is a link: a folder swapped under its name is never removed in its place.
bool IsSameFolder(int at, const char* name, std::uint64_t device, std::uint64_t inode) noexcept {
  struct stat info {};
  return ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
         info.st_dev == device && info.st_ino == inode;
}

std::error_code WriteAll(int fd, ByteView bytes) {
  // One call moves at most about 2 GiB on Linux; the rest goes in further calls.
  constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kMostPerCall));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// A descriptor closed when it goes.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the folders of path ('/'-joined) one inside the other from folder `at`, making those
// missing, never following a link: a link planted under one of their names fails the picture.
std::error_code OpenFolders(int at, std::string_view path, OwnedFd& inner) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string part(path.substr(0, slash));
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return LastError();
    const int fd = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return errno == ELOOP || errno == ENOTDIR ? std::make_error_code(std::errc::not_a_directory)
                                                : LastError();
    }
    if (inner.fd >= 0) ::close(inner.fd);
    inner.fd = at = fd;
  }
  return {};
}

}  // namespace

OutputFolder::~OutputFolder() { Close(); }

bool OutputFolder::Make(const std::filesystem::path& root, const std::filesystem::path& name,
                        std::error_code& error) {
  Close();
  error.clear();
  const std::string& text = name.native();
  if (text.size() >= folderName_.size()) {
    error = std::make_error_code(std::errc::filename_too_long);
    return false;
  }
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    error = LastError();
    return false;
  }
  if (::mkdirat(rootFd, text.c_str(), 0777) != 0) {
    if (errno != EEXIST) error = LastError();  // EEXIST: the name is taken
    ::close(rootFd);
    return false;
  }
  // Opened without following a link, and checked to be a folder of our own: another user who
  // swapped it for a link or a folder of theirs right after it was made gets nothing written.
  const int folderFd =
      ::openat(rootFd, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (folderFd < 0 || ::fstat(folderFd, &info) != 0 || info.st_uid != ::geteuid()) {
    error = folderFd < 0 && errno != ELOOP && errno != ENOTDIR
                ? LastError()
                : std::make_error_code(std::errc::not_a_directory);
    if (folderFd >= 0) ::close(folderFd);
    ::close(rootFd);
    return false;
  }
  std::memcpy(folderName_.data(), text.c_str(), text.size() + 1);
  device_ = info.st_dev;
  inode_ = info.st_ino;
  abandoning_ = false;
  naming_ = preferred_;
  rootFd_ = rootFd;
  folderFd_ = folderFd;
  open_ = true;
  return true;
}

std::error_code OutputFolder::WriteNew(const std::string& name, ByteView bytes) {
  const std::size_t slash = name.rfind('/');
  OwnedFd inner;
  if (slash != std::string::npos) {
    if (const std::error_code error = OpenFolders(folderFd_, name.substr(0, slash), inner))
      return error;
  }
  const Target target{inner.fd >= 0 ? inner.fd : folderFd_.load(),
                      slash == std::string::npos ? name : name.substr(slash + 1)};
  if (naming_ == Naming::kUnnamedWhereItCan) {
    if (const std::optional<std::error_code> written = WriteUnnamed(target, bytes)) return *written;
  }
  return WriteUnderTemporaryName(name, target, bytes);
}

// Writes the picture as a file with no name in the folder and links it under its name once
// whole: linkat fails where the name exists, and a kill at any moment leaves nothing. Nothing
// (and from then on temporary names for this folder) where the file system cannot make such a
// file or /proc is not there to name it.
std::optional<std::error_code> OutputFolder::WriteUnnamed(const Target& target, ByteView bytes) {
  if (abandoning_) return std::make_error_code(std::errc::operation_canceled);
  const int folderFd = target.folder;
  const std::string& name = target.name;
  const int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    naming_ = Naming::kTemporaryName;
    return std::nullopt;
  }
  if (fd < 0) return LastError();
  std::error_code error = WriteAll(fd, bytes);
  // Pages of the input that vanished meanwhile read as zeros: such a file must not stay.
  if (!error && InputPagesReplaced()) error = std::make_error_code(std::errc::bad_address);
  // The process began to end while this was written: it must not come out under its name.
  if (!error && abandoning_) error = std::make_error_code(std::errc::operation_canceled);
  std::array<char, 32> fdPath{};
  std::snprintf(fdPath.data(), fdPath.size(), "/proc/self/fd/%d", fd);
  bool linked = false;
  if (!error) {
    linked = ::linkat(AT_FDCWD, fdPath.data(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!linked) error = LastError();
  }
  const bool noProc = !linked && error == std::errc::no_such_file_or_directory &&
                      ::access(fdPath.data(), F_OK) != 0;
  if (::close(fd) != 0 && !error) {
    error = LastError();
    ::unlinkat(folderFd, name.c_str(), 0);  // what was linked may not be whole
  }
  if (!noProc) return error;
  naming_ = Naming::kTemporaryName;
  return std::nullopt;
}

std::error_code OutputFolder::WriteUnderTemporaryName(const std::string& name, const Target& target,
                                                      ByteView bytes) {
  const std::string temporaryName = TemporaryNameFor(name);
  InHand* slot = TakeSlot(temporaryName);
  if (slot == nullptr) return std::make_error_code(std::errc::operation_canceled);
  const int folderFd = folderFd_;
  const int fd = ::openat(folderFd, temporaryName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::error_code error = fd < 0 ? LastError() : std::error_code();
  // Made after the process began to end: AbandonForExit may have looked before it existed.
  if (fd >= 0 && abandoning_) error = std::make_error_code(std::errc::operation_canceled);
  if (!error) error = WriteAll(fd, bytes);
  // Pages of the input that vanished meanwhile read as zeros: such a file must not stay.
  if (!error && InputPagesReplaced()) error = std::make_error_code(std::errc::bad_address);
  if (fd >= 0 && ::close(fd) != 0 && !error) error = LastError();
  // The process began to end while this was written: it must not come out under its name.
  if (!error && abandoning_) error = std::make_error_code(std::errc::operation_canceled);
  if (!error) error = GiveFinalName(temporaryName, target);
  if (error && fd >= 0) ::unlinkat(folderFd, temporaryName.c_str(), 0);
  FreeSlot(slot);
  return error;
}

std::error_code OutputFolder::GiveFinalName(const std::string& temporaryName,
                                            const Target& target) {
  const int folderFd = folderFd_;
  const char* name = target.name.c_str();
  if (::renameat2(folderFd, temporaryName.c_str(), target.folder, name, RENAME_NOREPLACE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system without that flag: a second link under the final name fails where the name
  // exists, just as the rename would.
  if (::linkat(folderFd, temporaryName.c_str(), target.folder, name, 0) != 0) return LastError();
  ::unlinkat(folderFd, temporaryName.c_str(), 0);
  return {};
}

std::optional<VolumeSpace> OutputFolder::Space() const {
  struct statvfs info {};
  if (!open_ || ::fstatvfs(folderFd_, &info) != 0) return std::nullopt;
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return VolumeSpace{static_cast<std::uint64_t>(info.f_bavail) * unit,
                     static_cast<std::uint64_t>(info.f_blocks) * unit,
                     std::max<std::uint64_t>(unit, 1)};
}

bool OutputFolder::RemoveIfEmptyAndClose() {
  // Fails, as it should, when the folder is not empty.
  const bool removed = open_ && IsSameFolder(rootFd_, folderName_.data(), device_, inode_) &&
                       ::unlinkat(rootFd_, folderName_.data(), AT_REMOVEDIR) == 0;
  Close();
  return removed;
}

void OutputFolder::Close() {
  if (!open_) return;
  open_ = false;
  ::close(folderFd_.exchange(-1));
  ::close(rootFd_.exchange(-1));
}

void OutputFolder::AbandonForExit() noexcept {
  abandoning_ = true;
  const int rootFd = rootFd_, folderFd = folderFd_;
  if (folderFd < 0) return;
  RemoveInHand();
  if (IsSameFolder(rootFd, folderName_.data(), device_, inode_))
    ::unlinkat(rootFd, folderName_.data(), AT_REMOVEDIR);
}

void OutputFolder::RemoveInHand() noexcept {
  const int folderFd = folderFd_;
  for (InHand& slot : inHand_) {
    if (!slot.named) continue;
    // A name read while its slot is being taken again may be torn; any name of that shape is a
    // temporary one, never a picture's.
    const char* name = slot.name.data();
    const std::size_t length = ::strnlen(name, slot.name.size());
    if (length < slot.name.size() && length > 6 && name[0] == '.' &&
        std::strcmp(name + length - 5, ".part") == 0)
      ::unlinkat(folderFd, name, 0);
  }
}

}  // namespace kartolov
