// TPNGObject: a PNG file held as a list of chunk objects, which keep what
// is written back, and its decoded image beside them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/Classes.h"
#include "image/FormatMemory.h"
#include "image/Graphics.h"
#include "image/Limits.h"
#include "png/PNGErrors.h"

namespace skorvan {

class TPNGObject;
class TChunk;
class TChunkIHDR;
struct TDecodedImage;
struct TDecodeOptions;

using TChunkName = std::array<char, 4>;

enum TFilter : int { pfNone, pfSub, pfUp, pfAverage, pfPaeth };
// A set of filters, bit f for filter f.
using TFilters = std::uint8_t;
inline constexpr TFilters FilterBit(TFilter f) { return static_cast<TFilters>(1u << f); }
inline constexpr TFilters AllFilters = 0x1F;

using TCompressionLevel = int;  // 0..9

// How SaveToStream compresses the image data. pcZlib: zlib alone at
// CompressionLevel, each row with the filter of Filters that scores best
// (with the defaults, Sub and level 7: the reference stream). The others
// pick each row's filter and the deflate themselves, for the same pixels:
// pcDefault writes files at most 0.5 % above the reference (and smaller in
// total over the test pictures), pcFast trades size for time, pcBest time
// for size.
enum TPNGCompression : int { pcZlib, pcFast, pcDefault, pcBest };
enum TPNGTransparencyMode : int { ptmNone, ptmBit, ptmPartial };
enum TUnitType : int { utUnknown = 0, utMeter = 1 };

inline constexpr int COLOR_GRAYSCALE = 0;
inline constexpr int COLOR_RGB = 2;
inline constexpr int COLOR_PALETTE = 3;
inline constexpr int COLOR_GRAYSCALEALPHA = 4;
inline constexpr int COLOR_RGBALPHA = 6;

// The PNG signature, 89 50 4E 47 0D 0A 1A 0A.
inline constexpr std::array<std::uint8_t, 8> PngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// CRC-32 of the PNG standard: advances a running value (start at all ones,
// complement at the end) over Count bytes.
std::uint32_t update_crc(std::uint32_t Crc, const std::uint8_t* Buffer, std::size_t Count);

const char* GetLibraryVersion();

// The largest PNG file read. Every row of the largest image at 64 bits per
// pixel, with its filter byte, stored without compression, is below 9 bytes
// a pixel; the chunks kept besides it fit MaxKeptBytes. Anything longer holds
// data no image of ours can use, and reading it would only cost time.
inline constexpr std::int64_t MaxPNGFileBytes = MaxImagePixels * 9 + MaxKeptBytes;
// The same under the limits of one decode.
std::int64_t MaxPNGFileBytesFor(const TDecodeLimits& Limits);
inline constexpr const char* SPNGFileTooLarge = "PNG file too large: %d bytes (the limit is %d bytes)";
inline constexpr const char* SPNGKeptTooLarge = "PNG file keeps more than %d bytes besides its image";

// True for the colour type and bit depth pairs the PNG standard allows.
bool ValidColorTypeAndDepth(int ColorType, int BitDepth);

// ---- Lists --------------------------------------------------------------------

// A list of pointers to objects owned elsewhere (the chunk list below owns
// its chunks itself).
template <class T> class TPNGPointerList {
public:
    explicit TPNGPointerList(TPNGObject* AOwner) : Owner(AOwner) {}
    virtual ~TPNGPointerList() = default;
    TPNGPointerList(const TPNGPointerList&) = delete;
    TPNGPointerList& operator=(const TPNGPointerList&) = delete;

    void Add(T* Item) { FItems.push_back(Item); }
    // Ignored when Index is at or past the count of a non-empty list.
    void Insert(T* Item, std::uint32_t Index) {
        if (Index >= Count() && Count() != 0) return;
        FItems.insert(FItems.begin() + std::min<std::size_t>(Index, FItems.size()), Item);
    }
    // Takes the last position holding Item out; returns Item, or null when absent.
    virtual T* Remove(T* Item) {
        for (std::size_t i = FItems.size(); i-- > 0;)
            if (FItems[i] == Item) {
                FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
                return Item;
            }
        return nullptr;
    }
    T* GetItem(std::uint32_t Index) const { return Index < FItems.size() ? FItems[Index] : nullptr; }
    void SetItem(std::uint32_t Index, T* Item) {
        if (Index < FItems.size()) FItems[Index] = Item;
    }
    // New slots hold null.
    void SetSize(std::uint32_t Size) { FItems.resize(Size, nullptr); }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(FItems.size()); }

