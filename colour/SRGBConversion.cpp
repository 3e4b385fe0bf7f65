#include "colour/SRGBConversion.h"

#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <string>

namespace skorvan {

namespace {

// A context of one call: lcms2 reports into it, and every profile and
// transform made in it belongs to the thread that made it.
class TContext {
public:
    TContext() : FContext(cmsCreateContext(nullptr, &FMessage)) {
        if (FContext == nullptr) throw EOutOfMemory(SOutOfMemory);
        cmsSetLogErrorHandlerTHR(FContext, Record);
    }
    ~TContext() { cmsDeleteContext(FContext); }
    TContext(const TContext&) = delete;
    TContext& operator=(const TContext&) = delete;

    operator cmsContext() const { return FContext; }
    // lcms2's first complaint, or empty.
    const std::string& Message() const { return FMessage; }

private:
    // Kept rather than printed: the entry's error says what went wrong.
    static void Record(cmsContext Context, cmsUInt32Number, const char* Text) {
        auto* message = static_cast<std::string*>(cmsGetContextUserData(Context));
        if (message != nullptr && message->empty() && Text != nullptr) *message = Text;
    }

    std::string FMessage;
    cmsContext FContext;
};

struct TProfileCloser {
    void operator()(void* Profile) const { cmsCloseProfile(Profile); }
};
using TProfile = std::unique_ptr<void, TProfileCloser>;

struct TTransformDeleter {
    void operator()(void* Transform) const { cmsDeleteTransform(Transform); }
};
using TTransform = std::unique_ptr<void, TTransformDeleter>;

// Where the ICC header keeps its creation date (six big-endian 16-bit
// numbers) and the profile's MD5 identity.
constexpr std::size_t DateOffset = 24;
constexpr std::size_t IdOffset = 84;
constexpr std::size_t IdBytes = 16;

std::vector<std::uint8_t> MakeSRGBProfile() {
    TContext context;
    const TProfile profile(cmsCreate_sRGBProfileTHR(context));
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size < IdOffset + IdBytes)
        throw EOutOfMemory(SOutOfMemory);
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) throw EOutOfMemory(SOutOfMemory);
    // lcms2 dates the profile now; a fixed date keeps results the same
    // from run to run. The identity covers the date, so it is cleared:
    // all zeros says "not computed", which readers accept.
    constexpr std::uint16_t date[6] = {2026, 1, 1, 0, 0, 0};
    for (std::size_t i = 0; i < 6; ++i) {
        bytes[DateOffset + 2 * i] = static_cast<std::uint8_t>(date[i] >> 8);
        bytes[DateOffset + 2 * i + 1] = static_cast<std::uint8_t>(date[i]);
    }
    std::fill_n(bytes.begin() + IdOffset, IdBytes, std::uint8_t{0});
    return bytes;
}

[[noreturn]] void RaiseProfileError(const std::string& What, const TContext& Context) {
    throw EColourProfileError("The colour profile of the source " + What +
                              (Context.Message().empty() ? std::string() : " (" + Context.Message() + ")"));
}

}  // namespace

const std::vector<std::uint8_t>& SRGBProfileBytes() {
    static const std::vector<std::uint8_t> bytes = MakeSRGBProfile();
    return bytes;
}

bool ConvertToSRGB(TBitmap& Picture, std::span<const std::uint8_t> Profile) {
    if (Picture.PixelFormat() != px24bit) throw EInvalidGraphic(SInvalidPixelFormat);
    if (Profile.empty()) return false;
    TContext context;
    // Profiles are bounded by MaxICCProfileBytes long before this.
    const TProfile source(
        cmsOpenProfileFromMemTHR(context, Profile.data(), static_cast<cmsUInt32Number>(Profile.size())));
    if (!source) RaiseProfileError("cannot be read", context);
    if (cmsGetColorSpace(source.get()) != cmsSigRgbData) return false;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(source.get());
    if (kind != cmsSigInputClass && kind != cmsSigDisplayClass && kind != cmsSigOutputClass &&
        kind != cmsSigColorSpaceClass)
        RaiseProfileError("does not describe a colour space", context);
    const TProfile srgb(cmsCreate_sRGBProfileTHR(context));
    if (!srgb) throw EOutOfMemory(SOutOfMemory);
    // Relative colorimetric keeps every colour that sRGB holds as it is,
    // mapping only the white point, and clips the rest: the choice for
    // photographs whose colours mostly fit. Black-point compensation maps
    // the source's black onto sRGB's, so that shadow detail of a profile
    // whose black is lighter or darker than sRGB's is kept, not crushed.
    const TTransform transform(cmsCreateTransformTHR(context, source.get(), TYPE_BGR_8, srgb.get(), TYPE_BGR_8,
                                                     INTENT_RELATIVE_COLORIMETRIC,
                                                     cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (!transform) RaiseProfileError("cannot be used", context);

    TDIBImage& image = Picture.MutableImage();
    // lcms2 transforms a row in place when the input and output layouts
    // are the same.
    for (int y = 0; y < image.Height; ++y)
        cmsDoTransform(transform.get(), image.Row(y), image.Row(y), static_cast<cmsUInt32Number>(image.Width));
    Picture.Changed();
    return true;
}

}  // namespace skorvan
