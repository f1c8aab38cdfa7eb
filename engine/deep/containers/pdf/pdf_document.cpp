#include "deep/containers/pdf/pdf_document.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <iterator>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "bytes/byte_reader.h"

namespace kartolov::deep {
namespace {

constexpr int kMaxReferenceHops = 16;
// Values kept parsed, counted in objects built: past that they are parsed again when asked for.
constexpr std::size_t kMaxCachedNodes = std::size_t{1} << 18;
constexpr std::size_t kMaxBlanksInMark = 16;

std::vector<std::size_t> Occurrences(ByteView data, std::string_view text) {
  std::vector<std::size_t> found;
  const ByteSearcher searcher(PdfBytes(text));
  for (std::size_t at = searcher.Find(data, 0); at != npos; at = searcher.Find(data, at + 1))
    found.push_back(at);
  return found;
}

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Moves `p` back over blanks (at least one, a bounded number); false where there are none.
bool BackOverBlanks(ByteView data, std::size_t& p) {
  const std::size_t from = p;
  while (p > 0 && from - p < kMaxBlanksInMark && IsPdfBlank(data[p - 1])) --p;
  return p < from;
}

// Moves `p` back over the digits of a number of at most ten digits and gives it.
std::optional<std::uint64_t> BackOverNumber(ByteView data, std::size_t& p) {
  std::size_t digits = 0;
  while (p > 0 && digits <= 10 && IsDigit(data[p - 1])) --p, ++digits;
  if (digits == 0 || digits > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (data[p + i] - '0');
  return value;
}

// The mark of "N G obj" whose "obj" lies at objAt: the numbers stand after white space or at the
// start of the data.
std::optional<PdfMarks::Object> ObjectMarkAt(ByteView data, std::size_t objAt) {
  if (!PdfKeywordAt(data, objAt, "obj")) return std::nullopt;
  std::size_t p = objAt;
  if (!BackOverBlanks(data, p)) return std::nullopt;
  const auto generation = BackOverNumber(data, p);
  if (!generation || !BackOverBlanks(data, p)) return std::nullopt;
  const auto number = BackOverNumber(data, p);
  if (!number || *number > 0xFFFFFFFFu || (p > 0 && !IsPdfBlank(data[p - 1]))) return std::nullopt;
  return PdfMarks::Object{p, objAt + 3, static_cast<std::uint32_t>(*number),
                          static_cast<std::uint16_t>(*generation)};
}

const PdfObject kNull;

}  // namespace

PdfMarks::PdfMarks(ByteView data, unsigned helperThreads) {
  const std::array<std::function<void()>, 5> finds{
      [&] {
        const ByteSearcher obj(PdfBytes("obj"));
        for (std::size_t at = obj.Find(data, 0); at != npos; at = obj.Find(data, at + 1)) {
          const auto mark = ObjectMarkAt(data, at);
          if (mark) objects.push_back(*mark);
        }
      },
      [&] { endstreams = Occurrences(data, "endstream"); },
      [&] { endobjs = Occurrences(data, "endobj"); },
      [&] { trailers = Occurrences(data, "trailer"); },
      [&] { headers = Occurrences(data, "%PDF-"); }};
  // A helper's bad_alloc is thrown again here, where the reader's caller catches it.
  std::array<std::exception_ptr, 5> failed;
  const auto find = [&](std::size_t i) {
    try {
      finds[i]();
    } catch (const std::bad_alloc&) {
      failed[i] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < finds.size(); ++i) {
    try {
      if (helpers.size() < helperThreads) {
        helpers.emplace_back(find, i);
        continue;
      }
    } catch (const std::system_error&) {  // no thread to be had: this one finds them
    }
    find(i);
  }
  find(0);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failed)
    if (failure) std::rethrow_exception(failure);
}

std::size_t PdfMarks::LastOfNumber(std::uint32_t number) const {
  if (byNumber_.empty() && !objects.empty()) {
    // More marks than 2^32 would need more than 100 GiB of data.
    byNumber_.resize(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) byNumber_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(byNumber_.begin(), byNumber_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return objects[a].number < objects[b].number;
    });
  }
  const auto after = std::upper_bound(
      byNumber_.begin(), byNumber_.end(), number,
      [&](std::uint32_t n, std::uint32_t index) { return n < objects[index].number; });
  if (after == byNumber_.begin() || objects[*std::prev(after)].number != number) return npos;
  return *std::prev(after);
}

std::size_t FirstAtOrAfter(const std::vector<std::size_t>& sorted, std::size_t from) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), from);
  return it == sorted.end() ? npos : *it;
}

PdfDocument::PdfDocument(ByteView data, const PdfMarks& marks, std::size_t header, std::size_t end)
    : data_(data), marks_(marks) {
  Walk(header, std::min(end, data.size()));
}

