#include <windows.h>

#include <algorithm>
#include <vector>

#include "analysis.h"

#include "input_fault.h"
#include "output_folder.h"
#include "win32_files.h"

namespace kartolov {
namespace {

std::error_code LastError() { return FromWin32(GetLastError()); }

std::wstring Wide(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// In pieces, so that a process told to end stops a large picture soon and can remove it.
std::error_code WriteAll(HANDLE file, ByteView bytes, const std::atomic<bool>& abandoning) {
  constexpr std::size_t kMostPerCall = std::size_t{16} << 20;
  while (!bytes.empty()) {
    if (abandoning) return std::make_error_code(std::errc::operation_canceled);
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kMostPerCall));
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return LastError();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(written);
  }
  return {};
}

// The folders a picture goes into, each held open without leave to delete or rename it until
// the picture has its name there, so that none can be swapped for a link meanwhile.
class HeldFolders {
 public:
  HeldFolders() = default;
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;
  ~HeldFolders() {
    for (HANDLE folder : held_) CloseHandle(folder);
  }

  // Opens the folders of path ('/'-joined UTF-8) one inside the other from the literal path
  // `at`, making those missing; a link or a file under one of their names fails the picture.
  // Gives the innermost one's literal path in at.
  std::error_code Open(std::string_view path, std::wstring& at) {
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      at += L'\\';
      at += PathFromText(path.substr(0, slash)).native();
      path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
      if (!CreateDirectoryW(at.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return LastError();
      HANDLE folder =
          CreateFileW(at.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (folder == INVALID_HANDLE_VALUE) return LastError();
      held_.push_back(folder);
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(folder, &info) ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
  }

 private:
  std::vector<HANDLE> held_;
};

}  // namespace

OutputFolder::~OutputFolder() { Close(); }

bool OutputFolder::Make(const std::filesystem::path& root, const std::filesystem::path& name,
                        std::error_code& error) {
  Close();
  error.clear();
  const std::wstring path = LiteralPath(root / name);
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) error = FromWin32(code);
    return false;
  }
  // Held open without leave to delete it, so that it cannot be renamed or swapped for a link
  // while pictures go into it; a link is not followed.
  HANDLE folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (folder == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(folder, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = folder == INVALID_HANDLE_VALUE ? LastError()
                                           : std::make_error_code(std::errc::not_a_directory);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    return false;
  }
  folder_ = folder;
  folderPath_ = path;
  abandoning_ = false;
  open_ = true;
  return true;
}

std::error_code OutputFolder::WriteNew(const std::string& name, ByteView bytes) {
  const std::size_t slash = name.rfind('/');
  HeldFolders folders;
  std::wstring at = folderPath_;
  if (slash != std::string::npos) {
    if (const std::error_code error = folders.Open(std::string_view(name).substr(0, slash), at))
      return error;
  }
  const std::wstring to =
      at + L"\\" +
      PathFromText(slash == std::string::npos ? name : name.substr(slash + 1)).native();
  const std::string temporaryName = TemporaryNameFor(name);
  InHand* slot = TakeSlot(temporaryName);
  if (slot == nullptr) return std::make_error_code(std::errc::operation_canceled);
  const std::wstring temporary = folderPath_ + L"\\" + Wide(temporaryName);
  // Others may delete it (AbandonForExit), but neither read nor write it meanwhile.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::error_code error = file == INVALID_HANDLE_VALUE ? LastError() : std::error_code();
  if (file != INVALID_HANDLE_VALUE && abandoning_)
    error = std::make_error_code(std::errc::operation_canceled);
  if (!error) error = WriteAll(file, bytes, abandoning_);
  // Pages of the input that vanished meanwhile read as zeros: such a file must not stay.
  if (!error && InputPagesReplaced()) error = std::make_error_code(std::errc::bad_address);
  if (file != INVALID_HANDLE_VALUE && !CloseHandle(file) && !error) error = LastError();
  // The process began to end while this was written: it must not come out under its name.
  if (!error && abandoning_) error = std::make_error_code(std::errc::operation_canceled);
  if (!error) error = GiveFinalName(temporaryName, to);
  if (error && file != INVALID_HANDLE_VALUE) DeleteFileW(temporary.c_str());
  FreeSlot(slot);
  return error;
}

std::error_code OutputFolder::GiveFinalName(const std::string& temporaryName,
                                            const std::wstring& to) {
  const std::wstring from = folderPath_ + L"\\" + Wide(temporaryName);
  // Without MOVEFILE_REPLACE_EXISTING: a name that exists fails, nothing is replaced.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
  return LastError();
}

std::optional<VolumeSpace> OutputFolder::Space() const {
  ULARGE_INTEGER available{}, total{};
  if (!open_ || !GetDiskFreeSpaceExW(folderPath_.c_str(), &available, &total, nullptr))
    return std::nullopt;
  // The cluster of NTFS volumes up to 16 TB; a larger one only makes the estimate a little low.
  return VolumeSpace{available.QuadPart, total.QuadPart, 4096};
}

bool OutputFolder::RemoveIfEmptyAndClose() {
  const bool wasOpen = open_;
  Close();  // our own handle would keep the folder from going
  // Fails, as it should, when the folder is not empty.
  return wasOpen && RemoveDirectoryW(folderPath_.c_str());
}

void OutputFolder::Close() {
  if (!open_) return;
  open_ = false;
  CloseHandle(static_cast<HANDLE>(folder_));
  folder_ = nullptr;
}

void OutputFolder::AbandonForExit() noexcept {
  abandoning_ = true;
  if (!open_) return;
  // Runs on a thread of its own (a console control handler): the writers see abandoning_ within
  // one piece, remove their files and let go of them, and only then can the folder go. A writer
  // stuck for longer (a slow network disk) leaves a ".part" file, never a partial picture.
  RemoveInHand();
  constexpr int kWaits = 400;  // of 10 ms
  for (int wait = 0; wait < kWaits && AnyInHand(); ++wait) Sleep(10);
  CloseHandle(static_cast<HANDLE>(folder_));
  RemoveDirectoryW(folderPath_.c_str());
}

void OutputFolder::RemoveInHand() noexcept {
  if (folderPath_.size() > MAX_PATH) return;  // never: the folder leaves room under MAX_PATH
  for (InHand& slot : inHand_) {
    if (!slot.named) continue;
    const char* name = slot.name.data();
    const std::size_t length = strnlen(name, slot.name.size());
    if (length < slot.name.size() && length > 6 && name[0] == '.' &&
        std::string_view(name + length - 5) == ".part") {
      wchar_t path[MAX_PATH + InHand::kNameSize] = {};
      const std::size_t folderLength = folderPath_.size();
      std::copy_n(folderPath_.c_str(), folderLength, path);
      path[folderLength] = L'\\';
      std::copy_n(name, length, path + folderLength + 1);
      DeleteFileW(path);
    }
  }
}

}  // namespace kartolov
