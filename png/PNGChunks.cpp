// Chunk framing, CRC, the chunk lists and registry, and every chunk class
// apart from the image data.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <libdeflate.h>
#include <zlib.h>

#include "png/PNGInternal.h"
#include "png/PNGObject.h"

namespace skorvan {

namespace {

// Compressed texts longer than this are cut: a few bytes of zTXt could
// otherwise inflate to gigabytes.
constexpr std::size_t MaxTextLength = std::size_t{1} << 20;

// Inflates at most Limit bytes of text (less when the budget is nearly spent).
std::string InflateText(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    // A damaged or cut-short stream yields an empty string, while a stream that merely runs past
    // the limit yields its first limit bytes. Callers therefore cannot tell a failure from an
    // empty text.
    std::string text;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return text;
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    std::uint8_t buffer[256];
    for (;;) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        const int r = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = sizeof buffer - z.avail_out;
        // Negative codes include Z_BUF_ERROR, which inflate returns when it can make no progress.
        // A preset dictionary cannot be supplied here, so that request ends the text as well.
        if (r < 0 || r == Z_NEED_DICT) {
            text.clear();
            break;
        }
        text.append(reinterpret_cast<const char*>(buffer), produced);
        if (r == Z_STREAM_END) break;
        // The test comes after a whole 256-byte block is appended, so the text can overshoot and
        // has to be cut back. With a limit of 1000, the fourth block brings it to 1024 and resize
        // drops 24.
        if (text.size() >= limit) {
            text.resize(limit);
            break;
        }
        if (produced == 0 && z.avail_in == 0) {  // the data ended before the stream
            text.clear();
            break;
        }
    }
    inflateEnd(&z);
    return text;
}

// One complete zlib stream; false when zlib fails.
bool DeflateText(const std::string& text, int level, std::vector<std::uint8_t>& out) {
    // The output is appended to out, so the caller passes an empty vector. On failure out may hold
    // part of a stream, and the return value must be checked before it is used.
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    std::uint8_t buffer[256];
    int r;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        // All input is given at once, so Z_FINISH is right from the first call. Z_OK then means
        // that the 256-byte buffer filled up and more output is waiting.
        r = deflate(&z, Z_FINISH);
        if (r == Z_STREAM_ERROR) break;
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (r != Z_STREAM_END);
    deflateEnd(&z);
    return r == Z_STREAM_END;
}

// A new chunk named after its class (the plain TChunk gets its name from the file).
template <class T> std::unique_ptr<TChunk> Make(TPNGObject& owner) {
    std::unique_ptr<TChunk> chunk = std::make_unique<T>(owner);
    // Needed for chunks made by TPNGList::Add, which have no file to name them. The length test
    // keeps memcpy from reading past the empty name of the plain TChunk.
    if (std::strlen(T::Class.Name) == 4) std::memcpy(chunk->ChunkName.data(), T::Class.Name, 4);
    return chunk;
}
// The dynamic_cast also accepts classes derived from T. For TChunk itself the answer is true for
// any chunk, so looking up TChunk::Class finds the first item of a list.
template <class T> bool Is(const TChunk& c) {
    if constexpr (std::is_same_v<T, TChunk>)
        return true;
    else
        return dynamic_cast<const T*>(&c) != nullptr;
}

}  // namespace

// Takes and returns the raw CRC register, without the final complement, so calls can be chained
// over separate buffers. A zero Count returns early because libdeflate answers a null buffer with
// its start value and would lose the running CRC.
std::uint32_t update_crc(std::uint32_t Crc, const std::uint8_t* Buffer, std::size_t Count) {
    // The library's CRC is the same polynomial, complemented on the way in and
    // out, and many bytes at a time instead of one.
    if (Count == 0) return Crc;
    return ~libdeflate_crc32(~Crc, Buffer, Count);
}

const char* GetLibraryVersion() { return "1.564"; }

bool ValidColorTypeAndDepth(int ColorType, int BitDepth) {
    switch (ColorType) {
        case COLOR_GRAYSCALE: return BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8 || BitDepth == 16;
        // 16 bits is missing here because a palette holds at most 256 entries, which 8-bit indexes
        // already cover.
        case COLOR_PALETTE: return BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8;
        case COLOR_RGB:
        case COLOR_GRAYSCALEALPHA:
        case COLOR_RGBALPHA: return BitDepth == 8 || BitDepth == 16;
        default: return false;
    }
}

// The cases are zlib's own return codes, for example -3 for Z_DATA_ERROR and 2 for Z_NEED_DICT.
const char* ZLibErrorText(int Result) {
    switch (Result) {
        case -6: return "incompatible version (-6)";
        case -5: return "buffer error (-5)";
        case -4: return "insufficient memory (-4)";
        case -3: return "data error (-3)";
        case -2: return "stream error (-2)";
        case -1: return "file error (-1)";
        case 0: return "(0)";
        case 1: return "stream end (1)";
        case 2: return "need dictionary (2)";
        default: return "";
    }
}

