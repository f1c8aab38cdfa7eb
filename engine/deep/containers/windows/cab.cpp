#include "deep/containers/windows/cab.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bytes/byte_reader.h"
#include "deep/containers/windows/mspack_memory.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kFixedHeaderSize = 36;
constexpr std::size_t kDataHeaderSize = 8;
constexpr std::size_t kFolderSize = 8;
constexpr std::uint16_t kPrevCabinet = 0x0001;
constexpr std::uint16_t kNextCabinet = 0x0002;
constexpr std::uint16_t kReservePresent = 0x0004;
constexpr std::size_t kLongestName = 256;
constexpr int kCutShortBuffer = 16;  // the format's bound on a cabinet's or disk's name

struct Folder {
  std::size_t firstBlock = 0;  // from the cabinet's start
  std::uint16_t blocks = 0;
};

// What the reader needs of CFHEADER and CFFOLDER: the cabinet's size and where each folder's
// blocks begin, to say where their headers lie.
struct Framing {
  std::size_t size = 0;
  std::size_t blockReserve = 0;
  std::vector<Folder> folders;
  bool inSet = false;  // one of a set of cabinets, whose folders may go on in the others
};

// The end of the zero-ended name at `at`, past its zero; nothing where none ends in time.
std::optional<std::size_t> PastName(const ByteReader& in, std::size_t at) {
  for (std::size_t i = 0; i <= kLongestName; ++i) {
    const auto byte = in.Byte(at + i);
    if (!byte) return std::nullopt;
    if (*byte == 0) return at + i + 1;
  }
  return std::nullopt;
}

std::optional<Framing> ReadFraming(ByteView cabinet) {
  const ByteReader in(cabinet);
  const auto size = in.DWordLE(8);
  const auto major = in.Byte(25);
  const auto folders = in.WordLE(26);
  const auto flags = in.WordLE(30);
  if (!in.Matches(0, kCabSignature) || !size || *size < kFixedHeaderSize || !major || *major != 1 ||
      !folders || !flags)
    return std::nullopt;
  Framing framing;
  framing.size = *size;
  framing.inSet = (*flags & (kPrevCabinet | kNextCabinet)) != 0;
  std::size_t at = kFixedHeaderSize;
  std::size_t folderReserve = 0;
  if (*flags & kReservePresent) {
    const auto headerReserve = in.WordLE(at);
    const auto perFolder = in.Byte(at + 2), perBlock = in.Byte(at + 3);
    if (!headerReserve || !perFolder || !perBlock) return std::nullopt;
    folderReserve = *perFolder;
    framing.blockReserve = *perBlock;
    at += 4 + *headerReserve;
  }
  for (const std::uint16_t link : {kPrevCabinet, kNextCabinet}) {
    if (!(*flags & link)) continue;
    for (int name = 0; name < 2; ++name) {  // the cabinet's name, then the disk's
      const auto past = PastName(in, at);
      if (!past) return std::nullopt;
      at = *past;
    }
  }
  for (std::uint16_t f = 0; f < *folders; ++f, at += kFolderSize + folderReserve) {
    const auto start = in.DWordLE(at);
    const auto blocks = in.WordLE(at + 4);
    if (!start || !blocks) return std::nullopt;
    framing.folders.push_back({*start, *blocks});
  }
  return framing;
}

struct Placed {
  std::size_t index;  // in the cabinet's list of files
  mscabd_file* file;
  std::size_t folder;  // its folder's number, in the cabinet's order
};