    TPNGObject* Owner;

protected:
    std::vector<T*> FItems;
};

// Where TPNGList::Add places a new chunk of a class.
enum class TChunkPlace {
    BeforeEnd,     // just before IEND (or last without one)
    First,         // IHDR
    AfterHeader,   // gAMA, pHYs, PLTE
    AfterPalette,  // tRNS: after PLTE, else before the first IDAT, else after the header
    Last,          // IEND
};

// A chunk class: its four letters ("" for the plain TChunk) and a maker.
struct TChunkClass {
    const char* Name;
    std::unique_ptr<TChunk> (*Create)(TPNGObject& Owner);
    // True when Chunk is of this class or of one derived from it.
    bool (*IsInstance)(const TChunk& Chunk);
    TChunkPlace Place = TChunkPlace::BeforeEnd;
    // A chunk that makes up the image: added only while one is being built.
    bool Critical = false;
    // At most one chunk of the class in a list.
    bool Single = false;
};

// The chunks of an object, owned, in file order.
class TPNGList {
public:
    explicit TPNGList(TPNGObject* AOwner) : Owner(AOwner) {}
    ~TPNGList();
    TPNGList(const TPNGList&) = delete;
    TPNGList& operator=(const TPNGList&) = delete;

    std::uint32_t Count() const { return static_cast<std::uint32_t>(FItems.size()); }
    // Null past the end.
    TChunk* GetItem(std::uint32_t Index) const { return Index < FItems.size() ? FItems[Index].get() : nullptr; }
    // The first chunk of the class or of one derived from it, else null.
    TChunk* FindChunk(const TChunkClass& Class) const;
    TChunk* ItemFromClass(const TChunkClass& Class) const { return FindChunk(Class); }
    template <class T> T* Find() const { return static_cast<T*>(FindChunk(T::Class)); }
    // Removes the chunk and frees it.
    void RemoveChunk(TChunk* Chunk);
    // Adds a new chunk of the class at the place its kind takes (see the
    // operations that build images); raises EPngError when not allowed.
    TChunk* Add(const TChunkClass& Class);
    template <class T> T* Add() { return static_cast<T*>(Add(T::Class)); }
    // Takes the chunk in as the last one; answers it.
    TChunk* Append(std::unique_ptr<TChunk> Chunk);
    template <class T> T* Append(std::unique_ptr<T> Chunk) {
        return static_cast<T*>(Append(std::unique_ptr<TChunk>(std::move(Chunk))));
    }
    // Frees every chunk and empties the list.
    void Clear();
    // Frees the chunks from Count on.
    void Truncate(std::uint32_t Count);

    TPNGObject* Owner;

private:
    std::vector<std::unique_ptr<TChunk>> FItems;
};

// ---- Chunks -------------------------------------------------------------------

class TChunk {
public:
    static const TChunkClass Class;

    explicit TChunk(TPNGObject& AOwner);
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    virtual const TChunkClass& ChunkClass() const { return Class; }
    // The class's four letters ("IHDR" for TChunkIHDR); empty for TChunk.
    std::string GetName() const { return ChunkClass().Name; }
    // Copies the name and the data bytes.
    virtual void Assign(const TChunk& Source);
    // Reads Size data bytes and the CRC; a mismatch raises EPngInvalidCRC.
    virtual bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size);
    virtual bool SaveToStream(TStream& Stream) { return SaveData(Stream); }

    int GetIndex() const;
    TChunkIHDR* GetHeader() const;
    std::string GetChunkName() const { return std::string(ChunkName.data(), 4); }
    // The buffer always holds Size + 1 bytes.
    void ResizeData(std::uint32_t Size);
    // Writes length, name, data and CRC.
    bool SaveData(TStream& Stream);

    std::vector<std::uint8_t> ChunkData;
    std::uint32_t ChunkDataSize = 0;
    TPNGObject& Owner;
    TChunkName ChunkName{};
};

class TChunkIEND : public TChunk {
public:
    static const TChunkClass Class;
    using TChunk::TChunk;
    const TChunkClass& ChunkClass() const override { return Class; }
};