// The CRC covers the name and the data but not the length field. It starts from all ones and is
// complemented once, after both runs. An IEND with no data gives 0xAE426082.
std::uint32_t ChunkCrc(const TChunkName& Name, const std::uint8_t* Data, std::size_t Size) {
    std::uint32_t crc = update_crc(0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>(Name.data()), 4);
    return ~update_crc(crc, Data, Size);
}

// Writes Size + 12 bytes: big-endian length, name, data, big-endian CRC. Data may be null when
// Size is 0, since neither the write nor the CRC touches it then.
void WriteChunk(TStream& Stream, const TChunkName& Name, const std::uint8_t* Data, std::uint32_t Size) {
    std::uint8_t head[8];
    PutBE32(head, Size);
    std::memcpy(head + 4, Name.data(), 4);
    Stream.WriteBlock(head, 8);
    if (Size > 0) Stream.WriteBlock(Data, Size);
    std::uint8_t crc[4];
    PutBE32(crc, ChunkCrc(Name, Data, Size));
    Stream.WriteBlock(crc, 4);
}

// ---- Lists --------------------------------------------------------------------

TPNGList::~TPNGList() { Clear(); }

void TPNGList::Clear() { Truncate(0); }

// Popping destroys the chunks, so pointers to them die here. A Keep at or above the current count
// changes nothing.
void TPNGList::Truncate(std::uint32_t Keep) {
    // Last first, as the chunks were read.
    while (Count() > Keep) FItems.pop_back();
}

// The list takes ownership. The returned pointer stays good while the chunk is in the list, even
// when the vector grows, because the vector moves the owning pointers and not the chunks. None of
// the placement or duplicate rules of Add apply here.
TChunk* TPNGList::Append(std::unique_ptr<TChunk> Chunk) {
    FItems.push_back(std::move(Chunk));
    return FItems.back().get();
}

// Returns the first match in list order, or null. The list is not indexed, so the cost grows with
// its length.
TChunk* TPNGList::FindChunk(const TChunkClass& Class) const {
    for (std::uint32_t i = 0; i < Count(); ++i)
        if (Class.IsInstance(*GetItem(i))) return GetItem(i);
    return nullptr;
}

