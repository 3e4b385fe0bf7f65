// Fixtures for metadata: EXIF blocks built field by field, and a picture
// stored as a camera turned by an EXIF orientation would store it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/Graphics.h"

namespace skorvan::test {

using Bytes = std::vector<std::uint8_t>;

// A TIFF structure in either byte order, written field by field.
struct TTiffBuilder {
    bool Little;
    Bytes Out;
    void U16(unsigned v) {
        if (Little) Out.insert(Out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else Out.insert(Out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    void U32(std::uint32_t v) {
        if (Little) { U16(v & 0xFFFF); U16(v >> 16); }
        else { U16(v >> 16); U16(v & 0xFFFF); }
    }
    void Entry(unsigned Tag, unsigned Type, std::uint32_t Count, std::uint32_t Value) {
        U16(Tag);
        U16(Type);
        U32(Count);
        if (Type == 3 && Count == 1) { U16(Value); U16(0); }
        else U32(Value);
    }
};

// IFD0 with a make tag and the orientation; IFD1 pointing at a 16-byte
// thumbnail at the end, as cameras write it.
inline Bytes ExifBlock(bool Little, int Orientation, bool WithThumbnail = true) {
    TTiffBuilder t{Little, {}};
    t.Out = Little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    t.U16(42);
    t.U32(8);
    t.U16(2);                                // IFD0 at 8: two entries
    t.Entry(0x010F, 2, 4, 0x00414243);       // Make "CBA\0" inline
    t.Entry(0x0112, 3, 1, static_cast<std::uint32_t>(Orientation));
    const std::uint32_t ifd1 = 8 + 2 + 2 * 12 + 4;  // 38
    t.U32(WithThumbnail ? ifd1 : 0);
    if (WithThumbnail) {
        const std::uint32_t thumb = ifd1 + 2 + 2 * 12 + 4;  // 68
        t.U16(2);
        t.Entry(0x0201, 4, 1, thumb);
        t.Entry(0x0202, 4, 1, 16);
        t.U32(0);
        for (int i = 0; i < 16; ++i) t.Out.push_back(0xAB);
    }
    return t.Out;
}

// IFD0 with the orientation and a link to an EXIF IFD that gives the pixel
// dimensions, the width as a LONG at byte 48 and the height as a SHORT at
// byte 60.
inline Bytes ExifBlockWithDimensions(bool Little, int Orientation, std::uint32_t Width, std::uint32_t Height) {
    TTiffBuilder t{Little, {}};
    t.Out = Little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    t.U16(42);
    t.U32(8);
    t.U16(2);
    t.Entry(0x0112, 3, 1, static_cast<std::uint32_t>(Orientation));
    t.Entry(0x8769, 4, 1, 38);
    t.U32(0);
    t.U16(2);  // the EXIF IFD at 38
    t.Entry(0xA002, 4, 1, Width);
    t.Entry(0xA003, 3, 1, Height);
    t.U32(0);
    return t.Out;
}

// Where a stored picture's first row and first column lie in the upright
// picture, as the EXIF standard words each orientation (1 to 8).
enum TSide { sdTop, sdBottom, sdLeft, sdRight };
struct TOrientationSides {
    TSide Row0, Column0;
};
inline constexpr TOrientationSides OrientationSides[9] = {
    {sdTop, sdLeft},  {sdTop, sdLeft},  {sdTop, sdRight}, {sdBottom, sdRight}, {sdBottom, sdLeft},
    {sdLeft, sdTop},  {sdRight, sdTop}, {sdRight, sdBottom}, {sdLeft, sdBottom},
};

// The 24-bit picture a camera stores for the upright one under the orientation.
inline std::unique_ptr<TBitmap> StoredPicture(TBitmap& Upright, int Orientation) {
    Upright.SetPixelFormat(px24bit);
    const int W = Upright.Width(), H = Upright.Height();
    const TOrientationSides c = OrientationSides[Orientation];
    const bool sideways = c.Row0 == sdLeft || c.Row0 == sdRight;
    const int sw = sideways ? H : W, sh = sideways ? W : H;
    auto result = std::make_unique<TBitmap>();
    TBitmap& stored = *result;
    stored.SetPixelFormat(px24bit);
    stored.SetWidth(sw);
    stored.SetHeight(sh);
    for (int r = 0; r < sh; ++r)
        for (int col = 0; col < sw; ++col) {
            int x, y;
            if (!sideways) {
                y = c.Row0 == sdTop ? r : H - 1 - r;
                x = c.Column0 == sdLeft ? col : W - 1 - col;
            } else {
                x = c.Row0 == sdLeft ? r : W - 1 - r;
                y = c.Column0 == sdTop ? col : H - 1 - col;
            }
            const std::uint8_t* from = Upright.ScanlineRead(y) + 3 * x;
            std::uint8_t* to = stored.Scanline(r) + 3 * col;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    return result;
}

}  // namespace skorvan::test
