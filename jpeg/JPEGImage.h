// JPEG files through libjpeg-turbo: a graphic that keeps the compressed file
// and decodes it into a bitmap on demand, or compresses a bitmap on saving.
#pragma once

#include <cstdint>
#include <memory>

#include "image/Classes.h"
#include "image/Graphics.h"
#include "image/Limits.h"
#include "image/Metadata.h"
#include "image/SysUtils.h"

namespace skorvan {

// Any failure reported by libjpeg, and the decoder's own refusals.
SKORVAN_EXCEPTION(EJPEG, EInvalidGraphic);

// Carries libjpeg's message code, then ": " and libjpeg's own text for it.
inline constexpr const char* SJPEGError = "JPEG error #%d";
inline constexpr const char* SChangeJPGSize = "Cannot change the size of a JPEG image";
inline constexpr const char* SJPEGTooManyScans = "JPEG image has more than %d scans";
inline constexpr const char* SJPEGFileTooLarge = "JPEG file too large: %d bytes (the limit is %d bytes)";

// A progressive file is decoded by passing over the whole image once per
// scan, so a few hundred tiny scans over a large image keep the decoder busy
// for minutes. Encoders write 10 scans for a colour image (6 for grey) and
// hand-made scan scripts rarely reach 30; 100 leaves ample room.
inline constexpr int MaxJPEGScans = 100;

// The largest compressed file accepted, so that a hostile stream cannot make
// the whole of its claimed size be allocated: a JPEG of the largest image
// allowed is far smaller than that image at 32 bits per pixel.
inline constexpr std::int64_t MaxJPEGFileBytes = MaxImageBytes;

// The compressed file and what its header (or the compressed bitmap) said.
// Shared between graphics that Assign from one another; replaced, never edited.
struct TJPEGData {
    std::unique_ptr<TMemoryStream> Data;  // the whole file, or none
    std::int32_t Height = 0;
    std::int32_t Width = 0;
};

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;
    const char* ClassName() const override { return "TJPEGImage"; }

    // A TBitmap source is copied for the next compression; a TJPEGImage
    // source shares its compressed data and copies its decoded bitmap.
    void Assign(const TPersistent* Source) override;
    // Decodes (once per load) into a TBitmap destination.
    void AssignTo(TPersistent* Dest) const override;

    void Draw(TCanvas& ACanvas, const TRect& Rect) override;
    bool GetEmpty() const override;
    int GetHeight() const override;
    int GetWidth() const override;
    // Both raise EInvalidGraphicOperation "Cannot change the size of a JPEG image".
    void SetHeight(int Value) override;
    void SetWidth(int Value) override;
    // Keeps every byte from the position to the end and reads the header.
    void LoadFromStream(TStream& Stream) override;
    // Compresses the bitmap first when there is no compressed data.
    void SaveToStream(TStream& Stream) override;

    // Written by the caller before a save; libjpeg clamps it to 1..100.
    std::uint8_t Quality = 90;
    // Files written are progressive; every load sets it from its file.
    bool ProgressiveOutput = false;
    // Decoding gives an 8-bit bitmap of at most 236 colours; on by default
    // when the screen has 8 bits per pixel or fewer.
    bool EightBitOutput;

    // What decoding may cost.
    TDecodeLimits Limits;

    // Written into the next compressed file: the profile and EXIF block.
    TImageMetadata Metadata;
    // The profile and EXIF block of the compressed data held.
    TImageMetadata ReadMetadata() const;

    // Whether compressed data is held (a loaded file or the last save's).
    bool HasData() const { return FImage->Data != nullptr; }
    // The decoded bitmap when there is one (after a decoding or an Assign).
    const TBitmap* DecodedBitmap() const { return FBitmap.get(); }

private:
    void Decode() const;
    void Compress();

    std::shared_ptr<TJPEGData> FImage;
    mutable std::unique_ptr<TBitmap> FBitmap;  // a cache: AssignTo fills it
};

// Sets Progressive as loading the stream into a TJPEGImage sets its
// ProgressiveOutput, from the file's header alone; where that load fails
// before setting it, raises its error and leaves Progressive as it was.
void ReadJPEGProgressive(TStream& Stream, bool& Progressive);

// The job's quality value as the Quality byte: truncated toward zero, then
// kept within 0..255 so that a value above 255 stays the best quality
// instead of wrapping round to the worst. Infinities are kept within the
// range like any other value (+inf gives 255, -inf 0); NaN gives 0.
std::uint8_t JPEGQualityByte(float Value);

}  // namespace skorvan
