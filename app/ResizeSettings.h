// The inputs of a batch job: folders, size mode with its values, quality
// and the type results are saved as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/ImageFormat.h"

namespace skorvan {

// Numbered as the window's radio items.
enum TSizeMode : int { smPercent, smPixels, smWidth, smHeight };

// Numbered as the window's save-type items: "source", then the writable
// rows of the table of formats in order (the design's five are named here;
// later formats follow them).
enum TSaveType : int { stSource, stBmp, stJpg, stGif, stPng, stTga };

// What an entry does whose result path an earlier entry of the batch takes.
enum TCollisionPolicy : int {
    cpFail,       // the later entry fails; the earlier result stays
    cpRename,     // the later entry writes "name-1.ext", the next free name
    cpOverwrite,  // the later result replaces the earlier one
};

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
    TCollisionPolicy OnCollision = cpFail;
    // A JPEG source's EXIF orientation is applied before the target size.
    bool AutoOrient = true;
    // Results carry no metadata of their source (ICC profile, EXIF block).
    bool Strip = false;
    // An image already within the target keeps its size.
    bool NoEnlarge = false;
    // Results take their source's modification time.
    bool KeepTime = false;
    // Transparency kept where the result format holds it, instead of the
    // composite over white.
    bool KeepAlpha = false;
    // Results of formats that have a lossless mode are written in it.
    bool Lossless = false;
    // Sources are decoded at a reduced size where their format allows it
    // and the result is small enough: faster, no longer exact.
    bool Fast = false;
    // Time against size for PNG results (the same pixels at each setting).
    TPNGCompressionSetting PNGCompression = pngDefault;
    // The strength of the unsharp mask over the resampled picture (see
    // Sharpen in image/Sharpen.h); 0: none.
    float Sharpen = 0;
    // A source with an RGB colour profile is converted to sRGB, and its
    // result carries the sRGB profile instead of the source's.
    bool ToSRGB = false;
    // Each entry is planned and measured; nothing is written.
    bool DryRun = false;
    // Above 0: lossy results of at most this many bytes, at the highest
    // quality not above ImageQuality that fits (app/SizeLimit.h).
    std::int64_t MaxFileSize = 0;
    // The result's file name before its extension (app/NamePattern.h).
    std::string NamePattern = "{name}";

    // The value that goes with SizeMode.
    std::int32_t SizeValue() const;
};

// "percent", "pixels", "width", "height".
const char* SizeModeName(TSizeMode Mode);
// "source", then the save-type texts of the table of formats ("bmp", ...).
const char* SaveTypeText(TSaveType Type);
// The save type with that exact text, if any.
std::optional<TSaveType> SaveTypeFromText(std::string_view Text);
// "fail", "rename", "overwrite", and back.
const char* CollisionPolicyText(TCollisionPolicy Policy);
std::optional<TCollisionPolicy> CollisionPolicyFromText(std::string_view Text);
// "fast", "default", "best", and back.
const char* PNGCompressionText(TPNGCompressionSetting Setting);
std::optional<TPNGCompressionSetting> PNGCompressionFromText(std::string_view Text);

}  // namespace skorvan
