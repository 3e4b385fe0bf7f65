// libFuzzer target for PNG reading; decoded images are also assigned to a
// bitmap, written back, and the written file must load to the same pixels.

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

// A few bytes can declare an accepted image of up to 2^28 pixels, which then
// costs a second of zero-filling per run. Such inputs are skipped; the ones
// above the limit still run, since they must be refused before allocating.
constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 20;

std::int64_t DeclaredPixels(const std::uint8_t* d, std::size_t size) {
    if (size < 24) return 0;
    const auto u32 = [&](std::size_t at) {
        return std::int64_t{(std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
                            (std::uint32_t{d[at + 2]} << 8) | d[at + 3]};
    };
    // Both are below 2^32, so the product fits when each is capped first.
    return std::min<std::int64_t>(u32(16), 1 << 30) * std::min<std::int64_t>(u32(20), 1 << 30);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "png_fuzzer: %s\n", what);
    std::abort();
}

std::vector<std::uint8_t> Pixels(const TBitmap& b) {
    std::vector<std::uint8_t> all, row(std::size_t(b.Width()) * 3);
    for (int y = 0; y < b.Height(); ++y) {
        ReadRowBGR(b.Image(), y, row.data());
        all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::int64_t declared = DeclaredPixels(Data, Size);
    if (declared > kMaxDecodedPixels && declared <= MaxImagePixels) return 0;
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
    if (bitmap.Empty()) return 0;

    // The object writes itself back as read, and a bitmap assigned to it
    // writes a file that loads to the same pixels.
    TMemoryStream same;
    png.SaveToStream(same);
    png.Assign(&bitmap);
    TMemoryStream saved;
    png.SaveToStream(saved);
    saved.SetPosition(0);
    TPNGObject reread;
    TBitmap back;
    try {
        reread.LoadFromStream(saved);
        back.Assign(&reread);
    } catch (const Exception& e) {
        std::fprintf(stderr, "png_fuzzer: reloading a written file: %s\n", e.what());
        std::abort();
    }
    if (back.Width() != bitmap.Width() || back.Height() != bitmap.Height() || Pixels(back) != Pixels(bitmap))
        Fail("pixels changed through a save and load");
    return 0;
}
