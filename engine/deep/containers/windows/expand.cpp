/*
 * Unpacks formats that hold one compressed file. ExpandReader runs libmspack's create, open,
 * extract, close and destroy in that order over an MspackMemory, while Szdd and Kwaj supply the
 * types, the calls, the step's name and the length to stop at. The output gathers in the memory
 * between StartOutput and HandOver, which passes it to the sink.
 */
#include "deep/containers/windows/expand.h"

#include <string>

#include "deep/containers/windows/mspack_memory.h"

namespace kartolov::deep {
namespace {

// libmspack's two decompressors of one file each, which it gives the same calls.
struct Szdd {
  using Decompressor = msszdd_decompressor;
  using Header = msszddd_header;
  static Decompressor* Create(mspack_system* system) {
    return mspack_create_szdd_decompressor(system);
  }
  static void Destroy(Decompressor* d) { mspack_destroy_szdd_decompressor(d); }
  static std::string Step(const Header&) { return "szdd:"; }
  static std::uint64_t Length(const Header& header) {
    return static_cast<std::uint64_t>(header.length);
  }
};

struct Kwaj {
  using Decompressor = mskwaj_decompressor;
  using Header = mskwajd_header;
  static Decompressor* Create(mspack_system* system) {
    return mspack_create_kwaj_decompressor(system);
  }
  static void Destroy(Decompressor* d) { mspack_destroy_kwaj_decompressor(d); }
  static std::uint64_t Length(const Header& header) {
    // With no length in the header there is nothing to stop at, and the sink's allowance alone
    // bounds the output.
    return header.headers & MSKWAJ_HDR_HASLENGTH ? static_cast<std::uint64_t>(header.length)
                                                 : UINT64_MAX;
  }
  static std::string Step(const Header& header) {
    return "kwaj:" + std::string(header.filename != nullptr ? header.filename : "");
  }
};

template <typename Format>
class ExpandReader : public ContainerReader {
 public:
  explicit ExpandReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    // Begins at the signature, so that libmspack finds the header at offset 0. It must outlive the
    // decompressor, which calls back into it until it is destroyed.
    MspackMemory memory(data_.subspan(signatureAt));
    typename Format::Decompressor* d = Format::Create(memory.System());
    if (d == nullptr) return sink.Unreadable(Unread::kNoMemory);
    typename Format::Header* header = d->open(d, MspackMemory::kInputName);
    // A header that libmspack refuses is passed over without a report.
    if (header != nullptr) {
      if (sink.FirstDecodeOf(signatureAt)) Extract(*d, *header, memory, signatureAt, sink);
      d->close(d, header);
    }
    Format::Destroy(d);
  }

 private:
  static void Extract(typename Format::Decompressor& d, typename Format::Header& header,
                      MspackMemory& memory, std::size_t place, ContainerSink& sink) {
    // LZSS runs on to the end of its input: the file ends at the length the header gives.
    if (!StartOutput(memory, sink, Format::Length(header))) return;
    const int error = d.extract(&d, &header, MspackMemory::kOutputName);
    // HandOver runs first because it must pass on the output whatever the error, and true means it
    // has already reported the reason. An error after OutputEnded is expected: if the header says
    // 100 bytes and 120 are written, 100 are kept and the refused write makes extract fail, though
    // the file is whole.
    if (!HandOver(memory, Format::Step(header), place, sink) && error != MSPACK_ERR_OK &&
        !memory.OutputEnded())
      sink.Unreadable(Unread::kBroken);
  }

  ByteView data_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeSzddReader(ByteView data) {
  return std::make_unique<ExpandReader<Szdd>>(data);
}
std::unique_ptr<ContainerReader> MakeKwajReader(ByteView data) {
  return std::make_unique<ExpandReader<Kwaj>>(data);
}

}  // namespace kartolov::deep
