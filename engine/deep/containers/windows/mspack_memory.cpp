/*
 * Gives libmspack a file system in memory, so that it decodes from a byte view into a buffer. Its
 * callbacks find their MspackMemory through the system when a file is opened, and through the open
 * file's owner after that; reads end in CopyInput and writes in Write. Callers run StartOutput
 * before each extract and HandOver after it, and the flags Write sets in between tell a spent
 * limit, a reached file length and a lack of memory apart.
 */
#include "deep/containers/windows/mspack_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kartolov::deep {
namespace {

// One open file: the input, read from `at`, or the output.
struct MemoryFile {
  MspackMemory* owner = nullptr;
  bool output = false;
  // Moves only for the input; writes append, so an output file's stays 0.
  std::size_t at = 0;
};

MemoryFile* FileOf(mspack_file* file) { return reinterpret_cast<MemoryFile*>(file); }

// Holds only while `calls` sits at the very start of MspackSystem, so that both have one address.
MspackMemory* OwnerOf(mspack_system* self) { return reinterpret_cast<MspackSystem*>(self)->owner; }

mspack_file* OpenFile(mspack_system* self, const char* name, int mode) {
  const bool input = std::strcmp(name, MspackMemory::kInputName) == 0;
  const bool output = std::strcmp(name, MspackMemory::kOutputName) == 0;
  // Other names, such as the next cabinet of a set, and other modes fail to open.
  if (!(input && mode == MSPACK_SYS_OPEN_READ) && !(output && mode == MSPACK_SYS_OPEN_WRITE))
    return nullptr;
  // A plain new could throw through libmspack's C frames; a null result is a failed open to it.
  auto* file = new (std::nothrow) MemoryFile{OwnerOf(self), output, 0};
  return reinterpret_cast<mspack_file*>(file);
}

void CloseFile(mspack_file* file) { delete FileOf(file); }

// libmspack may read from a cabinet it failed to open (the next one of a set, which memory does
// not hold): a call on no file fails.
int ReadFile(mspack_file* handle, void* buffer, int bytes) {
  MemoryFile* file = FileOf(handle);
  if (file == nullptr || file->output || bytes < 0) return -1;
  const ByteView input = file->owner->Input();
  // The inner min keeps the subtraction from wrapping. With 100 bytes of input and `at` 90, a read
  // of 16 takes 10, and the next one returns 0 for the end.
  const std::size_t take =
      std::min(static_cast<std::size_t>(bytes), input.size() - std::min(file->at, input.size()));
  file->owner->CopyInput(file->at, take, static_cast<std::uint8_t*>(buffer));
  file->at += take;
  return static_cast<int>(take);
}

int WriteFile(mspack_file* handle, void* buffer, int bytes) {
  MemoryFile* file = FileOf(handle);
  if (file == nullptr || !file->output || bytes < 0) return -1;
  const bool whole =
      file->owner->Write(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(bytes));
  // A write taken only in part is reported as failed, which makes libmspack stop decoding; the
  // part that fitted stays in the output.
  return whole ? bytes : -1;
}

int SeekFile(mspack_file* handle, off_t offset, int mode) {
  MemoryFile* file = FileOf(handle);
  if (file == nullptr || file->output) return -1;
  const std::uint64_t size = file->owner->Input().size();
  const std::uint64_t from = mode == MSPACK_SYS_SEEK_START ? 0
                             : mode == MSPACK_SYS_SEEK_CUR ? file->at
                                                           : size;
  // Checked before the sum, which is unsigned: from 10, an offset of -12 is refused, while -4
  // wraps round to 6 as meant.
  if (offset < 0 && static_cast<std::uint64_t>(-static_cast<std::int64_t>(offset)) > from)
    return -1;
  const std::uint64_t to = from + static_cast<std::int64_t>(offset);
  if (to > size) return -1;  // past the end: the container is cut short
  file->at = static_cast<std::size_t>(to);
  return 0;
}

off_t TellFile(mspack_file* handle) {
  const MemoryFile* file = FileOf(handle);
  return file == nullptr ? -1 : static_cast<off_t>(file->at);
}

void Message(mspack_file*, const char*, ...) {}  // libmspack's warnings: nothing for the user

// Zeroed: libmspack 0.11 frees a KWAJ header's name and extra text when the header is cut short
// before it has set them.
void* Alloc(mspack_system*, std::size_t bytes) { return std::calloc(1, bytes); }
void Free(void* pointer) { std::free(pointer); }
// libmspack passes the source first, memmove takes the destination first.
void Copy(void* from, void* to, std::size_t bytes) { std::memmove(to, from, bytes); }

}  // namespace

