#include "deep/containers/text/rtf.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/byte_reader.h"
#include "deep/containers/office/dib.h"
#include "deep/containers/text/text_codings.h"
#include "deep/kinds/emf.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/png.h"
#include "deep/kinds/wmf.h"

namespace kartolov::deep {
namespace {

// Groups nested deeper than any word processor writes: a hostile document, given up there.
constexpr std::size_t kDeepestGroup = 4096;
constexpr std::size_t kPlaceableHeaderSize = 22;
constexpr std::size_t kBmpFileHeaderSize = 14;
// Numeric parameters are 32-bit in practice; longer runs of digits saturate here.
constexpr std::int64_t kParameterCap = std::int64_t{1} << 40;

enum class PictureType { kUnnamed, kPng, kJpeg, kEmf, kWmf, kDib, kDeviceBitmap, kOther };

struct TypeWord {
  std::string_view word;
  PictureType type;
};
constexpr TypeWord kTypeWords[] = {
    {"pngblip", PictureType::kPng},   {"jpegblip", PictureType::kJpeg},
    {"emfblip", PictureType::kEmf},   {"wmetafile", PictureType::kWmf},
    {"dibitmap", PictureType::kDib},  {"wbitmap", PictureType::kDeviceBitmap},
    {"macpict", PictureType::kOther}, {"pmmetafile", PictureType::kOther},
};

// A group whose own text is data: a picture (\pict) or an object's data (\objdata).
struct DataGroup {
  bool picture = false;
  std::size_t depth = 0;   // how many groups are open in it, itself included
  std::size_t place = 0;   // where its group opens
  std::size_t number = 0;  // 1 for the document's first of its sort
  bool wanted = false;     // not decoded yet from this place
  DecodedBytes bytes{0};
  HexDecoder hex;
  bool broken = false;  // text other than hex digits among its data
  // Where the bytes lie in the data as they are, when they all came from one \bin; npos if not.
  std::size_t rawAt = npos;
  PictureType type = PictureType::kUnnamed;
  std::int64_t picw = 0, pich = 0, goalw = 0, goalh = 0;
};

bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsGroupMark(std::uint8_t c) { return c == '{' || c == '}' || c == '\\'; }

// A bound of the placeable header in twips: the goal where given, else the metafile's extent in
// hundredths of a millimetre converted; 0 when neither is known.
std::int16_t Twips(std::int64_t goal, std::int64_t himetric) {
  std::int64_t twips = 0;
  if (goal > 0)
    twips = goal;
  else if (himetric > 0)
    twips = (himetric * 1440 + 1270) / 2540;
  return static_cast<std::int16_t>(std::min<std::int64_t>(twips, 0x7FFF));
}

// The standard metafile with the placeable header RTF leaves out: bounds from the group's sizes,
// 1440 units per inch so that they are twips.
std::vector<std::uint8_t> WithPlaceableHeader(const DataGroup& group) {
  const WmfPlacement placement{0, 0, Twips(group.goalw, group.picw), Twips(group.goalh, group.pich),
                               1440};
  std::vector<std::uint8_t> bytes = WmfPlaceableHeader(placement);
  bytes.insert(bytes.end(), group.bytes.view().begin(), group.bytes.view().end());
  return bytes;
}

// The picture at the start of bytes, as long as its kind's walk measures it; nothing when that
// finds no whole picture there.
std::optional<RebuiltPicture> Measured(const DeepKind& kind, std::size_t signatureAt,
                                       std::vector<std::uint8_t> bytes) {
  const auto span = kind.Measure(bytes, signatureAt, nullptr);
  if (!span || span->start != 0) return std::nullopt;
  bytes.resize(span->length);
  return RebuiltPicture{kind.Ext, std::move(bytes), span->width, span->height, {}};
}

// The picture a typed group's data makes; nothing when it makes no whole one.
std::optional<RebuiltPicture> RebuildPicture(DataGroup& group) {
  std::vector<std::uint8_t>& bytes = group.bytes.bytes();
  std::optional<RebuiltPicture> picture;
  std::size_t header = 0;  // what the picture has before the bytes it carries from the data
  switch (group.type) {
    case PictureType::kPng:
      return Measured(kDeepPng, 0, std::move(bytes));
    case PictureType::kJpeg:
      return Measured(kDeepJpeg, 0, std::move(bytes));
    case PictureType::kEmf:
      return Measured(kDeepEmf, kEmfSignatureOffset, std::move(bytes));
    case PictureType::kWmf:
      if (ByteReader(group.bytes.view()).Matches(0, kWmfPlaceableSignature)) {
        picture = Measured(kDeepWmf, 0, std::move(bytes));  // a writer that kept it
      } else {
        picture = Measured(kDeepWmf, 0, WithPlaceableHeader(group));
        header = kPlaceableHeaderSize;
      }
      break;
    case PictureType::kDib:
      picture = BmpFromDib(group.bytes.view());
      header = kBmpFileHeaderSize;
      break;
    default:
      return std::nullopt;
  }
  if (picture && group.rawAt != npos)
    picture->carried.push_back({group.rawAt, picture->bytes.size() - header});
  return picture;
}

// Whether a picture of this type from \bin bytes lies in the data as it is, which the pass over
// the data finds without help.
bool FoundAsItLies(PictureType type) {
  return type == PictureType::kPng || type == PictureType::kJpeg || type == PictureType::kEmf;
}

// One walk over a document's groups, from its opening brace to the brace that closes it or the
// end of the data, reporting each picture and object as its group closes.
class DocumentWalk {
 public:
  DocumentWalk(ByteView data, ContainerSink& sink) : data_(data), sink_(sink) {}

