// The objects every entry of every job passes through, shared by the job
// and the preview. Created once by the program and handed on by reference.
#pragma once

#include "gif/GIFImage.h"
#include "image/Graphics.h"
#include "image/JPEGImage.h"
#include "png/PNGObject.h"
#include "tga/Targa.h"

namespace skorvan {

struct TWorkingObjects {
    // The job and the preview show only a GIF's first frame, so they load
    // no other.
    TWorkingObjects() { GIFImage.FirstFrameOnly = true; }
    TWorkingObjects(const TWorkingObjects&) = delete;
    TWorkingObjects& operator=(const TWorkingObjects&) = delete;

    TBitmap SourceBitmap;  // the decoded source file
    TBitmap ResultBitmap;  // the resampled result, saved by the codec table
    TJPEGImage JPEGImage;
    TGIFImage GIFImage;
    TPNGObject PNGObject;
    TTarga Targa;
    // The last source the job decoded was a TGA, so Targa's alpha belongs to
    // it; any other source gets an opaque alpha in a 32-bit TGA result.
    bool SourceIsTarga = false;
};

}  // namespace skorvan
