#pragma once
// What deep mode looks inside: containers whose pictures do not lie whole in the data (ZIP
// members deflated, PDF streams, the sectors of a compound file, RTF's hex digits, a program's
// resources). A container's reader opens it where its signature was found and reports what it
// holds to a ContainerSink: streams of decoded bytes, which are searched in turn with every deep
// kind and container, and pictures it rebuilds from parts, which are written as they are.
// A reader owns the buffers it decodes into; a view handed to the sink lives only for the call.
// Every read is bounds-checked, as in the walkers: a byte past the end of the data is a mismatch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "byte_search.h"
#include "deep/kinds/measure.h"

namespace kartolov::deep {

// A picture a container builds from parts: an icon group from a program's resources, a PNG from
// a PDF's samples, a BMP from a DIB, a metafile given its placeable header.
struct RebuiltPicture {
  const char* ext = nullptr;  // ".ico": its kind's extension, which places it among the kinds
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;  // where a raster header gives them; 0 where not
  std::uint32_t height = 0;
  // The ranges of the container's data that it holds as they lie there (an icon's PNG frame):
  // a picture found in one of them is part of this one, not a picture of its own.
  std::vector<Span> carried;
};

// What a file system says of a file it hands over, beside its bytes.
struct FileFacts {
  std::string_view path;  // "/DCIM/100CANON/IMG_0042.JPG": from the file system's root, '/'-joined
  bool deleted = false;   // read from an entry or record the file system no longer uses
};

// What a container held and could not give, said once per reason in the analysis's status.
enum class Unread {
  kStreamCut,    // a stream decoded to more than one stream may (its first part searched)
  kBudgetSpent,  // the analysis decoded as much as it may; streams after that left closed
  kTooDeep,      // containers nested deeper than deep mode looks
  kFilter,       // a stream in a coding deep mode does not decode (JBIG2, CCITT fax, ...)
  kZipMethod,    // a ZIP member packed by a method deep mode does not unpack (Implode, Shrink)
  kEncrypted,    // an encrypted document
  kBroken,       // a stream whose coding breaks before its end (what came before searched)
  kNoMemory,     // a stream too large for the memory there was
  kLongChain,    // a stream coded by more filters one after another than deep mode undoes
  // more pictures than their records may take of memory (those found after left out)
  kTooManyPictures,
};

// What the search of a stream needs made before it begins (its signature index), made where the
// stream was decoded: on the helper that decoded it ahead of its turn. Opaque to readers.
class PreparedSearch {
 public:
  virtual ~PreparedSearch() = default;
};
// Makes it for a stream's bytes; callable on any thread while the analysis lasts.
using SearchPreparer = std::function<std::unique_ptr<PreparedSearch>(ByteView)>;

class ContainerSink {
 public:
  virtual ~ContainerSink() = default;

  // The decoded bytes of one stream the container holds, searched before the call returns.
  // `step` names it for the user ("zip:word/media/image1.png", "pdf:obj 12", "ole:Pictures");
  // `place` orders what is found in it among what the container holds (a member's or an
  // object's offset in the container's data, a stream's number).
  virtual void Stream(std::string_view step, std::size_t place, ByteView bytes) = 0;
  // The same for a stream whose buffer the reader lets go: a picture that is all of it may keep
  // the buffer instead of a copy, leaving `bytes` empty. `prepared`, where not null, is what
  // Preparer() made for these bytes.
  virtual void HandOver(std::string_view step, std::size_t place, std::vector<std::uint8_t>& bytes,
                        std::unique_ptr<PreparedSearch> /*prepared*/) {
    Stream(step, place, bytes);
  }
  // The same for a stream that lies as it is in the container's data, at data[start, start +
  // bytes.size()) (a tar's file): the data's own walks and containers leave those bytes to it,
  // so that they are searched once, through the stream that names them.
  virtual void StreamInPlace(std::string_view step, std::size_t place, std::size_t start,
                             ByteView bytes) {
    (void)start;
    Stream(step, place, bytes);
  }
  // What a reader decoding ahead has make, with each stream, what its search needs; nothing
  // where none is needed.
  virtual SearchPreparer Preparer() const { return {}; }
  // A part of the container's data that holds a volume of its own (a disk's partition), as a
  // view of that data: searched from its own start with every kind and container, in place of
  // the data's own search of those bytes, so that they are searched once.
  virtual void Part(std::string_view step, std::size_t place, ByteView bytes) {
    Stream(step, place, bytes);
  }
  // The bytes of one file a file system holds, read through its own allocation: searched as a
  // stream, and what is found in it carries the file's path (and, for a deleted file, says so).
  virtual void File(std::string_view step, std::size_t place, ByteView bytes, FileFacts facts) {
    (void)facts;
    Stream(step, place, bytes);
  }
  // A picture rebuilt from parts, written as it is (not searched).
  virtual void Picture(std::string_view step, std::size_t place, RebuiltPicture picture) = 0;

