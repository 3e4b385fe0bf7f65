// Rendering a GIF into a bitmap: the first frame only, placed on the logical
// screen, at 8 bits per pixel (dithered into the web palette on screens of
// 8 bits per pixel or fewer).

#include <algorithm>
#include <cstring>

#include "gif/GIFImage.h"
#include "image/Limits.h"
#include "image/Pixels.h"

namespace skorvan {

namespace {

int MulDiv(int a, int b, int c) { return static_cast<int>((std::int64_t{a} * b + c / 2) / c); }

// An empty 8-bit image of the frame's size whose colour table is the
// palette, padded with black to 256 entries.
std::unique_ptr<TDIBImage> StartImage(int Width, int Height, const TPalette& Palette) {
    auto image = std::make_unique<TDIBImage>();
    image->Width = Width;
    image->Height = Height;
    image->DeviceDependent = false;
    image->BitCount = 8;
    image->ColorTable.assign(256, TRGBQuad{});
    const std::size_t count = std::min<std::size_t>(Palette.size(), 256);
    for (std::size_t i = 0; i < count; ++i)
        image->ColorTable[i] = {Palette[i].peBlue, Palette[i].peGreen, Palette[i].peRed, 0};
    image->ClrImportant = static_cast<std::uint32_t>(count);
    try {
        image->AllocatePixels();
    } catch (const EOutOfMemory&) {
        throw EOutOfMemory(sOutOfMemDIB);
    }
    std::memset(image->Bits, 0, std::size_t(image->Stride) * std::size_t(Height));
    return image;
}

// A 1-bit image of the frame's size, every bit clear.
std::unique_ptr<TDIBImage> StartMask(int Width, int Height) {
    auto mask = std::make_unique<TDIBImage>();
    mask->Width = Width;
    mask->Height = Height;
    mask->DeviceDependent = false;
    mask->BitCount = 1;
    mask->ColorTable = MonochromeColorTable();
    mask->AllocatePixels();
    std::memset(mask->Bits, 0, std::size_t(mask->Stride) * std::size_t(Height));
    return mask;
}

void SetMaskBit(TDIBImage& Mask, int X, int Y) { pixels::SetPackedIndex(Mask.Row(Y), 1, X, 1); }

}  // namespace

// ---- Palettes ---------------------------------------------------------------------

namespace {

TPalette PaletteOf(const TBitmap* Bitmap) { return Bitmap ? Bitmap->GetPalette() : TPalette{}; }

// The palette Frame renders with, or with Frame null the image's own: the
// first of these sources that has one. A frame without an image has only
// its own.
TPalette ResolvePalette(const TGIFImage* Image, const TGIFSubImage* Frame) {
    const bool dither = Image && Image->GetDoDither();
    if (Frame) {
        // 1. the frame's rendering; 2. the web palette when dithering;
        // 3. the frame's local colour map.
        if (TPalette p = PaletteOf(Frame->FrameBitmap.get()); !p.empty()) return p;
        if (dither) return WebPalette();
        if (Frame->LocalColorMap.EntryCount > 0) return Frame->LocalColorMap.ExportPalette();
        if (Image == nullptr) return {};
    }
    // 4. the image's rendering; 5. a palette set on the image; 6. the web
    // palette when dithering; 7. the global colour map.
    if (TPalette p = PaletteOf(Image->RenderedBitmap.get()); !p.empty()) return p;
    if (!Image->ScreenPalette.empty()) return Image->ScreenPalette;
    if (dither) return WebPalette();
    if (Image->ScreenHeader.GlobalColorMap.EntryCount > 0) return Image->ScreenHeader.GlobalColorMap.ExportPalette();
    // 8. the first frame's rendering or local colour map.
    if (Image->FrameList.Count() == 0) return {};
    const TGIFSubImage& first = Image->FrameList[0];
    if (&first != Frame) {
        if (TPalette p = PaletteOf(first.FrameBitmap.get()); !p.empty()) return p;
        if (first.LocalColorMap.EntryCount > 0) return first.LocalColorMap.ExportPalette();
    }
    // Frames exist but no table can colour them.
    throw GIFException(sNoColorTable);
}

}  // namespace

TPalette TGIFImage::GetPalette() const { return ResolvePalette(this, nullptr); }

TPalette TGIFSubImage::GetPalette() const { return ResolvePalette(OwnerImage, this); }

// ---- The image ---------------------------------------------------------------------

TBitmap* TGIFImage::GetBitmap() const {
    if (FrameList.Count() == 0) return nullptr;
    if (RenderedBitmap) return RenderedBitmap.get();
    TGIFSubImage& frame = const_cast<TGIFSubImage&>(FrameList[0]);
    auto bitmap = std::make_unique<TBitmap>();
    if (frame.Width() == Width() && frame.Height() == Height()) {
        // The frame covers the screen; its left and top are not looked at.
        bitmap->Assign(frame.GetBitmap());
    } else {
        const TPalette palette = GetPalette();
        if (!palette.empty()) bitmap->SetPalette(palette);
        // A bitmap sized this way starts white.
        bitmap->SetHeight(Height());
        bitmap->SetWidth(Width());
        // Drawn 1:1 and cut to the screen: a frame far outside draws nothing.
        if (TBitmap* frameBitmap = frame.GetBitmap()) bitmap->Canvas().Draw(frame.Left(), frame.Top(), frameBitmap);
    }
    RenderedBitmap = std::move(bitmap);
    return RenderedBitmap.get();
}

// ---- One frame -----------------------------------------------------------------------

TBitmap* TGIFSubImage::GetBitmap() {
    if (FrameBitmap || Empty()) return FrameBitmap.get();
    FrameBitmap = OwnerImage && OwnerImage->GetDoDither() ? RenderDithered() : RenderPlain();
    return FrameBitmap.get();
}

std::unique_ptr<TBitmap> TGIFSubImage::FinishRender(std::unique_ptr<TDIBImage> Image,
                                                     std::unique_ptr<TDIBImage> Mask) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetImage(std::move(Image));
    if (Mask) {
        MaskBitmap = std::make_unique<TBitmap>();
        MaskBitmap->SetImage(std::move(Mask));
    }
    return bitmap;
}

