// A lossy result kept within a file size by lowering its quality.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ResizeSettings.h"
#include "image/Classes.h"
#include "image/ImageFormat.h"

namespace skorvan {

// Why Saver's results under Settings have no quality to lower ("PNG results
// are lossless"), or nothing for a lossy result.
std::optional<std::string> LosslessResult(const TImageFormat& Saver, const TResizeSettings& Settings);

// A limit in the unit it is a whole number of: "2 MB", "500 KB" (1024
// bytes), or "123456 bytes", so that a message shows it as it was given.
std::string SizeLimitText(std::int64_t Limit);

// Every lossy row gives its best at a quality of 100 and above, so the
// search below the setting covers the whole qualities 1..99 at most: seven
// halvings, after the encode at the setting itself.
inline constexpr int MaxFitEncodes = 8;

// Writes the file of one quality into the stream it is given.
using TQualityEncode = std::function<void(float Quality, TStream& Out)>;

// The file of the highest quality not above Setting whose size is at most
// Limit. The setting itself is tried first, so that a limit it keeps costs
// nothing more and changes no byte; then the whole qualities below it by
// halving, the best file so far kept so that it is never made again; at
// most MaxFitEncodes encodes. Raises EResizeError with the smallest file
// made when none fits ("The result does not fit in 500 KB: 612.3 KB at
// quality 1", the size in the limit's unit rounded up, so that it never
// reads as fitting).
std::unique_ptr<TMemoryStream> FitFileSize(float Setting, std::int64_t Limit, const TQualityEncode& Encode);

}  // namespace skorvan
