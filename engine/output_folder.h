#pragma once
// The folder an analysis writes its pictures into, held open from the moment it is made. Every
// picture is created inside that very folder, whatever happens to its path meanwhile (the folder
// swapped for a link to another one, a link planted under a picture's name): a name that already
// exists fails that picture, and nothing outside the folder is ever touched. Each picture is
// given its own name only once whole, never replacing anything, so that no file under a
// picture's name is ever less than the whole picture, even after a kill: on Linux it is written
// as a file with no name (O_TMPFILE) and linked under its name, which leaves nothing at all after
// a kill and costs little more than creating the file; where the file system cannot make such a
// file, or /proc is not there to name it, and on Windows, it is written under a temporary name
// and renamed.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "byte_search.h"

namespace kartolov {

// Free and total bytes of the volume a folder lies on, and the unit in which files take room.
struct VolumeSpace {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  std::uint64_t block = 1;
};

class OutputFolder {
 public:
  // How a picture comes to its name: written with no name and linked in where the system can,
  // else under a temporary name; or always under a temporary name (on Windows, always).
  enum class Naming : std::uint8_t { kUnnamedWhereItCan, kTemporaryName };

  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  // Makes the folder `name` inside `root` and opens it, checking that what is open is the
  // folder just made. Returns false with no error when something already stands at that name;
  // false with an error when making or opening it failed. Closes a folder held before.
  bool Make(const std::filesystem::path& root, const std::filesystem::path& name,
            std::error_code& error);
  bool IsOpen() const { return open_; }

  // The way of naming for the folders made from now on (kUnnamedWhereItCan unless set). Each
  // folder finds out at its first picture whether it can have unnamed files, and keeps to
  // temporary names from then on if not.
  void SetNaming(Naming naming) { preferred_ = naming; }
  // The way the open folder names its pictures now.
  Naming CurrentNaming() const { return naming_; }

  // Writes bytes as the new picture `name` in the folder; on any failure nothing of it is left.
  // A name with '/' in it (each part a plain name, no ".." nor empty one) goes into the folders
  // it names inside this one, made where missing and never reached through a link.
  std::error_code WriteNew(const std::string& name, ByteView bytes);

  // The room on the folder's volume, or nothing when the system cannot tell.
  std::optional<VolumeSpace> Space() const;

  // Removes the folder if nothing stands in it, and lets it go either way. Returns whether it
  // was removed.
  bool RemoveIfEmptyAndClose();
  void Close();

  // For a process that must end now, from a signal handler or a console control handler
  // (async-signal-safe, any thread): no picture file is created from now on, the files being
  // written at this moment are removed, and so is the folder if nothing else stands in it.
  void AbandonForExit() noexcept;
  // Whether AbandonForExit was called: the process is ending, and pictures fail for that alone.
  bool Abandoning() const noexcept { return abandoning_; }

 private:
  // A picture being written, by its temporary name, so that AbandonForExit can remove it.
  struct InHand {
    std::atomic<bool> used{false};
    std::atomic<bool> named{false};
    static constexpr std::size_t kNameSize = 96;
    std::array<char, kNameSize> name{};
  };
  static constexpr std::size_t kMostInHand = 64;  // helper threads and the analysing one

  InHand* TakeSlot(std::string_view temporaryName) noexcept;
  static void FreeSlot(InHand* slot) noexcept;
  void RemoveInHand() noexcept;
  bool AnyInHand() const noexcept;
  // The name a picture is written under in the folder itself until it is whole: "." + name +
  // ".part", or for one in a folder inside, not ASCII or too long for a slot, one numbered in
  // this folder, so that AbandonForExit finds every one in its slot.
  std::string TemporaryNameFor(const std::string& name);
#ifndef _WIN32
  // Where a picture's file goes: the folder it is in, opened, and its name there.
  struct Target {
    int folder;
    std::string name;
  };
  std::error_code GiveFinalName(const std::string& temporaryName, const Target& target);
  std::error_code WriteUnderTemporaryName(const std::string& name, const Target& target,
                                          ByteView bytes);
  std::optional<std::error_code> WriteUnnamed(const Target& target, ByteView bytes);
#else
  std::error_code GiveFinalName(const std::string& temporaryName, const std::wstring& to);
#endif

  bool open_ = false;
  Naming preferred_ = Naming::kUnnamedWhereItCan;
  std::atomic<Naming> naming_{Naming::kTemporaryName};
  std::atomic<bool> abandoning_{false};
  std::array<InHand, kMostInHand> inHand_;
  std::atomic<std::uint64_t> temporaries_{0};  // numbered temporary names given
#ifdef _WIN32
  void* folder_ = nullptr;   // the folder, opened without leave to delete or rename it
  std::wstring folderPath_;  // its literal path, for the files inside
#else
  std::atomic<int> rootFd_{-1};
  std::atomic<int> folderFd_{-1};
  std::array<char, 256> folderName_{};  // inside the root, for removing it when empty
  std::uint64_t device_ = 0, inode_ = 0;
#endif
};

}  // namespace kartolov
