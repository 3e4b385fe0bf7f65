// The fast path: a JPEG decoded at a reduced size gives results of the exact
// path's size, with every output where the exact path puts it, for every
// orientation and for sides that are not whole blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "image/Metadata.h"
#include "jpeg/JPEGImage.h"
#include "support/MetadataFixtures.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// Smooth shading with sharp-edged shapes off the 8-pixel grid: an output
// placed half a source pixel away would show at their edges.
std::unique_ptr<TBitmap> UprightScene(int Width, int Height) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(px24bit);
    b->SetWidth(Width);
    b->SetHeight(Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            std::uint8_t* p = b->Scanline(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(40 + 150 * x / Width);
            p[1] = static_cast<std::uint8_t>(60 + 120 * y / Height);
            p[2] = static_cast<std::uint8_t>(90 + 60 * (x + y) / (Width + Height));
            if (x >= 213 && x < 613 && y >= 101 && y < 363) std::fill_n(p, 3, std::uint8_t(30));
            const int dx = x - 757, dy = y - 501;
            if (dx * dx + dy * dy < 170 * 170) p[2] = p[1] = 230;
        }
    return b;
}

double Psnr(const std::vector<std::uint8_t>& A, const std::vector<std::uint8_t>& B) {
    double sum = 0;
    for (std::size_t i = 0; i < A.size(); ++i) sum += (A[i] - B[i]) * double(A[i] - B[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(A.size()) / sum);
}

class FastPath : public testing::Test {
protected:
    FastPath() : Source(Dir.File("src")) {
        fs::create_directory(Source);
        View.Current.SourceFolder = Source;
        View.Current.SaveType = stBmp;
    }
    void Run(const std::vector<std::string>& Entries, const std::string& Result, bool Fast) {
        View.Entries = Entries;
        View.Current.ResultFolder = Result;
        View.Current.Fast = Fast;
        TResizeJob job(View, 0);
        job.Start();
        for (int i = 0; job.Running() && i < 20000; ++i) job.Tick();
        EXPECT_EQ(View.Failures, std::vector<std::string>{});
    }

    TempDir Dir;
    std::string Source;
    TRecordingView View;
};

TEST_F(FastPath, ResultsKeepTheExactSizeAndPlaceInEveryOrientation) {
    auto upright = UprightScene(1003, 757);
    std::vector<std::string> entries;
    for (int o = 1; o <= 8; ++o) {
        const std::string name = "o" + std::to_string(o) + ".jpg";
        TJPEGImage jpeg;
        jpeg.Assign(StoredPicture(*upright, o).get());
        jpeg.Quality = 95;
        jpeg.Metadata = {{}, ExifBlock(true, o)};
        jpeg.SaveToFile(JoinPath(Source, name));
        entries.push_back(name);
    }
    // Widths that allow a half and an eighth, a height that allows a
    // quarter, and a size too large for any reduction: that one is exact.
    const struct {
        TSizeMode Mode;
        int Value;
        bool Reduced;
    } targets[] = {{smWidth, 160, true}, {smWidth, 41, true}, {smHeight, 60, true}, {smPercent, 40, false}};
    for (const auto& t : targets) {
        View.Current.SizeMode = t.Mode;
        (t.Mode == smWidth ? View.Current.ImageWidth : t.Mode == smHeight ? View.Current.ImageHeight
                                                                          : View.Current.ImagePercent) = t.Value;
        const std::string tag = std::to_string(t.Mode) + "-" + std::to_string(t.Value);
        Run(entries, Dir.File("exact" + tag), false);
        Run(entries, Dir.File("fast" + tag), true);
        for (const std::string& e : entries) {
            SCOPED_TRACE(tag + " " + e);
            const std::string bmp = e.substr(0, e.size() - 4) + ".bmp";
            const auto exact = ReadBmp(JoinPath(Dir.File("exact" + tag), bmp));
            const auto fast = ReadBmp(JoinPath(Dir.File("fast" + tag), bmp));
            ASSERT_EQ(std::make_pair(fast->Width(), fast->Height()), std::make_pair(exact->Width(), exact->Height()));
            // Placed right, the reduced decodes stay above 54 dB here; an
            // axis turned without its partial block drops below 50.
            if (!t.Reduced) {
                EXPECT_EQ(RowsRGB(*fast), RowsRGB(*exact));
                continue;
            }
            const double psnr = Psnr(RowsRGB(*exact), RowsRGB(*fast));
            EXPECT_GE(psnr, 52.0);
            EXPECT_LT(psnr, 99.0) << "the picture was not reduced";
        }
    }
}

}  // namespace
