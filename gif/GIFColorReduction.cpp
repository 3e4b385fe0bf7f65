// Colour reduction for GIF frames: the octree quantizer, the palettes of the
// reduction methods, nearest-colour lookups and the dither engines.
#include "GIFColorReduction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "image/Limits.h"
#include "image/Pixels.h"

namespace skorvan {

namespace {

// Above this many pixels the result is first made 1 bit deep, so that no
// full-depth image is allocated only to be replaced.
constexpr std::int64_t LargeImagePixels = 500000;

TPalette GreyPalette(std::initializer_list<int> levels) {
    TPalette palette;
    for (int v : levels) {
        const auto c = static_cast<std::uint8_t>(v);
        palette.push_back({c, c, c, 0});
    }
    return palette;
}

// Table entries are stored blue first and palette entries red first, so the channels are matched
// by name rather than copied as a block. The flags byte of each entry is zero.
TPalette TableToPalette(const std::vector<TRGBQuad>& table) {
    TPalette palette;
    palette.reserve(table.size());
    for (const TRGBQuad& q : table) palette.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    return palette;
}

// 20 fixed colours around the image's own 236: the first ten of the default
// palette, the quantizer's colours, then the last ten.
TPalette QuantizeWindowsPalette(const TBitmap& source) {
    // The default palette must hold at least 20 entries, because its entries 10 to 19 are read
    // below for the last ten places.
    const TPalette& fixed = DefaultPalette();
    // 10 + 236 + 10 fills the 256 indices that one byte can address. Asking the quantizer for more
    // colours would only have the surplus dropped by the copy below.
    TColorQuantizer quantizer(236, 8);
    quantizer.AddBitmap(source);
    const TPalette colors = quantizer.Colors();
    // Entries the quantizer does not fill stay black: entry 0 is black too
    // and wins every tie, so they never change the mapping.
    TPalette palette(256, TPaletteEntry{});
    for (std::size_t i = 0; i < 10; ++i) palette[i] = fixed[i];
    for (std::size_t i = 0; i < colors.size() && i < 236; ++i) palette[10 + i] = colors[i];
    for (std::size_t i = 0; i < 10; ++i) palette[246 + i] = fixed[10 + i];
    return palette;
}

// Gives null for a method it does not handle and for rmPalette without a palette; ReduceColors
// takes that as a reason to stop. The bits argument matters to rmQuantize alone, and the source is
// read just by the two quantizing methods.
std::unique_ptr<TColorLookup> MakeLookup(const TBitmap& source, TColorReduction method, int bits,
                                         const TPalette* custom) {
    switch (method) {
        case rmWindows20: return std::make_unique<TFastColorLookup>(DefaultPalette());
        case rmWindows256: return std::make_unique<TFastColorLookup>(TableToPalette(HalftoneColorTable()));
        case rmWindowsGray: return std::make_unique<TFastColorLookup>(GreyPalette({0, 128, 192, 255}));
        case rmMonochrome: return std::make_unique<TMonochromeLookup>();
        case rmGrayScale: return std::make_unique<TGrayScaleLookup>();
        case rmNetscape: return std::make_unique<TNetscapeColorLookup>();
        case rmQuantize: {
            // The clamp keeps the colour count between 8 and 256: bits of 1 gives 1 << 3 = 8
            // colours, 5 gives 32, and 12 gives 256, the most an 8-bit index can reach.
            TColorQuantizer quantizer(1 << std::clamp(bits, 3, 8), 8);
            quantizer.AddBitmap(source);
            return std::make_unique<TFastColorLookup>(quantizer.Colors());
        }
        case rmQuantizeWindows: return std::make_unique<TFastColorLookup>(QuantizeWindowsPalette(source));
        case rmPalette:
            if (custom == nullptr) return nullptr;
            return std::make_unique<TFastColorLookup>(*custom);
        default: return nullptr;
    }
}

// The engine calls back into the lookup for its pixels, so the lookup has to outlive it. A mode
// outside the list gives null, which ReduceColors rules out beforehand.
std::unique_ptr<TDitherEngine> MakeEngine(TDitherMode mode, int width, TColorLookup& lookup) {
    switch (mode) {
        case dmNearest: return std::make_unique<TDitherEngine>(width, lookup);
        case dmFloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
        case dmStucki: return std::make_unique<TStuckiDitherer>(width, lookup);
        case dmSierra: return std::make_unique<TSierraDitherer>(width, lookup);
        case dmJaJuNI: return std::make_unique<TJaJuNiDitherer>(width, lookup);
        case dmSteveArche: return std::make_unique<TSteveArcheDitherer>(width, lookup);
        case dmBurkes: return std::make_unique<TBurkesDitherer>(width, lookup);
    }
    return nullptr;
}

// An 8-bit bottom-up image whose colour table is the palette, padded with
// zero entries to 256; pixels and row padding zero.
std::unique_ptr<TDIBImage> NewIndexedImage(int width, int height, const TPalette& palette) {
    auto image = std::make_unique<TDIBImage>();
    image->Width = width;
    image->Height = height;
    image->TopDown = false;
    image->DeviceDependent = false;
    image->BitCount = 8;
    image->ColorTable.assign(256, TRGBQuad{});
    // A longer palette is cut to the 256 entries of the table. ClrUsed is the padded size, while
    // ClrImportant below keeps the number of real colours, so 4 greys give 256 and 4.
    const std::size_t count = std::min<std::size_t>(palette.size(), 256);
    for (std::size_t i = 0; i < count; ++i)
        image->ColorTable[i] = {palette[i].peBlue, palette[i].peGreen, palette[i].peRed, 0};
    image->ClrUsed = 256;
    image->ClrImportant = static_cast<std::uint32_t>(count);
    image->AllocatePixels();
    if (!image->Empty()) std::memset(image->Bits, 0, std::size_t(image->Stride) * std::size_t(image->Height));
    return image;
}

// Row y of a bitmap as blue, green, red triples: the row itself at 24 bits,
// else converted into Buffer (width x 3 bytes).
const std::uint8_t* RowBGR(const TBitmap& source, int y, std::vector<std::uint8_t>& buffer) {
    // The pointer returned leads either into the bitmap or into the buffer. In the second case the
    // next call with the same buffer overwrites the row, so finish with one row before asking for
    // the next.
    if (source.PixelFormat() == px24bit) return source.ScanlineRead(y);
    ReadRowBGR(source.Image(), y, buffer.data());
    return buffer.data();
}

// The plain engine's road with the lookup called directly: the same
// serpentine order as TDitherEngine, without two virtual calls a pixel.
void MapNearest(const TBitmap& source, TDIBImage& out, TFastColorLookup& lookup) {
    // The order of the pixels can matter even without dithering: Search stores its answer for a
    // whole cache cell, so where colours share a cell, the first one met decides for the rest.
    // Keep this order equal to the engine's.
    const int w = source.Width();
    std::vector<std::uint8_t> buffer(std::size_t(w) * 3);
    for (int y = 0; y < source.Height(); ++y) {
        const std::uint8_t* in = RowBGR(source, y, buffer);
        std::uint8_t* o = out.Row(y);
        if ((y & 1) == 0) {
            for (int x = 0; x < w; ++x)
                o[x] = static_cast<std::uint8_t>(lookup.Lookup(in[3 * x + 2], in[3 * x + 1], in[3 * x]));
        } else {
            for (int x = w - 1; x >= 0; --x)
                o[x] = static_cast<std::uint8_t>(lookup.Lookup(in[3 * x + 2], in[3 * x + 1], in[3 * x]));
        }
    }
}

void MapWithEngine(const TBitmap& source, TDIBImage& out, TDitherEngine& engine) {
    const int w = source.Width();
    std::vector<std::uint8_t> buffer(std::size_t(w) * 3);
    for (int y = 0; y < source.Height(); ++y) {
        const std::uint8_t* in = RowBGR(source, y, buffer);
        std::uint8_t* o = out.Row(y);
        for (int i = 0; i < w; ++i) {
            // The column has to be taken before Dither is called, since Dither moves it on. The
            // engine thus decides which source pixel is read and where its index goes, and i only
            // counts the w calls of the row.
            const int x = engine.Column();
            o[x] = static_cast<std::uint8_t>(engine.Dither(in[3 * x + 2], in[3 * x + 1], in[3 * x]));
        }
        // Called once after each full row, so that the engine turns round and starts at the other
        // end. Leaving it out would let the column run past the row.
        engine.NextLine();
    }
}

}  // namespace

const TPalette& WebPalette() {
    static const TPalette palette = [] {
        TPalette p;
        p.reserve(216);
        // Blue varies fastest, which puts a colour at index 36r + 6g + b. TNetscapeColorLookup
        // computes its index from this order instead of searching, so the loops must not be
        // swapped. Levels 1, 2, 3 land at 36 + 12 + 3 = 51, the colour (51, 102, 153).
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p.push_back({static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                                 static_cast<std::uint8_t>(51 * b), 0});
        return p;
    }();
    return palette;
}

// This overload changes the caller's bitmap: it is left at 24 bits, which lets the quantizer and
// the mapping read its rows without converting them. With rmNone the source stays as it is and
// only the copy is converted.
std::unique_ptr<TBitmap> ReduceColors(TBitmap& Source, TColorReduction Method, TDitherMode Dither,
                                      int ReductionBits, const TPalette* CustomPalette) {
    if (Method != rmNone) Source.SetPixelFormat(px24bit);
    // The cast picks the const overload below; without it this function would call itself without
    // end.
    return ReduceColors(std::as_const(Source), Method, Dither, ReductionBits, CustomPalette);
}

// Leaves the source untouched and converts rows as they are read. A caller must be ready for a
// result that has no picture, which is how an unusable method, palette or dither mode is reported;
// nothing is thrown here for them.
std::unique_ptr<TBitmap> ReduceColors(const TBitmap& Source, TColorReduction Method, TDitherMode Dither,
                                      int ReductionBits, const TPalette* CustomPalette) {
    auto result = std::make_unique<TBitmap>();
    if (Method == rmNone) {
        result->Assign(&Source);
        result->SetPixelFormat(px24bit);
        return result;
    }
    if (std::int64_t{Source.Width()} * Source.Height() > LargeImagePixels) result->SetPixelFormat(px1bit);

    const std::unique_ptr<TColorLookup> lookup = MakeLookup(Source, Method, ReductionBits, CustomPalette);
    // An empty palette has no index to give, as happens when the quantizer saw no pixels. The last
    // test relies on dmBurkes being the highest mode, so a mode added after it needs this line
    // changed as well as MakeEngine.
    if (!lookup || lookup->Count() == 0 || Dither > dmBurkes) return result;
    const std::unique_ptr<TDitherEngine> engine = MakeEngine(Dither, Source.Width(), *lookup);

    // The table comes from the lookup itself, so the indices written below refer to the same
    // entries that the lookup chose from.
    auto image = NewIndexedImage(Source.Width(), Source.Height(), lookup->Palette());
    // Only palettes that are searched take the short road. Monochrome, grey and Netscape lookups
    // compute their index and go through the plain engine even with dmNearest.
    auto* fast = dynamic_cast<TFastColorLookup*>(lookup.get());
    if (Dither == dmNearest && fast != nullptr)
        MapNearest(Source, *image, *fast);
    else
        MapWithEngine(Source, *image, *engine);
    result->SetImage(std::move(image));
    return result;
}

// ---- TColorQuantizer --------------------------------------------------------

TColorQuantizer::TColorQuantizer(int MaxColors, int ColorBits)
    : FMaxColors(std::max(MaxColors, 1)), FColorBits(std::clamp(ColorBits, 1, 8)) {
    // Node links are indices into the pool and -1 means none. The lists must be cleared before the
    // root is made below, because NewNode links it into the list for depth 0.
    FReducible.fill(-1);
    FLeafCache.resize(LeafSlots);
    FCellCache.resize(std::size_t{1} << (3 * CellDepth));
    // Every interior node leads to a leaf and there are at most MaxColors + 1
    // leaves, so the pool never holds more than this many nodes.
    const std::size_t bound = (std::size_t(FMaxColors) + 1) * std::size_t(FColorBits + 1) + 1;
    // For 256 colours at 8 bits the bound is 257 * 9 + 1 = 2314 nodes. The cap stops a very large
    // MaxColors from claiming memory up front; the pool may then grow and move, so nodes are
    // linked by index and not by pointer.
    FNodes.reserve(std::min<std::size_t>(bound, 4096));
    FRoot = NewNode(0);
}

// Takes a node from the free list before growing the pool. Growing can move all nodes, so a
// reference held across this call is no longer valid.
std::int32_t TColorQuantizer::NewNode(int Depth) {
    std::int32_t node;
    if (FFreeList >= 0) {
        node = FFreeList;
        // A free node's NextReducible holds the next free node, so it must be read before the node
        // is wiped on the next line.
        FFreeList = FNodes[std::size_t(node)].NextReducible;
        FNodes[std::size_t(node)] = TOctreeNode{};
    } else {
        node = static_cast<std::int32_t>(FNodes.size());
        FNodes.emplace_back();
    }
    if (++FSerial == 0) {  // wrapped: no slot may match a node made from now on
        std::fill(FLeafCache.begin(), FLeafCache.end(), TLeafSlot{});
        std::fill(FCellCache.begin(), FCellCache.end(), TCellSlot{});
        FSerial = 1;
    }
    TOctreeNode& n = FNodes[std::size_t(node)];
    // A fresh serial for each use of a node is what makes the caches work: a slot remembers index
    // and serial, so it stops matching once its node was freed or given to another colour. Zero is
    // kept for freed nodes.
    n.Serial = FSerial;
    n.Depth = static_cast<std::uint8_t>(Depth);
    n.Children.fill(-1);
    // A node at full depth is a leaf from the start and counts against the colour limit. Any other
    // joins the head of its depth's list, where ReduceOnce will find it.
    if (Depth == FColorBits) {
        n.IsLeaf = true;
        ++FLeafCount;
    } else {
        n.NextReducible = FReducible[std::size_t(Depth)];
        FReducible[std::size_t(Depth)] = node;
    }
    return node;
}

// Only puts the node on the free list and voids cached references to it. The parent's link and the
// leaf count are left to the caller, ReduceOnce.
void TColorQuantizer::FreeNode(std::int32_t Node) {
    FNodes[std::size_t(Node)].NextReducible = FFreeList;
    FNodes[std::size_t(Node)].Serial = 0;
    FFreeList = Node;
}

// Finds the colour's leaf through the cache or by walking down from the root, adds the colour to
// its sums, then merges until the leaf count is within the limit. The walk stops at any leaf, so a
// colour that falls under an already merged node joins it and does not grow the branch again.
void TColorQuantizer::AddColor(std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue) {
    const std::uint32_t color = (std::uint32_t{Red} << 16) | (std::uint32_t{Green} << 8) | Blue;
    // The product wraps at 32 bits and its top 12 bits choose the slot, cut to the table's size.
    // Different colours can share a slot, so the full colour is compared below before the slot is
    // used.
    TLeafSlot& slot = FLeafCache[((color * 2654435761u) >> 20) & (LeafSlots - 1)];
    std::int32_t node;
    if (slot.Color == color && Holds(slot.Serial, slot.Leaf)) {
        node = slot.Leaf;
    } else {
        node = FRoot;
        for (int depth = 0; !FNodes[std::size_t(node)].IsLeaf; ++depth) {
            // Depth 0 looks at the highest bit of each channel. For (200, 100, 50) the top bits 1,
            // 0, 0 give child 4, the next bits 1, 1, 0 give child 6, and then 0, 1, 1 give child
            // 3.
            const int shift = 7 - depth;
            const auto child = static_cast<std::size_t>((((Red >> shift) & 1) << 2) |
                                                        (((Green >> shift) & 1) << 1) | ((Blue >> shift) & 1));
            std::int32_t next = FNodes[std::size_t(node)].Children[child];
            if (next < 0) {
                next = NewNode(depth + 1);  // may move the pool: index again below
                FNodes[std::size_t(node)].Children[child] = next;
            }
            node = next;
        }
    }
    TOctreeNode& leaf = FNodes[std::size_t(node)];
    ++leaf.PixelCount;
    leaf.RedSum += Red;
    leaf.GreenSum += Green;
    leaf.BlueSum += Blue;
    // Both caches are written before any merging. If ReduceOnce then frees this leaf, its serial
    // becomes 0 and the entries no longer match, so they need no clearing.
    slot = {color, leaf.Serial, node};
    // A leaf this shallow covers the whole cell, so every colour of the cell belongs to it. A
    // deeper leaf covers just part of the cell and would draw in colours of its neighbours.
    if (leaf.Depth <= CellDepth) FCellCache[CellOf(Red, Green, Blue)] = {leaf.Serial, node};
    while (FLeafCount > FMaxColors) ReduceOnce();
}

void TColorQuantizer::AddBitmap(const TBitmap& Bitmap) {
    const int w = Bitmap.Width();
    const bool direct = Bitmap.PixelFormat() == px24bit;
    std::vector<std::uint8_t> buffer(direct ? 0 : std::size_t(std::max(w, 0)) * 3);
    for (int y = 0; y < Bitmap.Height() && w > 0; ++y) {
        const std::uint8_t* row = Bitmap.ScanlineRead(y);
        if (!direct) {
            ReadRowBGR(Bitmap.Image(), y, buffer.data());
            row = buffer.data();
        }
        for (int x = 0; x < w; ++x, row += 3) {
            // A colour whose cell has a leaf adds to it as AddColor would; no
            // leaf is made, so no reduction follows.
            const TCellSlot cell = FCellCache[CellOf(row[2], row[1], row[0])];
            if (Holds(cell.Serial, cell.Leaf)) {
                TOctreeNode& leaf = FNodes[std::size_t(cell.Leaf)];
                ++leaf.PixelCount;
                leaf.RedSum += row[2];
                leaf.GreenSum += row[1];
                leaf.BlueSum += row[0];
            } else {
                AddColor(row[2], row[1], row[0]);
            }
        }
    }
}

// Turns one interior node of the deepest level into a leaf that stands for all its children. Lists
// are used from the head, so the node made last at that level goes first.
void TColorQuantizer::ReduceOnce() {
    // The deepest level that has an interior node; the root when none has.
    int depth = FColorBits - 1;
    while (depth > 0 && FReducible[std::size_t(depth)] < 0) --depth;
    const std::int32_t node = FReducible[std::size_t(depth)];
    // Reached when the root itself has become a leaf. The leaf count is then 1 and the limit is at
    // least 1, so the loop in AddColor still ends.
    if (node < 0) return;
    FReducible[std::size_t(depth)] = FNodes[std::size_t(node)].NextReducible;

    TOctreeNode& n = FNodes[std::size_t(node)];
    n.NextReducible = -1;
    int children = 0;
    for (std::int32_t& child : n.Children) {
        if (child < 0) continue;
        // Lists below this depth are empty, so every child is a leaf.
        const TOctreeNode& c = FNodes[std::size_t(child)];
        // Pixels are added to leaves alone, so this node's sums start at zero and end as the exact
        // totals of its children. No rounding occurs until the colours are collected.
        n.PixelCount += c.PixelCount;
        n.RedSum += c.RedSum;
        n.GreenSum += c.GreenSum;
        n.BlueSum += c.BlueSum;
        FreeNode(child);
        child = -1;
        ++children;
    }
    n.IsLeaf = true;
    // Several leaves become one: 5 children lower the count by 4. A single child lowers it by 0,
    // which is why AddColor calls this in a loop and not once.
    FLeafCount -= children - 1;
}

// Walks the tree in child order, which fixes the order of the palette. The recursion goes at most
// FColorBits levels down, so no more than 8.
void TColorQuantizer::CollectColors(std::int32_t Node, TPalette& Out) const {
    const TOctreeNode& n = FNodes[std::size_t(Node)];
    if (n.IsLeaf) {
        if (n.PixelCount == 0) {
            Out.push_back({0, 0, 0, 0});
        } else {
            // The mean is cut, not rounded: reds 10 and 11 give 21 / 2 = 10. The branch above
            // keeps a leaf without pixels from dividing by zero.
            Out.push_back({static_cast<std::uint8_t>(n.RedSum / n.PixelCount),
                           static_cast<std::uint8_t>(n.GreenSum / n.PixelCount),
                           static_cast<std::uint8_t>(n.BlueSum / n.PixelCount), 0});
        }
        return;
    }
    for (std::int32_t child : n.Children)
        if (child >= 0) CollectColors(child, Out);
}

// Gives one entry per leaf, thus at most MaxColors, and none if no colour was added. The tree is
// not changed, so colours may be added afterwards and the palette asked for again.
TPalette TColorQuantizer::Colors() const {
    TPalette colors;
    colors.reserve(std::size_t(FLeafCount));
    if (FRoot >= 0) CollectColors(FRoot, colors);
    return colors;
}

// ---- Lookups ----------------------------------------------------------------

TColorLookup::TColorLookup(TPalette Palette) : FPalette(std::move(Palette)) {
    // Indices are stored in one byte per pixel, so entries past 256 could not be referred to.
    if (FPalette.size() > 256) FPalette.resize(256);
}

TFastColorLookup::TFastColorLookup(TPalette Palette) : TColorLookup(std::move(Palette)) {
    FCache.fill(-1);
    const std::size_t count = FPalette.size();
    FTable.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TPaletteEntry& e = FPalette[i];
        FTable[i] = {e.peBlue, e.peGreen, e.peRed, 0};
        auto& cell = FCache[std::size_t(CellIndex(e.peRed, e.peGreen, e.peBlue))];
        // The first entry to claim a cell keeps it, so of two equal colours the lower index is the
        // one returned. An entry that finds its cell taken can still be chosen by Search for
        // another cell.
        if (cell < 0) cell = static_cast<std::int16_t>(i);
    }
}

