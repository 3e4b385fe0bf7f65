/*
 * Walks the boxes of a HEIF file without decoding anything and throws when the declared items
 * would cost too much. The first top-level meta box is found, its iinf and iloc children are
 * gathered into one TMeta, and the checks then run on that. Limits on counts are enforced during
 * gathering, so the lists stay bounded; canvas sizes and the sum of item data need both lists or
 * the idat range and come afterwards. Parsing that runs out of bytes stops quietly and keeps what
 * it has read so far.
 */
#include "HeifLayout.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "image/SysUtils.h"

namespace skorvan {

namespace {

// The array of 5 is four characters and the closing zero. The first character lands in the top
// byte, matching what Number(4) reads from the file: "grid" is 0x67726964. The casts to uint8_t
// keep a negative char from spreading its sign over the other bytes.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// Big-endian reads inside [Pos, End); a read past End fails the whole parse.
class TReader {
public:
    TReader(std::span<const std::uint8_t> Data, std::size_t Pos, std::size_t End) : FData(Data), FPos(Pos), FEnd(End) {}
    std::size_t Pos() const { return FPos; }
    std::size_t End() const { return FEnd; }
    bool AtEnd() const { return FPos >= FEnd; }
    // Bytes 0, 1, 2, 4 or 8 wide.
    std::optional<std::uint64_t> Number(unsigned Bytes) {
        // Compares with the bytes left instead of adding to FPos, so a huge Bytes cannot wrap
        // around; the min keeps the subtraction from going below zero. A width of 0 succeeds and
        // gives 0, which the optional iloc fields rely on.
        if (Bytes > FEnd - std::min(FPos, FEnd)) return std::nullopt;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < Bytes; ++i) v = v << 8 | FData[FPos + i];
        FPos += Bytes;
        return v;
    }
    bool Skip(std::size_t Bytes) {
        if (Bytes > FEnd - std::min(FPos, FEnd)) return false;
        FPos += Bytes;
        return true;
    }

private:
    std::span<const std::uint8_t> FData;
    std::size_t FPos, FEnd;
};

struct TBox {
    std::uint32_t Type = 0;
    std::size_t Body = 0, End = 0;  // the payload after the header, and the box's end
};

// The next box in R, moving R past it; nullopt at the end or for a box that
// does not fit its parent.
std::optional<TBox> NextBox(TReader& R) {
    const std::size_t start = R.Pos();
    auto size = R.Number(4);
    auto type = R.Number(4);
    if (!size || !type) return std::nullopt;
    std::uint64_t length = *size;
    if (length == 1) {
        auto large = R.Number(8);
        if (!large) return std::nullopt;
        length = *large;
    } else if (length == 0) {
        length = R.End() - start;
    }
    // The length counts the header too, 8 bytes or 16 with the large form, so a smaller one is
    // malformed. Refusing it also guarantees that each box moves the reader forward, without which
    // the callers' loops might not end.
    if (length < R.Pos() - start || length > R.End() - start) return std::nullopt;
    TBox box{static_cast<std::uint32_t>(*type), R.Pos(), start + static_cast<std::size_t>(length)};
    R.Skip(box.End - R.Pos());
    return box;
}

struct TExtent {
    std::uint64_t Offset = 0, Length = 0;
};

struct TItem {
    std::uint32_t Id = 0;
    int Method = 0;  // 0: bytes of the file, 1: bytes of idat
    std::vector<TExtent> Extents;
};

struct TMeta {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Types;  // item, type (infe version 2 and 3)
    std::vector<TItem> Items;                                     // from iloc
    std::size_t IdatBody = 0, IdatEnd = 0;
    std::int64_t ItemCount = 0;
};

[[noreturn]] void Refuse(const std::string& Why) { throw EInvalidGraphic("HEIF file refused: " + Why); }

void ReadItemInfos(std::span<const std::uint8_t> File, const TBox& Box, TMeta& Meta) {
    TReader r(File, Box.Body, Box.End);
    auto version = r.Number(1);
    if (!version || !r.Skip(3)) return;
    auto count = r.Number(*version == 0 ? 2 : 4);
    if (!count) return;
    Meta.ItemCount = static_cast<std::int64_t>(*count);
    // Tests the declared count before any entry is read. The loop below goes by the boxes present
    // and not by this number, so the list needs its own test: a count of 3 followed by 5000 usable
    // entries is stopped at the 4097th.
    if (Meta.ItemCount > MaxHeifItems)
        Refuse(IntToStr(Meta.ItemCount) + " items (the limit is " + IntToStr(MaxHeifItems) + ")");
    while (auto infe = NextBox(r)) {
        if (infe->Type != FourCC("infe")) continue;
        TReader e(File, infe->Body, infe->End);
        auto v = e.Number(1);
        // Entries below version 2 are passed over, as the fields read next are laid out for
        // versions 2 and 3.
        if (!v || *v < 2 || !e.Skip(3)) continue;
        auto id = e.Number(*v == 2 ? 2 : 4);
        auto protection = e.Number(2);
        auto type = e.Number(4);
        if (id && protection && type) Meta.Types.emplace_back(static_cast<std::uint32_t>(*id), static_cast<std::uint32_t>(*type));
        if (std::int64_t(Meta.Types.size()) > MaxHeifItems) Refuse("more than " + IntToStr(MaxHeifItems) + " items");
    }
}

void ReadItemLocations(std::span<const std::uint8_t> File, const TBox& Box, TMeta& Meta) {
    TReader r(File, Box.Body, Box.End);
    auto version = r.Number(1);
    if (!version || !r.Skip(3)) return;
    auto sizes = r.Number(1);
    auto sizes2 = r.Number(1);
    auto count = r.Number(*version < 2 ? 2 : 4);
    if (!sizes || !sizes2 || !count) return;
    // Each half byte is the width in bytes of a later field: 0x44 means 4-byte offsets and 4-byte
    // lengths. Version 0 has no extent index, so its width is set to 0 and the read below takes
    // nothing.
    const unsigned offsetSize = unsigned(*sizes >> 4), lengthSize = unsigned(*sizes & 15);
    const unsigned baseSize = unsigned(*sizes2 >> 4), indexSize = *version >= 1 ? unsigned(*sizes2 & 15) : 0;
    std::int64_t extentCount = 0;
    for (std::uint64_t i = 0; i < *count; ++i) {
        TItem item;
        auto id = r.Number(*version < 2 ? 2 : 4);
        if (!id) return;
        item.Id = static_cast<std::uint32_t>(*id);
        if (*version >= 1) {
            auto method = r.Number(2);
            if (!method) return;
            item.Method = int(*method & 15);
        }
        auto reference = r.Number(2);
        auto base = r.Number(baseSize);
        auto extents = r.Number(2);
        if (!reference || !base || !extents) return;
        // Adds the declared number before the inner loop runs, because with all widths 0 that loop
        // would never run out of bytes. The sum covers all items of this box, so 16384 extents
        // pass whether they sit in one item or many.
        extentCount += static_cast<std::int64_t>(*extents);
        if (extentCount > MaxHeifExtents)
            Refuse("more than " + IntToStr(MaxHeifExtents) + " extents of item data");
        for (std::uint64_t k = 0; k < *extents; ++k) {
            auto index = r.Number(indexSize);
            auto offset = r.Number(offsetSize);
            auto length = r.Number(lengthSize);
            if (!index || !offset || !length) return;
            item.Extents.push_back({*base + *offset, *length});
        }
        // An item is stored once all its extents have been read; one cut short is dropped while
        // those before it stay.
        Meta.Items.push_back(std::move(item));
        if (std::int64_t(Meta.Items.size()) > MaxHeifItems) Refuse("more than " + IntToStr(MaxHeifItems) + " items");
    }
}

// Up to Count first bytes of an item's data, as libheif joins its extents.
std::vector<std::uint8_t> ItemStart(std::span<const std::uint8_t> File, const TMeta& Meta, const TItem& Item,
                                    std::size_t Count) {
    std::vector<std::uint8_t> out;
    std::span<const std::uint8_t> source = File;
    // Without an idat box both ends are 0, so the source is empty and the loop below stops at its
    // first extent.
    if (Item.Method == 1) source = File.subspan(Meta.IdatBody, Meta.IdatEnd - Meta.IdatBody);
    else if (Item.Method != 0) return out;
    for (const TExtent& e : Item.Extents) {
        if (e.Offset >= source.size()) break;
        const std::uint64_t available = source.size() - e.Offset;
        // A length of 0 means everything from the offset to the end of the source. Longer lengths
        // are cut to what is there, which keeps the copy inside the span.
        const std::uint64_t length = e.Length == 0 ? available : std::min(e.Length, available);
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, Count - out.size()));
        out.insert(out.end(), source.begin() + std::ptrdiff_t(e.Offset), source.begin() + std::ptrdiff_t(e.Offset + take));
        if (out.size() == Count) break;
    }
    return out;
}

