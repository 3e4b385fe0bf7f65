// PNG's row of the format table.
#pragma once

#include "image/ImageFormat.h"

namespace skorvan {

class TPNGObject;

const TImageFormat& PNGFormat();

// The object the format's Encode saves for Picture (with Alpha, when not
// empty) under Memory and Options.
void PreparePNGResult(TPNGObject& PNG, TBitmap& Picture, const TAlphaPlane& Alpha, const TFormatMemory& Memory,
                      const TEncodeOptions& Options);

// The size, declared alpha channel and interlace method from the signature
// and the IHDR chunk alone (framed and CRC-checked as a load reads it);
// raises as the load does on those. A tRNS chunk later on is not looked for.
TImageHeader ReadPNGHeader(TStream& Stream, TFormatMemory& Memory);

}  // namespace skorvan
