// The compression settings of PNG results against the reference stream (Sub
// on every row, zlib at level 7: what pcZlib writes with the object's
// defaults): at every setting a result holds the reference's pixels and
// chunks, and pngcheck accepts it; at the default setting each file is at
// most 0.5 % larger than the reference's, and all of them together no
// larger. Every picture of the corpus that decodes is written as the job
// writes results, opaque and with its transparency.
//
// SKORVAN_PNG_RULE_PICTURES, folders with ':' between, adds their pictures
// (the batch benchmark's results, say) and prints each one's sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "app/Codecs.h"
#include "png/PNGFormat.h"
#include "png/PNGObject.h"
#include "support/TestSupport.h"
#include "tests/png/PngFixtures.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

constexpr TPNGCompressionSetting Settings[] = {pngFast, pngDefault, pngBest};
constexpr const char* SettingNames[] = {"fast", "default", "best"};

class PngCompressionRule : public testing::Test {
protected:
    // Writes the picture at each setting and as the reference, and checks them.
    void Check(const std::string& Name, TBitmap& Picture, const TAlphaPlane& Alpha, const TFormatMemory& Memory,
               bool Print) {
        SCOPED_TRACE(Name);
        TEncodeOptions options;
        TPNGObject referencePng;
        PreparePNGResult(referencePng, Picture, Alpha, Memory, options);
        referencePng.Compression = pcZlib;
        const Bytes reference = SavePng(referencePng);
        const Bytes canonical = CanonicalPng(reference);
        const std::size_t rows = UnfilteredPngRows(reference).size();
        ASSERT_GT(rows, 0u);
        std::ostringstream line;
        line << Name << ": reference " << reference.size();
        for (const TPNGCompressionSetting setting : Settings) {
            options.PNGCompression = setting;
            TPNGObject png;
            PreparePNGResult(png, Picture, Alpha, Memory, options);
            const Bytes file = SavePng(png);
            EXPECT_TRUE(CanonicalPng(file) == canonical) << SettingNames[setting] << ": pixels or chunks differ";
            if (setting == pngDefault) {
                EXPECT_LE(file.size() * 1000, reference.size() * 1005) << file.size() << " against " << reference.size() << " for " << rows << " bytes of pixels";
            }
            Ours[setting] += file.size();
            WriteFileBytes(Written[setting].File(std::to_string(++Count) + ".png"), file);
            line << ", " << SettingNames[setting] << ' ' << file.size() << " ("
                 << double(file.size()) / double(reference.size()) << ')';
        }
        References += reference.size();
        if (Print) std::cout << line.str() << '\n';
    }

    // Every picture of the folder that decodes, opaque and with its transparency.
    void CheckFolder(const std::string& Folder, bool Print) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder)) {
            if (!entry.is_regular_file()) continue;
            std::string ext = entry.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            const TImageFormat* codec = FindFormatByExtension(DefaultFormats(), ext);
            if (codec == nullptr) continue;
            for (const bool keepAlpha : {false, true}) {
                TDecodedImage source;
                TFormatMemory memory;
                TDecodeOptions decode;
                decode.KeepAlpha = keepAlpha;
                try {
                    DecodeFile(DefaultFormats(), *codec, entry.path().string(), source, memory, decode);
                } catch (const std::exception&) {
                    break;  // damaged files of the corpus
                }
                if (source.Picture.Width() == 0 || source.Picture.Height() == 0) break;
                if (keepAlpha && source.Alpha.Empty()) break;
                source.Picture.SetPixelFormat(px24bit);  // as the resampler delivers every result
                Check(entry.path().string() + (keepAlpha ? " with alpha" : ""), source.Picture, source.Alpha, memory,
                      Print);
            }
        }
    }

    TempDir Written[3];
    std::uint64_t Ours[3] = {}, References = 0;
    int Count = 0;
};

TEST_F(PngCompressionRule, EverySettingKeepsThePixelsAndDefaultStaysWithinHalfAPercent) {
    CheckFolder(TestData(""), false);
    if (const char* extra = std::getenv("SKORVAN_PNG_RULE_PICTURES")) {
        std::istringstream folders(extra);
        for (std::string folder; std::getline(folders, folder, ':');)
            if (!folder.empty()) CheckFolder(folder, true);
    }
    ASSERT_GT(Count, 500);
    EXPECT_LE(Ours[pngDefault], References);
    for (const TPNGCompressionSetting setting : Settings) {
        std::string out;
        EXPECT_EQ(RunCommand("pngcheck -q " + ShellQuote(Written[setting].Path()) + "/*.png 2>&1", &out), 0)
            << SettingNames[setting] << ": " << out;
        std::cout << SettingNames[setting] << ": " << Ours[setting] << " bytes ("
                  << double(Ours[setting]) / double(References) << " of the reference's " << References << ")\n";
    }
}

}  // namespace
