// The program's PNG decode as its callers see it: what it leaves in the image
// and the memory when it succeeds and when it fails, the limits it is given,
// and the memory a hostile file can make it take. Its pictures themselves are
// pinned over the corpus in PngDecodeOutcomesTest.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "image/ImageFormat.h"
#include "png/PNGImageDecode.h"
#include "png/PNGObject.h"
#include "tests/png/PngFixtures.h"
#include "tests/support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

void Decode(const Bytes& File, TDecodedImage& Image, TFormatMemory& Memory, const TDecodeOptions& Options = {}) {
    TMemoryStream s;
    s.WriteBlock(File.data(), static_cast<std::int64_t>(File.size()));
    s.SetPosition(0);
    DecodePNGImage(s, Image, Memory, Options);
}

// A 2 x 1 RGBA image: half-transparent red, opaque blue; with a profile.
Bytes TransparentWithProfile() {
    Bytes iccp = {'p', 0, 0};
    iccp = iccp + Zlib(Bytes(200, 7));
    return Png(IHDR(2, 1, 8, 6), {0, 255, 0, 0, 128, 0, 0, 255, 255}, Chunk("iCCP", iccp));
}

TEST(PngImageDecode, AFailureLeavesTheImageAsItWasAndNotesTheHeaderItRead) {
    TDecodeOptions keep;
    keep.KeepAlpha = true;
    TDecodedImage image;
    TFormatMemory memory;
    Decode(TransparentWithProfile(), image, memory, keep);
    ASSERT_EQ(image.Alpha.Bytes(), (std::vector<std::uint8_t>{128, 255}));
    ASSERT_EQ(image.Metadata.ICCProfile.size(), 200u);

    // An interlaced header, then the file ends inside the image data.
    const Bytes interlaced = Png(IHDR(2, 1, 8, 2, 1), Bytes(20, 0));
    EXPECT_THROW(Decode(Bytes(interlaced.begin(), interlaced.end() - 16), image, memory, keep), EPngInvalidCRC);
    EXPECT_EQ(memory.PNGInterlace, imAdam7);
    EXPECT_EQ(PixelOf(image.Picture, 1, 0), (TRgb{0, 0, 255}));
    EXPECT_EQ(image.Alpha.Bytes(), (std::vector<std::uint8_t>{128, 255}));
    EXPECT_EQ(image.Metadata.ICCProfile.size(), 200u);

    // Refused before any header: the memory stays too.
    Bytes notPng = TransparentWithProfile();
    notPng[1] = 'Q';
    memory.PNGInterlace = imNone;
    EXPECT_THROW(Decode(notPng, image, memory, keep), EPNGInvalidFileHeader);
    EXPECT_EQ(memory.PNGInterlace, imNone);
}

TEST(PngImageDecode, ADecodeReplacesEverythingAnEarlierOneLeft) {
    TDecodeOptions keep;
    keep.KeepAlpha = true;
    TDecodedImage image;
    TFormatMemory memory;
    Decode(TransparentWithProfile(), image, memory, keep);
    image.Picture.SetTransparent(true);
    image.Picture.SetTransparentColor(clLime);
    image.Metadata.Exif = {1, 2, 3};

    // Opaque and without a profile: no opacity is kept, and nothing stays.
    Decode(Png(IHDR(1, 1, 8, 2), {0, 9, 8, 7}), image, memory, keep);
    EXPECT_TRUE(image.Alpha.Empty());
    EXPECT_EQ(image.Metadata, TImageMetadata{});
    EXPECT_FALSE(image.Picture.Transparent());
    EXPECT_FALSE(image.Picture.TransparentColorFixed());
    EXPECT_EQ(PixelOf(image.Picture, 0, 0), (TRgb{9, 8, 7}));

    // Transparent, but its opacity not asked for: composited, none kept.
    Decode(TransparentWithProfile(), image, memory);
    EXPECT_TRUE(image.Alpha.Empty());
    EXPECT_EQ(PixelOf(image.Picture, 0, 0), (TRgb{255, 127, 127}));
}

