// WebP's row of the format table.
#pragma once

#include "image/ImageFormat.h"

namespace skorvan {

const TImageFormat& WebPFormat();

}  // namespace skorvan
