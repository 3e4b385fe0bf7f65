// TGIFImage: GIF files held as a header, a list of frames with their
// extensions and colour maps, and the classes that read and write them.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFColorReduction.h"
#include "image/Graphics.h"
#include "image/Limits.h"
#include "image/SysUtils.h"

namespace skorvan {

// Every error of the GIF codec.
class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// Message texts of the GIF codec.
inline constexpr const char* sOutOfData = "Premature end of data";
inline constexpr const char* sBadSignature = "Invalid GIF signature";
inline constexpr const char* sBadBlock = "Unknown GIF block type";
inline constexpr const char* sBadExtensionLabel = "Invalid extension introducer";
inline constexpr const char* sUnknownExtension = "Unknown extension type";
inline constexpr const char* sBadBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* sInvalidData = "Invalid GIF data";
inline constexpr const char* sScreenSizeExceeded = "Image exceeds Logical Screen size";
inline constexpr const char* sBadTrailer = "Invalid Image trailer";
inline constexpr const char* sDecodeCircular = "Circular decoder table entry";
inline constexpr const char* sDecodeTooFewBits = "Decoder bit buffer under-run";
// A minimum code size whose clear code would not leave room in the 4096-entry table.
inline constexpr const char* sBadCodeSize = "Invalid LZW minimum code size";
inline constexpr const char* sInvalidColor = "Color not in color table";
inline constexpr const char* sTooManyColors = "Color table overflow";
inline constexpr const char* sInvalidColorIndex = "Invalid color index";
inline constexpr const char* sEmptyColorMap = "Color table is empty";
inline constexpr const char* sNoColorTable = "No global or local color table defined";
inline constexpr const char* sBadVersion = "Unsupported GIF version";
inline constexpr const char* sOutOfMemDIB = "Failed to allocate memory for GIF DIB";
inline constexpr const char* sInvalidPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* sBadWidth = "Image width too small for contained frames";
inline constexpr const char* sBadHeight = "Image height too small for contained frames";

enum TGIFVersion : std::uint8_t { gvUnknown, gv87a, gv89a };
enum TGIFSeverity : std::uint8_t { gsInfo, gsWarning, gsError };
enum TGIFCompression : std::uint8_t { gcLZW, gcRLE };
enum TDisposalMethod : std::uint8_t { dmNone, dmNoDisposal, dmBackground, dmPrevious };

enum TGIFDrawOption : int {
    goAsync, goTransparent, goAnimate, goLoop, goLoopContinously, goValidateCanvas,
    goDirectDraw, goClearOnLoop, goTile, goDither, goAutoDither
};
// A set of TGIFDrawOption, bit n for option n.
using TGIFDrawOptions = std::uint16_t;
inline constexpr TGIFDrawOptions DrawOption(TGIFDrawOption o) { return TGIFDrawOptions(1u << o); }

inline constexpr TGIFDrawOptions GIFImageDefaultDrawOptions =
    DrawOption(goAsync) | DrawOption(goTransparent) | DrawOption(goAnimate) | DrawOption(goLoop) |
    DrawOption(goDither) | DrawOption(goAutoDither);
inline constexpr TColorReduction GIFImageDefaultColorReduction = rmNetscape;
inline constexpr int GIFImageDefaultColorReductionBits = 8;
inline constexpr TDitherMode GIFImageDefaultDitherMode = dmNearest;
inline constexpr TGIFCompression GIFImageDefaultCompression = gcLZW;

// "87a", "89a" by version; empty for gvUnknown.
const char* GIFVersionText(TGIFVersion Version);

// True when the screen has at most 8 bits per pixel (read at each call, so
// tests can change the screen depth).
bool DoAutoDither();

// Bits needed for a colour count: 0 for none, else the smallest b >= 1 with 2^b >= count.
int ColorBits(int Count);

// ---- Records as stored ------------------------------------------------------

struct TGIFColor {
    std::uint8_t Red = 0, Green = 0, Blue = 0;
    bool operator==(const TGIFColor&) const = default;
};

struct TLogicalScreenDescriptor {
    std::uint16_t ScreenWidth = 0;
    std::uint16_t ScreenHeight = 0;
    std::uint8_t PackedFields = 0;
    std::uint8_t BackgroundColorIndex = 0;
    std::uint8_t AspectRatio = 0;
};

struct TImageDescriptor {
    std::uint8_t Separator = 0x2C;
    std::uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
    std::uint8_t PackedFields = 0;
};

struct TGIFGCERec {
    std::uint8_t BlockSize = 4;
    std::uint8_t PackedFields = 0;
    std::uint16_t DelayTime = 0;
    std::uint8_t TransparentColorIndex = 0;
    std::uint8_t Terminator = 0;
};

struct TGIFPlainTextExtensionRec {
    std::uint8_t BlockSize = 12;
    std::uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
    std::uint8_t CellWidth = 0, CellHeight = 0;
    std::uint8_t TextFGColorIndex = 0, TextBGColorIndex = 0;
};

using TGIFIdentifierCode = std::array<std::uint8_t, 8>;
using TGIFAuthenticationCode = std::array<std::uint8_t, 3>;
struct TGIFApplicationRec {
    TGIFIdentifierCode Identifier{};
    TGIFAuthenticationCode Authentication{};
    bool operator==(const TGIFApplicationRec&) const = default;
};
// The 11 bytes of an identifier and authentication code given as text.
TGIFApplicationRec AppIdentOf(const char (&Text)[12]);

// Reads exactly Count bytes, raising GIFException sOutOfData when fewer come.
void ReadExact(TStream& Stream, void* Buffer, std::int64_t Count);

class TGIFImage;
class TGIFSubImage;

// ---- Items and lists --------------------------------------------------------

class TGIFItem : public TPersistent {
public:
    explicit TGIFItem(TGIFImage* Image) : OwnerImage(Image) {}
    const char* ClassName() const override { return "TGIFItem"; }
    virtual TGIFVersion GetVersion() const { return gv87a; }
    virtual void Warning(TGIFSeverity Severity, const std::string& Message);
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromStream(TStream& Stream) = 0;
    void SaveToFile(const std::string& FileName);
    void LoadFromFile(const std::string& FileName);

