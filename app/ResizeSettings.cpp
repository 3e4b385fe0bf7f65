/*
 * Picks the number that goes with the size mode and turns the settings' enums into texts and back.
 * Size mode, collision and PNG compression texts come from arrays indexed by enum value, while
 * save-type texts come from the table of formats. A value without a text gives "?", and an unknown
 * text gives nullopt, which leaves the choice of a default to the caller.
 */
#include "app/ResizeSettings.h"

#include <array>

#include "app/FormatLists.h"

namespace skorvan {

namespace {
// Each text stands at the place of its enum value: smWidth is 2 and gives "width". A reordered
// enum would silently change the meaning of every text.
constexpr std::array<const char*, 4> SizeModeNames = {"percent", "pixels", "width", "height"};
constexpr std::array<const char*, 3> CollisionPolicyTexts = {"fail", "rename", "overwrite"};
constexpr std::array<const char*, 3> PNGCompressionTexts = {"fast", "default", "best"};
}  // namespace

std::int32_t TResizeSettings::SizeValue() const {
    switch (SizeMode) {
        case smPercent: return ImagePercent;
        case smPixels: return ImagePixels;
        case smWidth: return ImageWidth;
        case smHeight: return ImageHeight;
    }
    // Reached only by a value outside the enum; TargetSize rejects such a mode through
    // CheckSizeValue.
    return ImagePercent;
}

const char* SizeModeName(TSizeMode Mode) {
    // A negative value becomes a huge unsigned one, so the single comparison covers both ends.
    const auto i = static_cast<std::size_t>(Mode);
    return i < SizeModeNames.size() ? SizeModeNames[i] : "?";
}

// The pointer leads into the row's own Id, so it holds only as long as that row does.
const char* SaveTypeText(TSaveType Type) {
    if (Type == stSource) return "source";
    const TImageFormat* format = FindFormatBySaveType(DefaultFormats(), Type);
    return format ? format->Id.c_str() : "?";
}

std::optional<TSaveType> SaveTypeFromText(std::string_view Text) {
    const std::vector<std::string> texts = SaveTypeTexts(DefaultFormats());
    // The place in the list is the enum value: "bmp" at 1 gives stBmp. Formats after stTga get
    // values that have no enumerator.
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (Text == texts[i]) return static_cast<TSaveType>(i);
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

const char* PNGCompressionText(TPNGCompressionSetting Setting) {
    const auto i = static_cast<std::size_t>(Setting);
    return i < PNGCompressionTexts.size() ? PNGCompressionTexts[i] : "?";
}

std::optional<TPNGCompressionSetting> PNGCompressionFromText(std::string_view Text) {
    for (std::size_t i = 0; i < PNGCompressionTexts.size(); ++i)
        if (Text == PNGCompressionTexts[i]) return static_cast<TPNGCompressionSetting>(i);
    return std::nullopt;
}

}  // namespace skorvan