  // Walks the document whose group opens at `at`; returns where the walk ended.
  std::size_t Run(std::size_t at) {
    pos_ = at;
    while (pos_ < data_.size()) {
      const std::uint8_t c = data_[pos_];
      if (c == '{') {
        if (groups_.size() == kDeepestGroup) {
          sink_.Unreadable(Unread::kBroken);
          break;
        }
        groups_.push_back(pos_++);
      } else if (c == '}') {
        ++pos_;
        if (CloseGroup()) break;
      } else if (c == '\\') {
        ControlAt();
      } else {
        TextAt();
      }
    }
    if (open_) Finish();
    return pos_;
  }

 private:
  // Closes the innermost group; true when that was the document's own.
  bool CloseGroup() {
    if (open_ && groups_.size() == open_->depth) Finish();
    groups_.pop_back();
    return groups_.empty();
  }

  // Whether text here is data still to decode.
  bool InData() const {
    return open_ && open_->wanted && groups_.size() == open_->depth && !open_->broken &&
           !open_->bytes.limited() && open_->type != PictureType::kDeviceBitmap;
  }

  void TextAt() {
    if (!InData()) {
      while (pos_ < data_.size() && !IsGroupMark(data_[pos_])) ++pos_;
      return;
    }
    const std::size_t before = open_->bytes.view().size();
    const std::size_t taken = open_->hex.Decode(data_.subspan(pos_), open_->bytes);
    if (open_->bytes.view().size() != before) open_->rawAt = npos;
    pos_ += taken;
    if (pos_ < data_.size() && !IsGroupMark(data_[pos_]) && !open_->bytes.limited()) {
      open_->broken = true;  // a character that is no hex digit
      ++pos_;
    }
  }

  // A control symbol (a backslash and one other character) or a control word: letters, an
  // optional signed number, and a space that belongs to it.
  void ControlAt() {
    const std::size_t start = ++pos_;
    if (pos_ == data_.size()) return;
    const std::uint8_t first = data_[pos_];
    if (!IsLetter(first)) {
      // \{ \} \\ and \'hh are text, which data must not hold; the others are marks
      if (InData() && (IsGroupMark(first) || first == '\'')) open_->broken = true;
      pos_ += first == '\'' ? 3 : 1;
      pos_ = std::min(pos_, data_.size());
      return;
    }
    while (pos_ < data_.size() && IsLetter(data_[pos_])) ++pos_;
    const std::string_view word(reinterpret_cast<const char*>(data_.data() + start), pos_ - start);
    const std::optional<std::int64_t> parameter = ParameterAt();
    if (pos_ < data_.size() && data_[pos_] == ' ') ++pos_;
    ControlWord(word, parameter);
  }

