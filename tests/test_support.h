#pragma once
// Small helpers for the tests that run whole analyses on real files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.h"

namespace kartolov::testing {

// A new, empty folder for one test, removed again with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The path as the system takes it literally: on Windows "\\?\" and the full path, so that names
// like "nul.txt" or "report." are files of that name; elsewhere the path itself.
std::filesystem::path Literal(const std::filesystem::path& path);

// Writes the bytes as the whole file at path (literally, see Literal); fails the test on error.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The whole content of the file at path (literally), or "<unreadable>".
std::string ReadFile(const std::filesystem::path& path);

// A picture the BMP row accepts, `size` bytes from its "BM" on (size >= 10).
std::string Bmp(std::uint32_t size, char fill = 'b');

// The names directly inside a folder, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);

// Remembers what the engine shows; runs onPump, when set, at every PumpEvents.
class RecordingDisplay : public AnalysisDisplay {
 public:
  void ShowBusy(bool on) override { busy = on; }
  void ClearPictures() override { pictures.clear(); }
  void ShowPictureCount(std::string_view text) override { count = text; }
  void ShowFile(std::string_view path) override { file = path; }
  void ShowStatus(std::string_view text) override { status = text; }
  void AddPicture(std::string_view name) override { pictures.emplace_back(name); }
  void EnableOpenFolder(bool on) override { openFolder = on; }
  bool PumpEvents() override {
    ++pumps;
    if (onPump) onPump();
    return true;
  }

  bool busy = false;
  bool openFolder = false;
  int pumps = 0;
  std::string count, file, status;
  std::vector<std::string> pictures;
  std::function<void()> onPump;
};

}  // namespace kartolov::testing