    TGIFImage* OwnerImage;
};

class TGIFColorMap : public TPersistent {
public:
    const char* ClassName() const override { return "TGIFColorMap"; }
    void Assign(const TPersistent* Source) override;
    virtual void Warning(TGIFSeverity Severity, const std::string& Message) = 0;
    // Called after the entries change.
    virtual void Changed() = 0;

    void Clear();
    int Add(TGIFColor Color);        // "Color table overflow" past 256
    int AddUnique(TGIFColor Color);
    int IndexOf(TGIFColor Color) const;
    void Delete(int Index);
    TGIFColor GetColor(int Index);   // out of range: warns, answers entry 0
    void SetColor(int Index, TGIFColor Color);
    void ImportPalette(const TPalette& Palette);
    void ImportColorTable(const std::vector<TRGBQuad>& Table);
    void ImportDIBColors(const TBitmap& Bitmap);
    TPalette ExportPalette() const;  // flag byte 4 (do not merge) on every entry
    int GetBitsPerPixel() const { return ColorBits(EntryCount); }
    void LoadFromStream(TStream& Stream, int Count);
    // The entries, then black up to 2^bits entries.
    void SaveToStream(TStream& Stream) const;

    std::vector<TGIFColor> Entries;  // SlotCount allocated, EntryCount used
    int EntryCount = 0;
    int SlotCount = 0;
    bool SortedByUse = false;

protected:
    void Grow(int Count);
};

class TGIFHeader;

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* Header) : OwnerHeader(Header) {}
    const char* ClassName() const override { return "TGIFGlobalColorMap"; }
    void Warning(TGIFSeverity Severity, const std::string& Message) override;
    void Changed() override;
    TGIFHeader* OwnerHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* Frame) : OwnerFrame(Frame) {}
    const char* ClassName() const override { return "TGIFLocalColorMap"; }
    void Warning(TGIFSeverity Severity, const std::string& Message) override;
    void Changed() override;
    // Reorders the entries by falling use in the frame's pixels, remapping
    // them; unused entries go when the order changed. Sets SortedByUse.
    void Optimize();
    TGIFSubImage* OwnerFrame;
};

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* Image);
    const char* ClassName() const override { return "TGIFHeader"; }
    void Assign(const TPersistent* Source) override;
    TGIFVersion GetVersion() const override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    // Computes the packed fields from the colour maps just before writing.
    void Prepare();
    void Clear();

    TLogicalScreenDescriptor ScreenDescriptor;
    TGIFGlobalColorMap GlobalColorMap;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    const char* ClassName() const override { return "TGIFTrailer"; }
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
};

