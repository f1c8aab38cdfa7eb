#pragma once
// libmspack's file calls over memory, so that its decompressors read a container where it lies in
// the data and write what they decode into a buffer bounded by deep mode's allowance. It serves
// two names: kInputName, the container's bytes from its signature on, and kOutputName, the buffer.

#include <mspack.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "byte_search.h"
#include "deep/containers/container.h"

namespace kartolov::deep {

class MspackMemory;

// What libmspack is given: its calls, and the memory they serve, found from the pointer to them.
struct MspackSystem {
  mspack_system calls;  // first, so that a pointer to the calls is one to this
  MspackMemory* owner;
};

class MspackMemory {
 public:
  static constexpr const char* kInputName = "input";
  static constexpr const char* kOutputName = "output";

  explicit MspackMemory(ByteView input);
  MspackMemory(const MspackMemory&) = delete;
  MspackMemory& operator=(const MspackMemory&) = delete;

  mspack_system* System() { return &system_.calls; }

  // Empties the output and lets it hold `limit` bytes, and no more than `fileLength` where the
  // container says how long its file is; a write past either fails, and libmspack stops with
  // MSPACK_ERR_WRITE.
  void StartOutput(std::size_t limit, std::uint64_t fileLength = UINT64_MAX);
  const std::vector<std::uint8_t>& Output() const { return output_; }
  // Whether a write went past the limit (the decoded file went on).
  bool OutputCut() const { return cut_; }
  // Whether the decoder went on past the file's length (into the bytes after the container).
  bool OutputEnded() const { return ended_; }
  // Whether the output outgrew the memory there was.
  bool OutputFailed() const { return failed_; }

  // Reads of the input see `bytes` at `at` instead of what lies there (a header field mended).
  void Mend(std::size_t at, ByteView bytes) {
    mendAt_ = at;
    mend_ = bytes;
  }

  // Called by the file calls.
  ByteView Input() const { return input_; }
  // Copies `count` bytes of the input from `at`, mended, into `to`.
  void CopyInput(std::size_t at, std::size_t count, std::uint8_t* to) const;
  bool Write(const std::uint8_t* bytes, std::size_t count);

 private:
  ByteView input_;
  std::size_t mendAt_ = 0;
  ByteView mend_;
  MspackSystem system_{};
  std::vector<std::uint8_t> output_;
  std::size_t limit_ = 0;
  std::uint64_t fileLength_ = 0;
  bool cut_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

// Starts the output of the next file with what the sink allows (and its length, where known);
// false, with kBudgetSpent said, where the analysis may decode nothing more.
bool StartOutput(MspackMemory& memory, ContainerSink& sink, std::uint64_t fileLength = UINT64_MAX);

// Counts what an extract wrote, hands it over as a stream (when it wrote anything), and says why
// it was cut where the allowance or the memory ended it. Returns whether the output ended that way,
// so that the caller says only the errors of the container itself.
bool HandOver(const MspackMemory& memory, std::string_view step, std::size_t place,
              ContainerSink& sink);

}  // namespace kartolov::deep
