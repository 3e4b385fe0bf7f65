// The picture the codec benchmarks work on, and where they put their files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "image/Graphics.h"

namespace skorvan::bench {

constexpr int kWidth = 2000, kHeight = 1500;

// Smooth gradients with a little noise: compresses like a photograph, not
// like a flat test card.
inline void FillPicture(TBitmap& b) {
    b.SetPixelFormat(px24bit);
    b.SetWidth(kWidth);
    b.SetHeight(kHeight);
    std::uint32_t state = 12345;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = b.Scanline(y);
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 29);
            row[x * 3] = static_cast<std::uint8_t>(x * 255 / kWidth + noise);
            row[x * 3 + 1] = static_cast<std::uint8_t>(y * 255 / kHeight / 2 + noise);
            row[x * 3 + 2] = static_cast<std::uint8_t>((x + y) * 127 / (kWidth + kHeight) + 64 + noise);
        }
    }
}

// A file of this process in the system's temporary folder.
inline std::string ScratchFile(const std::string& Name) {
    return (std::filesystem::temp_directory_path() / ("skorvan-" + std::to_string(getpid()) + "-" + Name)).string();
}

}  // namespace skorvan::bench