void PdfDocument::Walk(std::size_t header, std::size_t end) {
  const auto& objects = marks_.objects;
  std::size_t at = header;
  for (;;) {
    const auto next =
        std::lower_bound(objects.begin(), objects.end(), at,
                         [](const PdfMarks::Object& m, std::size_t p) { return m.at < p; });
    const std::size_t gapEnd = next == objects.end() ? end : std::min(end, next->at);
    // A header between objects begins the next PDF.
    const std::size_t nextHeader = FirstAtOrAfter(marks_.headers, std::max(at, header + 1));
    if (nextHeader < gapEnd) {
      CheckTrailers(at, nextHeader);
      end_ = nextHeader;
      return;
    }
    CheckTrailers(at, gapEnd);
    if (gapEnd == end) {
      end_ = end;
      return;
    }
    at = TakeObject(static_cast<std::size_t>(next - objects.begin()), end);
  }
}

std::size_t PdfDocument::RegionEnd(std::size_t mark, std::size_t end) const {
  const auto& objects = marks_.objects;
  std::size_t limit = std::min(end, FirstAtOrAfter(marks_.endobjs, objects[mark].body));
  if (mark + 1 < objects.size()) limit = std::min(limit, objects[mark + 1].at);
  return limit;
}

std::size_t PdfDocument::TakeObject(std::size_t mark, std::size_t end) {
  const PdfMarks::Object& object = marks_.objects[mark];
  PdfDefinition definition;
  definition.at = object.at;
  definition.number = object.number;
  definition.generation = object.generation;
  definition.source = data_;
  definition.body = object.body;
  definition.bodyEnd = RegionEnd(mark, end);
  std::size_t at = object.body;
  const auto value = ParsePdfObject(data_.first(definition.bodyEnd), at);
  if (!value) return object.body;
  const std::size_t keyword = SkipPdfBlanks(data_.first(definition.bodyEnd), at);
  if (value->Is(PdfObject::Type::kDict) &&
      PdfKeywordAt(data_.first(definition.bodyEnd), keyword, "stream")) {
    definition.stream = true;
    std::size_t start = keyword + 6;
    if (start < end && data_[start] == '\r') ++start;
    if (start < end && data_[start] == '\n') ++start;
    definition.dataStart = start;
    definition.dataEnd = StreamDataEnd(*value, start, end);
    if (value->Get("Type") && value->Get("Type")->IsName("XRef")) NoteEncryption(*value);
    if (!value->Get("Filter")) {
      for (std::size_t h = FirstAtOrAfter(marks_.headers, start); h < definition.dataEnd;
           h = FirstAtOrAfter(marks_.headers, h + 1))
        nested_.emplace_back(h, definition.dataEnd);
    }
    at = definition.dataEnd;
    const std::size_t after = SkipPdfBlanks(data_.first(end), at);
    if (ByteReader(data_.first(end)).Matches(after, PdfBytes("endstream"))) at = after + 9;
  }
  definitions_[object.number] = std::move(definition);
  return at;
}

std::optional<std::int64_t> PdfDocument::LengthDuringWalk(const PdfObject* length) {
  if (!length || !length->Is(PdfObject::Type::kRef))
    return length ? length->Integer() : std::nullopt;
  // The object it names often comes after the stream: take the last one of that number.
  const std::uint32_t number = length->refNumber;
  if (const auto known = walkLengths_.find(number); known != walkLengths_.end())
    return known->second;
  std::optional<std::int64_t> value;
  if (const std::size_t mark = marks_.LastOfNumber(number); mark != npos) {
    std::size_t at = marks_.objects[mark].body;
    const auto parsed = ParsePdfObject(data_.first(RegionEnd(mark, data_.size())), at);
    if (parsed) value = parsed->Integer();
  }
  walkLengths_[number] = value;
  return value;
}

std::size_t PdfDocument::StreamDataEnd(const PdfObject& dict, std::size_t start, std::size_t end) {
  const ByteView data = data_.first(end);
  const auto length = LengthDuringWalk(dict.Get("Length"));
  if (length && *length >= 0 && static_cast<std::uint64_t>(*length) <= end - start) {
    const std::size_t after = start + static_cast<std::size_t>(*length);
    if (ByteReader(data).Matches(SkipPdfBlanks(data, after), PdfBytes("endstream"))) return after;
  }
  std::size_t stop = FirstAtOrAfter(marks_.endstreams, start);
  if (stop >= end) return std::min(end, FirstAtOrAfter(marks_.endobjs, start));
  // The end of line before "endstream" is no part of the data.
  if (stop > start && data[stop - 1] == '\n') --stop;
  if (stop > start && data[stop - 1] == '\r') --stop;
  return stop;
}

void PdfDocument::CheckTrailers(std::size_t from, std::size_t to) {
  for (std::size_t t = FirstAtOrAfter(marks_.trailers, from); t < to;) {
    const std::size_t next = FirstAtOrAfter(marks_.trailers, t + 1);
    std::size_t at = t + 7;
    const auto dict = ParsePdfObject(data_.first(std::min(to, next)), at);
    if (dict) NoteEncryption(*dict);
    t = next;
  }
}

