#include "deep/containers/archive/libarchive_entries.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace kartolov::deep {
namespace {

// What one read of entry data asks libarchive for: large enough that the calls cost nothing next
// to decoding, small enough that the allowance stops a bomb soon after it is met.
constexpr std::size_t kPiece = std::size_t{1} << 20;

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveFree>;

// The entry's path as the user knows it: UTF-8 where libarchive can give it, else its bytes,
// without the "./" or "/" archivers put before it.
std::string_view PathOf(struct archive_entry* entry) {
  const char* path = archive_entry_pathname_utf8(entry);
  if (path == nullptr) path = archive_entry_pathname(entry);
  std::string_view name = path == nullptr ? std::string_view() : std::string_view(path);
  while (name.starts_with("./") || name.starts_with("/"))
    name.remove_prefix(name.starts_with("/") ? 1 : 2);
  return name;
}

// How reading one entry's data ended.
enum class EntryEnd { kWhole, kCut, kBroken };

// Reads the current entry's data into out, at most `allowance` bytes of it, and no more than the
// size its header gives where it gives one (libarchive's xar reader runs on past it).
EntryEnd ReadEntryData(struct archive* a, struct archive_entry* entry, std::size_t allowance,
                       std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t limit = allowance;
  bool sized = false;
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0 &&
      static_cast<std::uint64_t>(archive_entry_size(entry)) <= allowance) {
    limit = static_cast<std::size_t>(archive_entry_size(entry));
    sized = true;
    out.reserve(limit);  // grown piece by piece, it would be copied at each doubling
  }
  for (;;) {
    const std::size_t had = out.size();
    if (had == limit) {
      if (sized) return EntryEnd::kWhole;
      std::uint8_t probe = 0;
      const la_ssize_t more = archive_read_data(a, &probe, 1);
      return more == 0 ? EntryEnd::kWhole : more < 0 ? EntryEnd::kBroken : EntryEnd::kCut;
    }
    out.resize(had + std::min(kPiece, limit - had));
    const la_ssize_t got = archive_read_data(a, out.data() + had, out.size() - had);
    out.resize(had + static_cast<std::size_t>(std::max<la_ssize_t>(got, 0)));
    if (got < 0) return EntryEnd::kBroken;
    if (got == 0) return sized ? EntryEnd::kBroken : EntryEnd::kWhole;
  }
}

// A regular file, or one whose archive gives no type (ar's modes carry none); not a directory,
// link or device.
bool IsFile(struct archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  return (type == AE_IFREG || type == 0) && archive_entry_hardlink(entry) == nullptr;
}

class EntryReader {
 public:
  EntryReader(struct archive* a, const LibarchiveFormat& format, ByteView archive,
              std::string_view prefix, std::size_t start, ContainerSink& sink,
              std::vector<std::uint8_t>& out)
      : a_(a),
        format_(format),
        archive_(archive),
        prefix_(prefix),
        start_(start),
        sink_(sink),
        out_(out) {}

  // Reads every entry, until the archive ends, breaks or is to be left.
  void ReadAll() {
    struct archive_entry* entry = nullptr;
    for (;;) {
      const int status = archive_read_next_header(a_, &entry);
      if (status == ARCHIVE_EOF) return;
      if (status < ARCHIVE_WARN) return HeaderFailed();
      if (!IsFile(entry)) continue;
      if (archive_entry_is_data_encrypted(entry) > 0 || EncryptedByItsHeader()) {
        sink_.NotOpened(format_.name, format_.encryption);
        continue;
      }
      if (!ReadEntry(entry)) return;
    }
  }

 private:
  // False where the archive is to be left.
  bool ReadEntry(struct archive_entry* entry) {
    const std::size_t allowance = sink_.DecodeAllowance();
    if (allowance == 0) {
      Unsearched(Unread::kBudgetSpent);
      return false;
    }
    const std::size_t place = start_ + static_cast<std::size_t>(archive_read_header_position(a_));
    const std::string step = std::string(prefix_) + ":" + std::string(PathOf(entry));
    const la_int64_t headerEnd = archive_filter_bytes(a_, -1);  // its data begins there
    if (const auto lying = InPlace(entry, headerEnd, allowance)) {
      sink_.Decoded(lying->size());
      if (!AcrossLeftOut(place, headerEnd, lying->size())) {
        sink_.StreamInPlace(step, place, start_ + static_cast<std::size_t>(headerEnd), *lying);
        MarkEnd(headerEnd, lying->size(), EntryEnd::kWhole);
      }
      return true;
    }
    const EntryEnd end = ReadEntryData(a_, entry, allowance, out_);
    sink_.Decoded(out_.size());
    if (end == EntryEnd::kCut) Unsearched(Unread::kStreamCut);
    if (end == EntryEnd::kBroken) Failed();
    if (!out_.empty() && !AcrossLeftOut(place, headerEnd, out_.size())) {
      sink_.Stream(step, place, out_);
      MarkEnd(headerEnd, out_.size(), end);
    }
    return end == EntryEnd::kWhole || (end == EntryEnd::kCut && !format_.skipDecodes);
  }

  // The file's bytes where they lie whole in the archive's data as it is, within the allowance:
  // a file of a format that stores them so, not sparse (whose data leaves out its holes).
  std::optional<ByteView> InPlace(struct archive_entry* entry, la_int64_t headerEnd,
                                  std::size_t allowance) const {
    if (!format_.storesWhole || headerEnd < 0 || !archive_entry_size_is_set(entry) ||
        archive_entry_size(entry) < 0 || archive_entry_sparse_count(entry) != 0)
      return std::nullopt;
    const auto at = static_cast<std::uint64_t>(headerEnd);
    const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
    if (size == 0 || size > allowance || at > archive_.size() || size > archive_.size() - at)
      return std::nullopt;
    return archive_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
  }

