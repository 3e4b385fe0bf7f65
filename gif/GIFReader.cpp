// Reading GIF streams: header, frames with their extensions, trailer. The
// reader is tolerant: many defects only warn, and reading goes on.

#include <cstring>

#include "gif/GIFImage.h"
#include "image/Limits.h"
#include "image/Pixels.h"

namespace skorvan {

namespace {

// False at the end of the stream, which the loops below treat as a quiet end rather than an error.
bool ReadByte(TStream& Stream, std::uint8_t& Byte) { return Stream.Read(&Byte, 1) == 1; }

// Moves the position Count bytes on, never past the end of the stream.
void Skip(TStream& Stream, std::int64_t Count) {
    // Zero and negative counts do nothing, so callers can pass what is left of a block without
    // testing it first, such as length - 1 for a block of one byte.
    if (Count > 0) Stream.Seek(std::min(Count, Stream.Remaining()), soCurrent);
}

// What keeping one line or block costs besides its bytes.
constexpr std::int64_t KeptOverhead = 32;
// A frame record with a full local colour map.
constexpr std::int64_t FrameCost = std::int64_t{sizeof(TGIFSubImage)} + 768;

// Null for an extension that belongs to no image; the readers below take a null budget as no
// limit.
TKeptBudget* BudgetOf(TGIFImage* Image) { return Image ? &Image->KeptBudget : nullptr; }

// Text sub-blocks, one line each, a line ending at its first zero byte.
// Lines past the budget are read and dropped.
void ReadTextBlocks(TStream& Stream, std::vector<std::string>& Lines, TKeptBudget* Budget) {
    Lines.clear();
    std::uint8_t length = 0;
    // A stream that ends where a length byte is due ends the list quietly and keeps the lines read
    // so far.
    if (!ReadByte(Stream, length)) return;
    char text[255];
    while (length != 0) {
        ReadExact(Stream, text, length);
        // The charge is for the whole block, even when a zero byte cuts the line short: a 255-byte
        // block costs 255 + 32 = 287. The text has no terminator of its own, so strnlen must be
        // bounded by length.
        if (Budget == nullptr || Budget->Take(length + KeptOverhead)) Lines.emplace_back(text, strnlen(text, length));
        if (!ReadByte(Stream, length)) return;
    }
}

// Frames of a file may hold at most as many pixels in all as one image: each
// frame is kept decoded, so a small file declaring many large frames must not
// exhaust memory before its data runs out.
const TDecodeLimits& LimitsOf(const TGIFImage* Image) {
    // Serves frames that have no image, and must be static because a reference to it is returned.
    static const TDecodeLimits Defaults;
    return Image ? Image->Limits : Defaults;
}

}  // namespace

void TGIFImage::LoadFromStream(TStream& Stream) {
    Clear();
    // Renewed for every load, before anything is read, because frames, extensions, text lines and
    // raw blocks all draw on this one allowance.
    KeptBudget = TKeptBudget(Limits.MaxKeptBytes);
    const std::int64_t start = Stream.Position();
    try {
        ScreenHeader.LoadFromStream(Stream);
        const TLogicalScreenDescriptor& screen = ScreenHeader.ScreenDescriptor;
        // The header has already checked the size, but without this image's own Limits. A screen
        // with a zero side passes here, as frames bring their own size.
        if (screen.ScreenWidth > 0 && screen.ScreenHeight > 0)
            CheckImageSize(screen.ScreenWidth, screen.ScreenHeight, Limits);
        FrameList.LoadFromStream(Stream, this);
        // A load that stopped after its first frame has not reached the trailer.
        if (!FirstFrameOnly || FrameList.Count() == 0) {
            TGIFTrailer trailer(this);
            trailer.LoadFromStream(Stream);
        }
    } catch (...) {
        // Puts the stream back where the load began, so that the caller can try another reader on
        // the same data. Changed is reached only when the load succeeds.
        Stream.SetPosition(start);
        throw;
    }
    Changed();
}

namespace {

// The signature, after the 4 bytes some files carry before it, and the 7
// bytes of the logical screen descriptor.
void ReadSignatureAndScreen(TStream& Stream, std::uint8_t (&d)[7]) {
    const std::int64_t start = Stream.Position();
    std::uint8_t signature[6];
    const auto isGIF = [&] {
        // Masking with 0xDF clears the bit that tells lower case from upper, so 'g' (0x67) matches
        // 'G' (0x47). The three version bytes are read but not compared.
        return (signature[0] & 0xDF) == 'G' && (signature[1] & 0xDF) == 'I' && (signature[2] & 0xDF) == 'F';
    };
    ReadExact(Stream, signature, 6);
    if (!isGIF()) {
        // Counted from the start, not from the current position: the first attempt has already
        // moved 6 bytes on, past the 2 signature bytes it read at offsets 4 and 5.
        Stream.SetPosition(start + 4);
        ReadExact(Stream, signature, 6);
        if (!isGIF()) throw GIFException(sBadSignature);
    }
    ReadExact(Stream, d, 7);
}

}  // namespace

void ReadGIFScreenFields(TStream& Stream, std::uint8_t& BackgroundColorIndex, std::uint8_t& AspectRatio) {
    ReadGIFScreen(Stream, BackgroundColorIndex, AspectRatio);
}

// Answers the screen's width and height, and leaves the stream just after the descriptor, where a
// global colour map would begin. No size check is made and the packed fields are ignored.
std::pair<int, int> ReadGIFScreen(TStream& Stream, std::uint8_t& BackgroundColorIndex, std::uint8_t& AspectRatio) {
    std::uint8_t d[7];
    ReadSignatureAndScreen(Stream, d);
    BackgroundColorIndex = d[5];
    AspectRatio = d[6];
    return {pixels::GetLE16(d), pixels::GetLE16(d + 2)};
}

void TGIFHeader::LoadFromStream(TStream& Stream) {
    std::uint8_t d[7];
    ReadSignatureAndScreen(Stream, d);
    ScreenDescriptor.ScreenWidth = pixels::GetLE16(d);
    ScreenDescriptor.ScreenHeight = pixels::GetLE16(d + 2);
    ScreenDescriptor.PackedFields = d[4];
    ScreenDescriptor.BackgroundColorIndex = d[5];
    ScreenDescriptor.AspectRatio = d[6];
    // The first frame is rendered on a bitmap of the screen's size.
    const std::int64_t w = ScreenDescriptor.ScreenWidth, h = ScreenDescriptor.ScreenHeight;
    if (w > 0 && h > 0) CheckImageSize(w, h);
    // Bit 7 says that a global map follows and the low three bits give its size: 0xF7 has 7 there,
    // so 1 << 8 = 256 entries, and 0x80 gives 2.
    if (d[4] & 0x80)
        GlobalColorMap.LoadFromStream(Stream, 1 << ((d[4] & 7) + 1));
    else
        GlobalColorMap.Clear();
}

void TGIFImageList::LoadFromStream(TStream& Stream, TGIFImage* Parent) {
    std::uint8_t b = 0;
    // Zero bytes between frames are skipped.
    const auto next = [&] {
        // Leaves the first non-zero byte in b, already consumed; whoever needs it again must step
        // back one.
        while (ReadByte(Stream, b))
            if (b != 0) return true;
        return false;
    };
    if (!next()) return;
    while (b != 0x3B) {
        Stream.Seek(-1, soCurrent);
        // The budget is charged only for a byte that can begin a frame. A frame that does not fit
        // ends the list, with the earlier frames kept. The stream then stands on the refused byte,
        // which the trailer will read.
        if ((b != 0x21 && b != 0x2C) || (Parent && !Parent->KeptBudget.Take(FrameCost))) {
            if (Parent) Parent->Warning(this, gsWarning, sBadBlock);
            return;
        }
        auto frame = std::make_unique<TGIFSubImage>(Parent);
        frame->LoadFromStream(Stream);
        // Added only once the frame is loaded, so that the frame's own check, which adds its size
        // to this total, does not count it twice.
        PixelTotal += frame->PixelBytes();
        ItemList.push_back(std::move(frame));
        if (Parent && Parent->FirstFrameOnly) return;
        if (!next()) return;
    }
    // Gives the 0x3B back for TGIFTrailer to read.
    Stream.Seek(-1, soCurrent);
}

// The order follows the stream: extensions, descriptor, local colour map, pixels. Extensions come
// first also because a graphic control extension sets HasTransparency, which Decompress uses to
// choose the fill value.
void TGIFSubImage::LoadFromStream(TStream& Stream) {
    Clear();
    ExtensionBlocks.LoadFromStream(Stream, this);
    std::uint8_t b = 0;
    if (!ReadByte(Stream, b)) return;
    Stream.Seek(-1, soCurrent);
    // A zero byte gets here when it stopped the extension list; it stays unread, and the image
    // list skips it before the next frame.
    if (b == 0x3B || b == 0x00) return;  // extensions only, no pixels

    std::uint8_t d[10];
    ReadExact(Stream, d, 10);
    Descriptor.Separator = d[0];
    Descriptor.Left = pixels::GetLE16(d + 1);
    Descriptor.Top = pixels::GetLE16(d + 3);
    Descriptor.Width = pixels::GetLE16(d + 5);
    Descriptor.Height = pixels::GetLE16(d + 7);
    Descriptor.PackedFields = d[9];
    // One zero side is enough to replace both with the image's size. Without an image the zero
    // stays and the size checks below are passed over.
    if (Descriptor.Width == 0 || Descriptor.Height == 0) {
        if (OwnerImage) {
            Descriptor.Height = static_cast<std::uint16_t>(OwnerImage->Height());
            Descriptor.Width = static_cast<std::uint16_t>(OwnerImage->Width());
        }
        Warning(gsWarning, sScreenSizeExceeded);
    }
    if (Width() > 0 && Height() > 0) {
        const TDecodeLimits& limits = LimitsOf(OwnerImage);
        CheckImageSize(Width(), Height(), limits);
        std::int64_t pixels = std::int64_t{Width()} * Height();
        // Must come before Decompress, which allocates the pixels. With a limit of 1000000 and
        // 900000 pixels already held, a 400 x 300 frame makes 1020000 and is refused.
        if (OwnerImage) pixels += OwnerImage->FrameList.PixelTotal;
        if (pixels > limits.MaxPixels)
            throw EImageTooLarge("Image too large: its frames hold more than " + IntToStr(limits.MaxPixels) +
                                 " pixels in all");
    }
    if (d[9] & 0x80) LocalColorMap.LoadFromStream(Stream, 1 << ((d[9] & 7) + 1));
    Decompress(Stream);
}

// Stops with the stream on the byte that ended the list, so that the frame can read its separator.
// A byte that is neither 0x21 nor an end mark is warned about and left unread too.
void TGIFExtensionList::LoadFromStream(TStream& Stream, TGIFSubImage* Parent) {
    std::uint8_t b = 0;
    if (!ReadByte(Stream, b)) return;
    while (b != 0x2C && b != 0x3B) {
        if (b != 0x21) {
            if (Parent) Parent->Warning(gsWarning, sBadExtensionLabel);
            break;
        }
        const TGIFExtensionClassRef cls = FindExtension(Stream);
        if (cls == nullptr) throw GIFException(sUnknownExtension);
        // Back onto the 0x21, since the extension reads the introducer and label itself. This
        // needs FindExtension to leave the stream just after the 0x21.
        Stream.Seek(-1, soCurrent);
        std::unique_ptr<TGIFExtension> extension = cls->Create(Parent);
        extension->LoadFromStream(Stream);
        // Extensions past the budget are read and dropped.
        if (Parent == nullptr || Parent->OwnerImage == nullptr || Parent->OwnerImage->KeptBudget.Take(KeptOverhead * 2))
            Add(std::move(extension));
        if (!ReadByte(Stream, b)) return;
    }
    Stream.Seek(-1, soCurrent);
}

void TGIFExtension::LoadFromStream(TStream& Stream) {
    std::uint8_t introducer[2];
    ReadExact(Stream, introducer, 2);
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    std::uint8_t r[6] = {};
    // Bytes that could not be read stay zero, so a truncated record gives zero fields instead of
    // ending the load.
    if (Stream.Read(r, 6) < 6) Warning(gsWarning, sOutOfData);
    ControlRecord.BlockSize = r[0];
    ControlRecord.PackedFields = r[1];
    ControlRecord.DelayTime = pixels::GetLE16(r + 2);
    ControlRecord.TransparentColorIndex = r[4];
    ControlRecord.Terminator = r[5];
    // Set on the frame now, because the extension itself may be dropped for lack of budget.
    if (Transparent() && OwnerFrame) OwnerFrame->HasTransparency = true;
}

void TGIFTextExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    std::uint8_t r[13];
    ReadExact(Stream, r, 13);
    TextRecord.BlockSize = r[0];
    TextRecord.Left = pixels::GetLE16(r + 1);
    TextRecord.Top = pixels::GetLE16(r + 3);
    TextRecord.Width = pixels::GetLE16(r + 5);
    TextRecord.Height = pixels::GetLE16(r + 7);
    TextRecord.CellWidth = r[9];
    TextRecord.CellHeight = r[10];
    TextRecord.TextFGColorIndex = r[11];
    TextRecord.TextBGColorIndex = r[12];
    ReadTextBlocks(Stream, TextLines, BudgetOf(OwnerImage));
}

void TGIFCommentExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    ReadTextBlocks(Stream, TextLines, BudgetOf(OwnerImage));
}

void TGIFApplicationExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    std::uint8_t size = 0;
    ReadExact(Stream, &size, 1);
    std::uint8_t ident[11] = {};
    if (size == 10) {
        // The 11th byte is the one after the block; it is read again as data.
        ReadExact(Stream, ident, 11);
        Stream.Seek(-1, soCurrent);
    } else if (size < 10) {
        throw GIFException(sBadBlockSize);
    } else {
        ReadExact(Stream, ident, 11);
        Skip(Stream, size - 11);
    }
    std::memcpy(AppIdent.Identifier.data(), ident, 8);
    std::memcpy(AppIdent.Authentication.data(), ident + 8, 3);
    // Every LoadData begins at the length byte of the first sub-block and reads through the
    // zero-length one, where the next block starts.
    LoadData(Stream);
}

void TGIFApplicationExtension::LoadData(TStream& Stream) {
    std::uint8_t length = 0;
    while (ReadByte(Stream, length) && length != 0) Skip(Stream, length);
}

void TGIFUnknownAppExtension::LoadData(TStream& Stream) {
    RawBlocks.clear();
    std::uint8_t length = 0;
    TKeptBudget* budget = BudgetOf(OwnerImage);
    while (ReadByte(Stream, length) && length != 0) {
        TGIFBlock block(length);
        ReadExact(Stream, block.BlockBytes.data(), length);
        // Blocks past the budget are read and dropped.
        if (budget == nullptr || budget->Take(length + KeptOverhead)) RawBlocks.push_back(std::move(block));
    }
}

