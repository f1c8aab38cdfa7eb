#pragma once
// Shared pieces of the engine tests: a display that records every call, byte builders, and a
// scratch folder per test.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.h"

namespace kartolov::test {

using Bytes = std::string;  // raw bytes; std::string keeps 00 and every other value

inline ByteView View(const Bytes& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

// Whether the tests run in CI (CI=true), where tools/setup has put in everything they need.
inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Ends a test that this machine cannot set up (a tool, a device or a right missing), saying why:
// skipped on a developer's machine, failed in CI, where nothing may be missing.
#define KARTOLOV_CANNOT_SET_UP(why)                                           \
  do {                                                                        \
    if (::kartolov::test::InCi()) {                                           \
      GTEST_FAIL() << "cannot be set up in CI, where it must run: " << (why); \
    } else {                                                                  \
      GTEST_SKIP() << (why);                                                  \
    }                                                                         \
  } while (false)

// Little-endian fields for building headers.
inline Bytes Le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
inline Bytes Le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// The path as the system takes it literally: on Windows "\\?\" and the full path, so that a
// file called "nul.txt" or "report." is that file and not a device or "report"; elsewhere the
// path itself.
inline std::filesystem::path Literal(const std::filesystem::path& path) {
#ifdef _WIN32
  // Not std::filesystem::absolute: it asks Win32, which turns "nul.txt" into the device.
  const auto full = path.is_absolute() ? path : std::filesystem::current_path() / path;
  return L"\\\\?\\" + full.lexically_normal().native();
#else
  return path;
#endif
}

inline Bytes ReadFile(const std::filesystem::path& file) {
  std::ifstream in(Literal(file), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream(Literal(file), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names directly inside a folder (UTF-8), sorted.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Literal(folder))) {
    names.push_back(PathText(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Records the calls in order; PumpEvents answers "go on" until stopAfterPumps calls were made.
class RecordingDisplay : public AnalysisDisplay {
 public:
  std::vector<std::string> calls;     // every call but PumpEvents and PictureFileDone
  std::vector<std::string> pictures;  // names given to AddPicture
  std::vector<std::filesystem::path> written;
  std::vector<std::filesystem::path> failed;
  int pumps = 0;
  int stopAfterPumps = -1;  // -1: never stop

  void ShowBusy(bool on) override { calls.push_back(on ? "ShowBusy(on)" : "ShowBusy(off)"); }
  void ClearPictures() override { calls.push_back("ClearPictures"); }
  void ShowPictureCount(std::string_view t) override { Call("ShowPictureCount", t); }
  void ShowFile(std::string_view t) override { Call("ShowFile", t); }
  void ShowStatus(std::string_view t) override { Call("ShowStatus", t); }
  void AddPicture(std::string_view name) override {
    pictures.emplace_back(name);
    Call("AddPicture", name);
  }
  void EnableOpenFolder(bool on) override {
    calls.push_back(on ? "EnableOpenFolder(on)" : "EnableOpenFolder(off)");
  }
  bool Pump() override {
    ++pumps;
    if (calls.empty() || calls.back() != "PumpEvents") calls.push_back("PumpEvents");
    return stopAfterPumps < 0 || pumps < stopAfterPumps;
  }
  void PictureFileDone(const std::filesystem::path& file, std::error_code error) override {
    (error ? failed : written).push_back(file);
  }

 private:
  void Call(const char* op, std::string_view text) {
    calls.push_back(std::string(op) + "(" + std::string(text) + ")");
  }
};

// Every progress the engine shows, and the one shown last when each call reached Pump (all zeros
// before any), every stride-th call reaching it.
class ProgressDisplay final : public SilentDisplay {
 public:
  using Seen = std::array<std::size_t, 4>;  // step, steps, offset, size
  explicit ProgressDisplay(std::int32_t stride = 1) : SilentDisplay(stride) {}
  std::vector<Seen> shown;
  std::vector<Seen> atPumps;

  void ShowProgress(const SearchProgress& p) override {
    shown.push_back({p.step, p.steps, p.offset, p.size});
  }
  bool Pump() override {
    atPumps.push_back(shown.empty() ? Seen{} : shown.back());
    return true;
  }
};

// The last status text shown, or "" when there was none.
inline std::string LastStatus(const RecordingDisplay& display) {
  const std::string_view prefix = "ShowStatus(";
  for (auto call = display.calls.rbegin(); call != display.calls.rend(); ++call) {
    if (call->starts_with(prefix)) {
      return call->substr(prefix.size(), call->size() - prefix.size() - 1);
    }
  }
  return "";
}

// A picture the BMP row takes whole: "BM", its size, zero reserved bytes, then fill.
inline Bytes BmpOf(std::uint32_t size, char fill = 'b') {
  return "BM" + Le32(size) + Bytes(4, '\0') + Bytes(size - 10, fill);
}

// A picture the GIF row takes whole: its signature, two bytes and the trailer.
inline const Bytes kTinyGif = Bytes("GIF89a--", 8) + Bytes("\x00\x3B", 2);

// A fresh, empty folder for one test, removed with everything in it afterwards.
// This process's id, so that test runs at once on one machine never share a scratch folder.
inline long ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return ::getpid();
#endif
}

class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() /
            ("kartolov-" + name + "-" + std::to_string(ProcessId()));
    std::filesystem::remove_all(Literal(path_));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Literal(path_), ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  // name is UTF-8, as every text in the program.
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / PathFromText(name);
  }

 private:
  std::filesystem::path path_;
};

// An input folder and an output root inside one scratch folder.
struct Folders {
  ScratchDir scratch;
  std::filesystem::path in = scratch / "in";
  std::filesystem::path root = scratch / "out";
  Folders() {
    std::filesystem::create_directory(in);
    std::filesystem::create_directory(root);
  }
};

}  // namespace kartolov::test
