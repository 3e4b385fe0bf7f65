// The GIF object model: colour maps, header, extensions and their registries,
// frames built from bitmaps, and the image with its assignments.

#include "gif/GIFImage.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "image/Limits.h"
#include "image/Pixels.h"

namespace skorvan {

namespace {
// A GIF stores every size in 16 bits.
constexpr int MaxGIFSize = 65535;

// Guards the casts to 16 bits in the size setters of frame and image: 65535 passes, while 65536
// would wrap to 0. Zero is allowed.
void CheckGIFSize(int Value) {
    if (Value < 0 || Value > MaxGIFSize)
        throw GIFException("Image too large for a GIF file: " + IntToStr(Value) +
                           " pixels (a GIF holds at most 65535 pixels per side)");
}
}  // namespace

const char* GIFVersionText(TGIFVersion Version) {
    switch (Version) {
        case gv87a: return "87a";
        case gv89a: return "89a";
        default: return "";
    }
}

// True on displays of at most 8 bits per pixel. GetDoDither asks this when automatic dithering is
// on.
bool DoAutoDither() { return ScreenBitsPerPixel() < 9; }

// The smallest number of bits that can index Count colours, but at least 1 once there is a colour:
// 1 gives 1, 5 gives 3, 256 gives 8.
int ColorBits(int Count) {
    if (Count <= 0) return 0;
    int bits = 1;
    while ((1 << bits) < Count) ++bits;
    return bits;
}

// The array type admits only literals of 11 characters plus the terminating null. The first 8
// become the identifier and the last 3 the authentication code, so "NETSCAPE2.0" splits into
// "NETSCAPE" and "2.0".
TGIFApplicationRec AppIdentOf(const char (&Text)[12]) {
    TGIFApplicationRec r;
    std::memcpy(r.Identifier.data(), Text, 8);
    std::memcpy(r.Authentication.data(), Text + 8, 3);
    return r;
}

// Treats a short read as an error. A Count of zero or less reads nothing and succeeds.
void ReadExact(TStream& Stream, void* Buffer, std::int64_t Count) {
    if (Count > 0 && Stream.Read(Buffer, Count) != Count) throw GIFException(sOutOfData);
}

// ---- TGIFItem -----------------------------------------------------------------

void TGIFItem::Warning(TGIFSeverity Severity, const std::string& Message) {
    // An item without an image drops the warning silently. It passes itself as the sender, so the
    // handler can tell which item complained.
    if (OwnerImage) OwnerImage->Warning(this, Severity, Message);
}

void TGIFItem::SaveToFile(const std::string& FileName) {
    TFileStream stream(FileName, fmCreate);
    SaveToStream(stream);
    stream.Close();
}

void TGIFItem::LoadFromFile(const std::string& FileName) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

// ---- TGIFColorMap -------------------------------------------------------------

void TGIFColorMap::Grow(int Count) {
    // 16 entries for small tables, else steps of 32, never more than 256.
    const int slots = Count <= 16 ? 16 : std::min(256, (Count + 31) / 32 * 32);
    // Slots are only added here, never removed: a Count of 17 gives 32 slots, 33 gives 64.
    // EntryCount is left to the caller, because spare slots are not colours yet.
    if (slots > SlotCount) {
        SlotCount = slots;
        Entries.resize(std::size_t(slots));
    }
}

void TGIFColorMap::Clear() {
    Entries.clear();
    EntryCount = 0;
    SlotCount = 0;
    SortedByUse = false;
    Changed();
}

// Copies the spare slots and the sort flag too, so the copy searches in the same direction as its
// source. The owner is not touched, so warnings and change notices still go to this map's own
// owner.
void TGIFColorMap::Assign(const TPersistent* Source) {
    if (const auto* map = dynamic_cast<const TGIFColorMap*>(Source)) {
        if (map == this) return;
        Entries = map->Entries;
        EntryCount = map->EntryCount;
        SlotCount = map->SlotCount;
        SortedByUse = map->SortedByUse;
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

// Appends without looking for duplicates, which is AddUnique's job, and returns the new entry's
// index. A colour at the end breaks the order by use, so the sort flag is dropped.
int TGIFColorMap::Add(TGIFColor Color) {
    if (EntryCount >= 256) throw GIFException(sTooManyColors);
    Grow(EntryCount + 1);
    Entries[std::size_t(EntryCount)] = Color;
    SortedByUse = false;
    Changed();
    return EntryCount++;
}

// A full map throws only for a colour it does not hold yet.
int TGIFColorMap::AddUnique(TGIFColor Color) {
    const int i = IndexOf(Color);
    return i >= 0 ? i : Add(Color);
}

int TGIFColorMap::IndexOf(TGIFColor Color) const {
    // After Optimize the most used colours stand in front, so the search starts there; otherwise
    // it starts with the newest entry, as neighbouring pixels often repeat a colour. With
    // duplicate entries the direction decides which index is returned.
    if (SortedByUse) {
        for (int i = 0; i < EntryCount; ++i)
            if (Entries[std::size_t(i)] == Color) return i;
    } else {
        for (int i = EntryCount - 1; i >= 0; --i)
            if (Entries[std::size_t(i)] == Color) return i;
    }
    return -1;
}

void TGIFColorMap::Delete(int Index) {
    if (Index < 0 || Index >= EntryCount) return;
    // The blank entry pushed at the end keeps the vector as long as SlotCount says. Later entries
    // move down by one and no pixels are adjusted, so only deleting the last entry leaves all
    // other pixel indices valid.
    Entries.erase(Entries.begin() + Index);
    Entries.push_back(TGIFColor{});
    --EntryCount;
    Changed();
}

TGIFColor TGIFColorMap::GetColor(int Index) {
    // An empty map has no entry to fall back on, so it throws. Otherwise a bad index is reported
    // and answered with entry 0.
    if (EntryCount == 0) throw GIFException(sEmptyColorMap);
    if (Index < 0 || Index >= EntryCount) {
        Warning(gsWarning, sInvalidColorIndex);
        Index = 0;
    }
    return Entries[std::size_t(Index)];
}

void TGIFColorMap::SetColor(int Index, TGIFColor Color) {
    if (Index < 0 || Index >= EntryCount) {
        Warning(gsWarning, sInvalidColorIndex);
        return;
    }
    Entries[std::size_t(Index)] = Color;
    Changed();
}

void TGIFColorMap::ImportPalette(const TPalette& Palette) {
    Clear();
    // Entries past the 256th are dropped, since a pixel index has only 8 bits.
    const int count = static_cast<int>(std::min<std::size_t>(Palette.size(), 256));
    Grow(count);
    for (int i = 0; i < count; ++i) {
        const TPaletteEntry& e = Palette[std::size_t(i)];
        Entries[std::size_t(i)] = {e.peRed, e.peGreen, e.peBlue};
    }
    EntryCount = count;
    Changed();
}

void TGIFColorMap::ImportColorTable(const std::vector<TRGBQuad>& Table) {
    Clear();
    const int count = static_cast<int>(std::min<std::size_t>(Table.size(), 256));
    Grow(count);
    for (int i = 0; i < count; ++i) {
        const TRGBQuad& q = Table[std::size_t(i)];
        Entries[std::size_t(i)] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
    EntryCount = count;
    Changed();
}

void TGIFColorMap::ImportDIBColors(const TBitmap& Bitmap) {
    // The bitmap's own colour table comes first; its palette serves only when that table is empty.
    if (!Bitmap.ColorTable().empty())
        ImportColorTable(Bitmap.ColorTable());
    else
        ImportPalette(Bitmap.GetPalette());
}

TPalette TGIFColorMap::ExportPalette() const {
    TPalette palette;
    for (int i = 0; i < EntryCount; ++i) {
        const TGIFColor& c = Entries[std::size_t(i)];
        palette.push_back({c.Red, c.Green, c.Blue, 4});
    }
    return palette;
}

// The bytes are read in full before any entry is set, so a stream that ends early throws and
// leaves a map with an EntryCount of 0.
void TGIFColorMap::LoadFromStream(TStream& Stream, int Count) {
    Clear();
    Grow(Count);
    std::vector<std::uint8_t> bytes(std::size_t(Count) * 3);
    ReadExact(Stream, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    for (int i = 0; i < Count; ++i)
        Entries[std::size_t(i)] = {bytes[std::size_t(i) * 3], bytes[std::size_t(i) * 3 + 1],
                                   bytes[std::size_t(i) * 3 + 2]};
    EntryCount = Count;
    Changed();
}

void TGIFColorMap::SaveToStream(TStream& Stream) const {
    if (EntryCount == 0) return;
    // A colour table in the file holds a power of two of entries, so the rest is filled with zero
    // bytes. At 3 bits per pixel, 5 colours are followed by three black ones, 24 bytes in all. An
    // empty map writes nothing.
    const int slots = 1 << GetBitsPerPixel();
    std::vector<std::uint8_t> bytes(std::size_t(slots) * 3, 0);
    for (int i = 0; i < EntryCount; ++i) {
        const TGIFColor& c = Entries[std::size_t(i)];
        bytes[std::size_t(i) * 3] = c.Red;
        bytes[std::size_t(i) * 3 + 1] = c.Green;
        bytes[std::size_t(i) * 3 + 2] = c.Blue;
    }
    Stream.WriteBlock(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TGIFGlobalColorMap::Warning(TGIFSeverity Severity, const std::string& Message) {
    if (OwnerHeader) OwnerHeader->Warning(Severity, Message);
}

void TGIFGlobalColorMap::Changed() {
    // The image's screen palette must not outlive a change of the global colours. A header without
    // an image has none to drop.
    if (OwnerHeader && OwnerHeader->OwnerImage) OwnerHeader->OwnerImage->ScreenPalette.clear();
}

void TGIFLocalColorMap::Warning(TGIFSeverity Severity, const std::string& Message) {
    if (OwnerFrame) OwnerFrame->Warning(Severity, Message);
}

// The frame keeps nothing computed from its map but its rendering, which
// the frame's own changes drop.
void TGIFLocalColorMap::Changed() {}

// Sorts the colours by falling use and renumbers the frame's pixels to match. With uses 2, 5, 0
// the order becomes 1, 0, 2: entry 1 moves to 0, entry 0 to 1, and the unused entry 2 is cut.
void TGIFLocalColorMap::Optimize() {
    if (OwnerFrame == nullptr || EntryCount == 0) return;
    std::array<std::int64_t, 256> uses{};
    for (std::uint8_t p : OwnerFrame->Pixels) ++uses[p];
    std::vector<int> order(static_cast<std::size_t>(EntryCount));
    std::iota(order.begin(), order.end(), 0);
    // Being stable, the sort leaves equally used entries in their old order, so a map already in
    // order counts as unchanged and its pixels are not rewritten.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return uses[std::size_t(a)] > uses[std::size_t(b)]; });
    bool changed = false;
    for (int i = 0; i < EntryCount; ++i)
        if (order[std::size_t(i)] != i) changed = true;
    if (changed) {
        // Unused entries have sorted to the end, so trimming from there removes only colours that
        // no pixel refers to.
        int kept = EntryCount;
        while (kept > 0 && uses[std::size_t(order[std::size_t(kept - 1)])] == 0) --kept;
        std::array<std::uint8_t, 256> remap;
        // Starting from the identity leaves pixel values beyond the map's entries as they are.
        for (int i = 0; i < 256; ++i) remap[std::size_t(i)] = static_cast<std::uint8_t>(i);
        // As long as the old vector, so SlotCount stays true although EntryCount may shrink.
        std::vector<TGIFColor> entries(Entries.size());
        for (int i = 0; i < kept; ++i) {
            entries[std::size_t(i)] = Entries[std::size_t(order[std::size_t(i)])];
            remap[std::size_t(order[std::size_t(i)])] = static_cast<std::uint8_t>(i);
        }
        Entries = std::move(entries);
        EntryCount = kept;
        // Entries and pixels must change together; until this loop has run, the pixels still use
        // the old numbering.
        for (std::uint8_t& p : OwnerFrame->Pixels) p = remap[p];
    }
    SortedByUse = true;
    Changed();
}

// ---- TGIFHeader ---------------------------------------------------------------

TGIFHeader::TGIFHeader(TGIFImage* Image) : TGIFItem(Image), GlobalColorMap(this) {}

void TGIFHeader::Assign(const TPersistent* Source) {
    if (const auto* header = dynamic_cast<const TGIFHeader*>(Source)) {
        if (header == this) return;
        ScreenDescriptor = header->ScreenDescriptor;
        // Assigning through the map keeps its link to this header and clears the image's screen
        // palette.
        GlobalColorMap.Assign(&header->GlobalColorMap);
        return;
    }
    TGIFItem::Assign(Source);
}

// Resets the colours and the screen size only; the background index and aspect ratio keep their
// values here.
void TGIFHeader::Clear() {
    GlobalColorMap.Clear();
    ScreenDescriptor.ScreenWidth = 0;
    ScreenDescriptor.ScreenHeight = 0;
}

// ---- Extensions -----------------------------------------------------------------

TGIFExtension::TGIFExtension(TGIFSubImage* Frame)
    : TGIFItem(Frame ? Frame->OwnerImage : nullptr), OwnerFrame(Frame) {}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* Frame) : TGIFExtension(Frame) {
    // The first control extension made for a frame stays the one it uses. Later ones can be in its
    // list, but do not replace it.
    if (Frame && Frame->ControlExtension == nullptr) Frame->ControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    // Only the extension the frame actually uses clears the pointer, so destroying a second one
    // does not detach the first.
    if (OwnerFrame && OwnerFrame->ControlExtension == this) OwnerFrame->ControlExtension = nullptr;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* Frame) : TGIFApplicationExtension(Frame) {
    AppIdent = AppIdentOf("NETSCAPE2.0");
}

namespace {
// A copy of an extension's records for another frame; a graphic control
// extension becomes that frame's control extension as a new one would.
template <class T>
std::unique_ptr<TGIFExtension> CopyAs(const T& Source, TGIFSubImage* Frame) {
    // Constructing the copy on Frame comes first, because that registers a control extension with
    // its new frame.
    auto copy = std::make_unique<T>(Frame);
    *copy = Source;
    // The assignment before this also overwrote the owner links with the source's, so they are set
    // again. Otherwise the copy would report to the old image, and a control extension's
    // destructor would not clear the pointer in its new frame.
    copy->OwnerImage = Frame ? Frame->OwnerImage : nullptr;
    copy->OwnerFrame = Frame;
    return copy;
}
}  // namespace

std::unique_ptr<TGIFExtension> TGIFGraphicControlExtension::CopyFor(TGIFSubImage* Frame) const {
    return CopyAs(*this, Frame);
}
std::unique_ptr<TGIFExtension> TGIFTextExtension::CopyFor(TGIFSubImage* Frame) const { return CopyAs(*this, Frame); }
std::unique_ptr<TGIFExtension> TGIFCommentExtension::CopyFor(TGIFSubImage* Frame) const {
    return CopyAs(*this, Frame);
}
std::unique_ptr<TGIFExtension> TGIFApplicationExtension::CopyFor(TGIFSubImage* Frame) const {
    return CopyAs(*this, Frame);
}
std::unique_ptr<TGIFExtension> TGIFUnknownAppExtension::CopyFor(TGIFSubImage* Frame) const {
    return CopyAs(*this, Frame);
}
std::unique_ptr<TGIFExtension> TGIFAppExtNSLoop::CopyFor(TGIFSubImage* Frame) const { return CopyAs(*this, Frame); }

namespace {
template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFSubImage* Frame) {
    return std::make_unique<T>(Frame);
}
// The answer of a class that has nothing more specific to offer; getting its own class back ends
// the loop in FindExtension.
template <class T>
TGIFExtensionClassRef Itself(TStream&) {
    return &T::Class;
}

// Reads the application block size and, when it can, the identifier.
TGIFExtensionClassRef FindApplicationSubclass(TStream& Stream) {
    const std::int64_t start = Stream.Position();
    std::uint8_t size = 0;
    if (Stream.Read(&size, 1) == 1) {
        std::uint8_t bytes[11];
        // Ten bytes cannot hold the 8 + 3 byte identifier, so no lookup is made. If the stream
        // ends inside them, the null result ends the search without a class.
        if (size == 10) return Stream.Read(bytes, 10) == 10 ? &TGIFUnknownAppExtension::Class : nullptr;
        if (size == 11 && Stream.Read(bytes, 11) == 11) {
            TGIFApplicationRec ident;
            std::memcpy(ident.Identifier.data(), bytes, 8);
            std::memcpy(ident.Authentication.data(), bytes + 8, 3);
            const TGIFExtensionClassRef found = FindAppExtensionClass(ident);
            return found ? found : &TGIFUnknownAppExtension::Class;
        }
        // Longer blocks carry an identifier followed by more bytes; reading
        // them like an unknown application keeps the rest of the file.
        if (size > 11) return &TGIFUnknownAppExtension::Class;
    }
    // Reached for blocks under 10 bytes, or when the stream ends in the size byte or in an 11-byte
    // identifier. The general class is the one that asked, so the search stops with it.
    Stream.SetPosition(start);
    return &TGIFApplicationExtension::Class;
}
}  // namespace

// Each class record holds a name, a function that makes the extension for a frame, and one that
// may read on to pick a narrower class. FindExtension compares their addresses, so there must be
// exactly one record per class.
const TGIFExtensionClass TGIFGraphicControlExtension::Class = {
    "TGIFGraphicControlExtension", &Make<TGIFGraphicControlExtension>, &Itself<TGIFGraphicControlExtension>};
const TGIFExtensionClass TGIFTextExtension::Class = {"TGIFTextExtension", &Make<TGIFTextExtension>,
                                                     &Itself<TGIFTextExtension>};
const TGIFExtensionClass TGIFCommentExtension::Class = {"TGIFCommentExtension", &Make<TGIFCommentExtension>,
                                                        &Itself<TGIFCommentExtension>};
// The only record here whose question leads on to another class, since an application block says
// what it is only in its identifier.
const TGIFExtensionClass TGIFApplicationExtension::Class = {
    "TGIFApplicationExtension", &Make<TGIFApplicationExtension>, &FindApplicationSubclass};
const TGIFExtensionClass TGIFUnknownAppExtension::Class = {
    "TGIFUnknownAppExtension", &Make<TGIFUnknownAppExtension>, &Itself<TGIFUnknownAppExtension>};
const TGIFExtensionClass TGIFAppExtNSLoop::Class = {"TGIFAppExtNSLoop", &Make<TGIFAppExtNSLoop>,
                                                    &Itself<TGIFAppExtNSLoop>};

// Labels other than the four GIF89a extension labels give null, which FindExtension passes on to
// its caller.
TGIFExtensionClassRef FindExtensionClassByLabel(std::uint8_t Label) {
    switch (Label) {
        case 0x01: return &TGIFTextExtension::Class;
        case 0xF9: return &TGIFGraphicControlExtension::Class;
        case 0xFE: return &TGIFCommentExtension::Class;
        case 0xFF: return &TGIFApplicationExtension::Class;
        default: return nullptr;
    }
}

TGIFExtensionClassRef FindAppExtensionClass(const TGIFApplicationRec& Ident) {
    // Both identifiers announce the same looping extension. All 11 bytes must match.
    if (Ident == AppIdentOf("NETSCAPE2.0") || Ident == AppIdentOf("ANIMEXTS1.0")) return &TGIFAppExtNSLoop::Class;
    return nullptr;
}

// Chooses the class by peeking: label 0xFF gives the application class, which reads size 11 and
// "NETSCAPE2.0" and answers with the loop class, which then answers with itself. The result is
// null for an unknown label or at the end of the stream.
TGIFExtensionClassRef FindExtension(TStream& Stream) {
    const std::int64_t start = Stream.Position();
    std::uint8_t label = 0;
    TGIFExtensionClassRef cls = nullptr;
    if (Stream.Read(&label, 1) == 1) {
        cls = FindExtensionClassByLabel(label);
        // Each question reads on from where the previous one stopped.
        while (cls != nullptr) {
            const TGIFExtensionClassRef next = cls->FindSubExtension(Stream);
            if (next == cls) break;
            cls = next;
        }
    }
    // Back to the label, so the extension can be read from its start whatever the search consumed.
    Stream.SetPosition(start);
    return cls;
}

void TGIFExtensionList::Add(std::unique_ptr<TGIFExtension> Extension) { ItemList.push_back(std::move(Extension)); }

void TGIFExtensionList::Delete(int Index) {
    // Out-of-range indices are ignored. Erasing destroys the extension, and a control extension in
    // use detaches itself from the frame as it goes.
    if (Index >= 0 && Index < Count()) ItemList.erase(ItemList.begin() + Index);
}

void TGIFExtensionList::Clear() { ItemList.clear(); }

// ---- TGIFSubImage -----------------------------------------------------------------

TGIFSubImage::TGIFSubImage(TGIFImage* Image) : TGIFItem(Image), LocalColorMap(this), ExtensionBlocks(this) {}

TGIFSubImage::~TGIFSubImage() {
    // The extensions reach back into this frame while they go.
    ExtensionBlocks.Clear();
    ControlExtension = nullptr;
}

// To be called after a change to the pixels, size or transparency, because the cached bitmap and
// mask would otherwise still show the old state.
void TGIFSubImage::FreeCaches() {
    FrameBitmap.reset();
    MaskBitmap.reset();
    MaskPending = true;
}

// The frame's position and packed flags stay in the descriptor; only its size is zeroed.
void TGIFSubImage::Clear() {
    ExtensionBlocks.Clear();
    LocalColorMap.Clear();
    Pixels.clear();
    // Clearing alone would keep the old buffer's capacity, which can be large for a big frame.
    Pixels.shrink_to_fit();
    Descriptor.Width = 0;
    Descriptor.Height = 0;
    HasTransparency = false;
    FreeCaches();
}

void TGIFSubImage::SetWidth(int Value) {
    CheckGIFSize(Value);
    Descriptor.Width = static_cast<std::uint16_t>(Value);
    // The old pixels were laid out in rows of the old width, so they are dropped. The caller must
    // size and fill Pixels afterwards.
    Pixels.clear();
    FreeCaches();
    if (OwnerImage == nullptr) return;
    // The image's screen grows to hold the frame: at left 80 and width 50, a screen of 100 becomes
    // 130. The cap keeps the sum within what the image's SetWidth accepts.
    const int need = std::min(MaxGIFSize, Left() + Value);
    const int screen = OwnerImage->Width();
    if (screen < need) {
        // A screen width of 0 has not been set yet, so growing it is normal and gives no warning.
        if (screen >= 1) {
            Warning(gsWarning, sBadWidth);
            Warning(gsWarning, sScreenSizeExceeded);
        }
        OwnerImage->SetWidth(need);
    }
}

// Works as SetWidth does, with the top edge: it drops the pixels and caches, then grows the screen
// height if the frame reaches past it.
void TGIFSubImage::SetHeight(int Value) {
    CheckGIFSize(Value);
    Descriptor.Height = static_cast<std::uint16_t>(Value);
    Pixels.clear();
    FreeCaches();
    if (OwnerImage == nullptr) return;
    const int need = std::min(MaxGIFSize, Top() + Value);
    const int screen = OwnerImage->Height();
    if (screen < need) {
        if (screen >= 1) {
            Warning(gsWarning, sBadHeight);
            Warning(gsWarning, sScreenSizeExceeded);
        }
        OwnerImage->SetHeight(need);
    }
}

void TGIFSubImage::SetInterlaced(bool Value) {
    // Bit 0x40 is the interlace flag of a GIF image descriptor. The other flags are kept, and the
    // pixels are not reordered here.
    Descriptor.PackedFields = static_cast<std::uint8_t>(Value ? Descriptor.PackedFields | 0x40
                                                              : Descriptor.PackedFields & ~0x40);
}

TGIFColorMap& TGIFSubImage::ActiveColorMap() {
    // A local map takes precedence over the global one. When both are empty the local one is
    // returned, so callers get a valid reference but must allow for a map without colours.
    if (LocalColorMap.EntryCount > 0) return LocalColorMap;
    if (OwnerImage && OwnerImage->ScreenHeader.GlobalColorMap.EntryCount > 0)
        return OwnerImage->ScreenHeader.GlobalColorMap;
    return LocalColorMap;
}

int TGIFSubImage::TransparentColorIndex() const {
    // Without a control extension the answer is 0, which is also a valid index, so check that the
    // frame has transparency before using it.
    return ControlExtension ? ControlExtension->ControlRecord.TransparentColorIndex : 0;
}

// Source must be another frame, because this one is cleared first. The cached bitmap is not
// copied, so it has to be made again from the pixels.
void TGIFSubImage::CopyFrom(const TGIFSubImage& Source) {
    Clear();
    Descriptor = Source.Descriptor;
    Pixels = Source.Pixels;
    LocalColorMap.Assign(&Source.LocalColorMap);
    HasTransparency = Source.HasTransparency;
    // Each extension is recreated for this frame, which also sets ControlExtension when one of
    // them is a graphic control extension.
    for (const auto& extension : Source.ExtensionBlocks.ItemList) ExtensionBlocks.Add(extension->CopyFor(this));
}

void TGIFSubImage::Assign(const TPersistent* Source) {
    if (Source == this) return;
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(Source)) {
        AssignBitmap(*bitmap);
        return;
    }
    if (const auto* graphic = dynamic_cast<const TGraphic*>(Source)) {
        // Other graphics become a 24-bit bitmap first.
        TBitmap bitmap;
        bitmap.SetPixelFormat(px24bit);
        bitmap.SetWidth(graphic->Width());
        bitmap.SetHeight(graphic->Height());
        bitmap.Canvas().Draw(0, 0, const_cast<TGraphic*>(graphic));
        AssignBitmap(bitmap);
        return;
    }
    TGIFItem::Assign(Source);
}

// Fills Pixels with one index per pixel and LocalColorMap with the colours. Bitmaps of 1, 4 or 8
// bits keep their own indices and palette; deeper ones are first reduced with the owner image's
// settings. An empty source leaves an empty frame.
void TGIFSubImage::AssignBitmap(const TBitmap& Source) {
    Clear();
    if (Source.Empty()) return;
    // The sizes come first, because setting them clears Pixels and drops FrameBitmap, both of
    // which are filled below.
    SetWidth(Source.Width());
    SetHeight(Source.Height());

    TPixelFormat format = Source.PixelFormat();
    if (format == px1bit || format == px4bit || format == px8bit) {
        FrameBitmap = std::make_unique<TBitmap>();
        FrameBitmap->Assign(&Source);
    } else {
        // The reduction settings live in the image, so a frame that takes a deeper bitmap must
        // have an owner.
        FrameBitmap = ReduceColors(Source, OwnerImage->ReductionMethod, OwnerImage->DitherMethod,
                                   OwnerImage->ReductionBitCount, nullptr);
        format = FrameBitmap->PixelFormat();
    }
    const int w = Width(), h = Height();
    Pixels.assign(std::size_t(w) * std::size_t(h), 0);
    // Without a reduction the result is still true colour. Forcing 24 bits gives the default case
    // below three bytes per pixel to read.
    if (format != px1bit && format != px4bit && format != px8bit) {
        format = px24bit;
        FrameBitmap->SetPixelFormat(px24bit);
    }
    // A reduction that gave up leaves an empty bitmap: the pixels stay 0.
    if (FrameBitmap->Width() != w || FrameBitmap->Height() != h) return;

    std::uint8_t* out = Pixels.data();
    switch (format) {
        case px8bit:
            LocalColorMap.ImportDIBColors(*FrameBitmap);
            // Copied row by row, because bitmap rows may carry padding while Pixels has none.
            for (int y = 0; y < h; ++y, out += w) std::memcpy(out, FrameBitmap->ScanlineRead(y), std::size_t(w));
            break;
        case px4bit:
            LocalColorMap.ImportPalette(FrameBitmap->GetPalette());
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = FrameBitmap->ScanlineRead(y);
                for (int x = 0; x < w; ++x) *out++ = static_cast<std::uint8_t>(pixels::PackedIndex(row, 4, x));
            }
            break;
        case px1bit:
            LocalColorMap.ImportPalette(FrameBitmap->GetPalette());
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = FrameBitmap->ScanlineRead(y);
                for (int x = 0; x < w; ++x) *out++ = static_cast<std::uint8_t>(pixels::PackedIndex(row, 1, x));
            }
            break;
        // True colour has to fit into one map: the 257th different colour makes AddUnique throw,
        // and the exception leaves this method.
        default: {
            // The last 8 colours added, newest last, spare most table searches.
            TGIFColor cache[8];
            int cacheIndex[8];
            int cached = 0, newest = -1;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = FrameBitmap->ScanlineRead(y);
                for (int x = 0; x < w; ++x) {
                    // Taken as blue, green, red; red and blue swap back at the end.
                    const TGIFColor c{row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
                    int index = -1;
                    for (int k = 0; k < cached && index < 0; ++k) {
                        // Walks back from the newest slot around the ring: with newest at 1, k = 3
                        // gives slot 6. Adding 8 keeps the value positive before the remainder is
                        // taken.
                        const int slot = (newest - k + 8) % 8;
                        if (cache[slot] == c) index = cacheIndex[slot];
                    }
                    if (index < 0) {
                        index = LocalColorMap.AddUnique(c);
                        // From -1 the first colour lands in slot 0; once all eight are filled,
                        // each new colour replaces the oldest.
                        newest = (newest + 1) % 8;
                        cache[newest] = c;
                        cacheIndex[newest] = index;
                        cached = std::min(cached + 1, 8);
                    }
                    *out++ = static_cast<std::uint8_t>(index);
                }
            }
            // Waits until every pixel is done, because AddUnique compares new colours with the
            // entries in their swapped order.
            for (int i = 0; i < LocalColorMap.EntryCount; ++i)
                std::swap(LocalColorMap.Entries[std::size_t(i)].Red, LocalColorMap.Entries[std::size_t(i)].Blue);
            // The entries were edited directly, past the methods that report a change.
            LocalColorMap.Changed();
            break;
        }
    }
    // Comes last, as the mask works on the finished pixels and colour map.
    if (Source.Transparent()) ApplyMask(Source);
}

// Gives the pixels of the source's transparent colour an index of their own and marks it
// transparent in a new control extension.
void TGIFSubImage::ApplyMask(const TBitmap& Source) {
    // Can drop unused colours and so make room for one more. If the map is still full afterwards,
    // the frame stays opaque.
    LocalColorMap.Optimize();
    if (LocalColorMap.EntryCount < 1 || LocalColorMap.EntryCount > 255) return;
    // Add rather than AddUnique: sharing an entry with an equal colour would turn that colour's
    // opaque pixels transparent too. With at most 255 entries before, the new index still fits a
    // byte.
    const int index = LocalColorMap.Add(TGIFColor{});
    const TColor transparent = ColorToRGB(Source.TransparentColor());
    const int w = Width(), h = Height();
    std::vector<std::uint8_t> bgr(std::size_t(w) * 3);
    bool any = false;
    for (int y = 0; y < h; ++y) {
        // The comparison uses the source's own colours, since the reduction may have moved the
        // transparent colour to a neighbour or merged others into it.
        ReadRowBGR(Source.Image(), y, bgr.data());
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &bgr[std::size_t(x) * 3];
            if (RGB(p[2], p[1], p[0]) == transparent) {
                Pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = static_cast<std::uint8_t>(index);
                any = true;
            }
        }
    }
    // No pixel matched, so the extra entry goes again. It is the last one, so no other index
    // shifts.
    if (!any) {
        LocalColorMap.Delete(index);
        return;
    }
    // The constructor makes this the frame's control extension; AssignBitmap has already cleared
    // any earlier one.
    auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
    // Bit 0 of a graphic control extension says that its transparent index is valid.
    gce->ControlRecord.PackedFields = 0x01;
    gce->ControlRecord.TransparentColorIndex = static_cast<std::uint8_t>(index);
    ExtensionBlocks.Add(std::move(gce));
    HasTransparency = true;
    // FrameBitmap was made before the mask and does not show it.
    FreeCaches();
}

void TGIFSubImage::AssignTo(TPersistent* Dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(Dest)) {
        bitmap->Assign(const_cast<TGIFSubImage*>(this)->GetBitmap());
        return;
    }
    TGIFItem::AssignTo(Dest);
}

