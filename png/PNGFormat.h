// PNG's row of the format table.
#pragma once

#include "image/ImageFormat.h"

namespace skorvan {

const TImageFormat& PNGFormat();

// The size, declared alpha channel and interlace method from the signature
// and the IHDR chunk alone (framed and CRC-checked as a load reads it);
// raises as the load does on those. A tRNS chunk later on is not looked for.
TImageHeader ReadPNGHeader(TStream& Stream, TFormatMemory& Memory);

}  // namespace skorvan