// Erasing destroys the chunk, so the caller's pointer is dead afterwards. A chunk that is not in
// the list is ignored.
void TPNGList::RemoveChunk(TChunk* Chunk) {
    for (std::size_t i = FItems.size(); i-- > 0;)
        if (FItems[i].get() == Chunk) {
            FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

TChunk* TPNGList::Add(const TChunkClass& Class) {
    // While the owner is being constructed, critical chunks may be added and the list may still
    // lack IHDR and IEND. Outside construction both rules are enforced. The limit of one chunk for
    // Single classes holds in both cases.
    const bool constructing = Owner != nullptr && Owner->Constructing;
    if ((Class.Critical && !constructing) || (Class.Single && FindChunk(Class) != nullptr))
        throw EPngError(EPNGCannotAddChunkText);
    if (!constructing && (FindChunk(TChunkIEND::Class) == nullptr || FindChunk(TChunkIHDR::Class) == nullptr))
        throw EPngError(EPNGCannotAddInvalidImageText);

    // Created only after the checks have passed, and held by a unique_ptr until the insert, so an
    // exception on the way leaves the list as it was.
    std::unique_ptr<TChunk> chunk = Class.Create(*Owner);
    auto indexOf = [&](const TChunkClass& c) -> std::int64_t {
        const TChunk* found = FindChunk(c);
        return found ? found->GetIndex() : -1;
    };
    // Slot 1 lies just behind an IHDR in slot 0. In an empty list this becomes 0, which keeps the
    // insert position within the vector.
    const std::int64_t afterHeader = std::min<std::int64_t>(1, Count());
    std::int64_t at = Count();
    switch (Class.Place) {
        case TChunkPlace::First: at = 0; break;
        case TChunkPlace::AfterHeader: at = afterHeader; break;
        case TChunkPlace::Last: break;
        // tRNS must follow PLTE and precede the image data. With IHDR, PLTE, IDAT, IEND it lands
        // in slot 2. With IHDR, gAMA, IDAT, IEND there is no palette, so it takes the slot of
        // IDAT, again 2, and pushes IDAT back.
        case TChunkPlace::AfterPalette:
            if (const std::int64_t plte = indexOf(TChunkPLTE::Class); plte >= 0)
                at = plte + 1;
            else if (const std::int64_t idat = indexOf(TChunkIDAT::Class); idat >= 0)
                at = idat;
            else
                at = afterHeader;
            break;
        // Without an IEND, as during construction, the position stays at Count() and the chunk is
        // appended.
        case TChunkPlace::BeforeEnd:
            if (const std::int64_t iend = indexOf(TChunkIEND::Class); iend >= 0) at = iend;
            break;
    }
    // The raw pointer is taken before the move, which leaves chunk empty.
    TChunk* added = chunk.get();
    FItems.insert(FItems.begin() + at, std::move(chunk));
    return added;
}

// ---- Registry -----------------------------------------------------------------

const TChunkClass TChunk::Class = {"", &Make<TChunk>, &Is<TChunk>};
const TChunkClass TChunkIEND::Class = {"IEND", &Make<TChunkIEND>, &Is<TChunkIEND>, TChunkPlace::Last, true};
const TChunkClass TChunkIHDR::Class = {"IHDR", &Make<TChunkIHDR>, &Is<TChunkIHDR>, TChunkPlace::First, true};
const TChunkClass TChunkIDAT::Class = {"IDAT", &Make<TChunkIDAT>, &Is<TChunkIDAT>, TChunkPlace::BeforeEnd, true};
const TChunkClass TChunkPLTE::Class = {"PLTE", &Make<TChunkPLTE>, &Is<TChunkPLTE>, TChunkPlace::AfterHeader, true};
const TChunkClass TChunkgAMA::Class = {"gAMA", &Make<TChunkgAMA>, &Is<TChunkgAMA>, TChunkPlace::AfterHeader, false, true};
const TChunkClass TChunktRNS::Class = {"tRNS", &Make<TChunktRNS>, &Is<TChunktRNS>, TChunkPlace::AfterPalette, false, true};
const TChunkClass TChunkpHYs::Class = {"pHYs", &Make<TChunkpHYs>, &Is<TChunkpHYs>, TChunkPlace::AfterHeader, false, true};
const TChunkClass TChunktIME::Class = {"tIME", &Make<TChunktIME>, &Is<TChunktIME>};
const TChunkClass TChunktEXt::Class = {"tEXt", &Make<TChunktEXt>, &Is<TChunktEXt>};
const TChunkClass TChunkzTXt::Class = {"zTXt", &Make<TChunkzTXt>, &Is<TChunkzTXt>};

namespace {
// A function-local static is built on first use, so registering from another file's static
// initialiser works whatever the initialisation order. The plain TChunk is left out because it is
// the fallback, not a match for a name.
std::vector<const TChunkClass*>& Registry() {
    static std::vector<const TChunkClass*> list = {
        &TChunkIEND::Class, &TChunkIHDR::Class, &TChunkIDAT::Class, &TChunkPLTE::Class, &TChunkgAMA::Class,
        &TChunktRNS::Class, &TChunkpHYs::Class, &TChunktIME::Class, &TChunktEXt::Class, &TChunkzTXt::Class};
    return list;
}
}  // namespace

const std::vector<const TChunkClass*>& RegisteredChunkClasses() { return Registry(); }

// The address is stored, not a copy, so Class must live as long as the registry is used. Lookup
// takes the first match, so a second class for a name already listed, say tEXt, is not picked by
// CreateChunkForName.
void RegisterChunk(const TChunkClass& Class) { Registry().push_back(&Class); }

std::unique_ptr<TChunk> CreateChunkForName(TPNGObject& Owner, const TChunkName& Name) {
    // A name that no class claims yields a plain TChunk, which holds the raw bytes and can write
    // them back unchanged.
    const TChunkClass* found = &TChunk::Class;
    for (const TChunkClass* c : RegisteredChunkClasses())
        if (std::strlen(c->Name) == 4 && std::memcmp(c->Name, Name.data(), 4) == 0) {
            found = c;
            break;
        }
    std::unique_ptr<TChunk> chunk = found->Create(Owner);
    // Set from the file here because Make leaves a plain TChunk without a name.
    chunk->ChunkName = Name;
    return chunk;
}

// ---- TChunk -------------------------------------------------------------------

TChunk::TChunk(TPNGObject& AOwner) : ChunkData(1, 0), Owner(AOwner) {}

// Copies the name and the raw bytes. Fields that subclasses decode from the bytes are copied by
// their own Assign, which calls this one first.
void TChunk::Assign(const TChunk& Source) {
    ChunkName = Source.ChunkName;
    ResizeData(Source.ChunkDataSize);
    std::memcpy(ChunkData.data(), Source.ChunkData.data(), ChunkDataSize);
}

// The buffer has one spare zero byte beyond ChunkDataSize, so it is not empty even for a chunk
// without data. Use ChunkDataSize, not ChunkData.size(), as the length. Old contents are lost: the
// whole buffer is zeroed.
void TChunk::ResizeData(std::uint32_t Size) {
    ChunkDataSize = Size;
    ChunkData.assign(std::size_t(Size) + 1, 0);
}

// Expects the length and name to have been read already, and leaves the stream just behind the
// CRC, at the next chunk. Failure is reported by exception. The subclasses call this first and
// decode ChunkData only once the CRC has matched.
bool TChunk::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    ChunkName = ChunkType;
    // A length past the end of the file cannot have a valid CRC; refusing it
    // here also keeps a lying length from allocating its size.
    if (std::int64_t{Size} + 4 > Stream.Remaining()) throw EPngInvalidCRC(EPngInvalidCRCText);
    ResizeData(Size);
    if (Size > 0) Stream.Read(ChunkData.data(), Size);
    std::uint8_t crc[4] = {};
    Stream.Read(crc, 4);
    if (GetBE32(crc) != ChunkCrc(ChunkName, ChunkData.data(), ChunkDataSize))
        throw EPngInvalidCRC(EPngInvalidCRCText);
    return true;
}

// Writes ChunkData as it stands. Subclasses whose fields can change rebuild ChunkData in
// SaveToStream before they call this.
bool TChunk::SaveData(TStream& Stream) {
    WriteChunk(Stream, ChunkName, ChunkData.data(), ChunkDataSize);
    return true;
}

// Searches the owner's list, so it costs the length of that list. A chunk that has been created
// but not yet inserted gives -1.
int TChunk::GetIndex() const {
    for (std::uint32_t i = 0; i < Owner.Chunks.Count(); ++i)
        if (Owner.Chunks.GetItem(i) == this) return static_cast<int>(i);
    return -1;
}

TChunkIHDR* TChunk::GetHeader() const { return Owner.HeaderPresent() ? &Owner.GetHeader() : nullptr; }

// ---- IHDR (framing; the store is in PNGStore.cpp) ------------------------------

TChunkIHDR::TChunkIHDR(TPNGObject& AOwner) : TChunk(AOwner) { std::memcpy(ChunkName.data(), "IHDR", 4); }

// Pure check and decode, with no change to any object. The data must hold at least 13 bytes;
// further ones are ignored. The order of the tests decides which exception a header with several
// errors raises: size comes before compression, and interlace before colour type.
TIHDRData CheckedIHDRData(const std::uint8_t* d, std::uint32_t Size) {
    if (Size < 13) throw EPngInvalidIHDR(EPNGInvalidIHDRText);
    TIHDRData h;
    h.Width = GetBE32(d);
    h.Height = GetBE32(d + 4);
    h.BitDepth = d[8];
    h.ColorType = d[9];
    h.CompressionMethod = d[10];
    h.FilterMethod = d[11];
    h.InterlaceMethod = d[12];
    // 65535 still passes and 65536 is refused, in either direction.
    if (h.Width > 65535 || h.Height > 65535) throw EPNGSizeExceeds(EPNGSizeExceedsText);
    if (h.CompressionMethod != 0) throw EPNGUnknownCompression(EPNGUnknownCompressionText);
    if (h.InterlaceMethod > 1) throw EPNGUnknownInterlace(EPNGUnknownInterlaceText);
    // No decoder exists for other combinations, and an empty image has no rows.
    if (!ValidColorTypeAndDepth(h.ColorType, h.BitDepth) || h.Width == 0 || h.Height == 0)
        throw EPngInvalidIHDR(EPNGInvalidIHDRText);
    return h;
}

bool TChunkIHDR::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    TChunk::LoadFromStream(Stream, ChunkType, Size);
    IHDRData = CheckedIHDRData(ChunkData.data(), ChunkDataSize);
    // Only the file's header decides the interlacing of later saves: a stray
    // IHDR further on would make it depend on how far a damaged file reads.
    // (Asked of the description, not of the list: finding this chunk's index
    // would cost the whole list for each of many headers.)
    if (Owner.Info.HasHeader) {
        // Refused where the first would be, but nothing is made for it.
        CheckImageSize(IHDRData.Width, IHDRData.Height, Owner.Limits);
        return true;
    }
    // CheckedIHDRData has let through just 0 and 1, so the cast meets no other value.
    Owner.InterlaceMethod = static_cast<TInterlaceMethod>(IHDRData.InterlaceMethod);
    // Chunks that follow rely on this description: tRNS reads its colour type from Info.Header. It
    // is filled in before the store is prepared.
    Owner.Info.HasHeader = true;
    Owner.Info.Header = IHDRData;
    // An object's own load makes its rows now; a picture decode when the
    // image data comes, if it does.
    Owner.PrepareStore(Owner.Store, IHDRData, !Owner.RowsForPicture());
    return true;
}

