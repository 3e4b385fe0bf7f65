// The table of formats: every format the program reads and writes, one
// descriptor each, in the order of the save types (the design's five first,
// new ones appended, so that save-type numbers never move). Everything that
// lists formats (masks, filters, save types, usage and messages, the MIME
// types of the desktop files) is derived from it in FormatLists.h.
#pragma once

#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "app/ResizeSettings.h"
#include "image/ImageFormat.h"
#include "image/SysUtils.h"

namespace skorvan {

using TFormatTable = std::vector<TImageFormat>;

const TFormatTable& DefaultFormats();

// The readable row for a lower-cased extension (".bmp"), or null.
const TImageFormat* FindFormatByExtension(const TFormatTable& Table, std::string_view Extension);
// The row a conversion writes with, or null (also for stSource): save type
// n is the n-th writable row.
const TImageFormat* FindFormatBySaveType(const TFormatTable& Table, TSaveType Type);
// The readable row whose signature the first bytes of a file show, or null.
const TImageFormat* FindFormatBySniff(const TFormatTable& Table, std::span<const std::uint8_t> Head);

// The first bytes of the file (up to SniffBytes), or none when it cannot be read.
std::vector<std::uint8_t> ReadHead(const std::string& FileName);

// Decode and ReadHeader of Format on the file, opened here. When they fail
// and the file's first bytes are another readable format's, the error says
// so instead ("photo.jpg is a PNG file"): the extension stays the rule, but
// the message names what the file is.
void DecodeFile(const TFormatTable& Table, const TImageFormat& Format, const std::string& FileName,
                TDecodedImage& Image, TFormatMemory& Memory, const TDecodeOptions& Options);
TImageHeader ReadFileHeader(const TFormatTable& Table, const TImageFormat& Format, const std::string& FileName,
                            TFormatMemory& Memory, const TDecodeLimits& Limits);

}  // namespace skorvan