// ---- Extensions ---------------------------------------------------------------

class TGIFExtension;
struct TGIFExtensionClass;
// A class reference: how to create an extension and find a more specific class.
using TGIFExtensionClassRef = const TGIFExtensionClass*;
struct TGIFExtensionClass {
    const char* Name;
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* Frame);
    // Reads on from the stream; answers this class when it knows no better
    // one, null when none fits.
    TGIFExtensionClassRef (*FindSubExtension)(TStream& Stream);
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* Frame);
    const char* ClassName() const override { return "TGIFExtension"; }
    TGIFVersion GetVersion() const override { return gv89a; }
    virtual std::uint8_t GetExtensionType() const = 0;
    // The same records, owned by Frame.
    virtual std::unique_ptr<TGIFExtension> CopyFor(TGIFSubImage* Frame) const = 0;
    // The introducer and the label.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;

    TGIFSubImage* OwnerFrame;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    explicit TGIFGraphicControlExtension(TGIFSubImage* Frame);
    ~TGIFGraphicControlExtension() override;
    const char* ClassName() const override { return "TGIFGraphicControlExtension"; }
    std::unique_ptr<TGIFExtension> CopyFor(TGIFSubImage* Frame) const override;
    std::uint8_t GetExtensionType() const override { return 0xF9; }
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    static const TGIFExtensionClass Class;

    bool Transparent() const { return (ControlRecord.PackedFields & 0x01) != 0; }
    TDisposalMethod Disposal() const { return TDisposalMethod((ControlRecord.PackedFields >> 2) & 7); }

    TGIFGCERec ControlRecord;
};

class TGIFTextExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    const char* ClassName() const override { return "TGIFTextExtension"; }
    std::unique_ptr<TGIFExtension> CopyFor(TGIFSubImage* Frame) const override;
    std::uint8_t GetExtensionType() const override { return 0x01; }
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    static const TGIFExtensionClass Class;

    std::vector<std::string> TextLines;
    TGIFPlainTextExtensionRec TextRecord;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    const char* ClassName() const override { return "TGIFCommentExtension"; }
    std::unique_ptr<TGIFExtension> CopyFor(TGIFSubImage* Frame) const override;
    std::uint8_t GetExtensionType() const override { return 0xFE; }
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    static const TGIFExtensionClass Class;

    std::vector<std::string> TextLines;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    const char* ClassName() const override { return "TGIFApplicationExtension"; }
    std::unique_ptr<TGIFExtension> CopyFor(TGIFSubImage* Frame) const override;
    std::uint8_t GetExtensionType() const override { return 0xFF; }
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    static const TGIFExtensionClass Class;

    TGIFApplicationRec AppIdent;

protected:
    // The data sub-blocks after the identifier; the base skips them and
    // writes none.
    virtual void LoadData(TStream& Stream);
    virtual void SaveData(TStream& Stream);
};

struct TGIFBlock {
    explicit TGIFBlock(std::uint8_t Length) : BlockLength(Length), BlockBytes(Length, 0) {}
    std::uint8_t BlockLength;
    std::vector<std::uint8_t> BlockBytes;
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    const char* ClassName() const override { return "TGIFUnknownAppExtension"; }
    std::unique_ptr<TGIFExtension> CopyFor(TGIFSubImage* Frame) const override;
    static const TGIFExtensionClass Class;

    std::vector<TGIFBlock> RawBlocks;

protected:
    void LoadData(TStream& Stream) override;
    void SaveData(TStream& Stream) override;
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* Frame);
    const char* ClassName() const override { return "TGIFAppExtNSLoop"; }
    std::unique_ptr<TGIFExtension> CopyFor(TGIFSubImage* Frame) const override;
    static const TGIFExtensionClass Class;

    std::uint16_t LoopCount = 0;
    std::uint32_t BufferingSize = 0;

protected:
    void LoadData(TStream& Stream) override;
    void SaveData(TStream& Stream) override;
};

