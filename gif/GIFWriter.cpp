// Writing GIF streams: version choice, packed fields, colour tables padded
// to a power of two, extensions, frames and trailer.

#include <algorithm>
#include <cstring>

#include "gif/GIFImage.h"
#include "image/Pixels.h"

namespace skorvan {

namespace {

// Serialises a whole image front to back: the image's SaveToStream writes the header, then the
// frames in list order, then a one-byte trailer. Before a header or frame descriptor goes out, its
// Prepare rebuilds the packed byte from the colour maps, so the flags and the table that follows
// agree. The version is worked out from the frames at save time. Extensions share a base method
// for their two opening bytes and then add their own body, ended by a zero byte.
void PutByte(TStream& Stream, std::uint8_t Byte) { Stream.WriteBlock(&Byte, 1); }
// Each line cut into sub-blocks of at most 255 characters; an empty line
// writes nothing. The terminator follows.
void WriteTextBlocks(TStream& Stream, const std::vector<std::string>& Lines) {
    // A 600-character line goes out as blocks of 255, 255 and 90. Nothing in the stream marks
    // where a line ended, so a cut and a line end look alike.
    for (const std::string& line : Lines)
        for (std::size_t at = 0; at < line.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, line.size() - at);
            PutByte(Stream, static_cast<std::uint8_t>(n));
            Stream.WriteBlock(line.data() + at, static_cast<std::int64_t>(n));
        }
    PutByte(Stream, 0);
}

}  // namespace

// ---- Versions -------------------------------------------------------------------

TGIFVersion TGIFHeader::GetVersion() const { return gv87a; }

TGIFVersion TGIFSubImage::GetVersion() const {
    return LocalColorMap.SortedByUse || ExtensionBlocks.Count() > 0 ? gv89a : gv87a;
}

TGIFVersion TGIFImage::GetVersion() const {
    // The maximum relies on gvUnknown ordering below gv87a and gv87a below gv89a. With no frames
    // the result stays gvUnknown, which SaveToStream refuses.
    TGIFVersion version = gvUnknown;
    for (const auto& frame : FrameList.ItemList) {
        version = std::max(version, frame->GetVersion());
        if (version == gv89a) break;
    }
    return version;
}

// ---- Packed fields ---------------------------------------------------------------

void TGIFHeader::Prepare() {
    const int global = GlobalColorMap.GetBitsPerPixel();
    // r becomes the colour resolution field and m the size field used when there is no global
    // table; both take the deepest map found. With a 4-bit global map and one 8-bit local map, r
    // is 7, giving 0x70, and the global flag and size make it 0xF3 if unsorted.
    int r = global - 1, m = global;
    if (OwnerImage)
        for (const auto& frame : OwnerImage->FrameList.ItemList) {
            const int local = frame->LocalColorMap.GetBitsPerPixel();
            r = std::max(r, local - 1);
            m = std::max(m, local);
        }
    int packed = (r & 7) << 4;
    if (GlobalColorMap.EntryCount > 0) {
        packed |= 0x80 | ((global - 1) & 7);
        if (GlobalColorMap.SortedByUse) packed |= 0x08;
    } else {
        packed |= (m - 1) & 7;
    }
    ScreenDescriptor.PackedFields = static_cast<std::uint8_t>(packed);
}

void TGIFSubImage::Prepare() {
    // Starts from the stored byte so that bits outside the colour table fields, such as interlace
    // (0x40), survive.
    int packed = Descriptor.PackedFields;
    if (LocalColorMap.EntryCount > 0) {
        packed |= 0x80;
        if (LocalColorMap.SortedByUse) packed |= 0x20;
        // The old size bits are cleared first, as OR alone would mix two sizes: 0x47 with an
        // unsorted 2-bit map becomes 0xC1.
        packed = (packed & ~0x07) | ((LocalColorMap.GetBitsPerPixel() - 1) & 7);
    } else {
        packed &= ~(0x80 | 0x20 | 0x07);
    }
    Descriptor.PackedFields = static_cast<std::uint8_t>(packed);
}

// ---- Streams ---------------------------------------------------------------------

void TGIFImage::SaveToStream(TStream& Stream) {
    // Checked before the first write, so an image without frames leaves the stream untouched.
    if (GetVersion() == gvUnknown) throw GIFException(sBadVersion);
    ScreenHeader.SaveToStream(Stream);
    FrameList.SaveToStream(Stream);
    TGIFTrailer trailer(this);
    trailer.SaveToStream(Stream);
}

