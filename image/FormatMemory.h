// What loads leave behind for later saves: a result takes, for its format,
// the form of the last file of that format loaded before it (or the entry's
// own source). One value, passed on from entry to entry in list order, so
// that a result depends on its source, the settings and the memory only.
// Each format folder reads and writes its own fields; the types of those
// fields live here so that the value can be passed through every layer.
#pragma once

#include <cstdint>

namespace skorvan {

enum TInterlaceMethod : int { imNone = 0, imAdam7 = 1 };

// The kind of the last TGA file read; ordinals, not the file's type codes.
enum TTargaType : std::uint8_t {
    ttNoImageData,            // code 0
    ttColorMapedImage,        // code 1
    ttTrueColorImage,         // code 2
    ttBlackAndWhiteImage,     // code 3
    ttRLEColorMapedImage,     // code 9
    ttRLETrueColorImage,      // code 10
    ttRLEBlackAndWhiteImage,  // code 11
};

enum TTargaColorDepthType : std::uint8_t { cd8bit, cd16bit, cd24bit, cd32bit };

// The form of the last TGA file loaded, which the writer repeats: run-length
// 24-bit after a run-length true-colour file, else uncompressed at 16, 24 or
// 32 bits by the depth (24 for an 8-bit one, and before any load).
struct TTargaForm {
    TTargaType Type = ttNoImageData;
    TTargaColorDepthType Depth = cd8bit;
    bool operator==(const TTargaForm&) const = default;
};

struct TFormatMemory {
    bool JPEGProgressive = false;           // JPEG results are progressive
    TInterlaceMethod PNGInterlace = imNone;  // PNG results are interlaced
    TTargaForm Targa;                        // run-length or depth of TGA results
    std::uint8_t GIFBackgroundIndex = 0;     // screen descriptor of GIF results
    std::uint8_t GIFAspectRatio = 0;
    bool operator==(const TFormatMemory&) const = default;
};

}  // namespace skorvan