// The registry of extension labels.
TGIFExtensionClassRef FindExtensionClassByLabel(std::uint8_t Label);
// The registry of application identifiers (compared byte for byte).
TGIFExtensionClassRef FindAppExtensionClass(const TGIFApplicationRec& Ident);
// The class of the extension whose introducer was just read; the stream is
// left where it was. Null when no class fits.
TGIFExtensionClassRef FindExtension(TStream& Stream);

class TGIFExtensionList : public TPersistent {
public:
    explicit TGIFExtensionList(TGIFSubImage* Frame) : OwnerFrame(Frame) {}
    const char* ClassName() const override { return "TGIFExtensionList"; }
    void LoadFromStream(TStream& Stream, TGIFSubImage* Parent);
    void SaveToStream(TStream& Stream);
    int Count() const { return static_cast<int>(ItemList.size()); }
    TGIFExtension& operator[](int Index) { return *ItemList[std::size_t(Index)]; }
    void Add(std::unique_ptr<TGIFExtension> Extension);
    void Delete(int Index);
    void Clear();

    std::vector<std::unique_ptr<TGIFExtension>> ItemList;
    TGIFSubImage* OwnerFrame;
};

// ---- Frames -------------------------------------------------------------------

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* Image);
    ~TGIFSubImage() override;
    const char* ClassName() const override { return "TGIFSubImage"; }
    // A TBitmap (or any graphic, drawn into a 24-bit bitmap first) becomes
    // this frame, reduced to 256 colours by the image's settings.
    void Assign(const TPersistent* Source) override;
    void AssignTo(TPersistent* Dest) const override;
    // Descriptor, pixels, colour map and extensions of Source; no caches.
    void CopyFrom(const TGIFSubImage& Source);
    TGIFVersion GetVersion() const override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    // Computes the descriptor's packed fields just before writing.
    void Prepare();
    void Clear();

    // Decodes the image data into Pixels.
    void Decompress(TStream& Stream);
    // Encodes Pixels as image data.
    void Compress(TStream& Stream);

    // The frame rendered at 8 bits per pixel; null for an empty frame.
    TBitmap* GetBitmap();
    TPalette GetPalette() const;
    void Draw(TCanvas& ACanvas, const TRect& Rect, bool Transparent, bool Tile);
    void StretchDraw(TCanvas& ACanvas, const TRect& Rect, bool Transparent, bool Tile);

    int Left() const { return Descriptor.Left; }
    int Top() const { return Descriptor.Top; }
    int Width() const { return Descriptor.Width; }
    int Height() const { return Descriptor.Height; }
    // Grow the logical screen when the frame leaves it.
    void SetWidth(int Value);
    void SetHeight(int Value);
    bool Interlaced() const { return (Descriptor.PackedFields & 0x40) != 0; }
    void SetInterlaced(bool Value);
    bool Empty() const { return Pixels.empty() || Width() == 0 || Height() == 0; }
    // The active colour map: local when it has entries, else global when it
    // has entries, else the (empty) local one.
    TGIFColorMap& ActiveColorMap();
    int TransparentColorIndex() const;
    void FreeCaches();

    std::unique_ptr<TBitmap> FrameBitmap;
    std::unique_ptr<TBitmap> MaskBitmap;
    bool MaskPending = true;
    std::vector<std::uint8_t> Pixels;  // Width x Height indices, top row first
    std::int64_t PixelBytes() const { return static_cast<std::int64_t>(Pixels.size()); }
    TGIFLocalColorMap LocalColorMap;
    TImageDescriptor Descriptor;
    TGIFExtensionList ExtensionBlocks;
    bool HasTransparency = false;
    TGIFGraphicControlExtension* ControlExtension = nullptr;

private:
    void AssignBitmap(const TBitmap& Source);
    void ApplyMask(const TBitmap& Source);
    std::unique_ptr<TBitmap> RenderPlain();
    std::unique_ptr<TBitmap> RenderDithered();
    // The rendered bitmap; a mask with any bit set becomes MaskBitmap.
    std::unique_ptr<TBitmap> FinishRender(std::unique_ptr<TDIBImage> Image, std::unique_ptr<TDIBImage> Mask);
};

