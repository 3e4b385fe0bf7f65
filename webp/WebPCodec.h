// WebP files through libwebp: the walk over the container's chunks, the
// decode of a still picture or of an animation's first frame, and the encode
// with the metadata written in by libwebpmux.
#pragma once

#include <cstdint>
#include <functional>

#include "image/ImageFormat.h"
#include "image/SysUtils.h"

namespace skorvan {

// Any failure reported by libwebp, and the reader's own refusals.
SKORVAN_EXCEPTION(EWebP, EInvalidGraphic);

inline constexpr const char* SWebPError = "WebP error: %s";
inline constexpr const char* SWebPFileTooLarge = "WebP file too large: %d bytes (the limit is %d bytes)";

// The largest compressed file read into memory: a WebP of the largest image
// allowed is far smaller than that image at 32 bits per pixel.
inline constexpr std::int64_t MaxWebPFileBytes = MaxImageBytes;

// A still file has a handful of chunks and an animation one per frame. The
// walk that looks for the metadata stops after this many, so that a file
// of millions of empty chunks costs a header read no more than a long
// animation (65536 frames are half an hour at 30 frames a second); what
// lies beyond is not looked at, by the header read and the decode alike.
inline constexpr int MaxWebPChunks = 65536;

// Where a file's chunks lie, from a walk over the RIFF container.
struct TWebPChunks {
    std::uint32_t FirstChunk = 0;  // the four characters of the first chunk, as read little-endian
    // From a VP8X first chunk.
    bool Extended = false;
    int CanvasWidth = 0, CanvasHeight = 0;
    bool AlphaFlag = false, AnimationFlag = false;
    bool AlphaChunk = false;  // an ALPH chunk before the first image chunk
    // Offsets and sizes of the payloads of the first of each; size 0: none.
    std::int64_t ExifOffset = 0, ExifSize = 0;
    std::int64_t ICCOffset = 0, ICCSize = 0;
    std::int64_t FirstFrameEnd = 0;  // where the first ANMF chunk ends; 0: none
};

// Reads Count bytes at Offset of the file into Buffer; false when fewer are there.
using TWebPRead = std::function<bool(std::int64_t Offset, void* Buffer, std::int64_t Count)>;

// Walks the chunks of a file of Size bytes. Raises EWebP when the file is
// not a RIFF WebP container or its first chunk is not an image chunk (VP8,
// VP8L or VP8X). A chunk that reaches past the file ends the walk.
TWebPChunks WalkWebPChunks(const TWebPRead& Read, std::int64_t Size);

TImageHeader ReadWebPHeader(TStream& Stream);
void DecodeWebPImage(TStream& Stream, TDecodedImage& Image, const TDecodeOptions& Options);
void EncodeWebPImage(TStream& Stream, TBitmap& Picture, const TAlphaPlane& Alpha, const TEncodeOptions& Options);

// libwebp's effort (0 fastest .. 6 smallest) for lossy results.
inline constexpr int WebPLossyMethod = 4;
// The quality libwebp is given for the program's quality value: the same
// number, within libwebp's 0..100.
float WebPQuality(float Value);

}  // namespace skorvan
