// BMP, the bitmap's own format: TBitmap loads and saves it itself
// (BmpReader.cpp, BmpWriter.cpp); this is its row of the format table.
#pragma once

#include "ImageFormat.h"

namespace skorvan {

const TImageFormat& BmpFormat();

// TBitmap::LoadFromStream under the limits of one decode.
void LoadBmp(TBitmap& Bitmap, TStream& Stream, const TDecodeLimits& Limits);
// The size a load of the stream would give, from its headers alone (an
// empty stream gives an empty image). Raises as the load does on headers
// it refuses.
TImageHeader ReadBmpHeader(TStream& Stream, const TDecodeLimits& Limits);

}  // namespace skorvan