  // How many bytes the next stream may decode to: the least of the cap on one stream and what
  // the analysis may still decode. A reader decodes no further, and says kStreamCut or
  // kBudgetSpent (whichever limit it met) when the stream went on.
  virtual std::size_t DecodeAllowance() const = 0;
  // Counts bytes a reader decoded against what the analysis may decode.
  virtual void Decoded(std::size_t bytes) = 0;
  // Whether the stream beginning at `start` in the container's data is still to be decoded;
  // marks it decoded. However many headers point at one range, it is decoded once.
  virtual bool FirstDecodeOf(std::size_t start) = 0;
  virtual void Unreadable(Unread why) = 0;
  // A container found and not opened, or a part of it not decoded, for a coding deep mode does
  // not read ("7z", "AES-256"; "cab", "Quantum"): said once per pair, naming both.
  virtual void NotOpened(std::string_view /*container*/, std::string_view /*coding*/) {}
  // Bytes of the container's data that a stream it hands over leaves out from between its parts
  // (a record header inside a picture split over records): a picture found in the data across
  // them is no whole picture, the one in the stream is.
  virtual void LeftOut(std::size_t /*start*/, std::size_t /*length*/) {}
  // Whether data[start, start + length) takes in bytes another container of the data left out of
  // its stream: an archive's file lying there as it is is then no file, only bytes that happen to
  // follow a header's pattern in a compressed stream's stored parts.
  virtual bool CrossesLeftOut(std::size_t /*start*/, std::size_t /*length*/) { return false; }
  // A range of the container's data whose bytes a stream it hands over holds, split there by
  // bytes it leaves out (a file stored over blocks): a picture found inside it in the data is
  // found again in the stream, among its neighbours (the icon its frame belongs to), and is not
  // kept from the data.
  virtual void Holds(std::size_t /*start*/, std::size_t /*length*/) {}
  // Threads a reader may run besides the analysing one for work it can split (checking many
  // pictures), each call on the sink still made on the analysing thread.
  virtual unsigned HelperThreads() const { return 0; }
  // Bytes a reader may hold in streams decoded ahead of their turn on those threads
  // (DecodeAhead); nothing where there are none.
  virtual std::size_t AheadMemory() const { return 0; }
};

// One kind of container's reader over one buffer of data; it may keep what it learnt from one
// candidate for the next (a ZIP's central directory, a PDF's objects), so that the work stays
// linear in the data however many candidates there are.
class ContainerReader {
 public:
  virtual ~ContainerReader() = default;
  // Opens the container whose signature lies at signatureAt in the data and reports what it
  // holds to sink; where no container of this kind lies there, or one this reader opened
  // already, it reports nothing.
  virtual void Open(std::size_t signatureAt, ContainerSink& sink) = 0;
  // Called before any Open where there are helper threads, with the first place its signature
  // lies: begins the work it may do ahead of the candidates' turns (decoding the streams it will
  // hand over), so that it runs while the kinds' walks do. It calls nothing on the sink but
  // HelperThreads and AheadMemory, and Open reports the same with or without it.
  virtual void Prepare(std::size_t /*signatureAt*/, ContainerSink& /*sink*/) {}
};

// For a container's row: its signature may lie anywhere in the data.
inline constexpr std::size_t kAnywhere = static_cast<std::size_t>(-1);

struct DeepContainer {
  const char* Name;    // "zip": the prefix of its steps
  ByteView Signature;  // what the index looks for; none where NamedBy is given
  std::unique_ptr<ContainerReader> (*MakeReader)(ByteView data);
  // For a format with no signature (brotli): the end of the input's name (".br") that makes deep
  // mode open it, at the input's first byte; it is never looked for inside anything.
  const char* NamedBy = nullptr;
  // For a format that begins only at the start of its data (a file system, a partition table):
  // where its signature lies from there. It is looked for at that one place of each buffer (the
  // input, a partition, a decoded stream), not by the index: a short signature such as 55 AA
  // would give the index a candidate in every few kilobytes of any input.
  std::size_t OnlyAt = kAnywhere;
  // For a format whose files lie in it as they are (tar, ar, cpio), handed over by StreamInPlace:
  // in a buffer where its signature lies, the containers are opened before the kinds' walks,
  // which then pass over those files.
  bool HandsOverInPlace = false;
  // For a partition table: every part of an input (--range) reads it, and searches the stretch of
  // each partition that lies in the part; any other container is read by the part that holds
  // its signature's first byte.
  bool OpenedByEveryPart = false;
};

}  // namespace kartolov::deep
