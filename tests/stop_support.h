#pragma once
// What a run of kartolov-cli stopped from outside leaves behind, for the tests of stopping it on
// each platform: a large input of bitmaps, a wait for an entry in the output folder, and a check
// that only whole pictures are left there.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace kartolov::test {

// Bitmaps of `count` × `size` bytes, each filled with its own letter, and the input holding them.
struct LargeInput {
  std::vector<Bytes> bitmaps;
  LargeInput(const std::filesystem::path& file, int count, std::uint32_t size) {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < count; ++i) {
      bitmaps.push_back(BmpOf(size, static_cast<char>('a' + i % 26)));
      out.write(bitmaps.back().data(), static_cast<std::streamsize>(size));
    }
  }
};

inline bool IsTemporary(const std::string& name) { return name.starts_with("."); }

// The moment a test stops a run at: as its first picture is begun, before any is whole; or once
// its first picture is whole.
enum class StopAt { kFirstPictureBegun, kFirstPicture };

inline const char* Describe(StopAt at) {
  return at == StopAt::kFirstPictureBegun ? "as the first picture is begun"
                                          : "at the first picture";
}

#ifdef __linux__
// Whether process `pid` holds open a file with no name in folder, as O_TMPFILE makes them: its
// link in /proc reads "FOLDER/#INODE (deleted)".
inline bool HoldsUnnamedFileIn(int pid, const std::filesystem::path& folder) {
  const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/#";
  std::error_code error;
  for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && fd != end; fd.increment(error)) {
    std::error_code gone;  // the file closed meanwhile
    if (std::filesystem::read_symlink(fd->path(), gone).string().starts_with(prefix)) return true;
  }
  return false;
}
#endif

// Waits until the output folder shows that moment; false after ten seconds. A picture is begun
// once a temporary file stands in the folder or, on Linux, once `writer` (the process writing,
// when given) holds an unnamed file in it.
inline bool WaitUntil(const std::filesystem::path& folder, StopAt at,
                      [[maybe_unused]] int writer = 0) {
  const bool begun = at == StopAt::kFirstPictureBegun;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < giveUp) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
      if (IsTemporary(entry->path().filename().string()) == begun) return true;
    }
#ifdef __linux__
    if (begun && writer > 0 && HoldsUnnamedFileIn(writer, folder)) return true;
#endif
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// What is left in folder: no temporary file, and each picture whole. Returns how many there are.
inline std::size_t ExpectOnlyWholePictures(const std::filesystem::path& folder,
                                           const std::vector<Bytes>& bitmaps) {
  std::size_t pictures = 0;
  if (!std::filesystem::exists(folder)) return 0;
  for (const std::string& name : NamesIn(folder)) {
    EXPECT_FALSE(IsTemporary(name)) << name << " left behind";
    if (IsTemporary(name)) continue;
    const std::size_t number = std::stoul(name.substr(3));  // PicNNN.bmp
    EXPECT_TRUE(number >= 1 && number <= bitmaps.size()) << name;
    if (number < 1 || number > bitmaps.size()) continue;
    const Bytes written = ReadFile(folder / name);
    // Sizes first: two 50 MiB texts would fill the log.
    EXPECT_EQ(written.size(), bitmaps[number - 1].size()) << name << " left partial";
    EXPECT_TRUE(written == bitmaps[number - 1]) << name;
    ++pictures;
  }
  return pictures;
}

}  // namespace kartolov::test
