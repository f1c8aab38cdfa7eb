// Many small pictures written into one folder, as an input of small GIFs back to back makes
// them: the output folder's way of naming them (unnamed files linked in where the file system
// can, or temporary names renamed) against the floor of creating the same files plainly (open,
// write, close), taken in turns in one run, so that the ratio holds on a machine shared with other
// work. Every file written is checked: its name, its size and its bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "output_folder.h"
#include "untimed_check.h"

namespace kartolov::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 8322;      // 8 MiB of them
constexpr std::size_t kFileBytes = 1008;  // a small GIF's size

std::vector<std::uint8_t> FileBytes() {
  std::vector<std::uint8_t> bytes(kFileBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  char name[32];
  for (std::size_t i = 1; i <= kFiles; ++i) {
    std::snprintf(name, sizeof name, "Pic%05zu.gif", i);
    names.emplace_back(name);
  }
  return names;
}

fs::path Scratch() {
  return fs::temp_directory_path() / ("kartolov-write-bench-" + std::to_string(::getpid()));
}

// Whether folder holds exactly the files named, each with the bytes.
bool HoldsTheFiles(const fs::path& folder, const std::vector<std::string>& names,
                   const std::vector<std::uint8_t>& bytes) {
  if (std::distance(fs::directory_iterator(folder), fs::directory_iterator()) !=
      static_cast<std::ptrdiff_t>(names.size()))
    return false;
  std::vector<std::uint8_t> read(bytes.size() + 1);
  for (const std::string& name : names) {
    const int fd = ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, read.data(), read.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size()) ||
        !std::equal(bytes.begin(), bytes.end(), read.begin()))
      return false;
  }
  return true;
}

// The floor: each file made and written plainly, as the output folder would without its promise.
bool WritePlainly(const fs::path& folder, const std::vector<std::string>& names,
                  const std::vector<std::uint8_t>& bytes) {
  fs::create_directory(folder);
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool written = folderFd >= 0;
  for (const std::string& name : names) {
    if (!written) break;
    const int fd = ::openat(folderFd, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0 && ::close(fd) != 0) written = false;
  }
  if (folderFd >= 0) ::close(folderFd);
  return written;
}

// Through an output folder that names its pictures so; whether it still did at the end.
bool WriteThroughFolder(const fs::path& folder, OutputFolder::Naming naming,
                        const std::vector<std::string>& names,
                        const std::vector<std::uint8_t>& bytes) {
  OutputFolder output;
  output.SetNaming(naming);
  std::error_code error;
  if (!output.Make(folder.parent_path(), folder.filename(), error)) return false;
  for (const std::string& name : names)
    if (output.WriteNew(name, bytes)) return false;
  return output.CurrentNaming() == naming;
}

// The ways of writing, in the order of their counters: the floor, then the output folder's two.
constexpr std::size_t kWays = 3;
constexpr std::array<const char*, kWays> kWayNames{"floor", "unnamed", "temporary_name"};

bool WriteOneWay(std::size_t way, const fs::path& folder, const std::vector<std::string>& names,
                 const std::vector<std::uint8_t>& bytes) {
  if (way == 0) return WritePlainly(folder, names, bytes);
  return WriteThroughFolder(
      folder,
      way == 1 ? OutputFolder::Naming::kUnnamedWhereItCan : OutputFolder::Naming::kTemporaryName,
      names, bytes);
}

// Each iteration writes the files each way into a fresh folder, the ways taken in a different
// order each time; the time reported is the unnamed files', and the counters give each way's
// mean time and the output folder's ratios to the floor. Fails where the file system cannot
// make unnamed files, since the ratio would not be theirs.
void SmallFiles(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  const std::vector<std::uint8_t> bytes = FileBytes();
  const fs::path scratch = Scratch();
  std::array<double, kWays> seconds{};
  std::size_t turn = 0;
  for (auto _ : state) {
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    ::sync();
    bool written = true;
    std::array<double, kWays> took{};
    for (std::size_t k = 0; k < kWays; ++k) {
      const std::size_t way = (turn + k) % kWays;
      const auto start = std::chrono::steady_clock::now();
      written = WriteOneWay(way, scratch / kWayNames[way], names, bytes) && written;
      took[way] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      seconds[way] += took[way];
    }
    ++turn;
    state.SetIterationTime(took[1]);
    CheckUntimed(state, "a way of writing did not leave exactly the files with their bytes", [&] {
      return written && std::all_of(kWayNames.begin(), kWayNames.end(), [&](const char* way) {
               return HoldsTheFiles(scratch / way, names, bytes);
             });
    });
  }
  fs::remove_all(scratch);
  for (std::size_t way = 0; way < kWays; ++way)
    state.counters[std::string(kWayNames[way]) + "_s"] =
        benchmark::Counter(seconds[way], benchmark::Counter::kAvgIterations);
  state.counters["unnamed_x"] = seconds[1] / seconds[0];
  state.counters["temporary_name_x"] = seconds[2] / seconds[0];
}

BENCHMARK(SmallFiles)
    ->Name("small_files/8322x1008B")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace kartolov::bench