void TGIFSubImage::Draw(TCanvas& ACanvas, const TRect& Rect, bool, bool) {
    // Draws at natural size from the rectangle's top left corner; the right and bottom edges are
    // not used. StretchDraw fills the whole rectangle. Without a bitmap neither draws anything.
    if (TBitmap* bitmap = GetBitmap()) ACanvas.Draw(Rect.Left, Rect.Top, bitmap);
}

void TGIFSubImage::StretchDraw(TCanvas& ACanvas, const TRect& Rect, bool, bool) {
    if (TBitmap* bitmap = GetBitmap()) ACanvas.StretchDraw(Rect, bitmap);
}

// ---- TGIFImage --------------------------------------------------------------------

TGIFImage::TGIFImage() : FrameList(this), ScreenHeader(this) { ScreenHeader.Prepare(); }

TGIFImage::~TGIFImage() = default;

void TGIFImage::Warning(TPersistent* Sender, TGIFSeverity Severity, const std::string& Message) {
    if (WarningHandler) WarningHandler(Sender, Severity, Message);
}

// The reduction and dither settings are not reset here. Assign relies on that: it clears the image
// first and then reduces the new picture with the settings chosen before the call.
void TGIFImage::Clear() {
    RenderedBitmap.reset();
    FrameList.Clear();
    ScreenHeader.Clear();
    ScreenHeader.Prepare();
    ScreenPalette.clear();
}