bool TChunkIHDR::SaveToStream(TStream& Stream) {
    if (IHDRData.BitDepth == 2) {
        // The chunk's own depth is changed, so a second save finds 4 and does not widen the
        // transparent sample again.
        IHDRData.BitDepth = 4;
        // The store keeps a 2-bit grey v as the 4-bit 5v; a transparent grey
        // sample must be widened the same way, or the file written back shows
        // another grey as transparent.
        TChunktRNS* trns = IHDRData.ColorType == COLOR_GRAYSCALE ? Owner.Chunks.Find<TChunktRNS>() : nullptr;
        if (trns != nullptr && trns->ChunkDataSize >= 2) {
            // Only the low two bits count in a 2-bit sample. A grey of 2 out of 3 becomes 10 out
            // of 15, the same shade. The change reaches the file because IHDR is written ahead of
            // tRNS.
            const int v = ((trns->ChunkData[0] << 8) | trns->ChunkData[1]) & 3;
            trns->ChunkData[0] = 0;
            trns->ChunkData[1] = static_cast<std::uint8_t>(5 * v);
        }
    }
    // The bytes are rebuilt from IHDRData, except the interlace method, which comes from the owner
    // so that a changed setting takes effect on save.
    ResizeData(13);
    std::uint8_t* d = ChunkData.data();
    PutBE32(d, IHDRData.Width);
    PutBE32(d + 4, IHDRData.Height);
    d[8] = IHDRData.BitDepth;
    d[9] = IHDRData.ColorType;
    d[10] = IHDRData.CompressionMethod;
    d[11] = IHDRData.FilterMethod;
    d[12] = static_cast<std::uint8_t>(Owner.InterlaceMethod);
    return SaveData(Stream);
}

