// The size a result takes: a size mode and its value applied to the
// source's size, with the rounding the window has always used.
#pragma once

#include <cstdint>
#include <utility>

#include "app/ResizeSettings.h"
#include "image/SysUtils.h"

namespace skorvan {

// An entry the job refuses before touching any file.
SKORVAN_EXCEPTION(EResizeError, Exception);

// Raises EResizeError for an unknown mode or a value of 0 or less.
void CheckSizeValue(TSizeMode Mode, std::int32_t Value);

// The target size of a source for the settings' size mode and value, each
// side at least 1. Raises EResizeError for a value of 0 or less and
// EImageTooLarge for a size above the image limits.
std::pair<int, int> TargetSize(int SourceWidth, int SourceHeight, TSizeMode Mode, std::int32_t Value);

// The target size, or the source's own where it already fits and the
// settings do not let it grow.
std::pair<int, int> ResultSize(const TResizeSettings& Settings, int Width, int Height);

// Whether an EXIF orientation (5 to 8) turns the picture a quarter, so
// that its sides swap.
bool Turned(int Orientation);

// The source's size as its header gives it, sides swapped where the
// settings turn it upright by its orientation. Raises EResizeError for an
// empty image and EImageTooLarge for one above the image limits.
std::pair<int, int> UprightSize(const TResizeSettings& Settings, const TImageHeader& Header);

}  // namespace skorvan
