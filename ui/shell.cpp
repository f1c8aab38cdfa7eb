#include "shell.h"

#include <commdlg.h>
#include <shellapi.h>

#include <string>

#include "ui_texts.h"

namespace kartolov::ui {

std::optional<std::filesystem::path> SystemShell::AskForFile(HWND owner) {
  return ShowOpenDialog(owner);
}

void SystemShell::OpenPicture(HWND owner, const std::filesystem::path& file) {
  ShellOpen(owner, file);
}

void SystemShell::OpenOutputFolder(const std::filesystem::path& folder) { StartExplorer(folder); }

std::optional<std::filesystem::path> ShowOpenDialog(HWND owner) {
  constexpr DWORD kMaxFile = 255;
  // The dialog returns the chosen path here. It starts empty rather than as a name of blanks:
  // Wine's dialog corrupts its heap when such a name and the current folder pass MAX_PATH.
  std::wstring file(kMaxFile - 1, L'\0');
  OPENFILENAMEW record{};
  record.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  record.hwndOwner = owner;
  record.hInstance = GetModuleHandleW(nullptr);
  record.lpstrFilter = texts::kAllFilesFilter;
  record.lpstrFile = file.data();  // with its terminating NUL: 255 characters in all
  record.nMaxFile = kMaxFile;
  record.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  if (!GetOpenFileNameW(&record)) return std::nullopt;
  return std::filesystem::path(file.c_str());
}

std::wstring_view OpenPictureMessage(INT_PTR result) {
  switch (result) {
    case SE_ERR_FNF:
      return texts::kFileNotFound;
    case SE_ERR_PNF:
      return texts::kPathNotFound;
    case ERROR_BAD_FORMAT:
      return texts::kBadFormat;
    case SE_ERR_SHARE:
      return texts::kSharingViolation;
    case SE_ERR_ASSOCINCOMPLETE:
      return texts::kAssocIncomplete;
    case SE_ERR_DDETIMEOUT:
      return texts::kDdeTimeout;
    case SE_ERR_DDEFAIL:
      return texts::kDdeFail;
    case SE_ERR_DDEBUSY:
      return texts::kDdeBusy;
    case SE_ERR_NOASSOC:
      return texts::kNoAssoc;
    default:
      return result > 32 ? std::wstring_view() : texts::kOpenFailed;
  }
}

void ShellOpen(HWND owner, const std::filesystem::path& file) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(owner, nullptr, file.c_str(), nullptr, L"C:\\", SW_SHOWMAXIMIZED));
  const std::wstring message(OpenPictureMessage(result));
  if (!message.empty())
    MessageBoxW(owner, message.c_str(), texts::kTitle, MB_OK | MB_ICONEXCLAMATION);
}

void StartExplorer(const std::filesystem::path& folder) {
  // Quoted, the folder is one argument whatever blanks or commas it holds.
  std::wstring commandLine = L"explorer.exe \"" + folder.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace kartolov::ui