// ---- PLTE ---------------------------------------------------------------------

bool TChunkPLTE::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    TChunk::LoadFromStream(Stream, ChunkType, Size);
    // 768 is 256 entries of three bytes. An empty palette passes and gives an EntryCount of 0.
    if (ChunkDataSize % 3 != 0 || ChunkDataSize > 768) throw EPNGInvalidPalette(EPNGInvalidPaletteText);
    EntryCount = static_cast<int>(ChunkDataSize / 3);
    TPNGInfo& info = Owner.Info;
    info.HasPalette = true;
    info.PalettePending = true;
    // Keeps the gamma known at this point of the file. A gAMA that comes after PLTE changes
    // Info.Gamma but not this copy.
    info.PaletteGamma = info.Gamma;
    info.Palette.resize(static_cast<std::size_t>(EntryCount));
    for (int i = 0; i < EntryCount; ++i) {
        const std::uint8_t* e = &ChunkData[std::size_t(i) * 3];
        // The file stores red, green, blue, while TRGBQuad starts with blue. File bytes 255, 128,
        // 0 become {0, 128, 255, 0}.
        info.Palette[std::size_t(i)] = {e[2], e[1], e[0], 0};
    }
    return true;
}

bool TChunkPLTE::SaveToStream(TStream& Stream) {
    const std::vector<TRGBQuad> none;
    // Without a header the store is not consulted and an empty table stands in for it.
    const std::vector<TRGBQuad>& table = Owner.HeaderPresent() ? Owner.Store.ColorTable : none;
    // A chunk that has no count yet, such as one just added, takes the size of the colour table.
    // Otherwise the loaded count is kept, and entries beyond the table are written as black.
    if (EntryCount == 0) EntryCount = static_cast<int>(table.size());
    EntryCount = std::min(EntryCount, 256);
    ResizeData(static_cast<std::uint32_t>(EntryCount) * 3);
    const auto& ig = Owner.InverseGammaLookup;
    for (int i = 0; i < EntryCount; ++i) {
        const TRGBQuad q = std::size_t(i) < table.size() ? table[std::size_t(i)] : TRGBQuad{};
        std::uint8_t* e = &ChunkData[std::size_t(i) * 3];
        // The table goes through the inverse gamma lookup, so that the file gets values from
        // before the gamma correction.
        e[0] = ig[q.rgbRed];
        e[1] = ig[q.rgbGreen];
        e[2] = ig[q.rgbBlue];
    }
    return SaveData(Stream);
}

void TChunkPLTE::Assign(const TChunk& Source) {
    const auto* plte = dynamic_cast<const TChunkPLTE*>(&Source);
    // Tested before anything is copied, so a refused source leaves this chunk unchanged.
    if (plte == nullptr) throw EPngError(EPNGCannotAssignChunkText);
    TChunk::Assign(Source);
    EntryCount = plte->EntryCount;
}

TRGBQuad TChunkPLTE::GetPaletteItem(int Index) const {
    const std::vector<TRGBQuad>& table = Owner.Store.ColorTable;
    // Both bounds are needed, since EntryCount and the colour table are set separately and may
    // differ in length.
    if (Index < 0 || Index >= EntryCount || !Owner.HeaderPresent() || std::size_t(Index) >= table.size())
        throw EPngError(EPNGUnknownPalEntryText);
    return table[std::size_t(Index)];
}

// ---- tRNS ---------------------------------------------------------------------

TChunktRNS::TChunktRNS(TPNGObject& AOwner) : TChunk(AOwner) { AlphaValues.fill(255); }

bool TChunktRNS::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    TChunk::LoadFromStream(Stream, ChunkType, Size);
    if (ChunkDataSize > 256) throw EPNGInvalidPalette(EPNGInvalidPaletteText);
    // Entries that the chunk does not mention stay opaque. A palette of 10 colours with a 3-byte
    // tRNS has alpha 255 for entries 3 to 9.
    AlphaValues.fill(255);
    std::memcpy(AlphaValues.data(), ChunkData.data(), ChunkDataSize);
    SingleColour = false;
    TPNGInfo& info = Owner.Info;
    // The first tRNS of a file decides Info.Transparency. A later one is still decoded into its
    // own chunk.
    if (!info.HasTransparency) {
        info.HasTransparency = true;
        info.Transparency.assign(ChunkData.begin(), ChunkData.begin() + ChunkDataSize);
    }
    if (info.HasHeader) {
        const int ct = info.Header.ColorType;
        if (ct == COLOR_GRAYSCALE || ct == COLOR_RGB) {
            SingleColour = true;
        } else if (ct == COLOR_PALETTE) {
            // For a palette, alpha values {255, 0, 255} count as a single colour, while {0, 128}
            // do not, because two entries differ from 255.
            const auto translucent = std::count_if(AlphaValues.begin(), AlphaValues.begin() + ChunkDataSize,
                                                   [](std::uint8_t a) { return a != 255; });
            SingleColour = translucent == 1;
        }
    }
    return true;
}

