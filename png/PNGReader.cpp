// TPNGObject: construction, the reading loop and the small operations on
// the chunk list.
#include <algorithm>
#include <cstring>

#include "png/PNGFormat.h"
#include "png/PNGInternal.h"
#include "png/PNGObject.h"
#include "png/PNGReadStream.h"

namespace skorvan {

namespace {

bool IsName(const TChunkName& name, const char* text) { return std::memcmp(name.data(), text, 4) == 0; }

// What keeping one chunk costs besides its data: the object and its buffer.
constexpr std::int64_t ChunkOverhead = 128;

// The bytes a chunk of this type and length keeps, or 0 for the chunks whose
// content the decoding needs (the header, the palette and transparency, the
// gamma: small when valid, and refused or ignored when not) or that keep
// nothing (the image data and the end). A header after the first is kept
// only to be written back, so it costs as any other chunk: thousands of them
// fit in a small file.
std::int64_t KeptCost(const TChunkName& type, std::uint32_t length, bool first) {
    if ((IsName(type, "IHDR") && first) || IsName(type, "IDAT") || IsName(type, "IEND")) return 0;
    for (const char* name : {"PLTE", "tRNS", "gAMA"})
        if (IsName(type, name) && length <= 768) return 0;
    // Texts keep their bytes twice: as data and as keyword and text.
    const bool text = IsName(type, "tEXt") || IsName(type, "zTXt");
    return std::int64_t{length} * (text ? 2 : 1) + ChunkOverhead;
}

}  // namespace

TPNGObject::TPNGObject() : Chunks(this) {}

TPNGObject::TPNGObject(int ColorType, int BitDepth, int Width, int Height) : TPNGObject() {
    if (!ValidColorTypeAndDepth(ColorType, BitDepth)) throw EPNGInvalidSpec(EInvalidSpec);
    InitializeGamma();
    Constructing = true;
    try {
        auto* header = Chunks.Add<TChunkIHDR>();
        header->IHDRData.Width = static_cast<std::uint32_t>(std::max(Width, 0));
        header->IHDRData.Height = static_cast<std::uint32_t>(std::max(Height, 0));
        header->IHDRData.ColorType = static_cast<std::uint8_t>(ColorType);
        header->IHDRData.BitDepth = static_cast<std::uint8_t>(BitDepth == 2 ? 4 : BitDepth);
        PrepareStore(Store, header->IHDRData, true);
        if (ColorType == COLOR_PALETTE) Chunks.Add<TChunkPLTE>()->EntryCount = 1 << header->IHDRData.BitDepth;
        Chunks.Add<TChunkIDAT>();
        Chunks.Add<TChunkIEND>();
    } catch (...) {
        Constructing = false;
        throw;
    }
    Constructing = false;
}

TPNGObject::~TPNGObject() { ClearChunks(); }

void TPNGObject::InitializeGamma() {
    for (int i = 0; i < 256; ++i) {
        GammaLookup[std::size_t(i)] = static_cast<std::uint8_t>(i);
        InverseGammaLookup[std::size_t(i)] = static_cast<std::uint8_t>(i);
    }
}

void TPNGObject::ClearChunks() {
    InitializeGamma();
    Chunks.Clear();
    Store = TPNGStore();
    Info = TPNGInfo();
}

void TPNGObject::CheckImageInfo() const {
    if (Info.HasHeader && Info.Header.ColorType == COLOR_PALETTE && !Info.HasPalette)
        throw EPNGMissingPalette(EPNGMissingPaletteText);
}

void TPNGObject::ApplyImageInfo() {
    MakeGammaTables(Info.Gamma, GammaLookup, &InverseGammaLookup);
    if (!Info.PalettePending || !HeaderPresent()) return;
    std::array<std::uint8_t, 256> g;
    MakeGammaTables(Info.PaletteGamma, g, nullptr);
    std::vector<TRGBQuad> table;
    table.reserve(Info.Palette.size());
    for (const TRGBQuad& e : Info.Palette) table.push_back({g[e.rgbBlue], g[e.rgbGreen], g[e.rgbRed], 0});
    Store.SetPalette(table);
    Info.PalettePending = false;
}

bool TPNGObject::HeaderPresent() const {
    return Chunks.Count() > 0 && dynamic_cast<TChunkIHDR*>(Chunks.GetItem(0)) != nullptr;
}

TChunkIHDR& TPNGObject::GetHeader() const {
    if (!HeaderPresent()) throw EPNGHeaderNotPresent(EPNGHeaderNotPresentText);
    return *static_cast<TChunkIHDR*>(Chunks.GetItem(0));
}

int TPNGObject::GetWidth() const { return HeaderPresent() ? static_cast<int>(GetHeader().IHDRData.Width) : 0; }
int TPNGObject::GetHeight() const { return HeaderPresent() ? static_cast<int>(GetHeader().IHDRData.Height) : 0; }

void TPNGObject::GetPixelInfo(std::int64_t& LineSize, int& Offset) const {
    LineSize = 0;
    Offset = 0;
    if (HeaderPresent()) PixelInfo(GetHeader().IHDRData, GetHeader().IHDRData.Width, LineSize, Offset);
}

namespace {
// Limits only ever lower the program's own.
std::int64_t KeptLimit(const TDecodeLimits& Limits) { return std::clamp<std::int64_t>(Limits.MaxKeptBytes, 0, MaxKeptBytes); }
}  // namespace

std::int64_t MaxPNGFileBytesFor(const TDecodeLimits& Limits) {
    return std::clamp<std::int64_t>(Limits.MaxPixels, 0, MaxImagePixels) * 9 + KeptLimit(Limits);
}

void TPNGObject::LoadFromStream(TStream& Source) {
    ClearChunks();
    Info.Budget = TKeptBudget(KeptLimit(Limits));
    if (const std::int64_t size = Source.Remaining(), most = MaxPNGFileBytesFor(Limits); size > most)
        throw EImageTooLarge(Format(SPNGFileTooLarge, {IntToStr(size), IntToStr(most)}));
    TPNGReadStream Stream(Source);
    std::uint8_t signature[8] = {};
    if (Stream.Read(signature, 8) != 8 || std::memcmp(signature, PngSignature.data(), 8) != 0)
        throw EPNGInvalidFileHeader(EPNGInvalidFileHeaderText);

    bool hasIDAT = false;
    for (;;) {
        std::uint8_t head[8] = {};
        if (Stream.Read(head, 4) != 4) throw EPngUnexpectedEnd(EPNGUnexpectedEndText);
        if (Stream.Read(head + 4, 4) != 4) throw EPngUnexpectedEnd(EPNGUnexpectedEndText);
        const std::uint32_t length = GetBE32(head);
        TChunkName type;
        std::memcpy(type.data(), head + 4, 4);

        if (Chunks.Count() == 0 && !IsName(type, "IHDR")) {
            Chunks.Clear();
            throw EPNGIHDRNotFirst(EPNGIHDRNotFirstText);
        }
        // A later IDAT run was never part of the image; cHRM is not used.
        if (IsName(type, "cHRM") || (IsName(type, "IDAT") && hasIDAT)) {
            Stream.Seek(std::int64_t{length} + 4, soCurrent);
            continue;
        }
        // Ancillary chunks past the budget are dropped unread (so unchecked),
        // not refused: they never change the pixels. A critical chunk cannot
        // be dropped, so past the budget the file is refused. (A length past
        // the end of the file is the CRC error of the chunk's own reading.)
        if (const std::int64_t cost = KeptCost(type, length, Chunks.Count() == 0);
            cost > 0 && std::int64_t{length} + 4 <= Stream.Remaining() && !Info.Budget.Take(cost)) {
            if ((type[0] & 0x20) == 0) throw EImageTooLarge(Format(SPNGKeptTooLarge, {IntToStr(KeptLimit(Limits))}));
            Stream.Seek(std::int64_t{length} + 4, soCurrent);
            continue;
        }
        TChunk* chunk = Chunks.Append(CreateChunkForName(*this, type));
        if (&chunk->ChunkClass() == &TChunk::Class && type[0] != 0 && (type[0] & 0x20) == 0)
            throw EPNGUnknownCriticalChunk(EPNGUnknownCriticalChunkText);
        const bool more = chunk->LoadFromStream(Stream, type, length);
        if (IsName(type, "IDAT")) hasIDAT = true;
        if (!more || IsName(type, "IEND")) break;
    }
    if (!hasIDAT) throw EPNGNoImageData(EPNGNoImageDataText);
    // Description chunks after the image data (out of order, but read as they
    // always were) still reach the tables.
    ApplyImageInfo();
}

void ReadPNGInterlaceMethod(TStream& Stream, TInterlaceMethod& Method) {
    TFormatMemory memory;
    memory.PNGInterlace = Method;
    ReadPNGHeader(Stream, memory);
    Method = memory.PNGInterlace;
}

void TPNGObject::SaveToStream(TStream& Stream) {
    Stream.WriteBlock(PngSignature.data(), 8);
    for (std::uint32_t i = 0; i < Chunks.Count(); ++i) {
        Chunks.GetItem(i)->SaveToStream(Stream);
        if (i == 0) WritePNGICCProfile(Stream, ICCProfile, CompressionLevel);
    }
}

void TPNGObject::AssignPNG(const TPNGObject& Source) {
    if (&Source == this) return;
    InterlaceMethod = Source.InterlaceMethod;
    SetMaxIdatSize(Source.MaxIdatSize);
    CompressionLevel = Source.CompressionLevel;
    Filters = Source.Filters;
    Compression = Source.Compression;
    ClearChunks();
    GammaLookup = Source.GammaLookup;
    InverseGammaLookup = Source.InverseGammaLookup;
    for (std::uint32_t i = 0; i < Source.Chunks.Count(); ++i) {
        const TChunk* from = Source.Chunks.GetItem(i);
        TChunk* to = Chunks.Append(from->ChunkClass().Create(*this));
        to->Assign(*from);
    }
    CopyStore(Source);
    Changed();
}

// ---- Text, resolution -----------------------------------------------------------

void TPNGObject::AddtEXt(const std::string& Keyword, const std::string& Text) {
    auto* chunk = Chunks.Add<TChunktEXt>();
    chunk->Keyword = Keyword;
    chunk->Text = Text;
}

void TPNGObject::AddzTXt(const std::string& Keyword, const std::string& Text) {
    auto* chunk = Chunks.Add<TChunkzTXt>();
    chunk->Keyword = Keyword;
    chunk->Text = Text;
}

bool TPNGObject::HasPixelInformation() const { return Chunks.Find<TChunkpHYs>() != nullptr; }

void TPNGObject::GetPixelInformation(std::uint32_t& PPUnitX, std::uint32_t& PPUnitY, TUnitType& Unit) {
    auto* chunk = Chunks.Find<TChunkpHYs>();
    if (chunk == nullptr) {
        chunk = Chunks.Add<TChunkpHYs>();
        chunk->UnitSpecifier = utMeter;
    }
    PPUnitX = chunk->PixelsPerUnitX;
    PPUnitY = chunk->PixelsPerUnitY;
    Unit = chunk->UnitSpecifier;
}

}  // namespace skorvan
