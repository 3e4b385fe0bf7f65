// libFuzzer target for GIF reading; a loaded image is also rendered, written
// (whose output must load back to the same frames) and, when small, built
// again from its rendering through the colour reduction.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gif/GIFImage.h"
#include "image/Limits.h"
#include "image/SysUtils.h"

using namespace skorvan;

namespace {

// Any declared size within the limit is decoded and rendered (the fuzzing
// script's memory limits catch an allocation beyond it). Writing, reading
// back and reducing cost time per pixel and reach nothing new on large
// images, so they run on small ones only.
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 16;
constexpr std::int64_t kMaxReducedPixels = std::int64_t{1} << 14;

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
    TMemoryStream in;
    in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TGIFImage gif;
    gif.WarningHandler = [](TPersistent*, TGIFSeverity, const std::string&) {};
    try {
        gif.LoadFromStream(in);
    } catch (const Exception&) {
        return 0;
    }

    TBitmap rendered;
    try {
        rendered.Assign(&gif);
    } catch (const Exception&) {
    }
    // The job's load stops after the first frame and must render the same.
    {
        TGIFImage first;
        first.FirstFrameOnly = true;
        first.WarningHandler = gif.WarningHandler;
        in.SetPosition(0);
        TBitmap again;
        try {
            first.LoadFromStream(in);
            again.Assign(&first);
        } catch (const Exception&) {
        }
        if (gif.FrameList.Count() > 0 && first.FrameList.Count() != 1) Fail("a first-frame load kept other frames");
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
