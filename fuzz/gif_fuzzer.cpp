// libFuzzer target for GIF reading; a loaded image is also rendered, written
// (whose output must load back to the same frames) and, when small, built
// again from its rendering through the colour reduction.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/FuzzBudget.h"
#include "fuzz/FuzzPixels.h"
#include "fuzz/HeaderCheck.h"
#include "gif/GIFFormat.h"
#include "gif/GIFImage.h"
#include "image/Graphics.h"
#include "image/Limits.h"
#include "image/SysUtils.h"

using namespace skorvan;

namespace {

// Writing, reading back and reducing cost time per pixel and reach nothing
// new on large images, so they run on small ones only.
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 16;
constexpr std::int64_t kMaxReducedPixels = std::int64_t{1} << 14;

// The largest screen or frame the stream declares within the limit, found
// by a plain walk over its blocks (only to skip slow inputs).
std::int64_t LargestDeclared(const std::uint8_t* d, std::size_t size) {
    std::size_t at = 0;
    if (size >= 10 && (d[0] & 0xDF) != 'G') at = 4;
    if (at + 13 > size) return 0;
    const auto u16 = [&](std::size_t p) { return std::int64_t{d[p]} | (std::int64_t{d[p + 1]} << 8); };
    const std::int64_t sw = u16(at + 6), sh = u16(at + 8);
    const auto counted = [](std::int64_t px) { return px <= MaxImagePixels ? px : 0; };
    std::int64_t largest = counted(sw * sh);
    const std::uint8_t packed = d[at + 10];
    at += 13;
    if (packed & 0x80) at += 3u << ((packed & 7) + 1);
    const auto skipBlocks = [&] {
        while (at < size && d[at] != 0) at += d[at] + 1u;
        ++at;
    };
    while (at < size) {
        const std::uint8_t b = d[at];
        if (b == 0) {
            ++at;
        } else if (b == 0x21) {
            at += 2;
            skipBlocks();
        } else if (b == 0x2C && at + 10 <= size) {
            std::int64_t w = u16(at + 5), h = u16(at + 7);
            if (w == 0 || h == 0) w = sw, h = sh;
            largest = std::max(largest, counted(w * h));
            const std::uint8_t p = d[at + 9];
            at += 10;
            if (p & 0x80) at += 3u << ((p & 7) + 1);
            ++at;  // minimum code size
            skipBlocks();
        } else {
            break;
        }
    }
    return largest;
}

// True when both hold the same stored pixels and colour table, which is
// enough for the same picture; otherwise their pixels show whether they look alike.
bool SameStored(const TBitmap& a, const TBitmap& b) {
    const TDIBImage &x = a.Image(), &y = b.Image();
    if (x.Width != y.Width || x.Height != y.Height || x.BitCount != y.BitCount || x.BitCount % 8 != 0 ||
        x.HasMasks || y.HasMasks || x.ColorTable.size() != y.ColorTable.size())
        return false;
    if (x.Empty()) return true;
    for (std::size_t i = 0; i < x.ColorTable.size(); ++i) {
        const TRGBQuad &p = x.ColorTable[i], &q = y.ColorTable[i];
        if (p.rgbBlue != q.rgbBlue || p.rgbGreen != q.rgbGreen || p.rgbRed != q.rgbRed) return false;
    }
    const std::size_t bytes = std::size_t(x.Width) * std::size_t(x.BitCount / 8);
    for (int row = 0; row < x.Height; ++row)
        if (std::memcmp(x.Row(row), y.Row(row), bytes) != 0) return false;
    return true;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "gif_fuzzer: %s\n", what);
    std::abort();
}

// The pixels of the frames that hold any, in order.
std::vector<std::vector<std::uint8_t>> FramePixels(const TGIFImage& gif) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& frame : gif.FrameList.ItemList)
        if (!frame->Empty()) frames.push_back(frame->Pixels);
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (fuzz::SkipDeclared(LargestDeclared(Data, Size))) return 0;
    TMemoryStream in;
    in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TGIFImage gif;
    gif.WarningHandler = [](TPersistent*, TGIFSeverity, const std::string&) {};
    try {
        gif.LoadFromStream(in);
    } catch (const Exception&) {
        fuzz::CheckHeader("gif_fuzzer", GIFFormat(), Data, Size, nullptr);
        return 0;
    }

    // The walk above misses frames a damaged stream reaches by the reader's
    // tolerance; those are only decoded.
    std::int64_t decoded = std::int64_t{gif.Width()} * gif.Height();
    for (const auto& frame : gif.FrameList.ItemList) decoded = std::max<std::int64_t>(decoded, frame->PixelBytes());
    if (fuzz::SkipDeclared(decoded)) return 0;

    TBitmap rendered;
    bool renderedWhole = true;
    try {
        rendered.Assign(&gif);
    } catch (const Exception&) {
        renderedWhole = false;
    }
    fuzz::CheckHeader("gif_fuzzer", GIFFormat(), Data, Size, renderedWhole ? &rendered : nullptr);
    // The job's load stops after the first frame and must render the same.
    {
        TGIFImage first;
        first.FirstFrameOnly = true;
        first.WarningHandler = gif.WarningHandler;
        in.SetPosition(0);
        TBitmap again;
        bool againWhole = true;
        try {
            first.LoadFromStream(in);
            again.Assign(&first);
        } catch (const Exception&) {
            againWhole = false;
        }
        if (gif.FrameList.Count() > 0 && first.FrameList.Count() != 1) Fail("a first-frame load kept other frames");
        if (renderedWhole && againWhole &&
            (again.Width() != rendered.Width() || again.Height() != rendered.Height() ||
             again.PixelFormat() != rendered.PixelFormat() ||
             (!SameStored(again, rendered) && fuzz::Pixels(again) != fuzz::Pixels(rendered))))
            Fail("a first-frame load renders another picture");
    }
    std::int64_t pixels = std::int64_t{gif.Width()} * gif.Height();
    for (const auto& frame : gif.FrameList.ItemList) pixels += frame->PixelBytes();
    if (pixels > kMaxRoundTripPixels) return 0;

    // What the writer makes must load back to the same frames.
    TMemoryStream saved;
    bool written = true;
    try {
        gif.SaveToStream(saved);
    } catch (const GIFException&) {
        written = false;  // no frames, or an index past its table
    }
    if (written) {
        saved.SetPosition(0);
        TGIFImage back;
        try {
            back.LoadFromStream(saved);
        } catch (const Exception& e) {
            std::fprintf(stderr, "gif_fuzzer: reloading a written file: %s\n", e.what());
            std::abort();
        }
        if (FramePixels(back) != FramePixels(gif)) Fail("frames changed through a save and load");
    }

    if (!rendered.Empty() && std::int64_t{rendered.Width()} * rendered.Height() <= kMaxReducedPixels) {
        TGIFImage out;
        out.ReductionMethod = rmQuantizeWindows;
        out.DitherMethod = dmNearest;
        out.Assign(&rendered);
        TMemoryStream written2;
        out.SaveToStream(written2);
    }
    return 0;
}