void PdfDocument::NoteEncryption(const PdfObject& dict) {
  const PdfObject* encrypt = dict.Get("Encrypt");
  if (!encrypt || encrypt->Is(PdfObject::Type::kNull)) return;
  encrypt_ = *encrypt;
  const PdfObject* id = dict.Get("ID");
  const bool hasId = id && id->Is(PdfObject::Type::kArray) && !id->items.empty() &&
                     id->items[0].Is(PdfObject::Type::kString);
  if (hasId) fileId_ = id->items[0].text;
}

void PdfDocument::Decrypted(const PdfDefinition& definition, PdfObject& value) const {
  if (decrypter_ && definition.source.data() == data_.data()) decrypter_(definition, value);
}

std::vector<std::uint32_t> PdfDocument::StreamsInOrder() const {
  std::vector<std::pair<std::size_t, std::uint32_t>> places;
  for (const auto& [number, definition] : definitions_)
    if (definition.stream) places.emplace_back(definition.at, number);
  std::sort(places.begin(), places.end());
  std::vector<std::uint32_t> numbers;
  numbers.reserve(places.size());
  for (const auto& place : places) numbers.push_back(place.second);
  return numbers;
}

const PdfDefinition* PdfDocument::Definition(std::uint32_t number) const {
  const auto found = definitions_.find(number);
  return found == definitions_.end() ? nullptr : &found->second;
}

std::optional<PdfObject> PdfDocument::ParseAgain(const PdfDefinition& definition) const {
  std::size_t at = definition.body;
  auto value = ParsePdfObject(definition.source.first(definition.bodyEnd), at);
  if (value) Decrypted(definition, *value);
  return value;
}

const PdfObject* PdfDocument::Object(std::uint32_t number) {
  const auto found = definitions_.find(number);
  if (found == definitions_.end()) return nullptr;
  if (const auto kept = parsed_.find(number); kept != parsed_.end()) return &kept->second;
  PdfDefinition& definition = found->second;
  if (definition.unparsable) return nullptr;
  std::size_t at = definition.body, nodes = 0;
  auto value = ParsePdfObject(definition.source.first(definition.bodyEnd), at, nodes);
  definition.unparsable = !value;
  if (!value) return nullptr;
  Decrypted(definition, *value);
  if (cachedNodes_ + nodes > kMaxCachedNodes) return &scratch_.emplace_back(std::move(*value));
  cachedNodes_ += nodes;
  return &parsed_.emplace(number, std::move(*value)).first->second;
}

const PdfObject& PdfDocument::Resolve(const PdfObject& object) {
  const PdfObject* current = &object;
  for (int hop = 0; current->Is(PdfObject::Type::kRef); ++hop) {
    if (hop == kMaxReferenceHops) return kNull;
    current = Object(current->refNumber);
    if (!current) return kNull;
  }
  return *current;
}

void PdfDocument::AddObjectStream(std::uint32_t number, const PdfObject& dict,
                                  std::vector<std::uint8_t> decoded) {
  const PdfDefinition* holder = Definition(number);
  const auto count = Resolve(dict.Get("N") ? *dict.Get("N") : kNull).Integer();
  const auto first = Resolve(dict.Get("First") ? *dict.Get("First") : kNull).Integer();
  if (!holder || !count || !first || *count <= 0 || *first < 0 ||
      static_cast<std::uint64_t>(*first) > decoded.size())
    return;
  const std::size_t place = holder->at;
  const ByteView source = objectStreams_.emplace_back(std::move(decoded));
  const ByteView header = source.first(static_cast<std::size_t>(*first));
  std::vector<std::pair<std::uint32_t, std::size_t>> pairs;
  std::size_t at = 0;
  for (std::int64_t i = 0; i < *count; ++i) {
    const auto n = ParsePdfObject(header, at), offset = ParsePdfObject(header, at);
    if (!n || !offset || !n->Integer() || !offset->Integer() || *n->Integer() < 0 ||
        *n->Integer() > 0xFFFFFFFF || *offset->Integer() < 0 ||
        static_cast<std::uint64_t>(*offset->Integer()) > source.size() - header.size())
      break;
    pairs.emplace_back(static_cast<std::uint32_t>(*n->Integer()),
                       header.size() + static_cast<std::size_t>(*offset->Integer()));
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [objectNumber, body] = pairs[i];
    const auto existing = definitions_.find(objectNumber);
    if (existing != definitions_.end() && existing->second.at > place) continue;
    PdfDefinition definition;
    definition.at = place;
    definition.number = objectNumber;
    definition.source = source;
    definition.body = body;
    const bool ordered = i + 1 < pairs.size() && pairs[i + 1].second >= body;
    definition.bodyEnd = ordered ? pairs[i + 1].second : source.size();
    definitions_[objectNumber] = std::move(definition);
    parsed_.erase(objectNumber);
  }
}

}  // namespace kartolov::deep
