// libFuzzer target for JPEG reading; decoded images are also compressed again
// (the result must decode to the same size), and inputs of odd length take
// the 8-bit screen's quantising path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzBudget.h"
#include "fuzz/HeaderCheck.h"
#include "jpeg/JPEGFormat.h"
#include "image/Graphics.h"
#include "jpeg/JPEGImage.h"
#include "image/Limits.h"
#include "image/Metadata.h"
#include "image/SysUtils.h"

using namespace skorvan;

namespace {

// The round trips run on small images only.
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 16;

[[noreturn]] void Fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "jpeg_fuzzer: %s %s\n", what, detail);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The metadata walk reads the raw file, decodable or not; the EXIF block
    // found is parsed and rewritten as a result would carry it.
    const TImageMetadata metadata = ReadJPEGMetadata({Data, Size});
    if (metadata.ICCProfile.size() > MaxICCProfileBytes) Fail("profile above its limit");
    const int orientation = ExifOrientation(metadata.Exif);
    if (orientation < 1 || orientation > 8) Fail("orientation out of range");
    const std::vector<std::uint8_t> exif = ExifForResult(metadata.Exif);
    if (!exif.empty() && ExifOrientation(exif) != 1) Fail("result block not upright");

    TMemoryStream in;
    in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.EightBitOutput = Size % 2 == 1;
    TBitmap bitmap;
    try {
        jpeg.LoadFromStream(in);
        if (fuzz::SkipDeclared(std::int64_t{jpeg.Width()} * jpeg.Height())) return 0;
        bitmap.Assign(&jpeg);
    } catch (const Exception&) {
        fuzz::CheckHeader("jpeg_fuzzer", JPEGFormat(), Data, Size, nullptr);
        return 0;
    }
    fuzz::CheckHeader("jpeg_fuzzer", JPEGFormat(), Data, Size, &bitmap);
    if (bitmap.Empty()) Fail("decoding gave an empty bitmap");
    if (bitmap.Width() != jpeg.Width() || bitmap.Height() != jpeg.Height()) Fail("size differs from the header");
    if (std::int64_t{bitmap.Width()} * bitmap.Height() > kMaxRoundTripPixels) return 0;

    // What the writer makes of the picture must decode again.
    TJPEGImage out;
    out.ProgressiveOutput = jpeg.ProgressiveOutput;
    out.Quality = Size > 0 ? Data[0] : 90;
    out.Assign(&bitmap);
    TMemoryStream saved;
    out.SaveToStream(saved);
    saved.SetPosition(0);
    TJPEGImage back;
    TBitmap decoded;
    try {
        back.LoadFromStream(saved);
        decoded.Assign(&back);
    } catch (const Exception& e) {
        Fail("decoding a written file:", e.what());
    }
    if (decoded.Width() != bitmap.Width() || decoded.Height() != bitmap.Height()) Fail("size changed through a save");
    return 0;
}
