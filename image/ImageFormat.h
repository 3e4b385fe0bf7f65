// One file format as the rest of the program sees it: a descriptor that each
// format folder exports, holding what the format is, how to recognise it,
// what it can do, and its three functions (read the header, decode, encode).
// The program's table of formats lists these descriptors and nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "AlphaPlane.h"
#include "Classes.h"
#include "FormatMemory.h"
#include "Graphics.h"
#include "Limits.h"
#include "Metadata.h"

namespace skorvan {

// What a file's header says, read without decoding its pixels.
struct TImageHeader {
    int Width = 0, Height = 0;  // as stored, before any orientation
    bool HasAlpha = false;      // transparency that a decode can give as a plane
    int Orientation = 1;        // the EXIF orientation (1..8) the picture is stored in
};

// A decoded file.
struct TDecodedImage {
    TBitmap Picture;
    // The opacity at the picture's size, or empty: given when the options
    // ask for it and the file has transparency, and always for formats that
    // keep their alpha channel apart (a 32-bit TGA's).
    TAlphaPlane Alpha;
    TImageMetadata Metadata;  // the profile and EXIF block, where the format carries them
    // Picture is the stored picture reduced by this factor on both axes:
    // each of its pixels stands for a Reduction x Reduction block, the last
    // row and column partly past the edge (see TDecodeOptions::MinWidth).
    int Reduction = 1;
};

struct TDecodeOptions {
    TDecodeLimits Limits;
    // The colours as they are with their opacity in Alpha, instead of their
    // composite over white.
    bool KeepAlpha = false;
    // For formats with fcReducedDecode, above 0: the decode may give the
    // picture reduced by a whole factor, as long as both sides stay at
    // least this long (a fast, inexact decode for a small result).
    int MinWidth = 0, MinHeight = 0;
};

// How much time a PNG encode spends to make its file smaller; the pixels
// are the same at every setting.
enum TPNGCompressionSetting : int { pngFast, pngDefault, pngBest };

// What an encode writes besides the pixels.
struct TEncodeOptions {
    float Quality = 84.5f;    // the job's quality value, for formats with fcQuality
    bool Lossless = false;    // for formats with fcLossless: the exact pixels, quality ignored
    TPNGCompressionSetting PNGCompression = pngDefault;
    TImageMetadata Metadata;  // written where the format holds it; empty parts are left out
};

enum TFormatCapability : unsigned {
    fcRead = 1,        // files are decoded
    fcWrite = 2,       // results are written (a save type)
    fcWriteAlpha = 4,  // results can hold transparency (see TImageFormat::SavesAlpha)
    fcQuality = 8,     // results follow the quality setting
    // Results keep their source's alpha plane even when transparency is not
    // asked to be kept (a TGA's alpha channel carried into 32-bit results).
    fcAlphaByDefault = 16,
    fcLossless = 32,  // results can be written losslessly (TEncodeOptions::Lossless)
    fcReducedDecode = 64,  // a decode can give a reduced picture (TDecodeOptions::MinWidth)
};

struct TImageFormat {
    std::string Id;        // "png": the save-type text, lower case
    std::string Label;     // "PNG": in the file filter and in messages
    // How texts name the format's transparent results ("32-bit TGA"); empty: Label.
    std::string AlphaLabel;
    std::string MimeType;  // "image/png"
    // Lower case with the "."; the first names converted results.
    std::vector<std::string> Extensions;
    // The file list's patterns for the format ("*.png"; the design lets
    // "*jpg" through without a ".").
    std::vector<std::string> ListPatterns;
    unsigned Capabilities = 0;

    // Whether the first bytes of a file (as many as there are, up to
    // SniffBytes) are this format's; null for a format with no signature.
    std::function<bool(std::span<const std::uint8_t> Head)> Sniff;
    // Whether a save in the form Memory gives writes the alpha plane.
    std::function<bool(const TFormatMemory& Memory)> SavesAlpha;
    // Reads the header only and notes in Memory what a decode of the file
    // would, also where the decode fails part-way. May raise, and then
    // Memory is as the decode would leave it.
    std::function<TImageHeader(TStream& Stream, TFormatMemory& Memory, const TDecodeLimits& Limits)> ReadHeader;
    // Decodes the file into Image and notes in Memory what the load leaves
    // for later saves.
    std::function<void(TStream& Stream, TDecodedImage& Image, TFormatMemory& Memory, const TDecodeOptions& Options)>
        Decode;
    // Writes Picture (with Alpha where the format and Memory hold it; empty:
    // opaque) into Stream in the form Memory gives.
    std::function<void(TStream& Stream, TBitmap& Picture, const TAlphaPlane& Alpha, const TFormatMemory& Memory,
                       const TEncodeOptions& Options)>
        Encode;

    bool Can(TFormatCapability Capability) const { return (Capabilities & Capability) != 0; }
};

// The most first bytes a Sniff is given.
inline constexpr std::size_t SniffBytes = 16;

}  // namespace skorvan
