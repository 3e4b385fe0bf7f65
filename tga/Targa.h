// TGA files: the TTarga graphic with its reader (TargaReader.cpp) and its
// writer (TargaWriter.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/AlphaPlane.h"
#include "image/FormatMemory.h"
#include "image/Graphics.h"
#include "image/ImageFormat.h"

namespace skorvan {

struct TRGBA {
    std::uint8_t Red = 0, Green = 0, Blue = 0, Alpha = 0;
    bool operator==(const TRGBA&) const = default;
};

inline constexpr int TargaColorMapSize = 1000;
using TColorMap = std::array<TRGBA, TargaColorMapSize>;

struct TTargaColorMapSpec {
    std::uint16_t FirstEntryIndex = 0;
    std::uint16_t ColorMapLength = 0;
    std::uint8_t ColorMapEntrySize = 0;
};

struct TTargaID {
    std::uint8_t IDLength = 0;
};

struct TTargaImageSpec {
    std::uint16_t XOrigin = 0, YOrigin = 0, Width = 0, Height = 0;
    std::uint8_t PixelDepth = 0;
};

struct TTargaImageDescriptor {
    std::uint8_t AlphaBits = 0;  // 0 to 15
    bool TopToBottom = false;
    bool RightToLeft = false;
};


inline constexpr int TargaHeaderSize = 18;
// Width and height are 16-bit fields of the header.
inline constexpr int TargaMaxSide = 65535;

inline constexpr const char* STargaHeaderTooShort = "Not a TGA file: the header is shorter than 18 bytes";
inline constexpr const char* STargaTypeNotSupported = "TGA image type %d is not supported";
inline constexpr const char* STargaDepthNotSupported =
    "TGA image type %d with %d bits per pixel is not supported";
inline constexpr const char* STargaTooLarge = "A TGA file holds at most 65535 x 65535 pixels, not %d x %d";

// A TGA image: a 32-bit colour bitmap and a 32-bit alpha bitmap, with the
// header, image type and depth of the last file read. The depth and type
// decide the form the writer uses, so a save repeats the last load's form.
class TTarga : public TGraphic {
public:
    TTarga();
    ~TTarga() override;
    const char* ClassName() const override { return "TTarga"; }

    // From another TTarga: both bitmaps (no header field, type or depth).
    // Anything else: the conversion error.
    void Assign(const TPersistent* Source) override;
    void Changed() override;
    void Draw(TCanvas& ACanvas, const TRect& Rect) override;
    bool GetEmpty() const override;
    // The last file's header size (not the bitmap's).
    int GetHeight() const override;
    int GetWidth() const override;
    void SetHeight(int) override {}
    void SetWidth(int) override {}
    // A name ending in ".bmp" (any case) writes Bitmap as a BMP file.
    void SaveToFile(const std::string& FileName) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;

    TBitmap& Bitmap() { return FBitmap; }
    const TBitmap& Bitmap() const { return FBitmap; }
    TBitmap& AlphaChannel() { return FAlphaChannel; }
    const TBitmap& AlphaChannel() const { return FAlphaChannel; }
    // Assign the bitmap into the owned one (unless it is that one), then
    // call OnImageChange.
    void SetBitmap(const TBitmap& Value);
    void SetAlphaChannel(const TBitmap& Value);

    TTargaForm Form() const { return {TargaType, ColorDepth}; }
    void SetForm(const TTargaForm& Value) {
        TargaType = Value.Type;
        ColorDepth = Value.Depth;
    }
    // Updates Form as loading the stream would, from its header alone (a
    // load that gets past the header always leaves the form it names);
    // where the load fails first, raises its error and leaves Form alone.
    static void ReadForm(TStream& Stream, TTargaForm& Form);
    // What a load may cost.
    TDecodeLimits Limits;
    // The alpha channel the last file loaded carried, or null.
    const TBitmap* LoadedAlpha() const { return IncludeAlphaChannel ? &FAlphaChannel : nullptr; }
    // Takes Image as the picture to save. A 32-bit save also writes an alpha
    // channel: SourceAlpha, the channel of the TGA picture Image was resized
    // from, resampled like the colours; or, with none (an empty bitmap),
    // opaque: another picture's alpha would cut holes into this one.
    void SetSaveImage(const TBitmap& Image, const TBitmap& SourceAlpha);

    // Encodes Count bytes of 24-bit pixels (blue, green, red) from Source as
    // run-length packets into Dest and returns the bytes written. Dest needs
    // room for 2 x Count bytes. Packets never hold more than 128 pixels and
    // two equal neighbours always start a run.
    static std::int64_t RLECompress(std::int64_t Count, std::uint8_t* Dest, const std::uint8_t* Source);

    TTargaColorDepthType ColorDepth = cd8bit;
    std::uint8_t ColorMapType = 0;
    TColorMap ColorMap{};
    TTargaColorMapSpec ColorMapSpec;
    TTargaID ID;
    std::uint8_t ImageType = 0;  // the file's code, not a TTargaType
    TTargaImageSpec ImageSpec;
    TTargaImageDescriptor ImageDescriptor;
    bool IncludeAlphaChannel = false;
    TTargaType TargaType = ttNoImageData;
    TNotifyEvent OnImageChange;

private:
    // Keeps both bitmaps at 32 bits per pixel whatever is assigned into them.
    void ChangeBitmap();
    void ImageChanged();

    TBitmap FBitmap;
    TBitmap FAlphaChannel;
};

// The size, transparency and form a load of the stream would give, from
// its 18-byte header alone (no picture: an empty size); raises as the load
// does on a header it refuses.
TImageHeader ReadTargaHeader(TStream& Stream, TTargaForm& Form, const TDecodeLimits& Limits);

// Decodes the stream as TTarga::LoadFromStream does, into what a resize
// reads: Picture at 24 bits per pixel and, for a 32-bit file only, Alpha,
// one byte a pixel (else both empty where the file has no picture). Form
// changes as the load changes it; an error leaves it as it was.
void DecodeTarga(TStream& Stream, TBitmap& Picture, TAlphaPlane& Alpha, TTargaForm& Form,
                 const TDecodeLimits& Limits);

}  // namespace skorvan