bool TChunktRNS::SaveToStream(TStream& Stream) {
    const TChunkIHDR* header = GetHeader();
    // A chunk longer than the alpha table is left out of the file, yet the save reports success.
    // The test also bounds the copy below to the 256 values that exist.
    if (ChunkDataSize > 256) return true;
    // Palette images keep their alpha table; the other types a sample value.
    if (header != nullptr && header->IHDRData.ColorType == COLOR_PALETTE)
        std::memcpy(ChunkData.data(), AlphaValues.data(), ChunkDataSize);
    return SaveData(Stream);
}

// A source of another class is accepted: its bytes are taken over and the decoded fields here stay
// as they were.
void TChunktRNS::Assign(const TChunk& Source) {
    TChunk::Assign(Source);
    if (const auto* t = dynamic_cast<const TChunktRNS*>(&Source)) {
        AlphaValues = t->AlphaValues;
        SingleColour = t->SingleColour;
    }
}

TColor TChunktRNS::GetTransparentColor() const {
    const TChunkIHDR* header = GetHeader();
    if (header == nullptr) return clBlack;
    const auto& g = Owner.GammaLookup;
    const int depth = header->IHDRData.BitDepth;
    // The sample as the store keeps it: high byte of 16 bits, low depths widened.
    auto stored = [depth](std::uint16_t s) -> std::uint8_t {
        if (depth == 16) return static_cast<std::uint8_t>(s >> 8);
        if (depth == 8) return static_cast<std::uint8_t>(s);
        const int max = (1 << depth) - 1;
        // Spreads a low-depth sample over 0 to 255. At depth 4 a sample of 5 gives 5 * 255 / 15 =
        // 85, and at depth 2 a sample of 2 gives 170.
        return static_cast<std::uint8_t>((s & max) * 255 / max);
    };
    switch (header->IHDRData.ColorType) {
        case COLOR_GRAYSCALE: {
            if (ChunkDataSize < 2) return clBlack;
            const std::uint8_t v = g[stored(KeySample(0))];
            return RGB(v, v, v);
        }
        case COLOR_RGB:
            if (ChunkDataSize < 6) return clBlack;
            return RGB(g[stored(KeySample(0))], g[stored(KeySample(1))], g[stored(KeySample(2))]);
        // Takes the first entry that is fully transparent; partly translucent ones are passed
        // over. The colour table is used as it stands, without the gamma lookup applied to grey
        // and RGB samples.
        case COLOR_PALETTE:
            for (std::uint32_t i = 0; i < ChunkDataSize; ++i)
                if (AlphaValues[i] == 0) {
                    if (i >= Owner.Store.ColorTable.size()) return clBlack;
                    const TRGBQuad q = Owner.Store.ColorTable[i];
                    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
                }
            return clBlack;
        default: return clBlack;
    }
}

void TChunktRNS::SetTransparentColor(TColor Value) {
    const TChunkIHDR* header = GetHeader();
    if (header == nullptr) return;
    // Done first because the palette search below compares whole RGB values.
    Value = ColorToRGB(Value);
    AlphaValues.fill(0);
    SingleColour = true;
    const int depth = header->IHDRData.BitDepth;
    // The counterpart of stored in GetTransparentColor. At 16 bits 0xAB becomes 0xABAB, whose high
    // byte is 0xAB again. At depth 4, 85 becomes 85 >> 4 = 5, which widens back to 85.
    auto sample = [depth](std::uint8_t v) -> std::uint16_t {
        if (depth == 16) return static_cast<std::uint16_t>(v * 257);
        return static_cast<std::uint16_t>(v >> (8 - std::min(depth, 8)));
    };
    switch (header->IHDRData.ColorType) {
        case COLOR_RGB: {
            ResizeData(6);
            const std::uint16_t s[3] = {sample(GetRValue(Value)), sample(GetGValue(Value)), sample(GetBValue(Value))};
            for (int i = 0; i < 3; ++i) {
                ChunkData[std::size_t(i) * 2] = static_cast<std::uint8_t>(s[i] >> 8);
                ChunkData[std::size_t(i) * 2 + 1] = static_cast<std::uint8_t>(s[i]);
            }
            break;
        }
        case COLOR_PALETTE: {
            const auto& table = Owner.Store.ColorTable;
            std::size_t index = 0;
            while (index < table.size() && RGB(table[index].rgbRed, table[index].rgbGreen, table[index].rgbBlue) != Value)
                ++index;
            if (index == table.size()) {
                // Not in the table: no entry becomes transparent.
                AlphaValues.fill(255);
                SingleColour = false;
                ResizeData(0);
                break;
            }
            // The found entry keeps the 0 from the fill above. For index 2 the chunk holds 255,
            // 255, 0, and later palette entries need no byte because a missing one means opaque.
            // With duplicate colours the first is chosen.
            std::fill(AlphaValues.begin(), AlphaValues.begin() + static_cast<std::ptrdiff_t>(index), 255);
            ResizeData(static_cast<std::uint32_t>(index + 1));
            std::memcpy(ChunkData.data(), AlphaValues.data(), index + 1);
            break;
        }
        case COLOR_GRAYSCALE: {
            ResizeData(2);
            // A grey image has one sample, and the red part of the colour supplies it.
            const std::uint16_t s = sample(GetRValue(Value));
            ChunkData[0] = static_cast<std::uint8_t>(s >> 8);
            ChunkData[1] = static_cast<std::uint8_t>(s);
            break;
        }
        default: break;
    }
}