std::unique_ptr<TBitmap> TGIFSubImage::RenderPlain() {
    const int w = Width(), h = Height();
    std::unique_ptr<TDIBImage> image = StartImage(w, h, GetPalette());
    std::unique_ptr<TDIBImage> mask;
    const bool masking = HasTransparency && MaskPending && !MaskBitmap;
    const int transparent = TransparentColorIndex();
    MaskPending = false;
    if (masking) mask = StartMask(w, h);
    bool anyMasked = false;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = Pixels.data() + std::size_t(y) * std::size_t(w);
        std::memcpy(image->Row(y), in, std::size_t(w));
        // A row without the transparent index keeps its mask bytes clear.
        if (mask && std::memchr(in, transparent, std::size_t(w)) != nullptr) {
            // Eight pixels make one mask byte, written whole.
            std::uint8_t* bits = mask->Row(y);
            for (int x0 = 0; x0 < w; x0 += 8) {
                const int n = std::min(8, w - x0);
                unsigned byte = 0;
                for (int k = 0; k < n; ++k) byte |= unsigned(in[x0 + k] == transparent) << (7 - k);
                bits[x0 / 8] = static_cast<std::uint8_t>(byte);
                anyMasked |= byte != 0;
            }
        }
    }
    return FinishRender(std::move(image), anyMasked ? std::move(mask) : nullptr);
}

std::unique_ptr<TBitmap> TGIFSubImage::RenderDithered() {
    const int w = Width(), h = Height();
    std::unique_ptr<TDIBImage> image = StartImage(w, h, GetPalette());
    TGIFColorMap& map = ActiveColorMap();
    const TPalette& web = WebPalette();
    std::unique_ptr<TDIBImage> mask;
    const bool masking = HasTransparency && MaskPending && !MaskBitmap;
    const int transparent = TransparentColorIndex();
    MaskPending = false;
    std::uint8_t fill = 0;
    if (masking) {
        mask = StartMask(w, h);
        const TGIFColor c = map.GetColor(transparent);
        fill = static_cast<std::uint8_t>(c.Blue / 51 + MulDiv(6, c.Green, 51) + MulDiv(36, c.Red, 51) + 1);
    }
    bool anyMasked = false;

    // Floyd-Steinberg error diffusion over serpentine rows. The error row has
    // two cells more than the frame: a right-to-left row uses cell x + 2 for
    // column x.
    std::vector<int> errors[3];
    for (auto& e : errors) e.assign(std::size_t(w) + 2, 0);
    int carried[3] = {}, below[3] = {}, belowPrev[3] = {};
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = image->Row(y);
        const std::uint8_t* in = Pixels.data() + std::size_t(y) * std::size_t(w);
        if (masking) std::memset(out, fill, std::size_t(w));
        const bool leftToRight = y % 2 == 0;
        const int dir = leftToRight ? 1 : -1;
        int x = leftToRight ? 0 : w - 1;
        int cell = leftToRight ? 0 : w + 1;
        for (int i = 0; i < w; ++i, x += dir, cell += dir) {
            if (masking && in[x] == transparent) {
                SetMaskBit(*mask, x, y);
                anyMasked = true;
                continue;
            }
            const TGIFColor c = map.GetColor(in[x]);
            const int value[3] = {c.Red, c.Green, c.Blue};
            int v[3];
            for (int ch = 0; ch < 3; ++ch)
                v[ch] = std::clamp(value[ch] + (errors[ch][std::size_t(cell)] + carried[ch] + 8) / 16, 0, 255);
            const int index = (v[0] + 3) / 51 * 36 + (v[1] + 3) / 51 * 6 + (v[2] + 3) / 51;
            out[x] = static_cast<std::uint8_t>(index);
            const TPaletteEntry& p = web[std::size_t(index)];
            const int chosen[3] = {p.peRed, p.peGreen, p.peBlue};
            for (int ch = 0; ch < 3; ++ch) {
                const int e = v[ch] - chosen[ch];
                if (e != 0) {
                    errors[ch][std::size_t(cell)] = belowPrev[ch] + 3 * e;
                    belowPrev[ch] = below[ch] + 5 * e;
                    below[ch] = e;
                    carried[ch] = 7 * e;
                } else {
                    carried[ch] = 0;
                }
            }
        }
        for (int ch = 0; ch < 3; ++ch) {
            errors[ch][std::size_t(cell)] = belowPrev[ch];
            carried[ch] = 0;
            below[ch] = 0;
        }
    }
    return FinishRender(std::move(image), anyMasked ? std::move(mask) : nullptr);
}

}  // namespace skorvan
