#include "app/ResizeSettings.h"

#include <array>

namespace skorvan {

namespace {
constexpr std::array<const char*, 4> SizeModeNames = {"percent", "pixels", "width", "height"};
constexpr std::array<const char*, 6> SaveTypeTexts = {"source", "bmp", "jpg", "gif", "png", "tga"};
constexpr std::array<const char*, 3> CollisionPolicyTexts = {"fail", "rename", "overwrite"};
}  // namespace

std::int32_t TResizeSettings::SizeValue() const {
    switch (SizeMode) {
        case smPercent: return ImagePercent;
        case smPixels: return ImagePixels;
        case smWidth: return ImageWidth;
        case smHeight: return ImageHeight;
    }
    return ImagePercent;
}

const char* SizeModeName(TSizeMode Mode) {
    const auto i = static_cast<std::size_t>(Mode);
    return i < SizeModeNames.size() ? SizeModeNames[i] : "?";
}

const char* SaveTypeText(TSaveType Type) {
    const auto i = static_cast<std::size_t>(Type);
    return i < SaveTypeTexts.size() ? SaveTypeTexts[i] : "?";
}

std::optional<TSaveType> SaveTypeFromText(std::string_view Text) {
    for (std::size_t i = 0; i < SaveTypeTexts.size(); ++i)
        if (Text == SaveTypeTexts[i]) return static_cast<TSaveType>(i);
    return std::nullopt;
}

const char* CollisionPolicyText(TCollisionPolicy Policy) {
    const auto i = static_cast<std::size_t>(Policy);
    return i < CollisionPolicyTexts.size() ? CollisionPolicyTexts[i] : "?";
}

std::optional<TCollisionPolicy> CollisionPolicyFromText(std::string_view Text) {
    for (std::size_t i = 0; i < CollisionPolicyTexts.size(); ++i)
        if (Text == CollisionPolicyTexts[i]) return static_cast<TCollisionPolicy>(i);
    return std::nullopt;
}

}  // namespace skorvan
