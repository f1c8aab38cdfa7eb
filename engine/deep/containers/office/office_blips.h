#pragma once
// The pictures of OfficeArt's BLIP records (the picture store of Word, Excel and PowerPoint
// files): JPEG, PNG and TIFF lie in them as they are and are found by the search of the stream;
// a DIB is made a BMP file, and a metafile is inflated where it is deflated, a WMF given the
// placeable header that carries its size.

#include <string_view>

#include "deep/containers/container.h"

namespace kartolov::deep {

// Reports to sink, under step and at the record's offset in the stream, each picture rebuilt
// from a BLIP record found in stream. Records are looked for at every offset; bytes inside a
// record taken for one are not looked at again.
void ReadOfficeBlips(std::string_view step, ByteView stream, ContainerSink& sink);

}  // namespace kartolov::deep