struct TIHDRData {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t FilterMethod = 0;
    std::uint8_t InterlaceMethod = 0;
};

struct TFreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
// Zero-filled on allocation; pages are only touched as rows arrive.
using TZeroedBuffer = std::unique_ptr<std::uint8_t[], TFreeDeleter>;

// The header: the image's description, as read and as written back.
class TChunkIHDR : public TChunk {
public:
    static const TChunkClass Class;
    explicit TChunkIHDR(TPNGObject& AOwner);
    const TChunkClass& ChunkClass() const override { return Class; }

    void Assign(const TChunk& Source) override;
    // The first header also prepares the object's image; a later one is
    // only checked, as the first is, and takes no memory.
    bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) override;
    bool SaveToStream(TStream& Stream) override;

    TIHDRData IHDRData;
};

// The image an object holds. Its rows are laid out as a bitmap's (bottom-up,
// each padded to 4 bytes) with Bits a pixel: an index into ColorTable when
// Indexed, else blue, green, red. Beside them the alpha of colour types 4
// and 6 and of tRNS colour keys, top row first.
struct TPNGStore {
    int Width = 0, Height = 0;
    int Bits = 0;
    bool Indexed = false;
    std::vector<TRGBQuad> ColorTable;
    // Null for an empty image, and in a picture decode until the image data
    // comes. Its BitCount is Bits, or 24 where a picture decode lays the
    // indices at the start of 24-bit rows to widen them in place.
    std::unique_ptr<TDIBImage> Rows;
    TZeroedBuffer Alpha;

    // Image row Y (0 = top); the rows must exist.
    std::uint8_t* Scanline(int Y) const { return Rows->Row(Y); }
    // Alpha bytes of image row Y, or null when the store keeps no alpha.
    std::uint8_t* AlphaScanline(int Y) const {
        return Alpha ? Alpha.get() + std::size_t(Y) * std::size_t(Width) : nullptr;
    }
    // Replaces ColorTable for indexed stores (padded to 2^Bits with black);
    // discarded for the others.
    void SetPalette(const std::vector<TRGBQuad>& Table);
};

class TChunkPLTE : public TChunk {
public:
    static const TChunkClass Class;
    using TChunk::TChunk;
    const TChunkClass& ChunkClass() const override { return Class; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) override;
    bool SaveToStream(TStream& Stream) override;
    // Entry Index of the image's table; EPngError past EntryCount.
    TRGBQuad GetPaletteItem(int Index) const;

    int EntryCount = 0;
};

class TChunktRNS : public TChunk {
public:
    static const TChunkClass Class;
    explicit TChunktRNS(TPNGObject& AOwner);
    const TChunkClass& ChunkClass() const override { return Class; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) override;
    bool SaveToStream(TStream& Stream) override;
    TColor GetTransparentColor() const;
    void SetTransparentColor(TColor Value);
    // For colour types 0 and 2: the transparent sample values as the file has them.
    std::uint16_t KeySample(int Index) const {
        return static_cast<std::uint16_t>((ChunkData[std::size_t(Index) * 2] << 8) | ChunkData[std::size_t(Index) * 2 + 1]);
    }

    bool SingleColour = false;
    std::array<std::uint8_t, 256> AlphaValues{};
};

class TChunkIDAT : public TChunk {
public:
    static const TChunkClass Class;
    using TChunk::TChunk;
    const TChunkClass& ChunkClass() const override { return Class; }
    // Reads and decodes the whole run of IDAT chunks that begins here.
    bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) override;
    // Compresses the image into IDAT chunks written to the stream.
    bool SaveToStream(TStream& Stream) override;
};

class TChunkgAMA : public TChunk {
public:
    static const TChunkClass Class;
    explicit TChunkgAMA(TPNGObject& AOwner);
    const TChunkClass& ChunkClass() const override { return Class; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) override;
    // Gamma times 100000.
    std::uint32_t GetValue();
    void SetValue(std::uint32_t Value);
};

class TChunkpHYs : public TChunk {
public:
    static const TChunkClass Class;
    using TChunk::TChunk;
    const TChunkClass& ChunkClass() const override { return Class; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) override;
    bool SaveToStream(TStream& Stream) override;

    std::uint32_t PixelsPerUnitX = 0, PixelsPerUnitY = 0;
    TUnitType UnitSpecifier = utUnknown;
};

