// libFuzzer target for PNG reading; a decoded file is written back as read
// and from the bitmap it was assigned to, and both must load to its pixels.
// Every file is read with its image data taken whole (whatever its size) and
// as it comes; both must end alike: the same pixels or the same error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "fuzz/FuzzBudget.h"
#include "image/Graphics.h"
#include "image/Limits.h"
#include "image/SysUtils.h"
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

std::vector<std::uint8_t> Pixels(const TBitmap& b) {
    std::vector<std::uint8_t> all, row(std::size_t(b.Width()) * 3);
    for (int y = 0; y < b.Height(); ++y) {
        ReadRowBGR(b.Image(), y, row.data());
        all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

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
    TBitmap bitmap;
    std::string whole;
    bool loaded = false;
    try {
        png.LoadFromStream(in);
        bitmap.Assign(&png);
        whole = Outcome(nullptr, bitmap);
        loaded = true;
    } catch (const Exception& e) {
        whole = Outcome(&e, bitmap);
    }
    if (whole != streamed) {
        std::fprintf(stderr, "png_fuzzer: the image data read whole ends otherwise than read as it comes\n");
        std::abort();
    }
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
