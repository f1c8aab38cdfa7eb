// Runs the fuzz target once on every file named on the command line, or found in the folders
// named there, so that the committed corpus and the regression inputs are checked by every build,
// with or without libFuzzer.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The file itself, or the files in the folder; nothing for a folder not made yet (git keeps no
// empty folder, and regressions/ has none until the fuzzer finds something).
std::vector<std::filesystem::path> InputsIn(const std::filesystem::path& place) {
  if (!std::filesystem::exists(place)) {
    std::fprintf(stderr, "%s: none yet\n", place.string().c_str());
    return {};
  }
  if (!std::filesystem::is_directory(place)) return {place};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(place)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The file's bytes in a buffer of exactly their size, so that a read past the end is caught.
bool ReadWhole(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return false;
  bytes = std::vector<std::uint8_t>(static_cast<std::size_t>(size));
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& file : InputsIn(argv[i])) {
      std::vector<std::uint8_t> bytes;
      if (!ReadWhole(file, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return 1;
      }
      std::fprintf(stderr, "%s (%zu bytes)\n", file.string().c_str(), bytes.size());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++runs;
    }
  }
  std::fprintf(stderr, "%zu inputs checked\n", runs);
  return runs > 0 ? 0 : 1;
}
