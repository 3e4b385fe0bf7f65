// Writing JPEG XL through libjxl: one frame at 8 bits per channel, lossy at
// the distance cjxl gives the quality, or lossless; the profile and EXIF
// block of the options where they are given.
#include <algorithm>
#include <cmath>
#include <vector>

#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include "JXLFormat.h"
#include "JXLQuiet.h"

namespace skorvan {

float JXLDistance(float Quality) {
    if (Quality >= 100) return 0;
    const double d = Quality >= 30 ? 0.1 + (100 - Quality) * 0.09 : 6.4 + std::pow(2.5, (30 - Quality) / 5.0) / 6.25;
    return static_cast<float>(std::min(d, 25.0));
}

namespace {

void Check(JxlEncoderStatus Status) {
    if (Status != JXL_ENC_SUCCESS) throw EJXL(SJXLEncodeFailed);
}

// The picture's rows as red, green, blue (and opacity) bytes, top row first.
std::vector<std::uint8_t> Interleaved(const TBitmap& Picture, const TAlphaPlane& Alpha) {
    const std::size_t w = std::size_t(Picture.Width()), channels = Alpha.Empty() ? 3 : 4;
    std::vector<std::uint8_t> out(w * std::size_t(Picture.Height()) * channels), bgr(w * 3);
    for (int y = 0; y < Picture.Height(); ++y) {
        ReadRowBGR(Picture.Image(), y, bgr.data());
        std::uint8_t* o = out.data() + std::size_t(y) * w * channels;
        const std::uint8_t* a = Alpha.Empty() ? nullptr : Alpha.Row(y);
        for (std::size_t x = 0; x < w; ++x, o += channels) {
            o[0] = bgr[x * 3 + 2];
            o[1] = bgr[x * 3 + 1];
            o[2] = bgr[x * 3];
            if (a != nullptr) o[3] = a[x];
        }
    }
    return out;
}

// The whole file, or false when libjxl refuses the profile (a grey or
// broken one for colour pixels), which the caller then leaves out.
bool Compress(const std::vector<std::uint8_t>& Pixels, int Width, int Height, bool HasAlpha,
              const TEncodeOptions& Options, bool WithProfile, std::vector<std::uint8_t>& Out) {
    JxlEncoderPtr owner = JxlEncoderMake(nullptr);
    if (!owner) throw EOutOfMemory("Out of memory");
    JxlEncoder* enc = owner.get();
    const bool lossless = Options.Lossless || JXLDistance(Options.Quality) == 0;

    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(Width);
    info.ysize = static_cast<std::uint32_t>(Height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    if (HasAlpha) {
        info.num_extra_channels = 1;
        info.alpha_bits = 8;
    }
    // Lossless keeps the samples in their own colour space; lossy turns them
    // into the library's internal one.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    Check(JxlEncoderSetBasicInfo(enc, &info));

    const std::vector<std::uint8_t>& icc = Options.Metadata.ICCProfile;
    if (WithProfile && !icc.empty()) {
        if (JxlEncoderSetICCProfile(enc, icc.data(), icc.size()) != JXL_ENC_SUCCESS) return false;
    } else {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        Check(JxlEncoderSetColorEncoding(enc, &srgb));
    }

    const std::vector<std::uint8_t>& exif = Options.Metadata.Exif;
    if (!exif.empty()) {
        // The box starts with the offset of the TIFF header, which follows at once.
        std::vector<std::uint8_t> box(4 + exif.size(), 0);
        std::copy(exif.begin(), exif.end(), box.begin() + 4);
        Check(JxlEncoderUseBoxes(enc));
        Check(JxlEncoderAddBox(enc, "Exif", box.data(), box.size(), JXL_FALSE));
        JxlEncoderCloseBoxes(enc);
    }

    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (settings == nullptr) throw EOutOfMemory("Out of memory");
    Check(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT,
                                           lossless ? JXLLosslessEffort : JXLEffort));
    if (lossless) {
        Check(JxlEncoderSetFrameLossless(settings, JXL_TRUE));
    } else {
        Check(JxlEncoderSetFrameDistance(settings, JXLDistance(Options.Quality)));
    }
    const JxlPixelFormat format{HasAlpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Check(JxlEncoderAddImageFrame(settings, &format, Pixels.data(), Pixels.size()));
    JxlEncoderCloseInput(enc);

    Out.resize(std::max<std::size_t>(Pixels.size() / 8, 4096));
    std::size_t written = 0;
    for (;;) {
        std::uint8_t* next = Out.data() + written;
        std::size_t room = Out.size() - written;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &room);
        written = static_cast<std::size_t>(next - Out.data());
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) throw EJXL(SJXLEncodeFailed);
        Out.resize(Out.size() * 2);
    }
    Out.resize(written);
    return true;
}

}  // namespace

void EncodeJXLImage(TStream& Stream, const TBitmap& Picture, const TAlphaPlane& Alpha, const TEncodeOptions& Options) {
    const TQuietLibjxl quiet;
    if (Picture.Empty()) throw EJXL(SJXLNoImage);
    const bool hasAlpha = !Alpha.Empty() && Alpha.Width() == Picture.Width() && Alpha.Height() == Picture.Height();
    const std::vector<std::uint8_t> pixels = Interleaved(Picture, hasAlpha ? Alpha : TAlphaPlane());
    std::vector<std::uint8_t> file;
    if (!Compress(pixels, Picture.Width(), Picture.Height(), hasAlpha, Options, true, file))
        Compress(pixels, Picture.Width(), Picture.Height(), hasAlpha, Options, false, file);
    Stream.WriteBlock(file.data(), static_cast<std::int64_t>(file.size()));
}

}  // namespace skorvan
