#include "AlphaResample.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "Limits.h"
#include "Resample.h"
#include "SysUtils.h"

// The colour sums are plain multiplies and adds in a fixed order (the
// build turns off their fusing), so every build rounds them alike.

namespace skorvan {

namespace {

constexpr float Lanczos3Width = 3.0f;

// The checks Stretch makes before its work, for a Width x Height result of
// a source of SourceWidth x SourceHeight: the taps of both axes, the result
// and the work image (result width x source height).
void CheckSizes(int SourceWidth, int SourceHeight, int Width, int Height) {
    const TAxisTaps across(Width, SourceWidth, Lanczos3Filter, Lanczos3Width);
    const TAxisTaps down(Height, SourceHeight, Lanczos3Filter, Lanczos3Width);
    CheckImageSize(Width, Height);
    CheckImageSize(Width, SourceHeight);
    CheckedImageBytes(Width, SourceHeight, 24);
}

// ---- Premultiplied colour --------------------------------------------------
//
// A pixel travels as four floats: blue, green and red times the opacity
// byte, and the opacity. Source values are whole numbers below 2^16, exact
// in float; the sums keep about seven digits, far more than a level needs.

using TQuad = float __attribute__((vector_size(16)));

// Source rows as quads, read from any pixel format without changing it.
class TPremultipliedRows {
public:
    TPremultipliedRows(const TDIBImage& Colour, const TAlphaPlane& Alpha) : FImage(Colour), FAlpha(Alpha) {
        if (Colour.BitCount == 24) FStep = 3;
        else if (Colour.BitCount == 32 && !Colour.HasMasks) FStep = 4;
        else FBGR.resize(static_cast<std::size_t>(Colour.Width) * 3);
    }

    // Pixels From .. To - 1 of row Y into Out.
    void Read(int Y, int From, int To, TQuad* Out) {
        const std::uint8_t* colour = FImage.Row(Y);
        std::ptrdiff_t step = FStep;
        if (step == 0) {
            if (FBGRRow != Y) ReadRowBGR(FImage, Y, FBGR.data());
            FBGRRow = Y;
            colour = FBGR.data();
            step = 3;
        }
        const std::uint8_t* alpha = FAlpha.Row(Y);
        for (int x = From; x < To; ++x) {
            const float a = alpha[x];
            const std::uint8_t* p = colour + step * x;
            *Out++ = TQuad{p[0] * a, p[1] * a, p[2] * a, a};
        }
    }

private:
    const TDIBImage& FImage;
    const TAlphaPlane& FAlpha;
    std::ptrdiff_t FStep = 0;        // bytes per pixel read in place, else 0
    std::vector<std::uint8_t> FBGR;  // a row of any other format as 24 bits
    int FBGRRow = -1;
};

// The horizontal taps of output columns First .. First + Count - 1, whose
// source pixels lie in Low .. High.
struct TStrip {
    int First = 0, Count = 0;
    int Low = 0, High = 0;
    std::vector<std::int32_t> Start;  // list i is Start[i] .. Start[i + 1] - 1
    std::vector<std::int32_t> Pixel;  // counted from Low
    std::vector<float> Weight;
};

void MakeStrip(const TAxisTaps& Axis, int First, int Count, TStrip& Strip) {
    Strip.First = First;
    Strip.Count = Count;
    Strip.Start.clear();
    Strip.Pixel.clear();
    Strip.Weight.clear();
    for (int i = First; i < First + Count; ++i) {
        Strip.Start.push_back(static_cast<std::int32_t>(Strip.Pixel.size()));
        Axis.Append(i, Strip.Pixel, Strip.Weight);
    }
    Strip.Start.push_back(static_cast<std::int32_t>(Strip.Pixel.size()));
    const auto [low, high] = std::minmax_element(Strip.Pixel.begin(), Strip.Pixel.end());
    Strip.Low = Strip.Pixel.empty() ? 0 : *low;
    Strip.High = Strip.Pixel.empty() ? -1 : *high;
    for (std::int32_t& p : Strip.Pixel) p -= Strip.Low;
}

// The strip's columns of one source row, resampled across.
class TAcrossRows {
public:
    TAcrossRows(TPremultipliedRows& Source, const TStrip& Strip) : FSource(Source), FStrip(Strip) {}

