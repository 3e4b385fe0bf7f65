// libFuzzer target for BMP reading; decoded images also go through the writer
// (whose output must load back to the same pixels) and the 24-bit conversion.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/FuzzBudget.h"
#include "fuzz/HeaderCheck.h"
#include "image/BmpFormat.h"
#include "image/Graphics.h"
#include "image/Limits.h"
#include "image/SysUtils.h"

using namespace skorvan;

namespace {

// Larger images are only decoded: writing and converting them reaches no
// code the small ones do not, and would spend the run on memset.
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 20;

std::int64_t DeclaredPixels(const std::uint8_t* d, std::size_t size) {
    if (size < 26 || d[0] != 'B' || d[1] != 'M') return 0;
    const auto u16 = [&](std::size_t at) { return std::int64_t{d[at]} | (std::int64_t{d[at + 1]} << 8); };
    const auto i32 = [&](std::size_t at) {
        return std::int64_t{static_cast<std::int32_t>(d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) |
                                                      (std::uint32_t{d[at + 3]} << 24))};
    };
    if (u16(14) == 12 && u16(16) == 0) return u16(18) * u16(20);
    return std::abs(i32(18)) * std::abs(i32(22));
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bmp_fuzzer: %s\n", what);
    std::abort();
}

void RequireSamePixels(const TDIBImage& a, const TDIBImage& b) {
    if (a.Width != b.Width || a.Height != b.Height) Fail("size changed through a save and load");
    std::vector<std::uint8_t> ra(std::size_t(a.Width) * 3), rb(ra.size());
    for (int y = 0; y < a.Height; ++y) {
        ReadRowBGR(a, y, ra.data());
        ReadRowBGR(b, y, rb.data());
        if (ra != rb) Fail("pixels changed through a save and load");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (fuzz::SkipDeclared(DeclaredPixels(Data, Size))) return 0;
    TMemoryStream in;
    in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TBitmap bitmap;
    try {
        bitmap.LoadFromStream(in);
    } catch (const Exception&) {
        fuzz::CheckHeader("bmp_fuzzer", BmpFormat(), Data, Size, nullptr);
        return 0;
    }
    fuzz::CheckHeader("bmp_fuzzer", BmpFormat(), Data, Size, &bitmap);
    if (bitmap.Empty() || std::int64_t{bitmap.Width()} * bitmap.Height() > kMaxRoundTripPixels) return 0;

    // A file the writer made must load, and give back the same pixels.
    TMemoryStream saved;
    bitmap.SaveToStream(saved);
    saved.SetPosition(0);
    TBitmap back;
    try {
        back.LoadFromStream(saved);
    } catch (const Exception& e) {
        std::fprintf(stderr, "bmp_fuzzer: reloading a written file: %s\n", e.what());
        std::abort();
    }
    RequireSamePixels(bitmap.Image(), back.Image());

    bitmap.SetPixelFormat(px24bit);
    TMemoryStream out;
    bitmap.SaveToStream(out);
    return 0;
}