// Takes ownership and returns the frame's index. The owner is not set here, so the frame should
// have been created for this image.
int TGIFImage::Add(std::unique_ptr<TGIFSubImage> Frame) {
    FrameList.ItemList.push_back(std::move(Frame));
    RenderedBitmap.reset();
    Changed();
    return FrameList.Count() - 1;
}

bool TGIFImage::GetDoDither() const {
    // Dithering must be switched on; with the automatic option set as well, it applies only on
    // displays that DoAutoDither accepts.
    return (DrawFlags & DrawOption(goDither)) != 0 &&
           ((DrawFlags & DrawOption(goAutoDither)) == 0 || DoAutoDither());
}

// The depth of the largest colour map in the image, so every frame's indices fit.
int TGIFImage::BitsPerPixel() const {
    int bits = ScreenHeader.GlobalColorMap.GetBitsPerPixel();
    for (const auto& frame : FrameList.ItemList) bits = std::max(bits, frame->LocalColorMap.GetBitsPerPixel());
    return bits;
}

// Changes the screen alone; frames keep their size and position. The rendering is dropped because
// it was made for the old size.
void TGIFImage::SetWidth(int Value) {
    CheckGIFSize(Value);
    ScreenHeader.ScreenDescriptor.ScreenWidth = static_cast<std::uint16_t>(Value);
    RenderedBitmap.reset();
}

