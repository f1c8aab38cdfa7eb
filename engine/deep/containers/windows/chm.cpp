#include "deep/containers/windows/chm.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "deep/containers/windows/mspack_memory.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kSecondGuidAt = 0x28;
constexpr std::uint8_t kSecondGuid[] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                        0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};

class ChmReader : public ContainerReader {
 public:
  explicit ChmReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    MspackMemory memory(data_.subspan(signatureAt));
    // Free Pascal's chmcmd writes the header's first GUID in the place of the second, and
    // libmspack refuses a header without the second.
    memory.Mend(kSecondGuidAt, kSecondGuid);
    mschm_decompressor* chmd = mspack_create_chm_decompressor(memory.System());
    if (chmd == nullptr) return sink.Unreadable(Unread::kNoMemory);
    mschmd_header* chm = chmd->open(chmd, MspackMemory::kInputName);
    if (chm != nullptr) {
      if (sink.FirstDecodeOf(signatureAt)) ExtractFiles(*chmd, *chm, memory, sink);
      chmd->close(chmd, chm);
    }
    mspack_destroy_chm_decompressor(chmd);
  }

 private:
  // The files in the order of their sections and offsets, so that libmspack decodes the LZX
  // section once from its start, going on from one file to the next.
  static std::vector<mschmd_file*> InDecodingOrder(const mschmd_header& chm) {
    std::vector<mschmd_file*> files;
    for (mschmd_file* f = chm.files; f != nullptr; f = f->next)
      if (f->length > 0) files.push_back(f);
    std::stable_sort(files.begin(), files.end(), [](const mschmd_file* a, const mschmd_file* b) {
      return a->section->id != b->section->id ? a->section->id < b->section->id
                                              : a->offset < b->offset;
    });
    return files;
  }

  static void ExtractFiles(mschm_decompressor& chmd, const mschmd_header& chm, MspackMemory& memory,
                           ContainerSink& sink) {
    std::uint64_t decodedTo = 0;  // how far the LZX section has been decoded
    std::size_t place = 0;
    for (mschmd_file* file : InDecodingOrder(chm)) {
      const bool compressed = file->section->id == 1;
      // What lies before the file in the section is decoded too, from the last reset point.
      const std::uint64_t end =
          static_cast<std::uint64_t>(file->offset) + static_cast<std::uint64_t>(file->length);
      const std::uint64_t skipped =
          compressed && static_cast<std::uint64_t>(file->offset) > decodedTo
              ? static_cast<std::uint64_t>(file->offset) - decodedTo
              : 0;
      if (skipped > sink.DecodeAllowance()) {
        sink.Unreadable(Unread::kBudgetSpent);
        return;
      }
      sink.Decoded(static_cast<std::size_t>(skipped));
      if (!StartOutput(memory, sink)) return;
      const int error = chmd.extract(&chmd, file, MspackMemory::kOutputName);
      const std::string step = "chm:" + std::string(file->filename);
      const bool cut = HandOver(memory, step, place++, sink);
      if (compressed) decodedTo = std::max(decodedTo, end);
      if (error != MSPACK_ERR_OK && !cut) sink.Unreadable(Unread::kBroken);
    }
  }

  ByteView data_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeChmReader(ByteView data) {
  return std::make_unique<ChmReader>(data);
}

}  // namespace kartolov::deep
