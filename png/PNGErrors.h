// The PNG codec's error classes and their message texts.
#pragma once

#include "image/SysUtils.h"

namespace skorvan {

// Every class derives from Exception directly, one per condition.
SKORVAN_EXCEPTION(EPngError, Exception);
// The classes are siblings, so a handler for EPngError catches none of those below it; catching
// them together takes a handler for Exception.
SKORVAN_EXCEPTION(EPngUnexpectedEnd, Exception);
// Case matters in these names: the first four classes are spelled EPng and the later ones EPNG,
// and a text does not always follow its class, as with EPngInvalidIHDR and EPNGInvalidIHDRText.
SKORVAN_EXCEPTION(EPngInvalidCRC, Exception);
SKORVAN_EXCEPTION(EPngInvalidIHDR, Exception);
SKORVAN_EXCEPTION(EPNGMissingMultipleIDAT, Exception);
SKORVAN_EXCEPTION(EPNGZLIBError, Exception);
SKORVAN_EXCEPTION(EPNGInvalidPalette, Exception);
SKORVAN_EXCEPTION(EPNGInvalidFileHeader, Exception);
SKORVAN_EXCEPTION(EPNGIHDRNotFirst, Exception);
SKORVAN_EXCEPTION(EPNGNotExists, Exception);
SKORVAN_EXCEPTION(EPNGSizeExceeds, Exception);
SKORVAN_EXCEPTION(EPNGMissingPalette, Exception);
SKORVAN_EXCEPTION(EPNGUnknownCriticalChunk, Exception);
SKORVAN_EXCEPTION(EPNGUnknownCompression, Exception);
SKORVAN_EXCEPTION(EPNGUnknownInterlace, Exception);
SKORVAN_EXCEPTION(EPNGNoImageData, Exception);
SKORVAN_EXCEPTION(EPNGCouldNotLoadResource, Exception);
// SetTransparentColor throws this for the two colour types that carry an alpha sample in each
// pixel.
SKORVAN_EXCEPTION(EPNGCannotChangeTransparent, Exception);
SKORVAN_EXCEPTION(EPNGHeaderNotPresent, Exception);
SKORVAN_EXCEPTION(EPNGInvalidNewSize, Exception);
SKORVAN_EXCEPTION(EPNGInvalidSpec, Exception);
// Also what ZeroedBuffer reports when its memory is refused.
SKORVAN_EXCEPTION(EPNGOutMemory, Exception);

// Being inline, each text is one object across all sources that include this header. The compiler
// joins adjacent literals with nothing between them, so every piece but the last must end in its
// own space.
inline constexpr const char* EPngInvalidCRCText =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data "
    "(crc error)";
inline constexpr const char* EPNGInvalidIHDRText =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data "
    "(ihdr) might be corrupted";
inline constexpr const char* EPNGMissingMultipleIDATText =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
// Ends in a colon and a space because the description of the zlib result follows it, giving for
// example "Description: data error (-3)".
inline constexpr const char* EPNGZLIBErrorText =
    "Could not decompress the image because it contains invalid compressed data. Description: ";
inline constexpr const char* EPNGInvalidPaletteText =
    "The \"Portable Network Graphics\" image contains an invalid palette.";
inline constexpr const char* EPNGInvalidFileHeaderText =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an "
    "invalid header. This file may be corruped, try obtaining it again.";
inline constexpr const char* EPNGIHDRNotFirstText =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid. "
    "(IHDR chunk is not the first)";
inline constexpr const char* EPNGNotExistsText =
    "The png file could not be loaded because it does not exists.";
// The limit is written out as plain text and tied to no constant, so a change of the accepted size
// has to be repeated here.
inline constexpr const char* EPNGSizeExceedsText =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height "
    "exceeds the maximum size, which is 65535 pixels length.";
// No class above shares this name, so the place that throws has to choose one; the same holds for
// the texts on assigning and adding chunks.
inline constexpr const char* EPNGUnknownPalEntryText = "There is no such palette entry.";
inline constexpr const char* EPNGMissingPaletteText =
    "This \"Portable Network Graphics\" could not be loaded because it uses a color table which is "
    "missing.";
inline constexpr const char* EPNGUnknownCriticalChunkText =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be "
    "decoded.";
inline constexpr const char* EPNGUnknownCompressionText =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which "
    "could not be decoded.";
inline constexpr const char* EPNGUnknownInterlaceText =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be "
    "decoded.";
inline constexpr const char* EPNGCannotAssignChunkText = "The chunks must be compatible to be assigned.";
inline constexpr const char* EPNGUnexpectedEndText =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end "
    "of the file.";
inline constexpr const char* EPNGNoImageDataText = "This \"Portable Network Graphics\" image contains no data.";
inline constexpr const char* EPNGCannotAddChunkText =
    "The program tried to add a existent critical chunk to the current image which is not allowed.";
inline constexpr const char* EPNGCannotAddInvalidImageText =
    "It's not allowed to add a new chunk because the current image is invalid.";
inline constexpr const char* EPNGCouldNotLoadResourceText =
    "The png image could not be loaded from the resource ID.";
inline constexpr const char* EPNGOutMemoryText =
    "Some operation could not be performed because the system is out of resources. Close some "
    "windows and try again.";
// The two constants named in the text are the ones SetTransparentColor tests; grey, RGB and
// palette images do not lead to it there.
inline constexpr const char* EPNGCannotChangeTransparentText =
    "Setting bit transparency color is not allowed for png images containing alpha value for each "
    "pixel (COLOR_RGBALPHA and COLOR_GRAYSCALEALPHA)";
// Not every operation without a header ends in this message: Draw, SetPalette and
// SetTransparentColor simply return.
inline constexpr const char* EPNGHeaderNotPresentText =
    "This operation is not valid because the current image contains no valid header.";
// This and EInvalidSpec are message texts, not classes, despite lacking the Text ending; the
// classes of similar name are EPNGInvalidNewSize and EPNGInvalidSpec.
inline constexpr const char* EInvalidNewSize = "The new size provided for image resizing is invalid.";
inline constexpr const char* EInvalidSpec =
    "The \"Portable Network Graphics\" could not be created because invalid image type parameters have "
    "being provided.";

// The text zlib's result code gives in EPNGZLIBError messages, e.g. "data error (-3)".
const char* ZLibErrorText(int Result);

}  // namespace skorvan