void CheckCanvas(std::uint32_t Type, const std::vector<std::uint8_t>& Data, const TDecodeLimits& Limits) {
    std::size_t at = 0;
    if (Data.size() < 2) return;
    const bool wide = (Data[1] & 1) != 0;
    if (Type == FourCC("grid")) {
        if (Data.size() < 4) return;
        // The two bytes hold rows and columns less one, so 31 and 31 give 32 x 32 = 1024 tiles,
        // just allowed, while 31 and 32 give 1056 and are refused. The sums are made as int, so
        // 255 becomes 256 and does not wrap to 0.
        const std::int64_t tiles = std::int64_t{Data[2] + 1} * (Data[3] + 1);
        if (tiles > MaxHeifGridTiles)
            Refuse("a grid of " + IntToStr(tiles) + " tiles (the limit is " + IntToStr(MaxHeifGridTiles) + ")");
        at = 4;
    } else {
        at = 2 + 4 * 2;  // four 16-bit fill values
    }
    // Bit 0 of the flags selects 32-bit width and height instead of 16-bit. The longest case is a
    // wide overlay, 10 + 2 * 4 = 18 bytes, which the 20 bytes asked for by the caller cover.
    const unsigned n = wide ? 4 : 2;
    if (Data.size() < at + 2 * n) return;
    std::int64_t w = 0, h = 0;
    for (unsigned i = 0; i < n; ++i) w = w << 8 | Data[at + i];
    for (unsigned i = 0; i < n; ++i) h = h << 8 | Data[at + n + i];
    CheckImageSize(w, h, Limits);
}

}  // namespace