// Compares the colour with the whole table and stores the answer for its cell, replacing the -1
// that marks a cell not yet resolved.
int TFastColorLookup::Search(int Cell, int Red, int Green, int Blue) {
    const int best = pixels::NearestColor(FTable.data(), FTable.size(), Red, Green, Blue, pixels::TColorDistance::Absolute);
    FCache[std::size_t(Cell)] = static_cast<std::int16_t>(best);
    return best;
}

namespace {
// The weights add up to 1000 and the 500 rounds to nearest, so white gives 255500 / 1000 = 255 and
// the result stays within a byte. Pure red gives 76745 / 1000 = 76.
int Luminance(int r, int g, int b) { return (r * 299 + g * 587 + b * 114 + 500) / 1000; }
}  // namespace

TMonochromeLookup::TMonochromeLookup() : TColorLookup(GreyPalette({0, 255})) {}
// The results are positions in the palette above, 0 black and 1 white. Pure red at 76 turns black,
// while pure green at 150 turns white.
int TMonochromeLookup::Lookup(int Red, int Green, int Blue) { return Luminance(Red, Green, Blue) >= 128 ? 1 : 0; }

// Entry i is grey level i, which lets Lookup return the luminance itself as the index.
TGrayScaleLookup::TGrayScaleLookup() : TColorLookup([] {
    TPalette p;
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<std::uint8_t>(i);
        p.push_back({c, c, c, 0});
    }
    return p;
}()) {}
int TGrayScaleLookup::Lookup(int Red, int Green, int Blue) { return Luminance(Red, Green, Blue); }