void TGIFImage::SetHeight(int Value) {
    CheckGIFSize(Value);
    ScreenHeader.ScreenDescriptor.ScreenHeight = static_cast<std::uint16_t>(Value);
    RenderedBitmap.reset();
}

void TGIFImage::SetPalette(const TPalette& Value) {
    // An equal palette keeps the rendering. The value set here lasts until Clear or a change of
    // the global colours empties it.
    if (Value == ScreenPalette) return;
    ScreenPalette = Value;
    RenderedBitmap.reset();
    Changed();
}

void TGIFImage::AssignTo(TPersistent* Dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(Dest)) {
        bitmap->Assign(GetBitmap());
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TGIFImage::Assign(const TPersistent* Source) {
    if (Source == this) return;
    if (Source == nullptr) {
        Clear();
        return;
    }
    if (const auto* gif = dynamic_cast<const TGIFImage*>(Source)) {
        Clear();
        if (gif->GetEmpty()) {
            ScreenHeader.Assign(&gif->ScreenHeader);
            return;
        }
        // The screen size comes from this header. CopyFrom writes the frame descriptors directly,
        // so copying the frames does not enlarge the screen or raise warnings.
        ScreenHeader.Assign(&gif->ScreenHeader);
        for (const auto& frame : gif->FrameList.ItemList) {
            auto copy = std::make_unique<TGIFSubImage>(this);
            copy->CopyFrom(*frame);
            FrameList.ItemList.push_back(std::move(copy));
        }
        Changed();
        return;
    }
    Clear();
    // Built outside the list, so a failed assignment leaves no half-filled frame behind. The old
    // contents are gone by then either way.
    auto frame = std::make_unique<TGIFSubImage>(this);
    try {
        frame->Assign(Source);
    } catch (const EConvertError&) {
        frame.reset();
        // The frame could not convert this kind of source, so the base class gets its turn.
        TGraphic::Assign(Source);
        return;
    }
    Add(std::move(frame));
}

void TGIFImage::Draw(TCanvas& ACanvas, const TRect& Rect) {
    // Scales the image's bitmap to the rectangle; without one, nothing is drawn.
    if (TBitmap* bitmap = GetBitmap()) ACanvas.StretchDraw(Rect, bitmap);
}

}  // namespace skorvan
