#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "file_tree.h"

namespace kartolov::cli {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Opens the folder `name` inside the folder open at folderFd only as the folder it is: with errno
// ELOOP when a link stands there (which O_DIRECTORY fails as ENOTDIR).
int OpenInnerFolder(int folderFd, const char* name) {
  const int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 && errno == ENOTDIR && ::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode))
    errno = ELOOP;
  return fd;
}

// What a name in a folder stands for, asked of the folder when the listing does not say.
unsigned char TypeOf(int folderFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat info {};
  if (::fstatat(folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  return S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
}

// Lists the folder open at fd, which it takes over, as `relative`, and every folder inside it.
void WalkFolder(int fd, const std::filesystem::path& relative, std::vector<TreeEntry>& entries) {
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    entries.push_back({relative, LastError()});
    ::close(fd);
    return;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno != 0) entries.push_back({relative, LastError()});
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = TypeOf(::dirfd(folder), *entry);
    if (type == DT_REG) entries.push_back({relative / name, {}});
    if (type != DT_DIR) continue;
    const int inner = OpenInnerFolder(::dirfd(folder), entry->d_name);
    if (inner >= 0) {
      WalkFolder(inner, relative / name, entries);
    } else if (errno != ELOOP) {  // a link put in its place since the listing is not taken
      entries.push_back({relative / name, LastError()});
    }
  }
  ::closedir(folder);
}

}  // namespace

FileTree::FileTree(const std::filesystem::path& folder, std::error_code& error) : folder_(folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  error = fd_ < 0 ? LastError() : std::error_code();
}

FileTree::~FileTree() {
  LetHeldGo();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<TreeEntry> FileTree::Walk() const {
  std::vector<TreeEntry> entries;
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);  // the listing closes its copy
  if (fd < 0) return {{{}, LastError()}};
  WalkFolder(fd, {}, entries);
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.relative < b.relative; });
  return entries;
}

FileBytes FileTree::Load(const std::filesystem::path& relative, std::error_code& error) {
  const std::filesystem::path folder = relative.parent_path();
  if (heldFd_ < 0 || folder != held_) {
    LetHeldGo();
    for (const std::filesystem::path& name : folder) {
      const int inner = OpenInnerFolder(heldFd_ < 0 ? fd_ : heldFd_, name.c_str());
      if (inner < 0) {
        error = LastError();
        LetHeldGo();
        return {};
      }
      LetHeldGo();
      heldFd_ = inner;
    }
    held_ = folder;
  }
  return FileBytes::LoadAt(heldFd_ < 0 ? fd_ : heldFd_, relative.filename(), error);
}

void FileTree::LetHeldGo() {
  if (heldFd_ >= 0) ::close(heldFd_);
  heldFd_ = -1;
  held_.clear();
}

}  // namespace kartolov::cli
