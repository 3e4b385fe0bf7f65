// libFuzzer target for JPEG XL reading through libjxl; the header read must
// agree with the decode, the composite over white with the kept opacity, and
// small decoded images must come back exactly through a lossless write.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzBudget.h"
#include "fuzz/HeaderCheck.h"
#include "image/ImageFormat.h"
#include "image/Limits.h"
#include "image/Pixels.h"
#include "image/SysUtils.h"
#include "jxl/JXLFormat.h"

using namespace skorvan;

namespace {

// The lossless round trip, whose encoding is slow, runs on small images only.
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 14;

// Aborting rather than returning is what makes libFuzzer, or the replay program, stop on the input
// that broke a rule.
[[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "jxl_fuzzer: %s\n", What);
    std::abort();
}

// Sizes above the run's budget are refused by the limits themselves.
bool Decode(const std::uint8_t* Data, std::size_t Size, bool KeepAlpha, TDecodedImage& Image) {
    TMemoryStream in;
    // An empty input may come with a null Data, so nothing is written and the decoder meets an
    // empty stream.
    if (Size > 0) in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TFormatMemory memory;
    TDecodeOptions options;
    options.Limits.MaxPixels = fuzz::MaxDecodedPixels();
    options.KeepAlpha = KeepAlpha;
    try {
        // Only an Exception counts as a refusal of the file. Anything else thrown leaves this
        // function and ends the run as a fault.
        JXLFormat().Decode(in, Image, memory, options);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

// Compares three bytes per pixel, so both pictures must hold 24-bit rows. The sizes are compared
// first, which keeps the reads of B inside its rows.
void RequireSameRows(const TBitmap& A, const TBitmap& B, const char* What) {
    if (A.Width() != B.Width() || A.Height() != B.Height()) Fail(What);
    for (int y = 0; y < A.Height(); ++y)
        for (int x = 0; x < A.Width() * 3; ++x)
            if (A.ScanlineRead(y)[x] != B.ScanlineRead(y)[x]) Fail(What);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TDecodedImage kept;
    const bool decoded = Decode(Data, Size, true, kept);
    // Runs before the early return so that refused files exercise the header read too; with
    // nullptr it may then succeed or throw.
    fuzz::CheckHeader("jxl_fuzzer", JXLFormat(), Data, Size, decoded ? &kept.Picture : nullptr);
    if (!decoded) return 0;
    // There is no test for an empty block, so a file without EXIF relies on ExifOrientation
    // answering 1.
    if (ExifOrientation(kept.Metadata.Exif) != 1) Fail("the EXIF block handed on would turn the picture again");
    if (kept.Metadata.Exif.size() > MaxExifBytes || kept.Metadata.ICCProfile.size() > MaxICCProfileBytes)
        Fail("metadata above its bound was kept");

    TDecodedImage flat;
    if (!Decode(Data, Size, false, flat)) Fail("the decode without opacity failed where the one with it did not");
    if (!flat.Alpha.Empty()) Fail("opacity given without being asked for");
    if (kept.Alpha.Empty()) {
        RequireSameRows(kept.Picture, flat.Picture, "an opaque file decodes otherwise without opacity");
    } else {
        // The loop below indexes the opacity by the picture's coordinates, so the sizes must agree
        // first.
        if (kept.Alpha.Width() != kept.Picture.Width() || kept.Alpha.Height() != kept.Picture.Height())
            Fail("opacity at another size than the picture");
        // The match is exact: the decoder's compositing has to round as pixels::Blend does, with
        // 255 as the white behind each channel.
        for (int y = 0; y < kept.Picture.Height(); ++y)
            for (int x = 0; x < kept.Picture.Width(); ++x)
                for (int c = 0; c < 3; ++c)
                    if (flat.Picture.ScanlineRead(y)[3 * x + c] !=
                        pixels::Blend(kept.Picture.ScanlineRead(y)[3 * x + c], 255, kept.Alpha.Row(y)[x]))
                        Fail("the composite over white differs from the kept colours and opacity");
    }

    // The product is taken in 64 bits. A 128 x 128 picture has 16384 pixels and goes on; 128 x 129
    // has 16512 and stops here.
    if (std::int64_t{kept.Picture.Width()} * kept.Picture.Height() > kMaxRoundTripPixels) return 0;
    TMemoryStream written;
    TEncodeOptions options;
    options.Lossless = true;
    options.Metadata = kept.Metadata;
    try {
        JXLFormat().Encode(written, kept.Picture, kept.Alpha, TFormatMemory{}, options);
    } catch (const Exception& e) {
        // A refusal is a fault here, unlike in Decode, because the picture and metadata came from
        // our own decoder.
        std::fprintf(stderr, "jxl_fuzzer: writing a decoded image: %s\n", e.what());
        std::abort();
    }
    TDecodedImage back;
    // Opacity is kept so that it can be compared below.
    if (!Decode(written.Memory(), static_cast<std::size_t>(written.Size()), true, back))
        Fail("a written file does not decode");
    RequireSameRows(kept.Picture, back.Picture, "pixels changed through a lossless write");
    if (!(back.Alpha == kept.Alpha)) Fail("opacity changed through a lossless write");
    return 0;
}