void TGIFHeader::SaveToStream(TStream& Stream) {
    // Must run before PackedFields is copied into b[10].
    Prepare();
    const TGIFVersion version = OwnerImage ? OwnerImage->GetVersion() : gv87a;
    std::uint8_t b[13] = {'G', 'I', 'F'};
    // Only the three version characters are copied. An ownerless header, or one whose image has no
    // frames, is labelled as gv87a.
    std::memcpy(b + 3, GIFVersionText(version == gvUnknown ? gv87a : version), 3);
    pixels::PutLE16(b + 6, ScreenDescriptor.ScreenWidth);
    pixels::PutLE16(b + 8, ScreenDescriptor.ScreenHeight);
    b[10] = ScreenDescriptor.PackedFields;
    b[11] = ScreenDescriptor.BackgroundColorIndex;
    b[12] = ScreenDescriptor.AspectRatio;
    Stream.WriteBlock(b, 13);
    GlobalColorMap.SaveToStream(Stream);
}

void TGIFImageList::SaveToStream(TStream& Stream) {
    for (const auto& frame : ItemList) frame->SaveToStream(Stream);
}

void TGIFSubImage::SaveToStream(TStream& Stream) {
    // Extensions precede the descriptor, and a frame without pixels still writes them before
    // returning.
    ExtensionBlocks.SaveToStream(Stream);
    if (Empty()) return;
    Prepare();
    std::uint8_t d[10];
    // Always the separator: a frame read after a stray byte holds that byte,
    // and writing it back would make a file whose frame is lost.
    d[0] = 0x2C;
    pixels::PutLE16(d + 1, Descriptor.Left);
    pixels::PutLE16(d + 3, Descriptor.Top);
    pixels::PutLE16(d + 5, Descriptor.Width);
    pixels::PutLE16(d + 7, Descriptor.Height);
    d[9] = Descriptor.PackedFields;
    Stream.WriteBlock(d, 10);
    LocalColorMap.SaveToStream(Stream);
    Compress(Stream);
}

void TGIFTrailer::SaveToStream(TStream& Stream) { PutByte(Stream, 0x3B); }

void TGIFExtensionList::SaveToStream(TStream& Stream) {
    for (const auto& extension : ItemList) extension->SaveToStream(Stream);
}

// Writes the introducer and the type label; the derived classes call this first, then append their
// body.
void TGIFExtension::SaveToStream(TStream& Stream) {
    const std::uint8_t b[2] = {0x21, GetExtensionType()};
    Stream.WriteBlock(b, 2);
}

void TGIFGraphicControlExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    // The two zeros hold the place of the delay, filled in below low byte first: 100 becomes 0x64
    // 0x00.
    std::uint8_t r[6] = {ControlRecord.BlockSize, ControlRecord.PackedFields, 0, 0,
                         ControlRecord.TransparentColorIndex, ControlRecord.Terminator};
    pixels::PutLE16(r + 2, ControlRecord.DelayTime);
    Stream.WriteBlock(r, 6);
}

void TGIFTextExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    std::uint8_t r[13];
    r[0] = TextRecord.BlockSize;
    pixels::PutLE16(r + 1, TextRecord.Left);
    pixels::PutLE16(r + 3, TextRecord.Top);
    pixels::PutLE16(r + 5, TextRecord.Width);
    pixels::PutLE16(r + 7, TextRecord.Height);
    r[9] = TextRecord.CellWidth;
    r[10] = TextRecord.CellHeight;
    r[11] = TextRecord.TextFGColorIndex;
    r[12] = TextRecord.TextBGColorIndex;
    Stream.WriteBlock(r, 13);
    WriteTextBlocks(Stream, TextLines);
}

void TGIFCommentExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    WriteTextBlocks(Stream, TextLines);
}

void TGIFApplicationExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    // The length covers the 8 identifier and 3 authentication bytes; SaveData then supplies the
    // sub-blocks and their terminator.
    PutByte(Stream, 11);
    Stream.WriteBlock(AppIdent.Identifier.data(), 8);
    Stream.WriteBlock(AppIdent.Authentication.data(), 3);
    SaveData(Stream);
}

void TGIFApplicationExtension::SaveData(TStream& Stream) { PutByte(Stream, 0); }

void TGIFUnknownAppExtension::SaveData(TStream& Stream) {
    // Blocks go back with their stored lengths, so BlockBytes must hold at least BlockLength
    // bytes.
    for (const TGIFBlock& block : RawBlocks) {
        PutByte(Stream, block.BlockLength);
        Stream.WriteBlock(block.BlockBytes.data(), block.BlockLength);
    }
    PutByte(Stream, 0);
}

void TGIFAppExtNSLoop::SaveData(TStream& Stream) {
    // Length 3, sub-block id 1, then the loop count: 5 loops give 03 01 05 00.
    std::uint8_t b[7] = {3, 1};
    pixels::PutLE16(b + 2, LoopCount);
    Stream.WriteBlock(b, 4);
    // The buffering sub-block is left out when the size is zero. Otherwise b is reused, its four
    // size bytes low first: 65536 gives 05 02 00 00 01 00.
    if (BufferingSize != 0) {
        b[0] = 5;
        b[1] = 2;
        for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<std::uint8_t>(BufferingSize >> (8 * i));
        Stream.WriteBlock(b, 6);
    }
    PutByte(Stream, 0);
}

}  // namespace skorvan
