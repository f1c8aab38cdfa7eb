#include "inputs.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>

#include "classic/picture_kinds.h"

namespace kartolov::bench {
namespace {

constexpr std::array<std::string_view, 48> kWords{
    "the",     "of",      "and",   "picture", "file",    "page",  "report", "table",
    "section", "figure",  "data",  "value",   "results", "shown", "below",  "above",
    "with",    "without", "each",  "every",   "one",     "two",   "three",  "year",
    "quarter", "total",   "sales", "region",  "north",   "south", "east",   "west",
    "summary", "note",    "see",   "also",    "under",   "over",  "chart",  "column",
    "row",     "number",  "list",  "item",    "draft",   "final", "review", "approved"};

std::size_t Between(Random& random, std::size_t low, std::size_t high) {
  return low + static_cast<std::size_t>(random() % (high - low + 1));
}

void PutRandomBytes(Bytes& out, Random& random, std::size_t count) {
  const std::size_t start = out.size();
  out.resize(start + count);
  for (std::size_t i = 0; i < count; i += 8) {
    const std::uint64_t word = random();
    for (std::size_t k = 0; k < 8 && i + k < count; ++k)
      out[start + i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
}

// Sentences of lower-case words, each begun with a capital: no signature can occur in them.
std::string Sentences(Random& random, std::size_t count) {
  std::string text;
  while (text.size() < count) {
    const std::size_t words = Between(random, 4, 16);
    for (std::size_t w = 0; w < words; ++w) {
      std::string word(kWords[random() % kWords.size()]);
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      text += word;
      text += w + 1 == words ? (random() % 5 == 0 ? ".\r\n" : ". ") : " ";
    }
  }
  text.resize(count);
  return text;
}

void PutText(Bytes& out, Random& random, std::size_t count, bool utf16) {
  const std::string text = Sentences(random, utf16 ? count / 2 : count);
  for (const char c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    if (utf16) out.push_back(0);
  }
}

// One picture of the row's kind, of a size typical for pictures in documents.
Bytes MakePicture(Random& random, std::size_t row) {
  const auto side = [&random](int low, int high) {
    return static_cast<int>(Between(random, low, high));
  };
  switch (row) {
    case 0:
      return MakeBmp(random, side(16, 160), side(16, 120));
    case 1:
      return MakeIconFile(random, side(16, 64), true);
    case 2:
      return MakeGif(random, side(16, 200), side(16, 200));
    case 3:
      return MakeIconFile(random, side(16, 64), false);
    case 4:
      return MakeJpeg(random, side(64, 1024), side(64, 768));
    case 5:
      return MakePng(random, side(16, 160), side(16, 120));
    default:
      return MakeWmf(random, side(2, 40));
  }
}

std::size_t RowOf(std::string_view ext) {
  for (std::size_t row = 0; row < kRows; ++row)
    if (kPictureKinds[row].PicExt.substr(1) == ext) return row;
  throw std::invalid_argument("no picture kind " + std::string(ext));
}

}  // namespace

std::int64_t Input::TotalPictures() const {
  return std::accumulate(pictures.begin(), pictures.end(), std::int64_t{0});
}

Kinds ParseKinds(const std::string& list) {
  Kinds kinds{};
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    kinds[RowOf(std::string_view(list).substr(at, comma - at))] = true;
    at = comma + 1;
  }
  return kinds;
}

Input MakeDocument(std::size_t size, std::uint64_t seed, const Kinds& kinds) {
  Random random(seed);
  Input input;
  input.name = "document";
  Bytes& out = input.bytes;
  out.reserve(size);
  while (out.size() < size) {
    const std::size_t room = size - out.size();
    const std::size_t kind = random() % 20;
    if (kind < 3) {
      const std::size_t row = random() % kRows;
      if (!kinds[row]) continue;
      Bytes picture = MakePicture(random, row);
      if (picture.size() > room) continue;
      input.planted.push_back({row, out.size(), picture.size()});
      out.insert(out.end(), picture.begin(), picture.end());
      ++input.pictures[row];
    } else if (kind < 9) {
      PutRandomBytes(out, random, std::min(room, Between(random, 4 << 10, 512 << 10)));
    } else if (kind < 12) {
      out.resize(out.size() + std::min(room, Between(random, 256, 64 << 10)), 0);
    } else {
      PutText(out, random, std::min(room, Between(random, 1 << 10, 64 << 10)), kind >= 17);
    }
  }
  return input;
}

std::vector<std::string> AdversarialNames() {
  std::vector<std::string> names;
  for (const PictureKind& kind : kPictureKinds)
    names.push_back("repeated-" + std::string(kind.PicExt.substr(1)));
  names.push_back("gifs");
  return names;
}

Input MakeAdversarial(const std::string& name, std::size_t size) {
  Input input;
  input.name = name;
  if (name == "gifs") {
    Random random(7);
    while (true) {
      const Bytes gif = MakeGif(random, static_cast<int>(Between(random, 8, 24)),
                                static_cast<int>(Between(random, 8, 24)));
      if (input.bytes.size() + gif.size() > size) break;
      input.bytes.insert(input.bytes.end(), gif.begin(), gif.end());
      ++input.pictures[2];
    }
    input.candidates[2] = input.pictures[2];
    return input;
  }
  if (!name.starts_with("repeated-")) throw std::invalid_argument("no input " + name);
  const std::size_t row = RowOf(std::string_view(name).substr(9));
  const ByteView signature = kPictureKinds[row].Signature;
  while (input.bytes.size() + signature.size() <= size)
    input.bytes.insert(input.bytes.end(), signature.begin(), signature.end());
  input.candidates.fill(0);
  input.candidates[row] = static_cast<std::int64_t>(input.bytes.size() / signature.size());
  return input;
}

}  // namespace kartolov::bench