  std::optional<std::int64_t> ParameterAt() {
    const bool negative = pos_ + 1 < data_.size() && data_[pos_] == '-' && IsDigit(data_[pos_ + 1]);
    if (negative) ++pos_;
    if (pos_ == data_.size() || !IsDigit(data_[pos_])) return std::nullopt;
    std::int64_t value = 0;
    for (; pos_ < data_.size() && IsDigit(data_[pos_]); ++pos_)
      value = std::min(kParameterCap, value * 10 + (data_[pos_] - '0'));
    return negative ? -value : value;
  }

  void ControlWord(std::string_view word, std::optional<std::int64_t> parameter) {
    if (word == "bin") return Binary(std::max<std::int64_t>(parameter.value_or(0), 0));
    if (word == "pict" || word == "objdata") return StartData(word == "pict");
    if (!open_ || !open_->picture || groups_.size() != open_->depth) return;
    for (const TypeWord& type : kTypeWords)
      if (word == type.word) open_->type = type.type;
    const std::int64_t value = parameter.value_or(0);
    if (word == "picw") open_->picw = value;
    if (word == "pich") open_->pich = value;
    if (word == "picwgoal") open_->goalw = value;
    if (word == "pichgoal") open_->goalh = value;
  }

  // \binN: N bytes that are data as they are, whatever they hold.
  void Binary(std::int64_t count) {
    const std::size_t taken =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, data_.size() - pos_));
    if (InData() && taken > 0) {
      open_->rawAt = open_->bytes.view().empty() ? pos_ : npos;
      open_->bytes.Append(data_.subspan(pos_, taken));
    }
    pos_ += taken;
  }

  void StartData(bool picture) {
    if (open_ || groups_.empty()) return;  // one at a time: a \pict inside one is no picture
    open_ = std::make_unique<DataGroup>();
    open_->picture = picture;
    open_->depth = groups_.size();
    open_->place = groups_.back();
    open_->number = picture ? ++pictures_ : ++objects_;
    open_->wanted = sink_.FirstDecodeOf(open_->place);
    if (open_->wanted) open_->bytes = DecodedBytes(sink_.DecodeAllowance());
  }

  void Finish() {
    DataGroup& group = *open_;
    if (group.wanted) Report(group);
    open_.reset();
  }

  void Report(DataGroup& group) {
    ReportDecoded(sink_, group.bytes);
    if (group.broken) sink_.Unreadable(Unread::kBroken);
    const std::string step =
        (group.picture ? "rtf:pict " : "rtf:object ") + std::to_string(group.number);
    if (group.type == PictureType::kDeviceBitmap) return;  // drawn for one device: no file
    if (group.type == PictureType::kUnnamed || group.type == PictureType::kOther)
      return HandStream(group, step);  // objects too: the kinds and containers find what is inside
    if (group.rawAt != npos && FoundAsItLies(group.type)) return;
    if (auto picture = RebuildPicture(group))
      sink_.Picture(step, group.place, std::move(*picture));
    else if (!group.broken && !group.bytes.limited())
      sink_.Unreadable(Unread::kBroken);
  }

  void HandStream(const DataGroup& group, const std::string& step) {
    if (group.rawAt == npos && !group.bytes.view().empty())
      sink_.Stream(step, group.place, group.bytes.view());
  }

  ByteView data_;
  ContainerSink& sink_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> groups_;  // where each open group began, the outermost first
  std::unique_ptr<DataGroup> open_;  // the data group open now, if any
  std::size_t pictures_ = 0;
  std::size_t objects_ = 0;
};

class RtfReader final : public ContainerReader {
 public:
  explicit RtfReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (!ByteReader(data_).Matches(signatureAt, kRtfSignature)) return;
    // Candidates come in order: one inside a document walked already was walked with it.
    if (signatureAt < walkedTo_) return;
    walkedTo_ = DocumentWalk(data_, sink).Run(signatureAt);
  }

 private:
  ByteView data_;
  std::size_t walkedTo_ = 0;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeRtfReader(ByteView data) {
  return std::make_unique<RtfReader>(data);
}

}  // namespace kartolov::deep
