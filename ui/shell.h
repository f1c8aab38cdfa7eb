#pragma once
// What the main window asks of the system: the Open dialog, the shell's open, Explorer. The
// window reaches them through Shell so that tests can stand in for the parts that start programs.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace kartolov::ui {

class Shell {
 public:
  virtual ~Shell() = default;
  // The file the user chose in the Open dialog, or nothing when the dialog was cancelled.
  virtual std::optional<std::filesystem::path> AskForFile(HWND owner) = 0;
  // Opens the file with the program associated with its type, warning when that fails.
  virtual void OpenPicture(HWND owner, const std::filesystem::path& file) = 0;
  // Shows the folder in Explorer, without waiting; failures are ignored.
  virtual void OpenOutputFolder(const std::filesystem::path& folder) = 0;
};

// The real system.
class SystemShell final : public Shell {
 public:
  std::optional<std::filesystem::path> AskForFile(HWND owner) override;
  void OpenPicture(HWND owner, const std::filesystem::path& file) override;
  void OpenOutputFolder(const std::filesystem::path& folder) override;
};

// The common Open dialog, modal to owner; nothing when cancelled or when it fails.
std::optional<std::filesystem::path> ShowOpenDialog(HWND owner);

// What to tell the user when ShellExecute returned result; empty for success (above 32).
std::wstring_view OpenPictureMessage(INT_PTR result);

// The shell's open of file, the warning box on failure.
void ShellOpen(HWND owner, const std::filesystem::path& file);

// explorer.exe "folder" in a normal window, not waited for.
void StartExplorer(const std::filesystem::path& folder);

}  // namespace kartolov::ui