TEST(PngImageDecode, TheDecodeRunsUnderTheLimitsItIsGiven) {
    TDecodeOptions options;
    options.Limits.MaxPixels = 1;
    TDecodedImage image;
    TFormatMemory memory;
    try {
        Decode(TransparentWithProfile(), image, memory, options);
        ADD_FAILURE() << "an image above the limit was decoded";
    } catch (const EImageTooLarge& e) {
        EXPECT_EQ(std::string(e.what()), "Image too large: 2 x 1 pixels (the limit is 1 pixels)");
    }
    // A private chunk takes the whole budget, so the profile after it is dropped.
    options.Limits = TDecodeLimits{};
    options.Limits.MaxKeptBytes = 1000;
    Bytes file = TransparentWithProfile();
    const Bytes filler = Chunk("prVt", Bytes(1000 - 128, 0));
    file.insert(file.begin() + 8 + 25, filler.begin(), filler.end());
    Decode(file, image, memory, options);
    EXPECT_TRUE(image.Metadata.ICCProfile.empty());
    EXPECT_EQ(image.Picture.Width(), 2);
}

// Caps the address space at what the process has mapped now plus Slack,
// for one scope: an allocation beyond it fails as on a full machine.
class TAddressSpaceCap {
public:
    explicit TAddressSpaceCap(std::int64_t Slack) {
        getrlimit(RLIMIT_AS, &FSaved);
        std::ifstream statm("/proc/self/statm");
        std::int64_t pages = 0;
        statm >> pages;
        rlimit cap = FSaved;
        cap.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + Slack);
        if (FSaved.rlim_max != RLIM_INFINITY) cap.rlim_cur = std::min(cap.rlim_cur, FSaved.rlim_max);
        FActive = pages > 0 && setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~TAddressSpaceCap() { setrlimit(RLIMIT_AS, &FSaved); }
    bool Active() const { return FActive; }

private:
    rlimit FSaved{};
    bool FActive = false;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory is address space too
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(PngImageDecode, ManyHeadersOfHugeImagesTakeNoMemoryForTheirImages) {
    if (kSanitized) GTEST_SKIP() << "the address space cap does not work under a sanitizer";
    // Each header after the first declares 16384 x 16384 RGBA at 16 bits,
    // the largest image allowed: a store for it would be over 1 GB. 300 of
    // them fit in 8 KB of file. The cap leaves room for much less than one.
    Bytes rows;
    for (int y = 0; y < 16; ++y) {
        rows.push_back(0);
        for (int x = 0; x < 16 * 3; ++x) rows.push_back(static_cast<std::uint8_t>(x * 5 + y));
    }
    Bytes headers;
    for (int i = 0; i < 300; ++i) headers = headers + IHDR(16384, 16384, 16, 6);
    const Bytes file = Png(IHDR(16, 16, 8, 2), rows, headers);
    // The first header's own image is made, and the cap catches that.
    const Bytes huge = Png(IHDR(16384, 16384, 16, 6), Bytes(100, 0));

    TDecodedImage image, plain;
    TFormatMemory memory;
    Decode(Png(IHDR(16, 16, 8, 2), rows), plain, memory);
    TPNGObject png;
    {
        TAddressSpaceCap cap(std::int64_t{256} << 20);
        ASSERT_TRUE(cap.Active());
        EXPECT_THROW(Decode(huge, image, memory), EPNGOutMemory);
        EXPECT_THROW(LoadPng(png, huge), EPNGOutMemory);
        EXPECT_NO_THROW(Decode(file, image, memory));
        EXPECT_NO_THROW(LoadPng(png, file));
    }
    EXPECT_EQ(RowsRGB(image.Picture), RowsRGB(plain.Picture));
    EXPECT_EQ(png.GetPixels(15, 15), RGB(240, 245, 250));
}

}  // namespace
