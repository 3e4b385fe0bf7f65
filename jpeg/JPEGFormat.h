// JPEG's row of the format table, and the decode it runs: the file parsed
// once, its pixels straight into the bitmap's rows.
#pragma once

#include "image/ImageFormat.h"

namespace skorvan {

const TImageFormat& JPEGFormat();

// Reads the whole file and decodes it into Image.Picture (as a TJPEGImage
// load and assignment give it) with its profile and EXIF block; sets
// Memory.JPEGProgressive as the load does, also when the pixels then fail.
void DecodeJPEGImage(TStream& Stream, TDecodedImage& Image, TFormatMemory& Memory, const TDecodeOptions& Options);
// The size, EXIF orientation and progressive mode from the start of the file
// alone; raises as a load does on a header libjpeg refuses.
TImageHeader ReadJPEGHeader(TStream& Stream, TFormatMemory& Memory);

}  // namespace skorvan