class CabReader : public ContainerReader {
 public:
  explicit CabReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    // A signature inside a cabinet opened already is in its data, and found in its files.
    if (InOpenedCabinet(signatureAt)) return;
    const ByteView cabinet = data_.subspan(signatureAt);
    const auto framing = ReadFraming(cabinet);
    if (!framing || !sink.FirstDecodeOf(signatureAt)) return;
    const std::size_t size = std::min(framing->size, cabinet.size());
    Extract(signatureAt, cabinet.first(size), *framing, size < framing->size, sink);
  }

 private:
  bool InOpenedCabinet(std::size_t at) const {
    const auto after = opened_.upper_bound(at);
    return after != opened_.begin() && at < std::prev(after)->second;
  }

  // A block of a folder: where its data lies in the cabinet, and where it goes in the folder.
  struct Block {
    std::uint64_t folderOffset;
    std::size_t dataAt;
    std::size_t size;
  };

  // Each CFDATA header (and its reserve) of every folder, which the folder's data is put together
  // without (a picture in the data across one is no whole picture, the one in the file is); and
  // in a stored folder, where each file ends inside a block (a picture's walk that runs on into
  // the next file) and what the files split over blocks hold (the frames of an icon split by a
  // header, found again in the icon). Blocks walked once, however many folders claim them.
  static void LeaveOutBlockHeaders(std::size_t base, ByteView cabinet, const Framing& framing,
                                   const std::vector<Placed>& files, ContainerSink& sink) {
    const ByteReader in(cabinet);
    const std::size_t headerSize = kDataHeaderSize + framing.blockReserve;
    std::set<std::size_t> walked;
    std::vector<std::vector<Block>> blocks(framing.folders.size());
    for (std::size_t f = 0; f < framing.folders.size(); ++f) {
      std::size_t at = framing.folders[f].firstBlock;
      std::uint64_t folderOffset = 0;
      for (std::uint16_t b = 0; b < framing.folders[f].blocks && in.Has(at, headerSize); ++b) {
        if (!walked.insert(at).second) break;
        sink.LeftOut(base + at, headerSize);
        const std::size_t size = *in.WordLE(at + 4);
        blocks[f].push_back({folderOffset, at + headerSize, size});
        folderOffset += size;
        at += headerSize + size;
      }
    }
    for (const Placed& placed : files) {
      if (placed.folder >= blocks.size() ||
          MSCABD_COMP_METHOD(placed.file->folder->comp_type) != MSCAB_COMP_NONE)
        continue;
      const std::uint64_t start = placed.file->offset, end = start + placed.file->length;
      const auto first = BlockOf(blocks[placed.folder], start);
      const auto last = BlockOf(blocks[placed.folder], end);
      if (!last) continue;  // ends past the blocks there are
      // A block cut short by the cabinet's end holds no file's end to mark.
      if (end > last->folderOffset && RawOf(*last, end) <= cabinet.size())
        sink.LeftOut(base + RawOf(*last, end), 0);
      if (first && first->dataAt != last->dataAt && end > start)
        sink.Holds(base + RawOf(*first, start), RawOf(*last, end) - RawOf(*first, start));
    }
  }

  // The block that holds the folder's byte at `offset` (or, for its end, the last one).
  static std::optional<Block> BlockOf(const std::vector<Block>& blocks, std::uint64_t offset) {
    auto after = std::upper_bound(
        blocks.begin(), blocks.end(), offset,
        [](std::uint64_t o, const Block& block) { return o < block.folderOffset; });
    if (after == blocks.begin()) return std::nullopt;
    const Block& block = *std::prev(after);
    if (offset > block.folderOffset + block.size) return std::nullopt;
    return block;
  }

  static std::size_t RawOf(const Block& block, std::uint64_t offset) {
    return block.dataAt + static_cast<std::size_t>(offset - block.folderOffset);
  }

  // Opens the cabinet with libmspack and hands over its files; one it cannot open is said broken
  // and claims nothing of the data (a cabinet may lie inside what it seemed to hold).
  void Extract(std::size_t at, ByteView cabinet, const Framing& framing, bool cutShort,
               ContainerSink& sink) {
    MspackMemory memory(cabinet);
    mscab_decompressor* cabd = mspack_create_cab_decompressor(memory.System());
    if (cabd == nullptr) return sink.Unreadable(Unread::kNoMemory);
    // libmspack reads a folder's data ahead of what it decodes, and a read past the end fails
    // the blocks before it too: in a cabinet cut short it reads a few bytes at a time.
    if (cutShort) cabd->set_param(cabd, MSCABD_PARAM_DECOMPBUF, kCutShortBuffer);
    mscabd_cabinet* cab = cabd->open(cabd, MspackMemory::kInputName);
    if (cab == nullptr) {
      sink.Unreadable(Unread::kBroken);
    } else {
      opened_[at] = at + cabinet.size();
      const std::vector<Placed> files = InDecodingOrder(*cab);
      LeaveOutBlockHeaders(at, cabinet, framing, files, sink);
      ExtractFiles(*cabd, files, memory, framing, sink);
      cabd->close(cabd, cab);
    }
    mspack_destroy_cab_decompressor(cabd);
  }

  // The files in the order of their folders and their offsets in them, so that libmspack decodes
  // each folder once from its start, going on from one file to the next.
  static std::vector<Placed> InDecodingOrder(const mscabd_cabinet& cab) {
    std::map<const mscabd_folder*, std::size_t> folderIndex;
    for (const mscabd_folder* f = cab.folders; f != nullptr; f = f->next)
      folderIndex.emplace(f, folderIndex.size());
    std::vector<Placed> files;
    std::size_t index = 0;
    for (mscabd_file* f = cab.files; f != nullptr; f = f->next, ++index)
      if (f->folder != nullptr) files.push_back({index, f, folderIndex[f->folder]});
    std::stable_sort(files.begin(), files.end(), [](const Placed& a, const Placed& b) {
      return a.folder != b.folder ? a.folder < b.folder : a.file->offset < b.file->offset;
    });
    return files;
  }

  static std::string StepOf(const mscabd_file& file) {
    std::string name = file.filename != nullptr ? file.filename : "";
    std::replace(name.begin(), name.end(), '\\', '/');
    return "cab:" + name;
  }

  // Stored, MSZIP, Quantum and LZX: the methods libmspack decodes, and all a cabinet may name.
  static bool KnownMethod(int compType) { return MSCABD_COMP_METHOD(compType) <= MSCAB_COMP_LZX; }

  void ExtractFiles(mscab_decompressor& cabd, const std::vector<Placed>& files,
                    MspackMemory& memory, const Framing& framing, ContainerSink& sink) {
    std::size_t folder = npos;
    std::uint64_t decodedTo = 0;  // how far libmspack has decoded the current folder
    for (const Placed& placed : files) {
      const mscabd_file& file = *placed.file;
      if (!KnownMethod(file.folder->comp_type)) {
        sink.NotOpened("cab",
                       "method " + std::to_string(MSCABD_COMP_METHOD(file.folder->comp_type)));
        continue;
      }
      if (placed.folder != folder) {
        folder = placed.folder;
        decodedTo = 0;
      }
      // libmspack decodes what lies before the file in its folder without writing it.
      const std::uint64_t skipped = file.offset > decodedTo ? file.offset - decodedTo : 0;
      if (skipped > sink.DecodeAllowance()) {
        sink.Unreadable(Unread::kBudgetSpent);
        continue;
      }
      sink.Decoded(static_cast<std::size_t>(skipped));
      if (!StartOutput(memory, sink)) return;
      const int error = cabd.extract(&cabd, placed.file, MspackMemory::kOutputName);
      const bool cut = HandOver(memory, StepOf(file), placed.index, sink);
      // After an error libmspack begins the folder again for the next file.
      decodedTo = error == MSPACK_ERR_OK ? std::uint64_t{file.offset} + file.length : 0;
      if (error == MSPACK_ERR_OK || cut) continue;
      if (framing.inSet)
        sink.NotOpened("cab", "set of cabinets");
      else
        sink.Unreadable(Unread::kBroken);
    }
  }

  ByteView data_;
  std::map<std::size_t, std::size_t> opened_;  // cabinets opened: [start, end)
};

}  // namespace

std::unique_ptr<ContainerReader> MakeCabReader(ByteView data) {
  return std::make_unique<CabReader>(data);
}

}  // namespace kartolov::deep
