// libFuzzer target for PNG reading; a decoded file is written back as read
// and from the bitmap it was assigned to, and both must load to its pixels.
// Every file is read with its image data taken whole (whatever its size) and
// as it comes; both must end alike: the same pixels or the same error. The
// program's decode, straight into a picture, must end as the object's load
// and assignment do, to the last stored byte, and with its opacity kept
// apart give the object's colours and opacity.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "fuzz/FuzzBudget.h"
#include "fuzz/FuzzPixels.h"
#include "image/Graphics.h"
#include "image/ImageFormat.h"
#include "image/Limits.h"
#include "image/SysUtils.h"
#include "png/PNGImageDecode.h"
#include "png/PNGObject.h"

using namespace skorvan;

namespace {

// The round trips, whose encoding is slow, run on small images only.
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 18;

// Sizes above the run's budget are refused by the limits themselves.
TDecodeLimits FuzzLimits(std::int64_t WholeRunMinimum) {
    TDecodeLimits limits;
    limits.MaxPixels = fuzz::MaxDecodedPixels();
    limits.PNGWholeRunMinimum = WholeRunMinimum;
    return limits;
}

using fuzz::Pixels;

// Loads a file this harness wrote; it must decode to Expected's pixels.
void RequireSamePixels(TMemoryStream& Written, const TBitmap& Expected, const char* what) {
    Written.SetPosition(0);
    TPNGObject reread;
    TBitmap back;
    try {
        reread.LoadFromStream(Written);
        back.Assign(&reread);
    } catch (const Exception& e) {
        std::fprintf(stderr, "png_fuzzer: %s: reloading failed: %s\n", what, e.what());
        std::abort();
    }
    if (back.Width() != Expected.Width() || back.Height() != Expected.Height() || Pixels(back) != Pixels(Expected)) {
        std::fprintf(stderr, "png_fuzzer: %s: pixels changed through a save and load\n", what);
        std::abort();
    }
}

// How a load ended: its error, or the size and pixels.
std::string Outcome(const std::exception* Error, const TBitmap& Bitmap) {
    if (Error != nullptr) return std::string(typeid(*Error).name()) + ": " + Error->what();
    const std::vector<std::uint8_t> pixels = Pixels(Bitmap);
    return std::to_string(Bitmap.Width()) + "x" + std::to_string(Bitmap.Height()) + ":" +
           std::string(pixels.begin(), pixels.end());
}

// The stored picture as it is: format, colour table and every row byte.
std::string Stored(const TBitmap& Bitmap) {
    const TDIBImage& i = Bitmap.Image();
    std::string s = std::to_string(i.Width) + "x" + std::to_string(i.Height) + "/" + std::to_string(i.BitCount) + "/" +
                    std::to_string(i.DeviceDependent) + "/" + std::to_string(i.Stride) + "/" +
                    std::to_string(Bitmap.Transparent()) + std::to_string(Bitmap.TransparentColorFixed()) + ":";
    for (const TRGBQuad& q : i.ColorTable) s.append(reinterpret_cast<const char*>(&q), sizeof q);
    for (int y = 0; y < i.Height && i.Bits != nullptr; ++y)
        s.append(reinterpret_cast<const char*>(i.Row(y)), std::size_t(i.Stride));
    return s;
}

[[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "png_fuzzer: %s\n", What);
    std::abort();
}

// The program's decode against the object's: Png, Error and Picture are
// what the object's load (under the same limits, from imAdam7) and its
// assignment left.
void CheckPictureDecode(const std::uint8_t* Data, std::size_t Size, const TPNGObject& Png, const std::string& Error,
                        const TBitmap& Picture) {
    for (bool keep : {false, true}) {
        TMemoryStream in;
        in.WriteBlock(Data, static_cast<std::int64_t>(Size));
        in.SetPosition(0);
        TDecodedImage image;
        TFormatMemory memory;
        memory.PNGInterlace = imAdam7;
        TDecodeOptions options;
        options.Limits = FuzzLimits(0);
        options.KeepAlpha = keep;
        std::string error;
        try {
            DecodePNGImage(in, image, memory, options);
        } catch (const Exception& e) {
            error = std::string(typeid(e).name()) + ": " + e.what();
        }
        if (error != Error) Fail("the picture decode fails otherwise than the object's load");
        if (memory.PNGInterlace != Png.InterlaceMethod)
            Fail("the picture decode notes another interlacing than the object's load");
        if (!error.empty()) continue;
        if (image.Metadata.ICCProfile != ReadPNGICCProfile(Png)) Fail("the picture decode gives another profile");
        if (!keep || Png.GetTransparencyMode() == ptmNone) {
            if (!image.Alpha.Empty() || Stored(image.Picture) != Stored(Picture))
                Fail("the picture decode gives another picture than the object's assignment");
            continue;
        }
        const int w = Png.GetWidth(), h = Png.GetHeight();
        if (image.Picture.Width() != w || image.Picture.Height() != h || image.Picture.PixelFormat() != px24bit ||
            image.Alpha.Width() != w || image.Alpha.Height() != h)
            Fail("the picture decode keeps its opacity at another size or format");
        std::vector<std::uint8_t> bgr(std::size_t(w) * 3), alpha(static_cast<std::size_t>(w));
        for (int y = 0; y < h; ++y) {
            ReadPNGRow(Png, y, bgr.data(), alpha.data());
            if (std::memcmp(bgr.data(), image.Picture.ScanlineRead(y), bgr.size()) != 0 ||
                std::memcmp(alpha.data(), image.Alpha.Row(y), alpha.size()) != 0)
                Fail("the picture decode keeps other colours or opacity than the object's rows");
        }
    }
}

std::string LoadAsItComes(const std::uint8_t* Data, std::size_t Size) {
    TMemoryStream in;
    in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TPNGObject png;
    png.Limits = FuzzLimits(std::numeric_limits<std::int64_t>::max());
    TBitmap bitmap;
    std::string outcome;
    try {
        png.LoadFromStream(in);
        bitmap.Assign(&png);
        outcome = Outcome(nullptr, bitmap);
    } catch (const Exception& e) {
        outcome = Outcome(&e, bitmap);
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string streamed = LoadAsItComes(Data, Size);
    TMemoryStream in;
    in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TPNGObject png;
    png.Limits = FuzzLimits(0);
    png.InterlaceMethod = imAdam7;
    TBitmap bitmap;
    std::string whole, error;
    bool loaded = false;
    try {
        png.LoadFromStream(in);
        bitmap.Assign(&png);
        whole = Outcome(nullptr, bitmap);
        loaded = true;
    } catch (const Exception& e) {
        whole = Outcome(&e, bitmap);
        error = whole;
    }
    if (whole != streamed) Fail("the image data read whole ends otherwise than read as it comes");
    CheckPictureDecode(Data, Size, png, error, bitmap);
    if (!loaded) return 0;
    if (bitmap.Empty() || std::int64_t{bitmap.Width()} * bitmap.Height() > kMaxRoundTripPixels) return 0;

    // The object writes itself back as read, and that file loads to the same
    // pixels; a bitmap assigned to it writes a file that does too.
    TMemoryStream same;
    png.SaveToStream(same);
    RequireSamePixels(same, bitmap, "rewriting the file as read");
    png.Assign(&bitmap);
    TMemoryStream saved;
    png.SaveToStream(saved);
    RequireSamePixels(saved, bitmap, "writing the decoded bitmap");
    return 0;
}