// Each sub-block begins with an id byte that its length includes. The bytes 3, 1, 5, 0 are a block
// of length 3 with id 1 and the value 5, so LoopCount becomes 5. A later block with the same id
// replaces the value.
void TGIFAppExtNSLoop::LoadData(TStream& Stream) {
    std::uint8_t length = 0;
    if (!ReadByte(Stream, length)) return;
    while (length != 0) {
        std::uint8_t id = 0;
        if (!ReadByte(Stream, id)) return;
        std::uint8_t value[4];
        switch (id & 7) {
            case 1:
                // Id and value take 3 bytes; a shorter block would have its value read from the
                // block after it.
                if (length < 3) throw GIFException(sInvalidData);
                ReadExact(Stream, value, 2);
                LoopCount = pixels::GetLE16(value);
                Skip(Stream, length - 3);
                break;
            case 2:
                if (length < 5) throw GIFException(sInvalidData);
                ReadExact(Stream, value, 4);
                BufferingSize = pixels::GetLE32(value);
                Skip(Stream, length - 5);
                break;
            default: Skip(Stream, length - 1); break;
        }
        if (!ReadByte(Stream, length)) return;
    }
}

// A wrong byte only warns, and a stream that ends without a trailer is accepted silently.
void TGIFTrailer::LoadFromStream(TStream& Stream) {
    std::uint8_t b = 0;
    if (ReadByte(Stream, b) && b != 0x3B) Warning(gsWarning, sBadTrailer);
}

}  // namespace skorvan
