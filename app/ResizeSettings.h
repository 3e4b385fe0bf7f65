// The inputs of a batch job: folders, size mode with its values, quality
// and the type results are saved as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skorvan {

// Numbered as the window's radio items.
enum TSizeMode : int { smPercent, smPixels, smWidth, smHeight };

// Numbered as the window's save-type items.
enum TSaveType : int { stSource, stBmp, stJpg, stGif, stPng, stTga };

struct TResizeSettings {
    std::string SourceFolder;
    std::string ResultFolder;
    TSizeMode SizeMode = smPercent;
    std::int32_t ImagePercent = 100;
    std::int32_t ImagePixels = 1024;
    std::int32_t ImageWidth = 1024;
    std::int32_t ImageHeight = 768;
    float ImageQuality = 84.5f;
    TSaveType SaveType = stSource;

    // The value that goes with SizeMode.
    std::int32_t SizeValue() const;
};

// "percent", "pixels", "width", "height".
const char* SizeModeName(TSizeMode Mode);
// "source", "bmp", "jpg", "gif", "png", "tga".
const char* SaveTypeText(TSaveType Type);
// The save type with that exact text, if any.
std::optional<TSaveType> SaveTypeFromText(std::string_view Text);

}  // namespace skorvan
