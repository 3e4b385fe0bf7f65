// JPEG XL's row of the format table, and the reader and writer it runs, both
// through libjxl.
#pragma once

#include <cstdint>

#include "image/ImageFormat.h"
#include "image/Limits.h"
#include "image/SysUtils.h"

namespace skorvan {

const TImageFormat& JXLFormat();

// Any file libjxl refuses, and the reader's own refusals.
SKORVAN_EXCEPTION(EJXL, EInvalidGraphic);

inline constexpr const char* SJXLInvalid = "Invalid JPEG XL file";
inline constexpr const char* SJXLTruncated = "JPEG XL file is truncated";
inline constexpr const char* SJXLNoImage = "JPEG XL file has no image";
inline constexpr const char* SJXLFileTooLarge = "JPEG XL file too large: %d bytes (the limit is %d bytes)";
inline constexpr const char* SJXLEncodeFailed = "JPEG XL encoding failed";
inline constexpr const char* SJXLTooManyLayers = "JPEG XL image is made of too many layers";

// libjxl decodes every layer of the first shown frame (the zero-duration
// frames before it) in full, and a full-size layer can take a few bytes: a
// small file could ask for thousands of whole-picture decodes. Editors
// export a handful of layers; these leave ample room and keep a hostile
// file to a few whole-picture decodes.
inline constexpr int MaxJXLLayers = 256;
inline constexpr std::int64_t MaxJXLLayerAreas = 16;  // the layers' area together, in pictures

// The largest file read into memory (libjxl takes the whole file as one
// buffer): a JPEG XL of the largest image allowed is far smaller than that
// image at 32 bits per pixel.
inline constexpr std::int64_t MaxJXLFileBytes = MaxImageBytes;

// The encoder efforts, chosen so that a photograph takes well under a couple
// of seconds on one core. A 2000x1500 photograph-like picture (processor
// time, size, and for lossy at quality 84.5 the PSNR):
//   lossy    effort 3 0.32 s 253 KB 34.9 dB, 4 0.35 s 253 KB 34.9 dB,
//            5 0.55 s 208 KB 35.0 dB, 6 0.64 s 208 KB 34.8 dB, 7 0.82 s 227 KB 35.3 dB
//   lossless effort 2 0.65 s 3.75 MB, 3 0.78 s 2.82 MB, 4 4.2 s 2.55 MB,
//            5 4.1 s 2.12 MB, 7 7.5 s 1.99 MB
// Lossy takes the library's default, 7, as cjxl does: below it results fall
// short of cjxl's quality at the same setting. Lossless takes 3: each step
// above it costs seconds for a tenth of the size.
inline constexpr int JXLEffort = 7;
inline constexpr int JXLLosslessEffort = 3;

// The butteraugli distance the library's own cjxl gives --quality Q (0.7):
// 0.1 + (100 - Q) * 0.09 from 30 up, a steeper curve below, 0 (lossless)
// from 100; at most 25, the library's limit.
float JXLDistance(float Quality);

// Size and transparency as a decode gives them: the picture already turned
// by the codestream's orientation, so Orientation is always 1.
TImageHeader ReadJXLHeader(TStream& Stream, const TDecodeLimits& Limits);
// The first frame (as shown, composited by libjxl) at 8 bits per channel,
// turned upright, with its profile and an EXIF block whose orientation says 1.
void DecodeJXLImage(TStream& Stream, TDecodedImage& Image, const TDecodeOptions& Options);
// Picture (and Alpha when not empty) as one frame, with the metadata given.
void EncodeJXLImage(TStream& Stream, const TBitmap& Picture, const TAlphaPlane& Alpha, const TEncodeOptions& Options);

}  // namespace skorvan
