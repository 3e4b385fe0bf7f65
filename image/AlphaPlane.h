// Transparency as it travels beside a picture: one opacity byte per pixel
// (0 transparent, 255 opaque), rows top first, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skorvan {

class TAlphaPlane {
public:
    TAlphaPlane() = default;
    // Width x Height bytes of Fill; the size is the caller's to have checked
    // against the image limits.
    TAlphaPlane(int Width, int Height, std::uint8_t Fill = 255)
        : FWidth(Width), FHeight(Height), FBytes(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height), Fill) {}

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Empty() const { return FBytes.empty(); }
    std::uint8_t* Row(int Y) { return FBytes.data() + static_cast<std::size_t>(Y) * static_cast<std::size_t>(FWidth); }
    const std::uint8_t* Row(int Y) const {
        return FBytes.data() + static_cast<std::size_t>(Y) * static_cast<std::size_t>(FWidth);
    }
    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }
    bool operator==(const TAlphaPlane&) const = default;

private:
    int FWidth = 0, FHeight = 0;
    std::vector<std::uint8_t> FBytes;
};

}  // namespace skorvan
