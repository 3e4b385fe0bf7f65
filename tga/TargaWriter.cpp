// TGA writing: TTarga::SaveToFile, SaveToStream and RLECompress.
//
// The form follows the last file loaded: run-length 24-bit after a run-length
// true-colour file, else uncompressed at 16, 24 or 32 bits by ColorDepth.

#include <cstring>
#include <string>
#include <vector>

#include "Targa.h"
#include "TargaLayout.h"
#include "image/Pixels.h"
#include "image/SysUtils.h"

namespace skorvan {

using namespace tga;

namespace {

// The last n characters of s, or all of s when it is shorter.
std::string Right(const std::string& s, std::size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

std::string UpperCaseAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void WriteHeader(TStream& Stream, std::uint8_t Type, int Width, int Height, int Depth) {
    std::uint8_t h[TargaHeaderSize] = {};
    h[2] = Type;
    pixels::PutLE16(&h[12], static_cast<std::uint32_t>(Width));
    pixels::PutLE16(&h[14], static_cast<std::uint32_t>(Height));
    h[16] = static_cast<std::uint8_t>(Depth);
    // Descriptor 0: no alpha bits declared, rows bottom row first.
    Stream.WriteBlock(h, TargaHeaderSize);
}

bool SamePixel(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 3) == 0; }

}  // namespace

std::int64_t TTarga::RLECompress(std::int64_t Count, std::uint8_t* Dest, const std::uint8_t* Source) {
    const std::int64_t pixels = Count / 3;
    const auto at = [&](std::int64_t i) { return Source + i * 3; };
    std::int64_t out = 0;
    std::int64_t i = 0;  // the pending pixel
    while (i < pixels) {
        if (i + 1 < pixels && SamePixel(at(i), at(i + 1))) {
            // Run state: grows while the next pixel equals, up to 128.
            std::int64_t length = 2;
            while (length < 128 && i + length < pixels && SamePixel(at(i), at(i + length))) ++length;
            Dest[out++] = static_cast<std::uint8_t>(128 + length - 1);
            std::memcpy(Dest + out, at(i), 3);
            out += 3;
            i += length;
            continue;
        }
        // Raw state: takes the pending pixel while the next one differs from
        // it; the 128th is taken whatever follows.
        const std::int64_t start = i;
        std::int64_t k = 0;
        while (true) {
            const bool last = i + 1 >= pixels;
            if (last || k == 127) {
                ++k;
                ++i;
                break;
            }
            if (SamePixel(at(i), at(i + 1))) break;
            ++k;
            ++i;
        }
        if (k > 0) {
            Dest[out++] = static_cast<std::uint8_t>(k - 1);
            std::memcpy(Dest + out, at(start), static_cast<std::size_t>(k * 3));
            out += k * 3;
        }
    }
    return out;
}

void TTarga::SaveToFile(const std::string& FileName) {
    if (UpperCaseAscii(Right(FileName, 4)) == ".BMP") {
        FBitmap.SaveToFile(FileName);
        return;
    }
    TGraphic::SaveToFile(FileName);
}

void TTarga::SaveToStream(TStream& Stream) {
    const int width = FBitmap.Width();
    const int height = FBitmap.Height();
    // The header's size fields are 16 bits; a larger image would be written
    // with a wrapped size that no reader could make sense of.
    if (width > TargaMaxSide || height > TargaMaxSide)
        throw EInvalidGraphic(Format(STargaTooLarge, {IntToStr(width), IntToStr(height)}));
    const TDIBImage& image = FBitmap.Image();
    std::vector<std::uint8_t> bgr(std::size_t(width) * 3);

    if (TargaType == ttRLETrueColorImage) {
        WriteHeader(Stream, tcRLETrueColor, width, height, 24);
        if (width == 0 || height == 0) return;
        std::vector<std::uint8_t> packets(bgr.size() * 2);
        for (int y = height - 1; y >= 0; --y) {
            ReadRowBGR(image, y, bgr.data());
            const std::int64_t k = RLECompress(static_cast<std::int64_t>(bgr.size()), packets.data(), bgr.data());
            if (k > 0) Stream.WriteBlock(packets.data(), k);
        }
        return;
    }

    const int bytesPerPixel = ColorDepth == cd16bit ? 2 : ColorDepth == cd32bit ? 4 : 3;
    // Only a 32-bit file carries the alpha channel; other depths leave it be.
    if (bytesPerPixel == 4 && (FAlphaChannel.Width() != width || FAlphaChannel.Height() != height))
        SetBitmapSize(FAlphaChannel, width, height);
    WriteHeader(Stream, tcTrueColor, width, height, bytesPerPixel * 8);
    if (width == 0 || height == 0) return;
    std::vector<std::uint8_t> alpha(bytesPerPixel == 4 ? bgr.size() : 0);
    std::vector<std::uint8_t> row(std::size_t(width) * std::size_t(bytesPerPixel));
    for (int y = height - 1; y >= 0; --y) {
        ReadRowBGR(image, y, bgr.data());
        if (bytesPerPixel == 4) ReadRowBGR(FAlphaChannel.Image(), y, alpha.data());
        std::uint8_t* out = row.data();
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &bgr[std::size_t(x) * 3];
            switch (bytesPerPixel) {
                case 2:
                    pixels::PutLE16(out, (p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10));
                    out += 2;
                    break;
                case 4:
                    std::memcpy(out, p, 3);
                    out[3] = alpha[std::size_t(x) * 3];  // the alpha channel's blue byte
                    out += 4;
                    break;
                default:
                    std::memcpy(out, p, 3);
                    out += 3;
                    break;
            }
        }
        Stream.WriteBlock(row.data(), static_cast<std::int64_t>(row.size()));
    }
}

}  // namespace skorvan
