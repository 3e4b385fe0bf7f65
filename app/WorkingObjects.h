// The two bitmaps the preview works in, created once by the program and
// handed on by reference. The job keeps nothing here: each of its entries
// decodes and saves through objects of its own.
#pragma once

#include "image/Graphics.h"

namespace skorvan {

struct TWorkingObjects {
    TWorkingObjects() = default;
    TWorkingObjects(const TWorkingObjects&) = delete;
    TWorkingObjects& operator=(const TWorkingObjects&) = delete;

    TBitmap SourceBitmap;  // the preview's thumbnail
    TBitmap ResultBitmap;  // the file the preview decodes
};

}  // namespace skorvan
