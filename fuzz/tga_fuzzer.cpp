// libFuzzer target for TGA reading; decoded images also go through the
// writer in the form the load chose, whose output must load back to the same
// pixels, and through a second load into the same object.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzBudget.h"
#include "fuzz/HeaderCheck.h"
#include "tga/TargaFormat.h"
#include "image/Graphics.h"
#include "image/ImageFormat.h"
#include "image/Limits.h"
#include "image/SysUtils.h"
#include "tga/Targa.h"

using namespace skorvan;

namespace {

// The round trips run on small images only.
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 18;

std::int64_t DeclaredPixels(const std::uint8_t* d, std::size_t size) {
    if (size < 18) return 0;
    return std::int64_t{d[12] | (d[13] << 8)} * std::int64_t{d[14] | (d[15] << 8)};
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "tga_fuzzer: %s\n", what);
    std::abort();
}

void Load(TTarga& t, const std::uint8_t* data, std::size_t size) {
    TMemoryStream in;
    if (size > 0) in.WriteBlock(data, static_cast<std::int64_t>(size));
    in.SetPosition(0);
    t.LoadFromStream(in);
}

void RequireSamePixels(const TBitmap& a, const TBitmap& b, const char* what) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) Fail(what);
    std::vector<std::uint8_t> ra(std::size_t(a.Width()) * 3), rb(ra.size());
    for (int y = 0; y < a.Height(); ++y) {
        ReadRowBGR(a.Image(), y, ra.data());
        ReadRowBGR(b.Image(), y, rb.data());
        if (ra != rb) Fail(what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (fuzz::SkipDeclared(DeclaredPixels(Data, Size))) return 0;
    TTarga targa;
    try {
        Load(targa, Data, Size);
    } catch (const Exception&) {
        fuzz::CheckHeader("tga_fuzzer", TargaFormat(), Data, Size, nullptr);
        return 0;
    }
    fuzz::CheckHeader("tga_fuzzer", TargaFormat(), Data, Size, &targa.Bitmap());
    if (targa.Bitmap().Width() != targa.Width() || targa.Bitmap().Height() != targa.Height()) {
        if (targa.TargaType != ttNoImageData) Fail("bitmap size differs from the header");
    }
    if (std::int64_t{targa.Width()} * targa.Height() > kMaxRoundTripPixels) return 0;

    // The format's decode, which the program uses, builds its own 24-bit
    // picture and opacity plane: they must hold what the object loaded.
    {
        TMemoryStream in;
        if (Size > 0) in.WriteBlock(Data, static_cast<std::int64_t>(Size));
        in.SetPosition(0);
        TDecodedImage decoded;
        TFormatMemory memory;
        try {
            TargaFormat().Decode(in, decoded, memory, TDecodeOptions{});
        } catch (const Exception&) {
            Fail("the format's decode refused a file the object loads");
        }
        if (!decoded.Picture.Empty() || !targa.Bitmap().Empty())
            RequireSamePixels(targa.Bitmap(), decoded.Picture, "the format's decode gave other pixels");
        const TBitmap* alpha = targa.LoadedAlpha();
        if (decoded.Alpha.Empty() != (alpha == nullptr || alpha->Empty())) Fail("the format's decode gave other opacity");
        for (int y = 0; y < decoded.Alpha.Height(); ++y)
            for (int x = 0; x < decoded.Alpha.Width(); ++x)
                if (decoded.Alpha.Row(y)[x] != ReadPixel(alpha->Image(), x, y).rgbBlue)
                    Fail("the format's decode gave other opacity");
    }

    TMemoryStream saved;
    targa.SaveToStream(saved);
    TTarga back;
    try {
        Load(back, saved.Memory(), static_cast<std::size_t>(saved.Size()));
    } catch (const Exception& e) {
        std::fprintf(stderr, "tga_fuzzer: reloading a written file: %s\n", e.what());
        std::abort();
    }
    // Decoded 16-bit pixels are multiples of 8, which 16-bit output keeps.
    RequireSamePixels(targa.Bitmap(), back.Bitmap(), "pixels changed through a save and load");
    if (targa.TargaType != ttRLETrueColorImage && targa.ColorDepth == cd32bit)
        RequireSamePixels(targa.AlphaChannel(), back.AlphaChannel(), "alpha changed through a save and load");

    // A second load into the used object must give the same picture for a
    // file that does not lean on the colour map of earlier loads.
    if (targa.ColorMapType == 1 && targa.ColorMapSpec.FirstEntryIndex == 0 &&
        targa.ColorMapSpec.ColorMapLength >= 256 && (targa.ColorMapSpec.ColorMapEntrySize == 15 ||
                                                     targa.ColorMapSpec.ColorMapEntrySize == 16 ||
                                                     targa.ColorMapSpec.ColorMapEntrySize == 24 ||
                                                     targa.ColorMapSpec.ColorMapEntrySize == 32)) {
        TTarga again;
        Load(again, saved.Memory(), static_cast<std::size_t>(saved.Size()));
        Load(again, Data, Size);
        RequireSamePixels(targa.Bitmap(), again.Bitmap(), "a second load gave other pixels");
    }
    return 0;
}