TNetscapeColorLookup::TNetscapeColorLookup() : TColorLookup(WebPalette()) {}
// (200, 100, 30) gives levels 4, 2 and 1, so index 144 + 12 + 1 = 157, the colour (204, 102, 51).
// Channels from 0 to 255 give levels 0 to 5, which keeps the index within the 216 entries.
int TNetscapeColorLookup::Lookup(int Red, int Green, int Blue) {
    // Levels are 51 apart; adding 25 rounds to the nearest, the lower one on a tie.
    return ((Red + 25) / 51) * 36 + ((Green + 25) / 51) * 6 + (Blue + 25) / 51;
}

// ---- Dither engines ---------------------------------------------------------

TDitherEngine::TDitherEngine(int Width, TColorLookup& Lookup) : FWidth(std::max(Width, 0)), FLookup(Lookup) {}

int TDitherEngine::Dither(int Red, int Green, int Blue) {
    FColumn += FDirection;
    return FLookup.Lookup(Red, Green, Blue);
}

// After a left-to-right row the column stands one past the end, so it is set anew to the last
// pixel; after a right-to-left row it returns to 0.
void TDitherEngine::NextLine() {
    FDirection = -FDirection;
    FColumn = FDirection > 0 ? 0 : FWidth - 1;
}

TErrorDiffusionDitherer::TErrorDiffusionDitherer(int Width, TColorLookup& Lookup, std::vector<TErrorShare> Kernel,
                                                 int Divisor)
    : TDitherEngine(Width, Lookup), FKernel(std::move(Kernel)), FDivisor(std::max(Divisor, 1)) {
    // The buffer is sized from the kernel: the widest reach sideways gives the margin and the
    // deepest row gives the row count. A kernel reaching 3 columns and 3 rows down, at width 10,
    // needs 4 rows of 16 cells with 3 channels, or 192 values.
    for (const TErrorShare& s : FKernel) {
        FMargin = std::max(FMargin, std::abs(s.DX));
        FRows = std::max(FRows, s.DY + 1);
    }
    FErrors.assign(std::size_t(FRows) * std::size_t(FWidth + 2 * FMargin) * 3, 0);
}