class TGIFImageList : public TPersistent {
public:
    explicit TGIFImageList(TGIFImage* Image) : OwnerImage(Image) {}
    const char* ClassName() const override { return "TGIFImageList"; }
    void LoadFromStream(TStream& Stream, TGIFImage* Parent);
    void SaveToStream(TStream& Stream);
    int Count() const { return static_cast<int>(ItemList.size()); }
    TGIFSubImage& operator[](int Index) { return *ItemList[std::size_t(Index)]; }
    const TGIFSubImage& operator[](int Index) const { return *ItemList[std::size_t(Index)]; }
    void Clear() {
        ItemList.clear();
        PixelTotal = 0;
    }

    std::vector<std::unique_ptr<TGIFSubImage>> ItemList;
    TGIFImage* OwnerImage;
    // The pixels the frames read by the load in progress hold in all.
    std::int64_t PixelTotal = 0;
};

// ---- The image ----------------------------------------------------------------

using TGIFWarning = std::function<void(TPersistent* Sender, TGIFSeverity Severity, const std::string& Message)>;

class TGIFImage : public TGraphic {
public:
    TGIFImage();
    ~TGIFImage() override;
    const char* ClassName() const override { return "TGIFImage"; }

    void AssignTo(TPersistent* Dest) const override;
    void Assign(const TPersistent* Source) override;
    void Draw(TCanvas& ACanvas, const TRect& Rect) override;
    bool GetEmpty() const override { return FrameList.Count() == 0; }
    int GetHeight() const override { return ScreenHeader.ScreenDescriptor.ScreenHeight; }
    int GetWidth() const override { return ScreenHeader.ScreenDescriptor.ScreenWidth; }
    TPalette GetPalette() const override;
    void SetHeight(int Value) override;
    void SetPalette(const TPalette& Value) override;
    void SetWidth(int Value) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    virtual void Warning(TPersistent* Sender, TGIFSeverity Severity, const std::string& Message);

    // Frames, global colour map and screen size go; the background colour
    // index and the aspect ratio stay.
    void Clear();
    void NewImage() { Clear(); }
    int Add(std::unique_ptr<TGIFSubImage> Frame);
    TGIFVersion GetVersion() const;
    // The first frame rendered on the logical screen; null without frames.
    TBitmap* GetBitmap() const;
    bool GetDoDither() const;
    // The largest bit count among the global and the local colour maps.
    int BitsPerPixel() const;
    void FreeRenderedBitmap() { RenderedBitmap.reset(); }

    // Palettes resolve in one pass without re-entry, so nothing is ever
    // guarded; kept for callers that check it.
    static constexpr bool PaletteGuard = false;
    TGIFImageList FrameList;
    TGIFHeader ScreenHeader;
    // A palette given by SetPalette; the global colour map's changes drop it.
    TPalette ScreenPalette;
    TGIFDrawOptions DrawFlags = GIFImageDefaultDrawOptions;
    TColorReduction ReductionMethod = GIFImageDefaultColorReduction;
    int ReductionBitCount = GIFImageDefaultColorReductionBits;
    TDitherMode DitherMethod = GIFImageDefaultDitherMode;
    TGIFCompression EncoderKind = GIFImageDefaultCompression;
    TGIFWarning WarningHandler;
    // Loads stop after the first frame, the one a rendering shows: later
    // frames are neither decoded nor checked. The program's job sets it.
    bool FirstFrameOnly = false;
    // What a load may cost: the screen, each frame and all frames together
    // hold at most MaxPixels; KeptBudget starts at MaxKeptBytes.
    TDecodeLimits Limits;
    // What the load in progress may still keep besides the frames' pixels:
    // frame records with their colour maps, comments, texts and application
    // data. Past it, texts and data are dropped and no further frame is read
    // (with the warning for an unknown block): the image keeps what came first.
    TKeptBudget KeptBudget;
    mutable std::unique_ptr<TBitmap> RenderedBitmap;
};

// Sets the two screen fields a read of the stream into a TGIFImage leaves
// for later saves, from the header alone; where that read fails before
// setting them, raises its error and leaves them as they were.
void ReadGIFScreenFields(TStream& Stream, std::uint8_t& BackgroundColorIndex, std::uint8_t& AspectRatio);
// The same, answering the screen's width and height (the size the first
// frame is rendered at).
std::pair<int, int> ReadGIFScreen(TStream& Stream, std::uint8_t& BackgroundColorIndex, std::uint8_t& AspectRatio);

}  // namespace skorvan
