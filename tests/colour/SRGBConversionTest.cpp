#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "colour/SRGBConversion.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<TBitmap> Ramps(int Width = 48, int Height = 16) {
    auto b = std::make_unique<TBitmap>();
    b->SetSize24Unfilled(Width, Height, true);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c)
                b->Scanline(y)[x * 3 + c] = static_cast<std::uint8_t>((x * 37 + y * 91 + c * 70) % 256);
    return b;
}

Bytes Pixels(const TBitmap& b) {
    Bytes out;
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanlineRead(y), b.ScanlineRead(y) + b.Width() * 3);
    return out;
}

// A profile lcms2 makes and saves, for the kinds no test file holds.
Bytes Saved(cmsHPROFILE Profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(Profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(Profile, bytes.data(), &size);
    cmsCloseProfile(Profile);
    return bytes;
}

Bytes GreyProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    Bytes bytes = Saved(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

Bytes RgbDeviceLink() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Bytes bytes = Saved(cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

// Where the tag table entry (signature, offset, size) of Signature begins.
std::size_t TagEntry(const Bytes& Profile, const char* Signature) {
    const std::size_t count = std::size_t(Profile[130]) << 8 | Profile[131];
    for (std::size_t i = 0, at = 132; i < count; ++i, at += 12)
        if (std::equal(Signature, Signature + 4, Profile.begin() + static_cast<std::ptrdiff_t>(at))) return at;
    ADD_FAILURE() << "no tag " << Signature;
    return 0;
}

TEST(SRGBConversion, AnRgbProfileMovesColoursAndKeepsGreysOfAnSrgbCurve) {
    const Bytes p3 = ReadFileBytes(TestData("colour/display-p3.icc"));
    auto b = Ramps();
    const Bytes before = Pixels(*b);
    EXPECT_TRUE(ConvertToSRGB(*b, p3));
    EXPECT_NE(Pixels(*b), before);
    // Display P3 shares sRGB's white and curve: a grey stays the same grey
    // (within a level of lcms2's 8-bit arithmetic); saturated P3 red is
    // beyond sRGB's red and clips to it.
    TBitmap greys;
    greys.SetSize24Unfilled(256, 1, true);
    for (int x = 0; x < 256; ++x) std::fill_n(greys.Scanline(0) + 3 * x, 3, std::uint8_t(x));
    ASSERT_TRUE(ConvertToSRGB(greys, p3));
    for (int x = 0; x < 256; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(greys.ScanlineRead(0)[3 * x + c], x, 1) << x;
    TBitmap red;
    red.SetSize24Unfilled(1, 1, true);
    red.Scanline(0)[0] = 0, red.Scanline(0)[1] = 0, red.Scanline(0)[2] = 255;  // blue, green, red
    ASSERT_TRUE(ConvertToSRGB(red, p3));
    EXPECT_EQ(red.ScanlineRead(0)[2], 255);
}

// Profiles that describe no RGB values: the picture is taken as sRGB.
TEST(SRGBConversion, NoProfileOrOneOfAnotherColourSpaceLeavesThePicture) {
    for (const auto& [name, profile] : {std::pair{"none", Bytes{}}, std::pair{"grey", GreyProfile()}}) {
        auto b = Ramps();
        const Bytes before = Pixels(*b);
        EXPECT_FALSE(ConvertToSRGB(*b, profile)) << name;
        EXPECT_EQ(Pixels(*b), before) << name;
    }
}

// Each profile beside the valid one it breaks; every one raises, leaves the
// pixels as they were and prints nothing (lcms2 reports into the call's own
// context).
TEST(SRGBConversion, ProfilesThatCannotServeRaiseAndChangeNothing) {
    const Bytes p3 = ReadFileBytes(TestData("colour/display-p3.icc"));
    const auto with = [&](std::function<void(Bytes&)> Change) {
        Bytes b = p3;
        Change(b);
        return b;
    };
    struct TCase {
        const char* Name;
        Bytes Profile;
        const char* Message;
    };
    const TCase cases[] = {
        {"not a profile", Bytes(300, 0x41), "The colour profile of the source cannot be read"},
        {"header only", Bytes(p3.begin(), p3.begin() + 128), "The colour profile of the source cannot be read"},
        {"cut in its tags", Bytes(p3.begin(), p3.begin() + 400), "The colour profile of the source cannot be"},
        {"red primary past the end", with([](Bytes& b) { b[TagEntry(b, "rXYZ") + 4] = 0x7F; }),
         "The colour profile of the source cannot be used"},
        {"no magic", with([](Bytes& b) { b[36] = 'x'; }), "The colour profile of the source cannot be read"},
        {"a device link", RgbDeviceLink(), "The colour profile of the source does not describe a colour space"},
    };
    for (const TCase& c : cases) {
        auto b = Ramps();
        const Bytes before = Pixels(*b);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        try {
            ConvertToSRGB(*b, c.Profile);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EColourProfileError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << c.Name << ": " << e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "") << c.Name;
        EXPECT_EQ(Pixels(*b), before) << c.Name;
    }
}

// The profile results carry: sRGB, the same bytes on every call and every
// run (a fixed date), and lcms2 reads it back as an RGB display profile
// that converts sRGB pixels to themselves.
TEST(SRGBConversion, TheSRGBProfileIsFixedAndAnIdentity) {
    const Bytes& bytes = SRGBProfileBytes();
    EXPECT_EQ(&bytes, &SRGBProfileBytes());
    ASSERT_GT(bytes.size(), 128u);
    EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 36), (Bytes{0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
    EXPECT_EQ(cmsGetDeviceClass(profile), cmsSigDisplayClass);
    cmsCloseProfile(profile);
    auto b = Ramps();
    const Bytes before = Pixels(*b);
    ASSERT_TRUE(ConvertToSRGB(*b, bytes));
    const Bytes after = Pixels(*b);
    for (std::size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(after[i], before[i], 1) << i;
}

// Conversions on several threads at once, each in its own context, give
// the bytes one thread gives.
TEST(SRGBConversion, ThreadsGiveTheSameBytes) {
    const Bytes adobe = ReadFileBytes(TestData("colour/adobe-rgb.icc"));
    auto alone = Ramps(200, 50);
    ConvertToSRGB(*alone, adobe);
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (Bytes& result : results)
        threads.emplace_back([&] {
            auto b = Ramps(200, 50);
            ConvertToSRGB(*b, adobe);
            result = Pixels(*b);
        });
    for (std::thread& t : threads) t.join();
    for (const Bytes& result : results) EXPECT_EQ(result, Pixels(*alone));
}

}  // namespace