class TChunktIME : public TChunk {
public:
    static const TChunkClass Class;
    using TChunk::TChunk;
    const TChunkClass& ChunkClass() const override { return Class; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) override;
    bool SaveToStream(TStream& Stream) override;

    std::uint16_t Year = 0;
    std::uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
public:
    static const TChunkClass Class;
    using TChunk::TChunk;
    const TChunkClass& ChunkClass() const override { return Class; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) override;
    bool SaveToStream(TStream& Stream) override;

    std::string Keyword;
    std::string Text;
};

class TChunkzTXt : public TChunktEXt {
public:
    static const TChunkClass Class;
    using TChunktEXt::TChunktEXt;
    const TChunkClass& ChunkClass() const override { return Class; }
    bool LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) override;
    bool SaveToStream(TStream& Stream) override;
};

// The chunk classes the reader knows, looked up by name; the standard ones
// are there from the start, in the order IEND, IHDR, IDAT, PLTE, gAMA, tRNS,
// pHYs, tIME, tEXt, zTXt.
// Classes are entered at start-up, before any object reads a file: the
// registry is then only read, by any thread, without a lock.
void RegisterChunk(const TChunkClass& Class);
const std::vector<const TChunkClass*>& RegisteredChunkClasses();
// A chunk of the first registered class named Name, or a plain TChunk.
std::unique_ptr<TChunk> CreateChunkForName(TPNGObject& Owner, const TChunkName& Name);

// Sets Method as reading the stream into a TPNGObject sets its
// InterlaceMethod, from the header chunk alone; where that read fails before
// setting it, raises its error and leaves Method as it was.
void ReadPNGInterlaceMethod(TStream& Stream, TInterlaceMethod& Method);

// What a read has learned about the image besides the chunk objects: the
// chunk readers fill it as their chunks come, and the rows decode from it
// once it has been checked in one place (TPNGObject::CheckImageInfo). The
// chunk objects keep what the file said, for writing and for callers.
struct TPNGInfo {
    bool HasHeader = false;
    TIHDRData Header;
    // The last PLTE's entries as the file has them, and the gAMA value in
    // force when it came (a gAMA affects only the palettes after it).
    bool HasPalette = false;
    std::vector<TRGBQuad> Palette;
    std::uint32_t PaletteGamma = 0;
    // A palette not yet installed in the store's colour table.
    bool PalettePending = false;
    // The first tRNS's data as the file has it.
    bool HasTransparency = false;
    std::vector<std::uint8_t> Transparency;
    // Gamma times 100000 of the last gAMA of the right length; 0: none.
    std::uint32_t Gamma = 0;
    // What the read may still keep besides the image.
    TKeptBudget Budget;
};

// Fills Lookup (sample to stored value) and, when given, Inverse for a file
// gamma of Value / 100000; both are the identity for Value 0.
void MakeGammaTables(std::uint32_t Value, std::array<std::uint8_t, 256>& Lookup,
                     std::array<std::uint8_t, 256>* Inverse);

// The profile of the object's iCCP chunk, inflated; empty when there is
// none, when it is damaged or when it would exceed MaxICCProfileBytes.
std::vector<std::uint8_t> ReadPNGICCProfile(const TPNGObject& PNG);
// One iCCP chunk holding Profile, deflated at Level; nothing for an empty
// profile or one above MaxICCProfileBytes.
void WritePNGICCProfile(TStream& Stream, const std::vector<std::uint8_t>& Profile, int Level);

// Row Y (0 = top) of a loaded image as blue, green, red (not composited)
// and its opacity (255 where the image has none); Width() pixels each.
void ReadPNGRow(const TPNGObject& PNG, int Y, std::uint8_t* BGR, std::uint8_t* Alpha);

// ---- The object ---------------------------------------------------------------

class TPNGObject : public TGraphic {
public:
    TPNGObject();
    // An empty image of the type; EPNGInvalidSpec for a type the standard lacks.
    TPNGObject(int ColorType, int BitDepth, int Width, int Height);
    ~TPNGObject() override;
    const char* ClassName() const override { return "TPNGObject"; }

    // Reading and writing.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;

