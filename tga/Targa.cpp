// The TTarga object: construction, assignment and the two owned bitmaps.

#include "Targa.h"

#include "image/Resample.h"

namespace skorvan {

TTarga::TTarga() {
    FBitmap.SetPixelFormat(px32bit);
    FAlphaChannel.SetPixelFormat(px32bit);
    // Set only after the formats above, so those first changes do not call back into a half-built
    // object.
    FBitmap.OnChange = [this](TPersistent*) { ChangeBitmap(); };
    FAlphaChannel.OnChange = [this](TPersistent*) { ChangeBitmap(); };
}

TTarga::~TTarga() {
    // The handlers point to this object, and the bitmaps are destroyed only after this body has
    // run.
    FBitmap.OnChange = nullptr;
    FAlphaChannel.OnChange = nullptr;
}

// Brings both bitmaps back to 32 bits whenever either one changes.
void TTarga::ChangeBitmap() {
    FBitmap.SetPixelFormat(px32bit);
    FAlphaChannel.SetPixelFormat(px32bit);
}

void TTarga::ImageChanged() {
    if (OnImageChange) OnImageChange(this);
}

void TTarga::Assign(const TPersistent* Source) {
    // Only another TTarga supplies both bitmaps; every other source is left to TGraphic.
    if (const auto* targa = dynamic_cast<const TTarga*>(Source)) {
        FBitmap.Assign(&targa->FBitmap);
        FAlphaChannel.Assign(&targa->FAlphaChannel);
        return;
    }
    TGraphic::Assign(Source);
}

void TTarga::Changed() {
    ImageChanged();
    TGraphic::Changed();
}

void TTarga::Draw(TCanvas& ACanvas, const TRect& Rect) { ACanvas.StretchDraw(Rect, &FBitmap); }

bool TTarga::GetEmpty() const { return FBitmap.Empty(); }
// Height and width come from ImageSpec, while GetEmpty asks the bitmap itself.
int TTarga::GetHeight() const { return ImageSpec.Height; }
int TTarga::GetWidth() const { return ImageSpec.Width; }

void TTarga::SetBitmap(const TBitmap& Value) {
    // Assigning the bitmap to itself is skipped, but the change is still announced.
    if (&Value != &FBitmap) FBitmap.Assign(&Value);
    ImageChanged();
}

void TTarga::SetAlphaChannel(const TBitmap& Value) {
    if (&Value != &FAlphaChannel) FAlphaChannel.Assign(&Value);
    ImageChanged();
}

void TTarga::SetSaveImage(const TBitmap& Image, const TBitmap& SourceAlpha) {
    FBitmap.Assign(&Image);
    // Only a 32-bit image that is not run-length true colour gets new opacity here; otherwise
    // FAlphaChannel stays as it was.
    if (TargaType == ttRLETrueColorImage || ColorDepth != cd32bit || FBitmap.Empty()) return;
    const int width = FBitmap.Width(), height = FBitmap.Height();
    // No opacity given: an all-white plane of the picture's size stands for fully opaque.
    if (SourceAlpha.Empty()) {
        TBitmap opaque;
        opaque.SetPixelFormat(px24bit);
        opaque.SetWidth(width);
        opaque.SetHeight(height);
        opaque.Canvas().Brush.Color = clWhite;
        opaque.Canvas().FillRect(TRect{0, 0, width, height});
        SetAlphaChannel(opaque);
    } else if (SourceAlpha.Width() == width && SourceAlpha.Height() == height) {
        SetAlphaChannel(SourceAlpha);
    } else {
        TBitmap source, resized;
        source.Assign(&SourceAlpha);
        resized.SetWidth(width);
        resized.SetHeight(height);
        // Opacity of another size is scaled to the picture, so both bitmaps match pixel for pixel.
        Stretch(source, resized, Lanczos3Filter, 3.0f);
        SetAlphaChannel(resized);
    }
}

}  // namespace skorvan