// ---- gAMA ---------------------------------------------------------------------

TChunkgAMA::TChunkgAMA(TPNGObject& AOwner) : TChunk(AOwner) {
    std::memcpy(ChunkName.data(), "gAMA", 4);
    SetValue(1);
}

std::uint32_t TChunkgAMA::GetValue() {
    if (ChunkDataSize == 4) return GetBE32(ChunkData.data());
    ResizeData(4);
    return 1;
}

// The value is the gamma times 100000, stored big-endian as in the file, so 45455 stands for
// 1/2.2.
void TChunkgAMA::SetValue(std::uint32_t Value) {
    if (ChunkDataSize != 4) ResizeData(4);
    PutBE32(ChunkData.data(), Value);
}

bool TChunkgAMA::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    TChunk::LoadFromStream(Stream, ChunkType, Size);
    // A damaged gAMA is ignored: its value would otherwise read as gamma 1
    // and turn the picture nearly black.
    if (ChunkDataSize != 4) return true;
    // A value of 0 changes nothing.
    if (const std::uint32_t value = GetValue(); value != 0) Owner.Info.Gamma = value;
    return true;
}

void MakeGammaTables(std::uint32_t Value, std::array<std::uint8_t, 256>& Lookup,
                     std::array<std::uint8_t, 256>* Inverse) {
    // Both tables start as the identity. That is the result for a Value of 0, and it also fills
    // the inverse entries that no input maps to.
    for (int i = 0; i < 256; ++i) {
        Lookup[std::size_t(i)] = static_cast<std::uint8_t>(i);
        if (Inverse != nullptr) (*Inverse)[std::size_t(i)] = static_cast<std::uint8_t>(i);
    }
    if (Value == 0) return;
    // A Value of 45455 gives an exponent of about 1, so little changes. A Value of 100000 gives
    // 1/2.2: input 64 becomes 136 and input 1 becomes 21, so inverse entries 1 to 20 keep their
    // identity values.
    const double exponent = 1.0 / (Value / 100000.0 * 2.2);
    for (int i = 0; i < 256; ++i) {
        const double v = std::nearbyint(std::pow(i / 255.0, exponent) * 255.0);
        const auto b = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        Lookup[std::size_t(i)] = b;
        // A later i wins where several map to one value.
        if (Inverse != nullptr) (*Inverse)[b] = static_cast<std::uint8_t>(i);
    }
}

void TChunkgAMA::Assign(const TChunk& Source) {
    if (dynamic_cast<const TChunkgAMA*>(&Source) == nullptr) throw EPngError(EPNGCannotAssignChunkText);
    TChunk::Assign(Source);
}

// ---- pHYs, tIME -----------------------------------------------------------------

bool TChunkpHYs::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    TChunk::LoadFromStream(Stream, ChunkType, Size);
    // With any other length the fields keep their earlier values, and the load still succeeds.
    if (ChunkDataSize != 9) return true;
    PixelsPerUnitX = GetBE32(ChunkData.data());
    PixelsPerUnitY = GetBE32(ChunkData.data() + 4);
    UnitSpecifier = static_cast<TUnitType>(ChunkData[8]);
    return true;
}

bool TChunkpHYs::SaveToStream(TStream& Stream) {
    // The fields decide what is written, not the bytes that were loaded, so edits to them reach
    // the file.
    ResizeData(9);
    PutBE32(ChunkData.data(), PixelsPerUnitX);
    PutBE32(ChunkData.data() + 4, PixelsPerUnitY);
    ChunkData[8] = static_cast<std::uint8_t>(UnitSpecifier);
    return SaveData(Stream);
}

void TChunkpHYs::Assign(const TChunk& Source) {
    TChunk::Assign(Source);
    if (const auto* p = dynamic_cast<const TChunkpHYs*>(&Source)) {
        PixelsPerUnitX = p->PixelsPerUnitX;
        PixelsPerUnitY = p->PixelsPerUnitY;
        UnitSpecifier = p->UnitSpecifier;
    }
}

