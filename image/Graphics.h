// The image model: colours, pixel formats, TGraphic, TBitmap and TCanvas.
//
// Threads: an image or codec object (a bitmap, a graphic, a canvas, a stream)
// belongs to one thread at a time and is handed on whole; nothing here locks.
// Pixels that nobody writes may be read from several threads: bitmaps that
// share an image copy it before the first write (MutableImage), and the
// shared count itself is atomic, so copies on different threads never meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"

namespace skorvan {

// ---- Colours --------------------------------------------------------------

// 0x00BBGGRR, red in the low byte. A set top bit names a system colour,
// whose low byte indexes the system colour table (see ColorToRGB).
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
// System colours (top bit set); only the window face is used by the program.
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);

// A system colour's plain RGB value; any other colour unchanged.
TColor ColorToRGB(TColor Color);
inline constexpr std::uint8_t GetRValue(TColor c) { return static_cast<std::uint8_t>(c); }
inline constexpr std::uint8_t GetGValue(TColor c) { return static_cast<std::uint8_t>(c >> 8); }
inline constexpr std::uint8_t GetBValue(TColor c) { return static_cast<std::uint8_t>(c >> 16); }
inline constexpr TColor RGB(int r, int g, int b) {
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// A colour-table entry as BMP files store it.
struct TRGBQuad {
    std::uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
    bool operator==(const TRGBQuad&) const = default;
};

// A palette entry: red, green, blue and flags.
struct TPaletteEntry {
    std::uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    bool operator==(const TPaletteEntry&) const = default;
};

// A palette object: 1 to 256 entries; empty means "no palette".
using TPalette = std::vector<TPaletteEntry>;

// ---- Constant colour tables -------------------------------------------------

// The 256-entry halftone table that px8bit gives a bitmap.
const std::vector<TRGBQuad>& HalftoneColorTable();
// The sixteen colours that px4bit gives a bitmap, in index order.
const std::vector<TRGBQuad>& SixteenColorTable();
// Black (index 0) and white (index 1).
const std::vector<TRGBQuad>& MonochromeColorTable();
// The 20-entry default palette: entries 0..9 and 10..19 as the GIF colour
// reduction puts them at the ends of its 256-colour map.
const TPalette& DefaultPalette();

// Bits per pixel of the screen, fixed once at start. A headless process
// (and a modern desktop) has a true-colour screen: 32. Tests may force it.
int ScreenBitsPerPixel();
void SetScreenBitsPerPixel(int Bits);

// ---- Geometry -------------------------------------------------------------

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int Left, int Top, int Right, int Bottom) { return {Left, Top, Right, Bottom}; }

// ---- Pixel formats ----------------------------------------------------------

enum TPixelFormat : int {
    pxDevice, px1bit, px4bit, px8bit, px15bit, px16bit, px24bit, px32bit, pxCustom
};

enum TBitmapHandleType : int { bmDIB = 0, bmDDB = 1 };

// The pixels and header of one bitmap image. Bitmaps share an image until
// one of them changes it (copy on write); codecs build one and hand it over.
struct TDIBImage {
    int Width = 0;
    int Height = 0;             // always >= 0; TopDown says the row order
    bool TopDown = false;       // rows stored top row first
    bool DeviceDependent = true;  // pxDevice: held as 32 bits, blue, green, red, 0
    int BitCount = 32;          // 1, 4, 8, 16, 24 or 32
    bool HasMasks = false;      // 16 or 32 bits with bit-field masks
    std::uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0;
    std::vector<TRGBQuad> ColorTable;  // 1, 4, 8 bits: up to 2^BitCount entries
    TPalette Palette;           // optional preferred palette
    // Header fields kept from a loaded BMP file and written back.
    bool CoreHeader = false;
    std::int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
    std::uint32_t ClrUsed = 0, ClrImportant = 0;
    // A run-length BMP file's header, table and pixels, kept until the first
    // change and written back unchanged.
    std::shared_ptr<const std::vector<std::uint8_t>> KeptFileData;

    // Bytes per stored row: a multiple of 4, as BMP files store rows, or,
    // for rows allocated packed, exactly the row's pixel bytes.
    std::int64_t Stride = 0;
    // Exactly Height rows of Stride bytes.
    struct TFreeBuffer {
        TFreeBuffer() noexcept : Capacity(0) {}
        explicit TFreeBuffer(std::size_t Bytes) noexcept : Capacity(Bytes) {}
        std::size_t Capacity;  // bytes of a buffer kept for reuse, else 0
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], TFreeBuffer> Buffer;
    std::uint8_t* Bits = nullptr;  // first stored row

