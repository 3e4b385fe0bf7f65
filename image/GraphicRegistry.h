// The table of graphic classes by file extension. TBitmap ("bmp") is always
// there; the PNG and GIF codecs enter themselves at start. JPEG and TGA are
// not entered: nothing looks them up, and TTarga is no bitmap source. The job
// and the preview choose codecs by extension on their own and never look a
// class up here, so it serves dialogs and tools only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"

namespace skorvan {

struct TGraphicClass {
    std::string Extension;    // lower case, without the "." ("png")
    std::string Description;  // "Portable Network Graphics"
    std::function<std::unique_ptr<TGraphic>()> Create;
};

// Enters a class; an extension entered again replaces the earlier entry.
void RegisterGraphicClass(const std::string& Extension, const std::string& Description,
                          std::function<std::unique_ptr<TGraphic>()> Create);
// Removes the entry of the extension, if any.
void UnregisterGraphicClass(const std::string& Extension);
// The entries in the order they were entered; TBitmap ("bmp") is always there.
std::vector<TGraphicClass> GraphicClasses();
// A new graphic for the extension (letter case ignored, with or without the
// "."), or null when no class has entered it.
std::unique_ptr<TGraphic> CreateGraphicFor(const std::string& Extension);

}  // namespace skorvan
