// Reading HEIC, HEIF and AVIF files and writing AVIF files through libheif.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "image/ImageFormat.h"

namespace skorvan {

// A file is read whole into memory; one larger than the largest image
// uncompressed is no picture the program could take.
inline constexpr std::int64_t MaxHeifFileBytes = MaxImageBytes;

// libheif refuses any image side above this (its own default, which it
// also applies to every tile, thumbnail and alpha image of a file).
inline constexpr int MaxHeifSide = 32768;

// The aom speed for results: a 4000 x 3000 photograph at quality 84 takes
// about 1 s of one core at speed 8 (578 KB, 45.3 dB), 2.5 s at speed 6,
// libheif's default (562 KB, 45.5 dB); speed 9 saves little more (0.8 s).
inline constexpr int AVIFEncoderSpeed = 8;

// The first bytes' ftyp major brand: 'c' HEIC, 'f' HEIF, 'a' AVIF, 0 for
// none of them.
char HeifBrandKind(std::span<const std::uint8_t> Head);

// The primary image's size as shown (after irot and clap) and whether it
// has alpha; Orientation is always 1, as libheif turns the picture itself.
TImageHeader ReadHeifHeader(TStream& Stream, const TDecodeLimits& Limits);

// Decodes the primary image upright, 10 and 12-bit samples rounded to 8
// bits; with Options.KeepAlpha the colours as they are and the opacity in
// Image.Alpha, otherwise composited over white. Image.Metadata holds the
// colour profile and the EXIF block, whose orientation says 1 because the
// picture is already turned (phones write the turn in both irot and EXIF).
// Raises EImageTooLarge and EInvalidGraphic before any pixels are
// allocated for sizes beyond the limits, EInvalidGraphic with libheif's
// message for damaged files.
void DecodeHeif(TStream& Stream, TDecodedImage& Image, const TDecodeOptions& Options);

// Writes Picture (with Alpha when not empty) as an AVIF file, 4:2:0, at
// libheif's lossy quality AVIFQuality(Options.Quality), with the profile
// and EXIF block of Options.Metadata.
void EncodeAVIF(TStream& Stream, const TBitmap& Picture, const TAlphaPlane& Alpha, const TEncodeOptions& Options);

// The job's quality value as libheif's lossy quality: truncated and kept
// within 0..100 (NaN: 0), as the JPEG row truncates its own.
int AVIFQuality(float Value);

}  // namespace skorvan
