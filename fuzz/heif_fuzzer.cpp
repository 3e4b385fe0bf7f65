// libFuzzer target for HEIC, HEIF and AVIF reading through libheif. Every
// file is decoded with its opacity kept and composited over white: both
// must end alike (the same error, or the same size with the composite
// where the opacity says), and the header read must agree with the decode.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzBudget.h"
#include "fuzz/HeaderCheck.h"
#include "heif/HeifFormat.h"
#include "image/Graphics.h"
#include "image/ImageFormat.h"
#include "image/Limits.h"
#include "image/Pixels.h"
#include "image/SysUtils.h"

using namespace skorvan;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "heif_fuzzer: %s\n", what);
    std::abort();
}

// The decode's error text, or empty for a picture.
std::string Decode(const std::uint8_t* Data, std::size_t Size, bool KeepAlpha, TDecodedImage& Image) {
    TMemoryStream in;
    if (Size > 0) in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TDecodeOptions options;
    options.Limits.MaxPixels = fuzz::MaxDecodedPixels();
    options.KeepAlpha = KeepAlpha;
    TFormatMemory memory;
    try {
        HEICFormat().Decode(in, Image, memory, options);
    } catch (const Exception& e) {
        return std::string("error: ") + e.what();
    }
    return {};
}

}  // namespace

// The decoder clears the heap's blocks while libde265 runs (see
// HeifCodec.cpp); the sanitizers' malloc ignores that, so it is asked to
// fill every block alike here.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=2147483647"; }

// libheif 1.15's AV1 decoder keeps dav1d's packet (40 bytes) when dav1d
// finds no picture in it; libheif fixed this after 1.15 (its pull request
// 1753). Nothing of ours is allocated inside libdav1d.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TDecodedImage kept, flat;
    const std::string a = Decode(Data, Size, true, kept);
    const std::string b = Decode(Data, Size, false, flat);
    if (a != b) Fail("keeping the opacity changed whether the file decodes");
    fuzz::CheckHeader("heif_fuzzer", HEICFormat(), Data, Size, a.empty() ? &flat.Picture : nullptr);
    if (!a.empty()) return 0;
    if (!flat.Alpha.Empty()) Fail("an opacity plane without KeepAlpha");
    if (kept.Picture.Width() != flat.Picture.Width() || kept.Picture.Height() != flat.Picture.Height())
        Fail("keeping the opacity changed the size");
    const int w = kept.Picture.Width();
    std::vector<std::uint8_t> rowKept(std::size_t(w) * 3), rowFlat(rowKept.size());
    for (int y = 0; y < kept.Picture.Height(); ++y) {
        ReadRowBGR(kept.Picture.Image(), y, rowKept.data());
        ReadRowBGR(flat.Picture.Image(), y, rowFlat.data());
        for (int x = 0; x < w * 3; ++x) {
            const int alpha = kept.Alpha.Empty() ? 255 : kept.Alpha.Row(y)[x / 3];
            if (pixels::Blend(rowKept[std::size_t(x)], 255, alpha) != rowFlat[std::size_t(x)] && alpha != 255)
                Fail("the composite differs from the colours over white");
            if (alpha == 255 && rowKept[std::size_t(x)] != rowFlat[std::size_t(x)]) Fail("opaque colours differ");
        }
    }
    if (kept.Metadata != flat.Metadata) Fail("the metadata depends on the opacity");
    if (!kept.Metadata.Exif.empty() && ExifOrientation(kept.Metadata.Exif) != 1)
        Fail("the EXIF block would turn the picture again");
    return 0;
}