  // Whether the entry whose header lies at place and whose data, of `length` bytes, follows its
  // header's end lies in the data across bytes another container left out (for a format that
  // stores its files whole).
  bool AcrossLeftOut(std::size_t place, la_int64_t headerEnd, std::size_t length) {
    if (!format_.storesWhole || headerEnd < 0) return false;
    const std::uint64_t end = start_ + static_cast<std::uint64_t>(headerEnd) + length;
    return end > place && sink_.CrossesLeftOut(place, static_cast<std::size_t>(end - place));
  }

  // Where a whole file of a format that stores them as they are ends in the data: a picture
  // found there running on past it (into ar's padding byte, the next header) is none of the
  // file's, whose own is found in its stream.
  void MarkEnd(la_int64_t headerEnd, std::size_t length, EntryEnd end) {
    if (!format_.storesWhole || headerEnd < 0 || end != EntryEnd::kWhole) return;
    sink_.LeftOut(start_ + static_cast<std::size_t>(headerEnd) + length, 0);
  }

  bool EncryptedByItsHeader() const {
    const la_int64_t at = archive_read_header_position(a_);
    return format_.encryptedEntry != nullptr && at >= 0 &&
           static_cast<std::uint64_t>(at) < archive_.size() &&
           format_.encryptedEntry(archive_, static_cast<std::size_t>(at));
  }

  void HeaderFailed() {
    if (archive_format(a_) != 0) Failed();  // else no archive of the format: nothing to say
  }

  void Failed() {
    if (archive_read_has_encrypted_entries(a_) > 0)
      sink_.NotOpened(format_.name, format_.encryption);
    else
      Unsearched(Unread::kBroken);
  }

  // Of an archive that stores its files whole, what its reading leaves lies in the data as it is
  // and is searched there: only the names are missed, nothing to say.
  void Unsearched(Unread why) {
    if (!format_.storesWhole) sink_.Unreadable(why);
  }

  struct archive* a_;
  const LibarchiveFormat& format_;
  ByteView archive_;  // its bytes where they lie in one piece; empty where not
  std::string_view prefix_;
  std::size_t start_;
  ContainerSink& sink_;
  std::vector<std::uint8_t>& out_;
};

// The pieces of an archive read one after another, each handed to libarchive where it lies.
class PieceSource {
 public:
  explicit PieceSource(const std::vector<ByteView>& pieces) : pieces_(pieces) {
    for (const ByteView piece : pieces) size_ += piece.size();
  }

  std::uint64_t Size() const { return size_; }

  bool Open(struct archive* a) {
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, Read);
    archive_read_set_skip_callback(a, Skip);
    archive_read_set_seek_callback(a, Seek);
    return archive_read_open1(a) == ARCHIVE_OK;
  }

 private:
  static la_ssize_t Read(struct archive*, void* self, const void** buffer) {
    auto& source = *static_cast<PieceSource*>(self);
    std::uint64_t skipped = 0;
    for (const ByteView piece : source.pieces_) {
      if (source.at_ < skipped + piece.size()) {
        const auto into = static_cast<std::size_t>(source.at_ - skipped);
        *buffer = piece.data() + into;
        source.at_ += piece.size() - into;
        return static_cast<la_ssize_t>(piece.size() - into);
      }
      skipped += piece.size();
    }
    return 0;
  }
  static la_int64_t Skip(struct archive*, void* self, la_int64_t request) {
    auto& source = *static_cast<PieceSource*>(self);
    const auto step = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)), source.size_ - source.at_);
    source.at_ += step;
    return static_cast<la_int64_t>(step);
  }
  static la_int64_t Seek(struct archive*, void* self, la_int64_t offset, int whence) {
    auto& source = *static_cast<PieceSource*>(self);
    const la_int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<la_int64_t>(source.at_)
                                                 : static_cast<la_int64_t>(source.size_);
    const la_int64_t to = base + offset;
    if (to < 0 || static_cast<std::uint64_t>(to) > source.size_) return ARCHIVE_FATAL;
    source.at_ = static_cast<std::uint64_t>(to);
    return to;
  }

  const std::vector<ByteView>& pieces_;
  std::uint64_t size_ = 0;
  std::uint64_t at_ = 0;
};

}  // namespace

ArchiveRead ReadArchive(ByteView data, std::size_t start, const LibarchiveFormat& format,
                        std::string_view prefix, ContainerSink& sink,
                        std::vector<std::uint8_t>& out) {
  if (start >= data.size()) return {};
  return ReadArchivePieces({data.subspan(start)}, start, format, prefix, sink, out);
}

ArchiveRead ReadArchivePieces(const std::vector<ByteView>& pieces, std::size_t start,
                              const LibarchiveFormat& format, std::string_view prefix,
                              ContainerSink& sink, std::vector<std::uint8_t>& out) {
  const ArchiveHandle a(archive_read_new());
  if (!a) throw std::bad_alloc();
  if (format.enable(a.get()) != ARCHIVE_OK ||
      (format.enableFilters != nullptr && format.enableFilters(a.get()) < ARCHIVE_WARN)) {
    sink.NotOpened(format.name, "libarchive built without it");
    return {};
  }
  PieceSource source(pieces);
  if (!source.Open(a.get())) return {};
  const ByteView whole = pieces.size() == 1 ? pieces[0] : ByteView();
  EntryReader(a.get(), format, whole, prefix, start, sink, out).ReadAll();
  if (archive_format(a.get()) == 0) return {};
  const la_int64_t length = archive_filter_bytes(a.get(), -1);
  return {true, static_cast<std::size_t>(
                    std::clamp<la_int64_t>(length, 1, static_cast<la_int64_t>(source.Size())))};
}

}  // namespace kartolov::deep
