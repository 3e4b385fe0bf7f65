// libFuzzer target for PNG reading; a decoded file is written back as read
// and from the bitmap it was assigned to, and both must load to its pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/Graphics.h"
#include "image/Limits.h"
#include "image/SysUtils.h"
#include "png/PNGObject.h"

using namespace skorvan;

namespace {

// Any declared size within the limit is decoded (the fuzzing script's
// memory limits catch an allocation beyond it); only the round trips, whose
// encoding is slow, are kept to small images.
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 18;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TMemoryStream in;
    in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TPNGObject png;
    TBitmap bitmap;
    try {
        png.LoadFromStream(in);
        bitmap.Assign(&png);
    } catch (const Exception&) {
        return 0;
    }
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
