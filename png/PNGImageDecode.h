// The PNG decode the program's format table calls.
#pragma once

#include "image/ImageFormat.h"

namespace skorvan {

// Decodes the PNG file at the stream's position under Options.Limits. The
// rows decode straight into the picture's rows.
//
// Memory.PNGInterlace becomes the interlacing of the file's header as soon
// as that header has been read and checked, so also where the decode fails
// further on; before that it stays as it was.
//
// Image.Picture becomes what assigning a loaded TPNGObject to a bitmap gives
// (the same format, colour table, pixels and transparency mark): an indexed
// image without transparency keeps its indices and table, any other image is
// 24-bit, composited over white by its opacity. With Options.KeepAlpha and a
// file with transparency, the picture holds the colours as they are instead
// and Image.Alpha their opacity; otherwise Image.Alpha is empty.
// Image.Metadata holds the profile of the iCCP chunk (see ReadPNGICCProfile)
// and nothing else.
//
// Raises what loading a TPNGObject raises for the same file, with the same
// message; Image is then left as it was.
void DecodePNGImage(TStream& Stream, TDecodedImage& Image, TFormatMemory& Memory, const TDecodeOptions& Options);

}  // namespace skorvan
