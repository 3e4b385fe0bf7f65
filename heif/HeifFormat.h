// The rows of the format table that libheif reads: HEIC and HEIF (read
// only, one row for each MIME type) and AVIF (read and write). Any of the
// three decodes any of these files, so a misnamed one still opens.
#pragma once

#include "image/ImageFormat.h"

namespace skorvan {

const TImageFormat& HEICFormat();
const TImageFormat& HEIFFormat();
const TImageFormat& AVIFFormat();

}  // namespace skorvan