    // Assignment: from null, a TPNGObject or a TBitmap; into a TBitmap or a TPNGObject.
    void Assign(const TPersistent* Source) override;
    void AssignTo(TPersistent* Dest) const override;
    void AssignHandle(const TBitmap& Bitmap, bool Transparent, TColor TransparentColor);
    void AssignPNG(const TPNGObject& Source);

    void Draw(TCanvas& ACanvas, const TRect& Rect) override;
    bool GetEmpty() const override { return Chunks.Count() == 0; }
    int GetWidth() const override;
    int GetHeight() const override;
    TPalette GetPalette() const override;
    void SetPalette(const TPalette& Value) override;
    bool GetTransparent() const override { return GetTransparencyMode() != ptmNone; }
    void SetWidth(int Value) override { Resize(Value, GetHeight()); }
    void SetHeight(int Value) override { Resize(GetWidth(), Value); }

    void ClearChunks();
    bool HeaderPresent() const;
    TChunkIHDR& GetHeader() const;
    void GetPixelInfo(std::int64_t& LineSize, int& Offset) const;
    TPNGTransparencyMode GetTransparencyMode() const;
    TColor GetTransparentColor() const;
    void SetTransparentColor(TColor Value);
    void SetMaxIdatSize(std::int32_t Value) { MaxIdatSize = Value < 65535 ? 65535 : Value; }
    void SetCompressionLevel(TCompressionLevel Value) { CompressionLevel = Value < 0 ? 0 : Value > 9 ? 9 : Value; }
    void SetFilters(TFilters Value) { Filters = Value & AllFilters; }
    void InitializeGamma();
    // The checks the description must pass before rows decode from it.
    void CheckImageInfo() const;
    // Sets the gamma tables and the store's colour table from the description.
    void ApplyImageInfo();

    // Sets the layout and colour table of a store for the header (the
    // previous one is freed first) and checks its size against Limits; with
    // MakeZeroedRows, also makes its rows and alpha, zero-filled.
    void PrepareStore(TPNGStore& S, const TIHDRData& Header, bool MakeZeroedRows) const;
    // The store of Source, for this object's header (a copy of Source's).
    void CopyStore(const TPNGObject& Source);
    bool RowsForPicture() const { return FRowsForPicture; }
    // Alpha for colour types 0 and 2 with a tRNS colour: one byte per pixel.
    void PrepareKeyAlpha();
    // At the image data: the rows of a picture decode (see FRowsForPicture);
    // nothing for an object's own load, whose rows came with the header.
    void PrepareRowsForData();

    // Operations of the image the program itself does not use.
    void AddtEXt(const std::string& Keyword, const std::string& Text);
    void AddzTXt(const std::string& Keyword, const std::string& Text);
    bool HasPixelInformation() const;
    void GetPixelInformation(std::uint32_t& PPUnitX, std::uint32_t& PPUnitY, TUnitType& Unit);
    // Keeps the top-left part; EPNGInvalidNewSize for a size below 1.
    void Resize(int CX, int CY);
    void CreateAlpha();
    void RemoveTransparency();
    TColor GetPixels(int X, int Y) const;
    void SetPixels(int X, int Y, TColor Value);

    template <class E> [[noreturn]] void RaiseError(const std::string& Text) const { throw E(Text); }

    std::array<std::uint8_t, 256> InverseGammaLookup{};
    TFilters Filters = FilterBit(pfSub);
    TCompressionLevel CompressionLevel = 7;
    TPNGCompression Compression = pcZlib;
    std::int32_t MaxIdatSize = 65535;
    TInterlaceMethod InterlaceMethod = imNone;
    // Written by SaveToStream as an iCCP chunk after the header; empty: none.
    std::vector<std::uint8_t> ICCProfile;
    TPNGList Chunks;
    bool Constructing = false;
    // The image as the load in progress has described it so far.
    TPNGInfo Info;
    std::array<std::uint8_t, 256> GammaLookup{};
    // What LoadFromStream may take: the pixels, the bytes kept besides them,
    // and when the image data is inflated whole.
    TDecodeLimits Limits;
    TPNGStore Store;

private:
    friend void DecodePNGImage(TStream& Stream, TDecodedImage& Image, TFormatMemory& Memory,
                               const TDecodeOptions& Options);
    // Set for a decode that hands the image on as a picture: the rows are made
    // when the image data comes, in the picture's layout, and are left
    // unfilled where the decode writes them.
    bool FRowsForPicture = false;
};

}  // namespace skorvan
