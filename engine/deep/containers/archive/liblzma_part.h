#pragma once
// liblzma's decoders (xz, .lzma, lzip) as one part of a stream each: the .xz streams, lzip
// members and the .lzma file are each decoded by a decoder of their own.

#include <lzma.h>

#include <memory>

#include "deep/containers/archive/stream_decoding.h"

namespace kartolov::deep {

// Makes liblzma's decoder of one part in `stream`, within kDecoderMemory.
using LzmaDecoderInit = lzma_ret (*)(lzma_stream* stream);

// A decoder made by init; null where liblzma could not make it.
std::unique_ptr<PartDecoder> NewLzmaPart(LzmaDecoderInit init);

}  // namespace kartolov::deep