int TErrorDiffusionDitherer::Dither(int Red, int Green, int Blue) {
    const std::size_t rowCells = std::size_t(FWidth + 2 * FMargin) * 3;
    const std::size_t here = std::size_t(FColumn + FMargin) * 3;
    const int in[3] = {Red, Green, Blue};
    int value[3];
    for (int c = 0; c < 3; ++c) {
        // Errors are stored multiplied by their weights and divided once, here, so that small
        // shares add up instead of each being rounded away. With divisor 16, an error of 10 at
        // weight 7 is kept as 70 and read as (70 + 8) / 16 = 4.
        const int e = FErrors[here + std::size_t(c)];
        // Rounded to nearest, halves away from zero.
        const int carried = e >= 0 ? (e + FDivisor / 2) / FDivisor : -((-e + FDivisor / 2) / FDivisor);
        // The clamp keeps the lookup's input within a byte. The error below is measured from the
        // clamped value, so what the clamp cuts off is dropped and cannot build up along a row.
        value[c] = std::clamp(in[c] + carried, 0, 255);
    }
    const int index = FLookup.Lookup(value[0], value[1], value[2]);
    const TPaletteEntry& chosen = FLookup.Palette()[std::size_t(index)];
    const int error[3] = {value[0] - chosen.peRed, value[1] - chosen.peGreen, value[2] - chosen.peBlue};
    if (error[0] != 0 || error[1] != 0 || error[2] != 0) {
        for (const TErrorShare& s : FKernel) {
            // The kernel is written for left-to-right rows; multiplying by the direction mirrors
            // it on the way back, so that shares for the current row still fall on pixels not yet
            // mapped. Shares beyond either edge are dropped.
            const int x = FColumn + s.DX * FDirection;
            if (x < 0 || x >= FWidth) continue;
            std::int32_t* cell = FErrors.data() + std::size_t(s.DY) * rowCells + std::size_t(x + FMargin) * 3;
            for (int c = 0; c < 3; ++c) cell[c] += error[c] * s.Weight;
        }
    }
    FColumn += FDirection;
    return index;
}