bool TChunktIME::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    TChunk::LoadFromStream(Stream, ChunkType, Size);
    if (ChunkDataSize != 7) return true;
    const std::uint8_t* d = ChunkData.data();
    // The year is big-endian: bytes 0x07 and 0xE8 give 2024.
    Year = static_cast<std::uint16_t>((d[0] << 8) | d[1]);
    Month = d[2];
    Day = d[3];
    Hour = d[4];
    Minute = d[5];
    Second = d[6];
    return true;
}

bool TChunktIME::SaveToStream(TStream& Stream) {
    ResizeData(7);
    std::uint8_t* d = ChunkData.data();
    d[0] = static_cast<std::uint8_t>(Year >> 8);
    d[1] = static_cast<std::uint8_t>(Year);
    d[2] = Month;
    d[3] = Day;
    d[4] = Hour;
    d[5] = Minute;
    d[6] = Second;
    return SaveData(Stream);
}

void TChunktIME::Assign(const TChunk& Source) {
    TChunk::Assign(Source);
    if (const auto* t = dynamic_cast<const TChunktIME*>(&Source)) {
        Year = t->Year;
        Month = t->Month;
        Day = t->Day;
        Hour = t->Hour;
        Minute = t->Minute;
        Second = t->Second;
    }
}

// ---- tEXt, zTXt -----------------------------------------------------------------

namespace {
// The keyword: the bytes up to the first zero (or all of them).
std::size_t KeywordLength(const std::vector<std::uint8_t>& data, std::uint32_t size) {
    // The search stops at size and not at the end of the vector, whose spare zero byte would
    // otherwise pass for a separator. A result equal to size means that there was none.
    const auto end = data.begin() + size;
    return static_cast<std::size_t>(std::find(data.begin(), end, 0) - data.begin());
}
}  // namespace

bool TChunktEXt::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    TChunk::LoadFromStream(Stream, ChunkType, Size);
    if (ChunkDataSize < 3) return true;
    const std::size_t k = KeywordLength(ChunkData, ChunkDataSize);
    Keyword.assign(reinterpret_cast<const char*>(ChunkData.data()), k);
    Text.clear();
    // For "Title", a zero and "Hi" the size is 8 and k is 5, so the text is the 8 - 5 - 1 = 2
    // bytes from offset 6. Without a separator all bytes are keyword and the text stays empty.
    if (k < ChunkDataSize) Text.assign(reinterpret_cast<const char*>(ChunkData.data()) + k + 1, ChunkDataSize - k - 1);
    return true;
}

bool TChunktEXt::SaveToStream(TStream& Stream) {
    ResizeData(static_cast<std::uint32_t>(Keyword.size() + 1 + Text.size()));
    std::memcpy(ChunkData.data(), Keyword.data(), Keyword.size());
    ChunkData[Keyword.size()] = 0;
    std::memcpy(ChunkData.data() + Keyword.size() + 1, Text.data(), Text.size());
    return SaveData(Stream);
}

void TChunktEXt::Assign(const TChunk& Source) {
    TChunk::Assign(Source);
    if (const auto* t = dynamic_cast<const TChunktEXt*>(&Source)) {
        Keyword = t->Keyword;
        Text = t->Text;
    }
}

bool TChunkzTXt::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    TChunk::LoadFromStream(Stream, ChunkType, Size);
    if (ChunkDataSize < 4) return true;
    const std::size_t k = KeywordLength(ChunkData, ChunkDataSize);
    Keyword.assign(reinterpret_cast<const char*>(ChunkData.data()), k);
    Text.clear();
    // Behind the keyword come a zero, a method byte and the zlib stream. The length test proves
    // that the method byte exists, and fails when no separator was found. Method 0 is deflate;
    // with another value the text stays empty.
    if (k + 2 <= ChunkDataSize && ChunkData[k + 1] == 0) {
        // Texts draw on one budget in Owner.Info, so many small chunks cannot each unpack up to
        // MaxTextLength. The line after the inflate charges what was really produced.
        const auto limit = static_cast<std::size_t>(std::min<std::int64_t>(MaxTextLength, Owner.Info.Budget.Left()));
        Text = InflateText(ChunkData.data() + k + 2, ChunkDataSize - k - 2, limit);
        Owner.Info.Budget.Take(static_cast<std::int64_t>(Text.size()));
    }
    return true;
}

bool TChunkzTXt::SaveToStream(TStream& Stream) {
    // The member itself is changed, so Text reads as one space after the save.
    if (Text.empty()) Text = " ";
    std::vector<std::uint8_t> packed;
    // When zlib fails, the chunk is left out of the file and the save carries on as a success.
    if (!DeflateText(Text, Owner.CompressionLevel, packed)) return true;
    ResizeData(static_cast<std::uint32_t>(Keyword.size() + 2 + packed.size()));
    std::memcpy(ChunkData.data(), Keyword.data(), Keyword.size());
    ChunkData[Keyword.size()] = 0;
    ChunkData[Keyword.size() + 1] = 0;
    std::memcpy(ChunkData.data() + Keyword.size() + 2, packed.data(), packed.size());
    return SaveData(Stream);
}

}  // namespace skorvan