MspackMemory::MspackMemory(ByteView input) : input_(input) {
  system_.calls = mspack_system{OpenFile, CloseFile, ReadFile, WriteFile, SeekFile, TellFile,
                                Message,  Alloc,     Free,     Copy,      nullptr};
  // Callbacks reach this object by its address, so it must not move while libmspack uses the
  // system.
  system_.owner = this;
}

void MspackMemory::CopyInput(std::size_t at, std::size_t count, std::uint8_t* to) const {
  // An empty input may have a null data pointer, which memcpy must not be given even for no bytes.
  if (count == 0) return;
  std::memcpy(to, input_.data() + at, count);
  // Lays the mended bytes over the copy, leaving the input itself alone. With 16 bytes mended at
  // 0x28, a read of 8 at 0x30 gets mend_[8] to mend_[15].
  for (std::size_t i = 0; i < mend_.size(); ++i)
    if (mendAt_ + i >= at && mendAt_ + i < at + count) to[mendAt_ + i - at] = mend_[i];
}

void MspackMemory::StartOutput(std::size_t limit, std::uint64_t fileLength) {
  output_.clear();
  limit_ = limit;
  fileLength_ = fileLength;
  cut_ = false;
  ended_ = false;
  failed_ = false;
}

bool MspackMemory::Write(const std::uint8_t* bytes, std::size_t count) {
  // A tie goes to the file's length, so a file that just fits the limit is ended, not cut. With a
  // limit of 1000, a length of 300 ends the output at 300, and one of 5000 has it cut at 1000.
  const bool fileEndsFirst = fileLength_ <= limit_;
  const std::size_t room =
      (fileEndsFirst ? static_cast<std::size_t>(fileLength_) : limit_) - output_.size();
  try {
    output_.insert(output_.end(), bytes, bytes + std::min(room, count));
  } catch (const std::bad_alloc&) {
    failed_ = true;  // no exception may cross libmspack's C frames
    return false;
  }
  // Filling the room exactly sets no flag; only a byte too many does.
  if (count > room) (fileEndsFirst ? ended_ : cut_) = true;
  return count <= room;
}

bool StartOutput(MspackMemory& memory, ContainerSink& sink, std::uint64_t fileLength) {
  const std::size_t allowance = sink.DecodeAllowance();
  if (allowance == 0) {
    sink.Unreadable(Unread::kBudgetSpent);
    return false;
  }
  memory.StartOutput(allowance, fileLength);
  return true;
}

// Partial output is still counted and streamed before the reason it stopped is reported. True
// tells the caller that the failure has been reported, so that it does not call the container
// broken as well.
bool HandOver(const MspackMemory& memory, std::string_view step, std::size_t place,
              ContainerSink& sink) {
  const auto& output = memory.Output();
  sink.Decoded(output.size());
  if (!output.empty()) sink.Stream(step, place, output);
  if (memory.OutputFailed()) sink.Unreadable(Unread::kNoMemory);
  if (memory.OutputCut()) sink.Unreadable(Unread::kStreamCut);
  return memory.OutputFailed() || memory.OutputCut();
}

}  // namespace kartolov::deep
