#pragma once
// Inputs for the window tests: a few pictures the engine finds, between filler bytes that hold no
// signature, and a long run of "BM" signatures that hold no picture.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kartolov::test {

using Bytes = std::string;

inline Bytes Filler(std::size_t size) { return Bytes(size, 'x'); }

inline Bytes LittleEndian32(std::uint32_t value) {
  Bytes bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift & 0xFF);
  return bytes;
}

// A bitmap file header that states its own length, then filler up to that length.
inline Bytes Bmp(std::uint32_t size) {
  Bytes bytes = "BM" + LittleEndian32(size) + Bytes(4, '\0');
  return bytes + Filler(size - bytes.size());
}

inline Bytes Gif() { return "GIF89a" + Filler(20) + Bytes("\x00\x3B", 2); }
inline Bytes Jpeg() {
  return Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + Filler(30) + Bytes("\xFF\xD9", 2);
}
inline Bytes Png() {
  return Bytes("\x89PNG\r\n\x1A\n", 8) + Filler(25) + Bytes("IEND\xAE\x42\x60\x82", 8);
}

// One picture of four kinds, out of table order; the engine names them Pic001.bmp, Pic002.gif,
// Pic003.jpg, Pic004.png.
inline Bytes FourPictures() {
  return Filler(7) + Png() + Filler(5) + Gif() + Filler(3) + Jpeg() + Filler(9) + Bmp(40) +
         Filler(4);
}

// size bytes of "BM": millions of candidates, none of them a picture.
inline Bytes BmRun(std::size_t size) {
  Bytes bytes;
  bytes.reserve(size);
  while (bytes.size() < size) bytes += "BM";
  return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names of the files in folder, sorted.
inline std::vector<std::wstring> FileNames(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kartolov::test