    bool Empty() const { return Width == 0 || Height == 0; }
    TPixelFormat PixelFormat() const;
    // Address of image row Row (0 = top), 0 <= Row < Height.
    std::uint8_t* Row(int Row) const;
    // Signed distance from row r to row r + 1.
    std::ptrdiff_t RowDelta() const { return TopDown ? Stride : -Stride; }

    // Allocates the pixel rows for Width x Height at BitCount (contents
    // undefined: a large buffer may be one this thread freed before), each
    // row padded to a multiple of AlignBytes (4, or 1 for packed rows).
    // Throws EImageTooLarge beyond the limits, EOutOfMemory when the
    // allocation fails.
    void AllocatePixels(int AlignBytes = 4);
    // True when the rows are packed (no padding where 4-byte rows have it).
    bool PackedRows() const;
    // A deep copy, its rows laid out alike.
    std::unique_ptr<TDIBImage> Clone() const;
};

// Bytes of scratch memory from the same source as pixel rows: large blocks
// may be ones this thread freed before (contents undefined), and go back to
// it when freed. Null when the memory cannot be had.
std::unique_ptr<std::uint8_t[], TDIBImage::TFreeBuffer> AllocateRows(std::size_t Bytes);

// Reads and writes whole rows in any image format as 24-bit blue, green, red.
// Writing into an indexed image takes the nearest colour of its table.
void ReadRowBGR(const TDIBImage& Image, int Row, std::uint8_t* Out);
TRGBQuad ReadPixel(const TDIBImage& Image, int X, int Y);

class TCanvas;
class TBitmap;

// ---- TGraphic ---------------------------------------------------------------

using TNotifyEvent = std::function<void(TPersistent* Sender)>;

// The abstract image every codec derives from.
class TGraphic : public TPersistent {
public:
    TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    virtual void Changed();  // fires OnChange
    virtual void Draw(TCanvas& ACanvas, const TRect& Rect) = 0;
    // True when both graphics are of one class and write the same bytes.
    virtual bool Equals(TGraphic& Graphic);
    virtual bool GetEmpty() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetWidth() const = 0;
    virtual TPalette GetPalette() const { return {}; }
    virtual bool GetTransparent() const { return FTransparent; }
    virtual void ReadData(TStream& Stream) { LoadFromStream(Stream); }
    virtual void SetHeight(int Value) = 0;
    virtual void SetPalette(const TPalette&) {}
    virtual void SetTransparent(bool Value);
    virtual void SetWidth(int Value) = 0;
    virtual void WriteData(TStream& Stream) { SaveToStream(Stream); }
    // Opens the file for reading (other writers refused) and loads it; the
    // file is closed also on failure.
    virtual void LoadFromFile(const std::string& FileName);
    // Creates (or replaces) the file and saves into it.
    virtual void SaveToFile(const std::string& FileName);
    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;

    int Width() const { return GetWidth(); }
    int Height() const { return GetHeight(); }
    bool Empty() const { return GetEmpty(); }
    bool Transparent() const { return GetTransparent(); }

    TNotifyEvent OnChange;

protected:
    bool FTransparent = false;
};

// ---- TBitmap ----------------------------------------------------------------

