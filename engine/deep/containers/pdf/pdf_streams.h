#pragma once
// What one PDF's streams hold, reported to a sink: each stream decoded once, images as pictures.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "deep/containers/decode_ahead.h"
#include "deep/containers/pdf/pdf_describe.h"
#include "deep/containers/pdf/pdf_document.h"
#include "deep/containers/pdf/pdf_security.h"

namespace kartolov::deep {

class PdfStreamReader : public PdfResolver {
 public:
  // security: the document's encryption, null where it has none.
  PdfStreamReader(ByteView data, PdfDocument& document, ContainerSink& sink,
                  const PdfPngMaker& toPng, const PdfSecurity* security = nullptr)
      : data_(data), document_(document), sink_(sink), toPng_(toPng), security_(security) {}

  // The object streams first, for the objects they hold, then every other stream; the images
  // whose rows go into their PNGs as they lie last, on the sink's helper threads too.
  void ReadAll();

  const PdfObject& Resolve(const PdfObject& object) override { return document_.Resolve(object); }
  ByteView StreamBytes(const PdfObject& reference, std::size_t limit) override;

 private:
  // A stream's or an inline image's coded bytes and what names them.
  struct Coded {
    std::string step;
    std::size_t place = 0;
    const PdfObject& dict;
    ByteView raw;
    std::size_t start = npos;  // a stream's: where its data lies in the data, decoded once
    bool decrypted = false;    // a stream's data decrypted: raw lies nowhere in the data
    // raw lies in the data as it is: searched there already, carried as it lies.
    bool Lying() const { return start != npos && !decrypted; }
  };
  // A stream's data as its filters take it.
  struct Raw {
    ByteView bytes;
    bool decrypted = false;
  };

  enum class Kind { kImage, kContent, kOther };  // content: may hold inline images
  enum class Ending { kNone, kDct, kJpx };       // the picture the last filter says it is

  std::optional<Raw> RawOf(const PdfDefinition& definition, const PdfObject& dict,
                           std::vector<std::uint8_t>& held);
  std::optional<std::vector<PdfFilterStage>> StagesOf(const PdfObject& dict);
  void ReadObjectStream(std::uint32_t number);
  void ReadStream(std::uint32_t number);
  void Read(const Coded& coded, Kind kind);
  void ReadImage(const Coded& coded, const std::vector<PdfFilterStage>& stages);
  void ReadInlineImages(const Coded& content, ByteView bytes);
  std::optional<std::vector<std::uint8_t>> Decode(const Coded& coded,
                                                  std::span<const PdfFilterStage> stages);
  void GivePicture(const Coded& coded, Ending ending, ByteView bytes, bool lying);
  void GiveImage(const Coded& coded, const PdfImage& image);
  void OfferPredicted();
  void GivePredictedImages();

  ByteView data_;
  PdfDocument& document_;
  ContainerSink& sink_;
  const PdfPngMaker& toPng_;
  const PdfSecurity* security_;
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> lookups_;
  // Images whose rows lie in the data as their PNG takes them: each costs a whole inflate to
  // check, so they are made together, side by side.
  struct Predicted {
    std::string step;
    std::size_t place;
    std::size_t start;
    PdfImage image;
    // A copy of its palette: what image.lookup saw goes with the stream's objects.
    std::vector<std::uint8_t> lookup;
  };
  std::vector<Predicted> predicted_;
  // The first of them, as many as there is room for, made on the helper threads as they are
  // found, while the streams after them are read; the rest together at the end.
  struct MadePng {
    std::optional<RebuiltPicture> png;  // none where the image is no whole PNG
  };
  std::optional<DecodeAhead<MadePng>> ahead_;
  std::size_t offered_ = 0;
};

}  // namespace kartolov::deep
