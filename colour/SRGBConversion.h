// A picture's colours brought to sRGB by its embedded ICC profile, over
// lcms2.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/Graphics.h"
#include "image/SysUtils.h"

namespace skorvan {

// A profile that lcms2 cannot read or cannot make a transform from. The
// message says so and gives lcms2's own words.
SKORVAN_EXCEPTION(EColourProfileError, Exception);

// lcms2's built-in sRGB profile as the bytes a converted result carries:
// made once, with a fixed creation date so that every run writes the same
// file. Safe to call from any thread.
const std::vector<std::uint8_t>& SRGBProfileBytes();

// Converts a 24-bit picture in place from the colour space Profile
// describes to sRGB; answers true. An empty profile, or one of another
// colour space than RGB (a CMYK or grey file's: the decoder has already
// turned those values into RGB, which the profile no longer describes),
// leaves the picture as it is and answers false: its pixels are taken as
// sRGB. A profile lcms2 cannot open or cannot use as a source (damaged,
// truncated, a device link) raises EColourProfileError before any pixel
// changes. lcms2 reports into a context of this call alone: nothing is
// printed and nothing is shared with other threads.
bool ConvertToSRGB(TBitmap& Picture, std::span<const std::uint8_t> Profile);

}  // namespace skorvan
