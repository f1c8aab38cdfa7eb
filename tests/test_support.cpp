#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

namespace kartolov::testing {

ScratchDir::ScratchDir() {
  static std::atomic<int> made{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          ("kartolov-test-" + std::to_string(stamp) + "-" + std::to_string(++made));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(Literal(path_), ignored);
}

std::filesystem::path Literal(const std::filesystem::path& path) {
#ifdef _WIN32
  // Not std::filesystem::absolute: it asks Win32, which turns "nul.txt" into the device.
  const auto full = path.is_absolute() ? path : std::filesystem::current_path() / path;
  return L"\\\\?\\" + full.lexically_normal().native();
#else
  return path;
#endif
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(Literal(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out) << "cannot write " << path;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(Literal(path), std::ios::binary);
  if (!in) return "<unreadable>";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Bmp(std::uint32_t size, char fill) {
  std::string bytes = "BM";
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(size >> shift & 0xFF);
  bytes.append(4, '\0');
  bytes.resize(size, fill);
  return bytes;
}

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Literal(folder))) {
    names.push_back(PathText(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kartolov::testing
