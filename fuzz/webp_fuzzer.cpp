// libFuzzer target for WebP reading through the format's row: the decode
// with and without the opacity kept apart must agree with each other and
// with the header read, and a small decoded picture written losslessly must
// load back to the same pixels and opacity.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzBudget.h"
#include "fuzz/FuzzPixels.h"
#include "fuzz/HeaderCheck.h"
#include "image/Graphics.h"
#include "image/ImageFormat.h"
#include "image/SysUtils.h"
#include "webp/WebPFormat.h"

using namespace skorvan;

namespace {

// The round trips, whose encoding is slow, run on small images only.
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 16;

[[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "webp_fuzzer: %s\n", What);
    std::abort();
}

void Fill(TMemoryStream& In, const std::uint8_t* Data, std::size_t Size) {
    if (Size > 0) In.WriteBlock(Data, static_cast<std::int64_t>(Size));
    In.SetPosition(0);
}

std::int64_t DeclaredPixels(const std::uint8_t* Data, std::size_t Size) {
    TMemoryStream in;
    Fill(in, Data, Size);
    TFormatMemory memory;
    try {
        const TImageHeader h = WebPFormat().ReadHeader(in, memory, TDecodeLimits{});
        return std::int64_t{h.Width} * h.Height;
    } catch (const Exception&) {
        return 0;
    }
}

// Decodes into Image; false when the row refused the file.
bool Decode(const std::uint8_t* Data, std::size_t Size, bool KeepAlpha, TDecodedImage& Image) {
    TMemoryStream in;
    Fill(in, Data, Size);
    TFormatMemory memory;
    TDecodeOptions options;
    options.Limits.MaxPixels = fuzz::MaxDecodedPixels();
    options.KeepAlpha = KeepAlpha;
    try {
        WebPFormat().Decode(in, Image, memory, options);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

using fuzz::Pixels;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (fuzz::SkipDeclared(DeclaredPixels(Data, Size))) return 0;
    TDecodedImage flat, kept;
    const bool decoded = Decode(Data, Size, false, flat);
    fuzz::CheckHeader("webp_fuzzer", WebPFormat(), Data, Size, decoded ? &flat.Picture : nullptr);
    if (Decode(Data, Size, true, kept) != decoded) Fail("keeping the opacity changes whether the file decodes");
    if (!decoded) return 0;
    if (!flat.Alpha.Empty()) Fail("the opacity is given without being asked for");
    if (kept.Picture.Width() != flat.Picture.Width() || kept.Picture.Height() != flat.Picture.Height() ||
        kept.Metadata != flat.Metadata)
        Fail("keeping the opacity changes the picture's size or metadata");
    if (kept.Alpha.Empty() && Pixels(kept.Picture) != Pixels(flat.Picture))
        Fail("an opaque picture differs with the opacity asked for");
    if (!kept.Alpha.Empty() &&
        (kept.Alpha.Width() != kept.Picture.Width() || kept.Alpha.Height() != kept.Picture.Height()))
        Fail("the opacity is not at the picture's size");
    if (std::int64_t{kept.Picture.Width()} * kept.Picture.Height() > kMaxRoundTripPixels) return 0;

    TMemoryStream saved;
    TEncodeOptions options;
    options.Lossless = true;
    options.Metadata = kept.Metadata;
    try {
        WebPFormat().Encode(saved, kept.Picture, kept.Alpha, TFormatMemory{}, options);
    } catch (const Exception& e) {
        std::fprintf(stderr, "webp_fuzzer: writing a decoded picture: %s\n", e.what());
        std::abort();
    }
    TDecodedImage back;
    if (!Decode(saved.Memory(), static_cast<std::size_t>(saved.Size()), true, back))
        Fail("a written file does not load");
    if (Pixels(back.Picture) != Pixels(kept.Picture) || back.Metadata != kept.Metadata)
        Fail("pixels or metadata changed through a lossless save and load");
    // A plane that is all opaque may come back as none.
    if (!back.Alpha.Empty() && back.Alpha != kept.Alpha) Fail("opacity changed through a lossless save and load");
    return 0;
}
