#include "deep/containers/pdf/pdf.h"

#include <map>
#include <optional>

#include "bytes/read_stretches.h"
#include "deep/containers/pdf/pdf_document.h"
#include "deep/containers/pdf/pdf_security.h"
#include "deep/containers/pdf/pdf_streams.h"

namespace kartolov::deep {
namespace {

class PdfReader : public ContainerReader {
 public:
  PdfReader(ByteView data, PdfPngMaker toPng) : data_(data), toPng_(std::move(toPng)) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    // One pass marks the whole buffer, at the first header; each PDF then walks its own marks.
    if (!marks_) marks_.emplace(data_, sink.HelperThreads());
    if (done_.Began(signatureAt)) return;
    std::size_t end = data_.size();
    if (const auto nested = nested_.find(signatureAt); nested != nested_.end()) {
      end = nested->second;
    } else if (done_.Inside(signatureAt)) {
      return;  // a header inside an object of a PDF read already: part of that one
    }
    PdfDocument document(data_, *marks_, signatureAt, end);
    done_.Add(signatureAt, document.end());
    for (const auto& [header, dataEnd] : document.nested()) nested_.emplace(header, dataEnd);
    if (document.empty()) return;
    std::optional<PdfSecurity> security;
    if (document.encrypted()) {
      security.emplace(document, sink);
      document.DecryptStrings([&security](const PdfDefinition& definition, PdfObject& value) {
        security->DecryptStrings(definition, value);
      });
    }
    PdfStreamReader(data_, document, sink, toPng_, security ? &*security : nullptr).ReadAll();
  }

 private:
  ByteView data_;
  PdfPngMaker toPng_;
  std::optional<PdfMarks> marks_;
  ReadStretches done_;                         // each PDF read: from its header to where it ended
  std::map<std::size_t, std::size_t> nested_;  // headers inside streams without filters
};

}  // namespace

std::unique_ptr<ContainerReader> MakePdfReader(ByteView data) {
  return MakePdfReader(data, PngFromPdfImage);
}

std::unique_ptr<ContainerReader> MakePdfReader(ByteView data, PdfPngMaker toPng) {
  return std::make_unique<PdfReader>(data, std::move(toPng));
}

}  // namespace kartolov::deep
