#include "deep/containers/pdf/pdf_streams.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "deep/containers/pdf/pdf_inline.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/png.h"

namespace kartolov::deep {
namespace {

using Type = PdfObject::Type;

struct Plan {
  std::vector<PdfFilterStage> codings;  // what is undone to reach the data
  bool dct = false, jpx = false;        // the data is then a picture of this kind
};

// The codings of the stages, a picture's filter allowed only last; nothing where a stage is one
// deep mode does not undo, or where there are more stages than it undoes.
std::optional<Plan> PlanOf(std::vector<PdfFilterStage> stages) {
  if (stages.size() > kMaxPdfFilterStages) return std::nullopt;
  Plan plan;
  if (!stages.empty()) {
    plan.dct = stages.back().filter == PdfFilter::kDct;
    plan.jpx = stages.back().filter == PdfFilter::kJpx;
    if (plan.dct || plan.jpx) stages.pop_back();
  }
  for (const PdfFilterStage& stage : stages) {
    const PdfFilter f = stage.filter;
    if (f == PdfFilter::kDct || f == PdfFilter::kJpx || f == PdfFilter::kUnreadable)
      return std::nullopt;
  }
  plan.codings = std::move(stages);
  return plan;
}

// Why a stream's stages have no plan.
Unread NoPlan(const std::optional<std::vector<PdfFilterStage>>& stages) {
  return stages && stages->size() > kMaxPdfFilterStages ? Unread::kLongChain : Unread::kFilter;
}

// A JPEG 2000 file (its signature box) or bare code stream (SOC then SIZ); nullptr for neither.
const char* JpxExt(ByteView bytes) {
  static constexpr std::uint8_t kBox[] = {0,   0,   0,    0x0C, 'j',  'P',
                                          ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::uint8_t kCodeStream[] = {0xFF, 0x4F, 0xFF, 0x51};
  const auto starts = [&](ByteView with) {
    return bytes.size() >= with.size() && std::equal(with.begin(), with.end(), bytes.begin());
  };
  if (starts(kBox)) return ".jp2";
  if (starts(kCodeStream)) return ".j2k";
  return nullptr;
}

bool IsName(const PdfObject* value, std::string_view name) { return value && value->IsName(name); }

std::string StepOf(std::uint32_t number) { return "pdf:obj " + std::to_string(number); }

}  // namespace

void PdfStreamReader::ReadAll() {
  std::vector<std::uint32_t> rest;
  for (const std::uint32_t number : document_.StreamsInOrder()) {
    // An object stream read before may have replaced this one with an object of its own.
    const PdfDefinition& definition = *document_.Definition(number);
    const auto dict = document_.ParseAgain(definition);
    if (definition.stream && dict && IsName(dict->Get("Type"), "ObjStm")) {
      ReadObjectStream(number);
    } else {
      rest.push_back(number);
    }
  }
  for (const std::uint32_t number : rest) ReadStream(number);
  GivePredictedImages();
}

std::optional<PdfStreamReader::Raw> PdfStreamReader::RawOf(const PdfDefinition& definition,
                                                           const PdfObject& dict,
                                                           std::vector<std::uint8_t>& held) {
  const ByteView raw =
      data_.subspan(definition.dataStart, definition.dataEnd - definition.dataStart);
  if (!security_) return Raw{raw};
  PdfSecurity::Data data = security_->Stream(definition, dict, raw);
  if (data.kind == PdfSecurity::Data::Kind::kPlain) return Raw{raw};
  if (data.kind == PdfSecurity::Data::Kind::kLocked) {
    security_->SayLocked(data, sink_);
    return std::nullopt;
  }
  held = std::move(data.bytes);
  sink_.Decoded(held.size());  // bytes made, as a filter's are
  return Raw{held, true};
}

std::optional<std::vector<PdfFilterStage>> PdfStreamReader::StagesOf(const PdfObject& dict) {
  auto stages = PdfFilterStages(dict, *this);
  // A stream's own crypt filter is undone with its encryption, before the other filters.
  if (stages && security_ && PdfSecurity::NamesCryptFirst(dict)) stages->erase(stages->begin());
  return stages;
}

void PdfStreamReader::ReadObjectStream(std::uint32_t number) {
  const PdfDefinition& definition = *document_.Definition(number);
  const auto dict = document_.ParseAgain(definition);
  std::vector<std::uint8_t> held;
  const auto raw = RawOf(definition, *dict, held);
  if (!raw) return;
  const Coded coded{StepOf(number), definition.at,        *dict,
                    raw->bytes,     definition.dataStart, raw->decrypted};
  const auto stages = StagesOf(*dict);
  const auto plan = stages ? PlanOf(*stages) : std::nullopt;
  if (!plan || plan->dct || plan->jpx) {
    sink_.Unreadable(plan ? Unread::kFilter : NoPlan(stages));
    return;
  }
  if (plan->codings.empty()) {
    document_.AddObjectStream(number, *dict,
                              std::vector<std::uint8_t>(coded.raw.begin(), coded.raw.end()));
    return;
  }
  auto decoded = Decode(coded, plan->codings);
  if (!decoded) return;
  sink_.Stream(coded.step, coded.place, *decoded);
  document_.AddObjectStream(number, *dict, std::move(*decoded));
}

void PdfStreamReader::ReadStream(std::uint32_t number) {
  const PdfDefinition* definition = document_.Definition(number);
  if (!definition || !definition->stream) return;  // replaced by an object stream's object
  const auto dict = document_.ParseAgain(*definition);
  if (!dict) return;
  std::vector<std::uint8_t> held;
  const auto raw = RawOf(*definition, *dict, held);
  if (!raw) return;
  const Coded coded{StepOf(number), definition->at,        *dict,
                    raw->bytes,     definition->dataStart, raw->decrypted};
  const PdfObject* subtype = dict->Get("Subtype");
  const bool image = subtype && Resolve(*subtype).IsName("Image");
  const bool form = subtype && Resolve(*subtype).IsName("Form");
  // Content streams carry no type of their own; fonts, profiles and files do.
  const bool content =
      form || (!subtype && !dict->Get("Type") && !dict->Get("Length1") && !dict->Get("N"));
  Read(coded, image ? Kind::kImage : content ? Kind::kContent : Kind::kOther);
  document_.ForgetScratch();
}

void PdfStreamReader::Read(const Coded& coded, Kind kind) {
  const auto stages = StagesOf(coded.dict);
  const auto plan = stages ? PlanOf(*stages) : std::nullopt;
  if (!plan) {
    sink_.Unreadable(NoPlan(stages));
    return;
  }
  if (plan->dct || plan->jpx) {
    const Ending ending = plan->dct ? Ending::kDct : Ending::kJpx;
    // A JPEG lying as it is is found by the pass over the data; a JPEG 2000 one is given here.
    if (plan->codings.empty() && plan->jpx && coded.Lying())
      GivePicture(coded, ending, coded.raw, true);
    // One decrypted lies nowhere else; an inline one is in its content, searched already.
    if (plan->codings.empty() && coded.decrypted) GivePicture(coded, ending, coded.raw, false);
    if (plan->codings.empty()) return;
    if (const auto decoded = Decode(coded, plan->codings))
      GivePicture(coded, ending, *decoded, false);
    return;
  }
  if (kind == Kind::kImage) {
    ReadImage(coded, plan->codings);
    return;
  }
  if (plan->codings.empty()) {
    if (coded.decrypted) sink_.Stream(coded.step, coded.place, coded.raw);
    if (kind == Kind::kContent) ReadInlineImages(coded, coded.raw);
    return;
  }
  const auto decoded = Decode(coded, plan->codings);
  if (!decoded) return;
  sink_.Stream(coded.step, coded.place, *decoded);
  if (kind == Kind::kContent) ReadInlineImages(coded, *decoded);
}

void PdfStreamReader::ReadImage(const Coded& coded, const std::vector<PdfFilterStage>& stages) {
  auto image = DescribePdfImage(coded.dict, *this);
  if (!image) return;  // samples in a colour space not rendered hold no picture either
  if (IsPngPredicted(*image, stages)) {
    // The rows are a PNG's already: they go into it as they are, never inflated here.
    if (coded.start != npos && !sink_.FirstDecodeOf(coded.start)) return;
    image->pngPredicted = coded.raw;
    if (!coded.Lying()) return GiveImage(coded, *image);
    std::vector<std::uint8_t> lookup(image->lookup.begin(), image->lookup.end());
    predicted_.push_back(
        {coded.step, coded.place, coded.start, std::move(*image), std::move(lookup)});
    OfferPredicted();
    return;
  }
  if (stages.empty()) {
    image->samples = coded.raw;
    GiveImage(coded, *image);
    return;
  }
  const auto decoded = Decode(coded, stages);
  if (!decoded) return;
  image->samples = *decoded;
  GiveImage(coded, *image);
}

void PdfStreamReader::ReadInlineImages(const Coded& content, ByteView bytes) {
  const auto images = FindPdfInlineImages(bytes);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Coded coded{content.step + " inline " + std::to_string(i + 1), content.place,
                      images[i].dict, images[i].data};
    Read(coded, Kind::kImage);
  }
}

std::optional<std::vector<std::uint8_t>> PdfStreamReader::Decode(
    const Coded& coded, std::span<const PdfFilterStage> stages) {
  if (coded.start != npos && !sink_.FirstDecodeOf(coded.start)) return std::nullopt;
  const std::size_t allowance = sink_.DecodeAllowance();
  if (allowance == 0) {
    sink_.Unreadable(Unread::kBudgetSpent);
    return std::nullopt;
  }
  PdfDecoded decoded = DecodePdfFilters(coded.raw, stages, allowance);
  sink_.Decoded(decoded.decoded);
  if (decoded.cut) sink_.Unreadable(Unread::kStreamCut);
  if (decoded.broken) sink_.Unreadable(Unread::kBroken);
  return std::move(decoded.bytes);
}

void PdfStreamReader::GivePicture(const Coded& coded, Ending ending, ByteView bytes, bool lying) {
  RebuiltPicture picture;
  if (ending == Ending::kDct) {
    const auto whole = MeasureJpeg(bytes, 0);
    if (whole) {
      picture.ext = kDeepJpeg.Ext;
      bytes = bytes.first(whole->length);
      picture.width = whole->width;
      picture.height = whole->height;
    }
  } else if ((picture.ext = JpxExt(bytes))) {
    const auto side = [&](std::string_view key) {
      const PdfObject* value = coded.dict.Get(key);
      const auto n = value ? Resolve(*value).Integer() : std::nullopt;
      return n && *n > 0 && *n <= 0xFFFFFFFF ? static_cast<std::uint32_t>(*n) : 0u;
    };
    picture.width = side("Width");
    picture.height = side("Height");
  }
  if (!picture.ext) {  // not a whole picture: its bytes are searched like any stream's
    if (!lying) sink_.Stream(coded.step, coded.place, bytes);
    return;
  }
  picture.bytes.assign(bytes.begin(), bytes.end());
  if (lying) picture.carried.push_back({coded.start, bytes.size(), picture.width, picture.height});
  sink_.Picture(coded.step, coded.place, std::move(picture));
}

namespace {

// The PNG of an image, only where it is one whole PNG.
std::optional<RebuiltPicture> WholePng(const PdfPngMaker& toPng, const PdfImage& image) {
  auto png = toPng(image);
  if (!png) return std::nullopt;
  const auto whole = MeasurePngChunks(png->bytes, 0);
  if (!whole || whole->length != png->bytes.size()) return std::nullopt;
  return png;
}

}  // namespace

void PdfStreamReader::GiveImage(const Coded& coded, const PdfImage& image) {
  if (!toPng_) return;
  if (auto png = WholePng(toPng_, image)) sink_.Picture(coded.step, coded.place, std::move(*png));
}

void PdfStreamReader::OfferPredicted() {
  // A PNG holds its rows and a few chunks' headers.
  constexpr std::size_t kPngOverhead = 4096;
  // Only a run from the first, so that the rest are the ones made together at the end.
  if (!toPng_ || offered_ + 1 != predicted_.size()) return;
  const Predicted& found = predicted_.back();
  const std::size_t bytes = found.image.pngPredicted.size() + kPngOverhead;
  if (!ahead_) ahead_.emplace(sink_.HelperThreads(), sink_.AheadMemory());
  if (!ahead_->HasRoom(bytes)) return;
  auto own = std::make_shared<Predicted>(found);
  own->image.lookup = own->lookup;
  ahead_->Offer(offered_++, bytes,
                [own, &toPng = toPng_] { return MadePng{WholePng(toPng, own->image)}; });
}

void PdfStreamReader::GivePredictedImages() {
  std::vector<std::optional<RebuiltPicture>> pngs(predicted_.size());
  std::atomic<std::size_t> next{offered_};
  std::atomic<bool> outOfMemory{false};
  const auto make = [&] {
    for (std::size_t i = next++; i < predicted_.size(); i = next++) {
      try {
        pngs[i] = WholePng(toPng_, predicted_[i].image);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
    }
  };
  if (!toPng_) return predicted_.clear();
  for (Predicted& p : predicted_) p.image.lookup = p.lookup;
  std::vector<std::thread> helpers;
  const std::size_t more =
      std::min<std::size_t>(sink_.HelperThreads(), predicted_.size() - offered_);
  for (std::size_t t = 1; t < more; ++t) {
    try {
      helpers.emplace_back(make);
    } catch (const std::system_error&) {
      break;  // as many helpers as the system gives: this thread makes the rest
    }
  }
  for (std::size_t i = 0; i < offered_; ++i) {
    auto made = ahead_->Take(i);
    if (made)
      pngs[i] = std::move(made->png);
    else
      outOfMemory = true;
  }
  make();
  for (std::thread& helper : helpers) helper.join();
  if (outOfMemory) sink_.Unreadable(Unread::kNoMemory);
  for (std::size_t i = 0; i < predicted_.size(); ++i) {
    if (!pngs[i]) continue;
    const Predicted& p = predicted_[i];
    // Its rows lie in the data as they are: what is found there is part of it.
    pngs[i]->carried.push_back(
        {p.start, p.image.pngPredicted.size(), pngs[i]->width, pngs[i]->height});
    sink_.Picture(p.step, p.place, std::move(*pngs[i]));
  }
  predicted_.clear();
  offered_ = 0;
}

ByteView PdfStreamReader::StreamBytes(const PdfObject& reference, std::size_t limit) {
  if (!reference.Is(Type::kRef)) return {};
  const std::uint32_t number = reference.refNumber;
  if (const auto known = lookups_.find(number); known != lookups_.end()) return known->second;
  const PdfDefinition* definition = document_.Definition(number);
  if (!definition || !definition->stream) return {};
  const auto dict = document_.ParseAgain(*definition);
  const auto stages = dict ? StagesOf(*dict) : std::nullopt;
  const auto plan = stages ? PlanOf(*stages) : std::nullopt;
  if (!plan || plan->dct || plan->jpx) return {};
  std::vector<std::uint8_t> held;
  const auto raw = RawOf(*definition, *dict, held);
  if (!raw) return {};
  if (plan->codings.empty() && !raw->decrypted)
    return raw->bytes.first(std::min(raw->bytes.size(), limit));
  if (plan->codings.empty()) {
    held.resize(std::min(held.size(), limit));
    return lookups_[number] = std::move(held);
  }
  PdfDecoded decoded =
      DecodePdfFilters(raw->bytes, plan->codings, std::min(limit, sink_.DecodeAllowance()));
  sink_.Decoded(decoded.decoded);
  return lookups_[number] = std::move(decoded.bytes);
}

}  // namespace kartolov::deep