    void Compute(int Y, TQuad* Out) {
        FIn.resize(static_cast<std::size_t>(FStrip.High - FStrip.Low + 1));
        FSource.Read(Y, FStrip.Low, FStrip.High + 1, FIn.data());
        const TQuad* in = FIn.data();
        const std::int32_t* start = FStrip.Start.data();
        const std::int32_t* pixel = FStrip.Pixel.data();
        const float* weight = FStrip.Weight.data();
        const auto tap = [&](std::int32_t t, TQuad sum) { return sum + in[pixel[t]] * weight[t]; };
        // Four outputs side by side, since each sum waits for its previous tap.
        int i = 0;
        for (; i + 4 <= FStrip.Count; i += 4) {
            const std::int32_t* s = start + i;
            const std::int32_t common = std::min({s[1] - s[0], s[2] - s[1], s[3] - s[2], s[4] - s[3]});
            TQuad sum[4] = {};
            for (std::int32_t t = 0; t < common; ++t) {
                sum[0] = tap(s[0] + t, sum[0]);
                sum[1] = tap(s[1] + t, sum[1]);
                sum[2] = tap(s[2] + t, sum[2]);
                sum[3] = tap(s[3] + t, sum[3]);
            }
            for (int k = 0; k < 4; ++k) {
                for (std::int32_t t = s[k] + common; t < s[k + 1]; ++t) sum[k] = tap(t, sum[k]);
                Out[i + k] = sum[k];
            }
        }
        for (; i < FStrip.Count; ++i) {
            TQuad sum = {};
            for (std::int32_t t = start[i]; t < start[i + 1]; ++t) sum = tap(t, sum);
            Out[i] = sum;
        }
    }

private:
    TPremultipliedRows& FSource;
    const TStrip& FStrip;
    std::vector<TQuad> FIn;
};

void AddRow(TQuad* __restrict Sum, const TQuad* __restrict Row, float Weight, int Count) {
    for (int x = 0; x < Count; ++x) Sum[x] += Row[x] * Weight;
}

// One output row's sums of the strip divided by their opacity into Out,
// with black where the result's opacity byte is 0.
void Unpremultiply(const TQuad* Sum, const std::uint8_t* Opacity, int Count, std::uint8_t* Out) {
    for (int x = 0; x < Count; ++x, Out += 3) {
        const float a = Sum[x][3];
        if (Opacity[x] == 0 || !(a > 0.0f)) {
            Out[0] = Out[1] = Out[2] = 0;
            continue;
        }
        const TQuad colour = Sum[x] / a;
        for (int k = 0; k < 3; ++k)
            Out[k] = static_cast<std::uint8_t>(std::clamp(colour[k], 0.0f, 255.0f) + 0.5f);
    }
}

// Where the result has at least as many rows as the source, each output
// row sums its taps in order from a ring of computed rows: the taps of one
// output span at most Down.MaxCount() source rows, and the next output's
// span starts no earlier, so every row is computed about once.
template <class TFinish>
void DownGather(const TAxisTaps& Down, int Rows, int SourceRows, TAcrossRows& Across, int Count,
                TFinish Finish) {
    const int slots = std::max(1, std::min(Down.MaxCount(), SourceRows));
    std::vector<TQuad> ring(static_cast<std::size_t>(slots) * static_cast<std::size_t>(Count));
    std::vector<int> held(static_cast<std::size_t>(slots), -1);
    std::vector<TQuad> sum(static_cast<std::size_t>(Count));
    std::vector<std::int32_t> pixel;
    std::vector<float> weight;
    for (int i = 0; i < Rows; ++i) {
        pixel.clear();
        weight.clear();
        Down.Append(i, pixel, weight);
        std::fill(sum.begin(), sum.end(), TQuad{0.0f, 0.0f, 0.0f, 0.0f});
        for (std::size_t t = 0; t < pixel.size(); ++t) {
            const int p = pixel[t];
            TQuad* row = ring.data() + static_cast<std::size_t>(p % slots) * static_cast<std::size_t>(Count);
            if (held[static_cast<std::size_t>(p % slots)] != p) {
                Across.Compute(p, row);
                held[static_cast<std::size_t>(p % slots)] = p;
            }
            AddRow(sum.data(), row, weight[t], Count);
        }
        Finish(i, sum.data());
    }
}

// An output row being summed while the source rows go by once, top first.
struct TOpenRow {
    int Index = 0;
    std::vector<std::int32_t> Pixel;  // in order of source row
    std::vector<float> Weight;
    std::size_t Next = 0;             // the first tap not yet added
    std::vector<TQuad> Sum;
};

// Where the result has fewer rows, one output row's taps span many source
// rows (six times the reduction), and a ring of them could approach a whole
// work image. Instead each source row is computed once and added to every
// output row that takes it: only the few outputs whose spans cover the
// current row are open at a time.
template <class TFinish>
void DownScatter(const TAxisTaps& Down, int Rows, int SourceRows, TAcrossRows& Across, int Count,
                 TFinish Finish) {
    std::vector<std::unique_ptr<TOpenRow>> open, spare;
    std::unique_ptr<TOpenRow> pending;  // the next output row, its taps ready
    std::vector<TQuad> row(static_cast<std::size_t>(Count));
    std::vector<std::int32_t> pixel;
    std::vector<float> weight;
    std::vector<std::size_t> order;
    int next = 0;
    const auto prepare = [&] {
        if (next >= Rows) return;
        if (spare.empty()) {
            pending = std::make_unique<TOpenRow>();
        } else {
            pending = std::move(spare.back());
            spare.pop_back();
        }
        pending->Index = next++;
        pixel.clear();
        weight.clear();
        Down.Append(pending->Index, pixel, weight);
        pending->Next = 0;
        if (std::is_sorted(pixel.begin(), pixel.end())) {
            pending->Pixel.assign(pixel.begin(), pixel.end());
            pending->Weight.assign(weight.begin(), weight.end());
            return;
        }
        // Near the edges the reflected taps come back over rows already listed.
        order.resize(pixel.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pixel[a] < pixel[b]; });
        pending->Pixel.clear();
        pending->Weight.clear();
        for (const std::size_t k : order) {
            pending->Pixel.push_back(pixel[k]);
            pending->Weight.push_back(weight[k]);
        }
    };
    // Adds the taps of source row Y, computed in Data, that R takes next.
    const auto add = [&](TOpenRow& r, int y, const TQuad* data) {
        for (; r.Next < r.Pixel.size() && r.Pixel[r.Next] == y; ++r.Next)
            AddRow(r.Sum.data(), data, r.Weight[r.Next], Count);
    };
    prepare();
    for (int y = 0; y < SourceRows; ++y) {
        while (pending && (pending->Pixel.empty() || pending->Pixel.front() <= y)) {
            TOpenRow& r = *pending;
            r.Sum.assign(static_cast<std::size_t>(Count), TQuad{0.0f, 0.0f, 0.0f, 0.0f});
            // Rows already passed are computed again for a list that starts
            // behind them; the spans never go back, but nothing relies on it.
            while (r.Next < r.Pixel.size() && r.Pixel[r.Next] < y) {
                const int p = r.Pixel[r.Next];
                Across.Compute(p, row.data());
                add(r, p, row.data());
            }
            open.push_back(std::move(pending));
            prepare();
        }
        const bool wanted = std::any_of(open.begin(), open.end(), [&](const auto& r) {
            return r->Next < r->Pixel.size() && r->Pixel[r->Next] == y;
        });
        if (wanted) {
            Across.Compute(y, row.data());
            for (auto& r : open) add(*r, y, row.data());
        }
        for (std::size_t k = 0; k < open.size();) {
            if (open[k]->Next < open[k]->Pixel.size()) {
                ++k;
                continue;
            }
            Finish(open[k]->Index, open[k]->Sum.data());
            spare.push_back(std::move(open[k]));
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
}

// The horizontal pass keeps the taps of at most this many at once (32 MiB);
// a wider result is computed in strips of output columns.
constexpr std::int64_t MaxStripTaps = std::int64_t{1} << 22;

}  // namespace

TAlphaPlane StretchPlane(const TAlphaPlane& Source, int Width, int Height) {
    const int sw = Source.Width(), sh = Source.Height();
    if (sw < 1 || sh < 1) throw EInvalidGraphic("Source bitmap too small");
    if (Width < 0 || Height < 0) throw EInvalidGraphicOperation(SInvalidBitmap);
    if (Width == 0 || Height == 0) return TAlphaPlane(Width, Height);
    CheckSizes(sw, sh, Width, Height);
    try {
        TAlphaPlane result(Width, Height);
        StretchGrey(Source.Row(0), sw, sh, result.Row(0), Width, Height, Lanczos3Filter, Lanczos3Width);
        return result;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(SOutOfMemory);
    }
}

void StretchPremultiplied(const TBitmap& Colour, const TAlphaPlane& Alpha, TBitmap& ResultColour,
                          TAlphaPlane& ResultAlpha) {
    const int sw = Colour.Width(), sh = Colour.Height();
    if (sw < 1 || sh < 1) throw EInvalidGraphic("Source bitmap too small");
    if (Alpha.Width() != sw || Alpha.Height() != sh)
        throw EInvalidGraphic("The opacity is not the size of its picture");
    const int dw = ResultColour.Width(), dh = ResultColour.Height();
    try {
        // Every size check is made here, before the results change.
        TAlphaPlane opacity = StretchPlane(Alpha, dw, dh);
        // The colour goes into an image of its own, so that Colour may be
        // ResultColour; its rows are all written below.
        auto image = std::make_unique<TDIBImage>();
        image->Width = dw;
        image->Height = dh;
        image->DeviceDependent = false;
        image->BitCount = 24;
        image->AllocatePixels();
        if (dw > 0 && dh > 0) {
            const TAxisTaps across(dw, sw, Lanczos3Filter, Lanczos3Width);
            const TAxisTaps down(dh, sh, Lanczos3Filter, Lanczos3Width);
            const std::size_t padding = static_cast<std::size_t>(image->Stride) - std::size_t(dw) * 3;
            for (int y = 0; y < dh; ++y) std::memset(image->Row(y) + std::size_t(dw) * 3, 0, padding);

            TPremultipliedRows source(Colour.Image(), Alpha);
            TStrip strip;
            const std::int64_t perStrip =
                std::clamp<std::int64_t>(MaxStripTaps / std::max(across.MaxCount(), 1), 1, dw);
            for (int first = 0; first < dw; first += static_cast<int>(perStrip)) {
                MakeStrip(across, first, static_cast<int>(std::min<std::int64_t>(perStrip, dw - first)), strip);
                TAcrossRows rows(source, strip);
                const auto finish = [&](int y, const TQuad* sum) {
                    Unpremultiply(sum, opacity.Row(y) + strip.First, strip.Count,
                                  image->Row(y) + std::ptrdiff_t{strip.First} * 3);
                };
                if (dh < sh)
                    DownScatter(down, dh, sh, rows, strip.Count, finish);
                else
                    DownGather(down, dh, sh, rows, strip.Count, finish);
            }
        }
        ResultColour.SetImage(std::move(image));
        ResultAlpha = std::move(opacity);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(SOutOfMemory);
    }
}

}  // namespace skorvan
