/*
 * Keeps one process-wide list of graphic factories, keyed by normalised extension and guarded by a
 * mutex. Entering and removing hold the lock for the whole change, while readers receive a copy
 * made under it. Creation therefore runs the factory from such a copy with the lock released, so a
 * factory may use the registry itself.
 */
#include "GraphicRegistry.h"

#include <algorithm>
#include <mutex>

#include "SysUtils.h"

namespace skorvan {

namespace {

struct TRegistry {
    std::mutex Lock;
    std::vector<TGraphicClass> Classes{
        {"bmp", "Bitmaps", [] { return std::unique_ptr<TGraphic>(new TBitmap); }}};
};

TRegistry& Registry() {
    // Built on first use, so a codec that enters itself during static initialisation finds the
    // list ready whatever the order of initialisation.
    static TRegistry registry;
    return registry;
}

std::string Normalise(const std::string& Extension) {
    // Only one leading dot is dropped: ".PNG" and "png" both give the key "png".
    return LowerCase(!Extension.empty() && Extension[0] == '.' ? Extension.substr(1) : Extension);
}

}  // namespace

void RegisterGraphicClass(const std::string& Extension, const std::string& Description,
                          std::function<std::unique_ptr<TGraphic>()> Create) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    const std::string key = Normalise(Extension);
    auto found = std::find_if(r.Classes.begin(), r.Classes.end(),
                              [&](const TGraphicClass& c) { return c.Extension == key; });
    TGraphicClass entry{key, Description, std::move(Create)};
    if (found != r.Classes.end())
        *found = std::move(entry);
    else
        r.Classes.push_back(std::move(entry));
}

void UnregisterGraphicClass(const std::string& Extension) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    const std::string key = Normalise(Extension);
    std::erase_if(r.Classes, [&](const TGraphicClass& c) { return c.Extension == key; });
}

std::vector<TGraphicClass> GraphicClasses() {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    return r.Classes;
}

std::unique_ptr<TGraphic> CreateGraphicFor(const std::string& Extension) {
    const std::string key = Normalise(Extension);
    for (const TGraphicClass& c : GraphicClasses())
        if (c.Extension == key && c.Create) return c.Create();
    return nullptr;
}

}  // namespace skorvan