// Row 0 of the buffer always belongs to the line being mapped, so the rows move up by one and the
// last is cleared for new errors. Without the clearing, old errors would be counted again.
void TErrorDiffusionDitherer::NextLine() {
    const std::size_t rowCells = std::size_t(FWidth + 2 * FMargin) * 3;
    std::move(FErrors.begin() + static_cast<std::ptrdiff_t>(rowCells), FErrors.end(), FErrors.begin());
    std::fill(FErrors.end() - static_cast<std::ptrdiff_t>(rowCells), FErrors.end(), 0);
    TDitherEngine::NextLine();
}

// Each share lists columns ahead, rows down and weight. Here 7 + 3 + 5 + 1 equals the divisor 16,
// so the whole error is passed on, apart from shares lost at the edges; the kernels below keep the
// same balance.
TFloydSteinbergDitherer::TFloydSteinbergDitherer(int Width, TColorLookup& Lookup)
    : TErrorDiffusionDitherer(Width, Lookup, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16) {}

TStuckiDitherer::TStuckiDitherer(int Width, TColorLookup& Lookup)
    : TErrorDiffusionDitherer(Width, Lookup,
                              {{1, 0, 8}, {2, 0, 4},
                               {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2},
                               {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4}, {1, 2, 2}, {2, 2, 1}},
                              42) {}

