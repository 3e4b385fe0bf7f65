// Every list of formats the program shows or writes, derived from the table
// of formats, so that a new row appears in all of them at once.
#pragma once

#include <string>
#include <vector>

#include "app/Codecs.h"

namespace skorvan {

// The file list's mask: every readable row's patterns, ";"-separated
// ("*.bmp;*jpg;*.jpeg;*gif;*.png;*.tga" for the design's formats).
std::string FileMask(const TFormatTable& Table);
// The filter box's text: "All Supported Images|<mask>", then per readable
// row "JPEG files (*.jpg, *.jpeg)|*.jpg;*.jpeg", all "|"-separated.
std::string FileFilter(const TFormatTable& Table);
// The save types' texts in order: "source", then each writable row's id.
std::vector<std::string> SaveTypeTexts(const TFormatTable& Table);
// "source, bmp, jpg, gif, png or tga".
std::string SaveTypeChoices(const TFormatTable& Table);
// The readable rows' labels joined with Last before the last one
// ("BMP, JPEG, GIF, PNG and TGA").
std::string ReadableLabels(const TFormatTable& Table, const std::string& Last);
// The rows whose results follow the quality setting ("JPEG").
std::string QualityLabels(const TFormatTable& Table);
// The rows that write transparency, as texts name them ("PNG and 32-bit TGA").
std::string AlphaLabels(const TFormatTable& Table);
// The rows that write losslessly on request ("WebP and JPEG XL"); empty: none.
std::string LosslessLabels(const TFormatTable& Table);
// The rows that can decode at a reduced size ("JPEG").
std::string ReducedDecodeLabels(const TFormatTable& Table);
// The MIME types of the readable rows, in order.
std::vector<std::string> MimeTypes(const TFormatTable& Table);

// Text with "{FORMAT_LABELS}" ("BMP, JPEG, GIF, PNG and TGA"),
// "{DESKTOP_MIME_TYPES}" ("image/bmp;...;") and "{METAINFO_MEDIATYPES}"
// (one <mediatype> element a line) filled in: the desktop entry's and the
// AppStream metainfo's templates.
std::string FillFormatTemplate(std::string Text, const TFormatTable& Table);

// Text broken into lines of at most Width columns (a longer word stands on
// its own), every line after the first starting with Indent and the first
// taken to follow a prefix as wide as Indent; no final newline.
std::string WrapText(const std::string& Text, std::size_t Width, const std::string& Indent);

// The window's and skorvan-batch's lists of the program's own table.
const std::string& DefaultFileMask();

}  // namespace skorvan