void CheckHeifLayout(std::span<const std::uint8_t> File, const TDecodeLimits& Limits) {
    TReader top(File, 0, File.size());
    std::optional<TBox> meta;
    while (auto box = NextBox(top))
        if (box->Type == FourCC("meta")) {
            meta = box;
            break;
        }
    if (!meta) return;
    TMeta m;
    TReader r(File, meta->Body, meta->End);
    // The meta box starts with a version byte and three flag bytes before its children.
    if (!r.Skip(4)) return;
    std::vector<TBox> children;
    while (auto box = NextBox(r)) children.push_back(*box);
    for (const TBox& b : children)
        if (b.Type == FourCC("idat")) {
            m.IdatBody = b.Body;
            m.IdatEnd = b.End;
        }
    for (const TBox& b : children) {
        if (b.Type == FourCC("iinf")) ReadItemInfos(File, b, m);
        if (b.Type == FourCC("iloc")) ReadItemLocations(File, b, m);
    }

    for (const auto& [id, type] : m.Types) {
        if (type != FourCC("grid") && type != FourCC("iovl")) continue;
        // There is no stop at the first match: if several iloc entries carry the same id, each
        // one's canvas is checked.
        for (const TItem& item : m.Items)
            if (item.Id == id) CheckCanvas(type, ItemStart(File, m, item, 20), Limits);
    }

    // libheif copies each item's data while reading; items that point at
    // the same bytes again and again multiply a small file.
    std::uint64_t total = 0;
    const std::uint64_t bound = 2 * std::uint64_t(File.size());
    for (const TItem& item : m.Items)
        for (const TExtent& e : item.Extents) {
            const std::uint64_t size = item.Method == 1 ? m.IdatEnd - m.IdatBody : File.size();
            // A length of 0 or beyond the source counts as the rest after the offset, or nothing
            // if the offset lies past the end. Each extent therefore adds at most one file size,
            // and total cannot overflow before the test below. In a file of 1000 bytes, three
            // items of 900 reach 2700 and are refused at the third.
            const std::uint64_t length =
                e.Length == 0 || e.Length > size ? (e.Offset < size ? size - e.Offset : 0) : e.Length;
            total += length;
            if (total > bound) Refuse("its items hold more data than the file");
        }
}

}  // namespace skorvan
