#pragma once
// Where a buffer's PDF objects lie. The cross-reference table is not trusted (it is often broken
// or missing in what deep mode looks at): one pass over the data marks every `N G obj`,
// `endstream`, `endobj`, `trailer` and `%PDF-`, and a document walks those marks from its header,
// object after object, stepping over each stream's data.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "deep/containers/pdf/pdf_objects.h"

namespace kartolov::deep {

// The marks of one buffer, each list sorted by place.
struct PdfMarks {
  struct Object {
    std::size_t at = 0;    // where its number begins
    std::size_t body = 0;  // just after "obj"
    std::uint32_t number = 0;
    std::uint16_t generation = 0;  // its low two bytes, all that keys are made of
  };
  std::vector<Object> objects;
  std::vector<std::size_t> endstreams, endobjs, trailers, headers;

  // Each kind of mark is found on a thread of its own, with up to helperThreads besides this one.
  PdfMarks(ByteView data, unsigned helperThreads);
  // The last of the objects marked with that number (an index into objects); npos where none.
  std::size_t LastOfNumber(std::uint32_t number) const;

 private:
  // The objects' indices ordered by number, then place: made when first asked for, as most
  // files never need it, and kept small, as a file may hold millions of marks.
  mutable std::vector<std::uint32_t> byNumber_;
};

// The first entry of a sorted list at or after `from`; npos where none.
std::size_t FirstAtOrAfter(const std::vector<std::size_t>& sorted, std::size_t from);

// One object's definition: its value is parsed from source[body, bodyEnd).
struct PdfDefinition {
  std::size_t at = 0;  // its place in the data (an object stream's place for what it holds)
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  ByteView source;  // the data, or the decoded bytes of the object stream holding it
  std::size_t body = 0, bodyEnd = 0;
  bool stream = false;
  std::size_t dataStart = 0, dataEnd = 0;  // a stream's data, in the data
  bool unparsable = false;                 // no whole value lies there
};

class PdfDocument {
 public:
  // Walks the PDF whose header lies at `header`, up to `end` or to the next header found between
  // objects (a PDF after this one in a disk image).
  PdfDocument(ByteView data, const PdfMarks& marks, std::size_t header, std::size_t end);

  std::size_t end() const { return end_; }
  bool empty() const { return definitions_.empty(); }
  // A trailer or a cross-reference stream names an /Encrypt dictionary.
  bool encrypted() const { return encrypt_.has_value(); }
  // The last /Encrypt value a trailer or a cross-reference stream gives (often a reference), and
  // the first string of the /ID beside it; empty where there is none.
  const PdfObject& encryption() const { return *encrypt_; }
  const std::string& fileId() const { return fileId_; }
  // Undoes the encryption of the strings of each object parsed from now on, the objects of object
  // streams apart (their stream was decrypted whole).
  using StringDecrypter = std::function<void(const PdfDefinition&, PdfObject&)>;
  void DecryptStrings(StringDecrypter decrypter) { decrypter_ = std::move(decrypter); }
  // Headers inside the data of a stream without filters (a PDF kept whole inside this one), each
  // with the end of that stream's data.
  const std::vector<std::pair<std::size_t, std::size_t>>& nested() const { return nested_; }

  // The numbers of the streams, in the order of their places.
  std::vector<std::uint32_t> StreamsInOrder() const;
  const PdfDefinition* Definition(std::uint32_t number) const;
  // The value of a definition parsed again, not kept (a stream's dictionary, used once).
  std::optional<PdfObject> ParseAgain(const PdfDefinition& definition) const;

  // The object through references, a bounded number of them; null where they end nowhere or loop.
  // What it gives lives until ForgetScratch.
  const PdfObject& Resolve(const PdfObject& object);
  // Lets go of values parsed once the cache was full.
  void ForgetScratch() { scratch_.clear(); }

  // Takes the objects of the decoded object stream `number` (/N pairs of a number and an offset
  // from /First), where no later definition replaces them.
  void AddObjectStream(std::uint32_t number, const PdfObject& dict,
                       std::vector<std::uint8_t> decoded);

 private:
  void Walk(std::size_t header, std::size_t end);
  std::size_t TakeObject(std::size_t mark, std::size_t end);
  std::size_t StreamDataEnd(const PdfObject& dict, std::size_t start, std::size_t end);
  std::optional<std::int64_t> LengthDuringWalk(const PdfObject* length);
  std::size_t RegionEnd(std::size_t mark, std::size_t end) const;
  void CheckTrailers(std::size_t from, std::size_t to);
  void NoteEncryption(const PdfObject& dict);
  void Decrypted(const PdfDefinition& definition, PdfObject& value) const;
  const PdfObject* Object(std::uint32_t number);

  ByteView data_;
  const PdfMarks& marks_;
  std::size_t end_ = 0;
  std::optional<PdfObject> encrypt_;
  std::string fileId_;
  StringDecrypter decrypter_;
  std::vector<std::pair<std::size_t, std::size_t>> nested_;
  std::unordered_map<std::uint32_t, PdfDefinition> definitions_;
  // Values parsed once and kept, apart from the definitions: few objects are ever asked for.
  std::unordered_map<std::uint32_t, PdfObject> parsed_;
  std::unordered_map<std::uint32_t, std::optional<std::int64_t>> walkLengths_;
  std::deque<std::vector<std::uint8_t>> objectStreams_;  // the sources of what they hold
  std::size_t cachedNodes_ = 0;
  std::deque<PdfObject> scratch_;
};

}  // namespace kartolov::deep