class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;
    const char* ClassName() const override { return "TBitmap"; }

    // Accepts null (becomes empty) and another TBitmap (shares its image and
    // takes its transparency settings); anything else goes to its AssignTo.
    void Assign(const TPersistent* Source) override;

    void Draw(TCanvas& ACanvas, const TRect& Rect) override;
    bool GetEmpty() const override;
    int GetHeight() const override;
    int GetWidth() const override;
    TPalette GetPalette() const override;
    void SetHeight(int Value) override;
    void SetPalette(const TPalette& Value) override;
    void SetWidth(int Value) override;
    void LoadFromStream(TStream& Stream) override;  // BMP reader
    void SaveToStream(TStream& Stream) override;    // BMP writer

    TPixelFormat PixelFormat() const;
    // Converts the pixels into the format; nothing happens for the same one.
    // pxCustom raises EInvalidGraphic "Invalid pixel format".
    void SetPixelFormat(TPixelFormat Value);
    TBitmapHandleType HandleType() const;
    bool Monochrome() const;

    // Row Row (0 = top) for reading and writing in place; gives this bitmap a
    // private copy of a shared image first. Row may be 0..Height (Height only
    // to compute the row distance); else EInvalidGraphicOperation.
    std::uint8_t* Scanline(int Row);
    // The same address for reading only; never copies.
    const std::uint8_t* ScanlineRead(int Row) const;

    TColor TransparentColor() const;
    void SetTransparentColor(TColor Value);  // clDefault: automatic again
    bool TransparentColorFixed() const { return FTransparentColorFixed; }

    // The colour table of a 1, 4 or 8-bit bitmap (empty for other formats).
    const std::vector<TRGBQuad>& ColorTable() const;

    // Copies all rows, bottom-up and padded to 4 bytes, at 1, 4, 8 or 24
    // bits per pixel into Rows, and for 1, 4, 8 bits the colour table
    // (the bitmap's own when it has that depth) into Table.
    void ReadOut(int BitCount, std::vector<std::uint8_t>& Rows, std::vector<TRGBQuad>& Table) const;
    // The same into Size bytes at Rows (what does not fit is left out).
    void ReadOut(int BitCount, std::uint8_t* Rows, std::size_t Size, std::vector<TRGBQuad>& Table) const;

    TCanvas& Canvas();
    bool HasCanvas() const { return FCanvas != nullptr; }

    // The current image, for codecs and the canvas; never null.
    const TDIBImage& Image() const { return *FImage; }
    // Replaces the image with one a codec built; fires OnChange.
    void SetImage(std::unique_ptr<TDIBImage> Image);
    // Makes the image private and writable, dropping kept file data; fires
    // nothing. Callers that change pixels fire Changed() themselves.
    TDIBImage& MutableImage();
    // Replaces the image with a Width x Height one at 24 bits per pixel whose
    // pixels are left for the caller to write (only the row padding is
    // zeroed): what SetPixelFormat(px24bit) after SetWidth and SetHeight
    // gives, without filling pixels that are overwritten anyway. Packed
    // rows have no padding: for pictures read only through row addresses,
    // so that a narrow one costs its pixels and not its rows.
    void SetSize24Unfilled(int Width, int Height, bool Packed = false);

private:
    friend class TCanvas;
    void Resize(int NewWidth, int NewHeight);
    TColor FillColor() const;

    std::shared_ptr<TDIBImage> FImage;
    std::unique_ptr<TCanvas> FCanvas;
    TColor FTransparentColor = clDefault;
    bool FTransparentColorFixed = false;
};

// ---- TCanvas ----------------------------------------------------------------

// An image given as rows: 1, 4 or 8 bits with a colour table, or 24 bits
// blue, green, red; rows bottom-up, each padded to 4 bytes.
struct TDIBRows {
    int Width = 0;
    int Height = 0;
    int BitCount = 24;
    const std::uint8_t* Bits = nullptr;
    const TRGBQuad* ColorTable = nullptr;
    int ColorCount = 0;
};

struct TBrush {
    TColor Color = clWhite;
};

// The drawing surface of a bitmap. A control that shows pixels keeps a
// bitmap and draws through its canvas.
class TCanvas {
public:
    explicit TCanvas(TBitmap& Surface) : FSurface(Surface) {}

    TBrush Brush;

    // Fills the rectangle (right and bottom exclusive) with the brush colour.
    void FillRect(const TRect& Rect);
    // The graphic at (X, Y) at its own size; nothing for a null or empty one.
    void Draw(int X, int Y, TGraphic* Graphic);
    // The graphic scaled into the rectangle; nothing for a null one.
    void StretchDraw(const TRect& Rect, TGraphic* Graphic);
    TRect ClipRect() const;

    // Copies rows into the rectangle, scaled by dropping or repeating whole
    // rows and columns, each colour converted into the surface's format.
    void CopyRows(const TRect& Dest, const TDIBRows& Source);
    // The same, leaving the destination pixels whose source colour is
    // TransparentColor unchanged.
    void CopyRowsMasked(const TRect& Dest, const TDIBRows& Source, TColor TransparentColor);
    // Reads the rectangle as 32-bit pixels (blue, green, red, 0), top row
    // first; pixels outside the surface read as 0.
    std::vector<std::uint32_t> ReadRect(const TRect& Rect) const;
    // Writes such pixels back; pixels outside the surface are skipped.
    void WriteRect(const TRect& Rect, const std::uint32_t* Pixels);

    TBitmap& Handle() { return FSurface; }

private:
    friend class TBitmap;
    // Draws a bitmap into the rectangle by nearest-pixel scaling.
    void DrawBitmap(const TRect& Dest, const TBitmap& Source);

    TBitmap& FSurface;
};

}  // namespace skorvan