TSierraDitherer::TSierraDitherer(int Width, TColorLookup& Lookup)
    : TErrorDiffusionDitherer(Width, Lookup,
                              {{1, 0, 5}, {2, 0, 3},
                               {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2},
                               {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}},
                              32) {}

TJaJuNiDitherer::TJaJuNiDitherer(int Width, TColorLookup& Lookup)
    : TErrorDiffusionDitherer(Width, Lookup,
                              {{1, 0, 7}, {2, 0, 5},
                               {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5}, {2, 1, 3},
                               {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5}, {1, 2, 3}, {2, 2, 1}},
                              48) {}

// Nothing goes to the very next pixel, as the first share skips one. This kernel reaches furthest
// of those here, 3 columns and 3 rows, so its error buffer is the largest.
TSteveArcheDitherer::TSteveArcheDitherer(int Width, TColorLookup& Lookup)
    : TErrorDiffusionDitherer(Width, Lookup,
                              {{2, 0, 32},
                               {-3, 1, 12}, {-1, 1, 26}, {1, 1, 30}, {3, 1, 16},
                               {-2, 2, 12}, {0, 2, 26}, {2, 2, 12},
                               {-3, 3, 5}, {-1, 3, 12}, {1, 3, 12}, {3, 3, 5}},
                              200) {}

// Uses only the current and the next row, so two buffer rows are enough.
TBurkesDitherer::TBurkesDitherer(int Width, TColorLookup& Lookup)
    : TErrorDiffusionDitherer(Width, Lookup,
                              {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}},
                              32) {}

}  // namespace skorvan
