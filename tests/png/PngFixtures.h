// Small PNG files built byte by byte for the PNG tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "image/Classes.h"
#include "image/Graphics.h"
#include "png/PNGObject.h"

namespace skorvan::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline void PutBE(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::uint32_t GetBE(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

inline Bytes Signature() { return Bytes(PngSignature.begin(), PngSignature.end()); }

// A chunk with its length and a correct CRC (computed by zlib's crc32, not ours).
inline Bytes Chunk(const std::string& type, const Bytes& data) {
    Bytes b;
    PutBE(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    // (zlib gives 0 for a null buffer, so empty data is left out.)
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    PutBE(b, static_cast<std::uint32_t>(crc));
    return b;
}

inline Bytes IHDR(std::uint32_t w, std::uint32_t h, int depth, int colorType, int interlace = 0,
                  int compression = 0, int filter = 0) {
    Bytes d;
    PutBE(d, w);
    PutBE(d, h);
    d.insert(d.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colorType),
                       static_cast<std::uint8_t>(compression), static_cast<std::uint8_t>(filter),
                       static_cast<std::uint8_t>(interlace)});
    return Chunk("IHDR", d);
}

inline Bytes Zlib(const Bytes& raw, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(size);
    return out;
}

inline Bytes IDAT(const Bytes& rows) { return Chunk("IDAT", Zlib(rows)); }
inline Bytes IEND() { return Chunk("IEND", {}); }

// A whole file: signature, IHDR, the middle chunks, IDAT of the raw rows, IEND.
inline Bytes Png(const Bytes& header, const Bytes& rows, const Bytes& before = {}, const Bytes& after = {}) {
    return Signature() + header + before + IDAT(rows) + after + IEND();
}

inline void LoadPng(TPNGObject& png, const Bytes& bytes) {
    TMemoryStream s;
    s.WriteBlock(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    png.LoadFromStream(s);
}

inline Bytes SavePng(TPNGObject& png) {
    TMemoryStream s;
    png.SaveToStream(s);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

// The pixel (x, y) of a bitmap as red, green, blue.
struct TRgb {
    int R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};
inline TRgb PixelOf(const TBitmap& b, int x, int y) {
    const TRGBQuad q = ReadPixel(b.Image(), x, y);
    return {q.rgbRed, q.rgbGreen, q.rgbBlue};
}

// Decodes a file into a fresh bitmap.
inline void DecodeInto(TBitmap& b, const Bytes& bytes) {
    TPNGObject png;
    LoadPng(png, bytes);
    b.Assign(&png);
}

// The chunk types of a file in order.
inline std::vector<std::string> ChunkTypes(const Bytes& file) {
    std::vector<std::string> types;
    for (std::size_t pos = 8; pos + 8 <= file.size();) {
        const std::uint32_t length = GetBE(file, pos);
        types.emplace_back(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        pos += 12 + std::size_t(length);
    }
    return types;
}

// The data of the n-th chunk of a type.
inline Bytes ChunkData(const Bytes& file, const std::string& type, int n = 0) {
    for (std::size_t pos = 8; pos + 8 <= file.size();) {
        const std::uint32_t length = GetBE(file, pos);
        if (std::memcmp(&file[pos + 4], type.data(), 4) == 0 && n-- == 0)
            return Bytes(file.begin() + std::ptrdiff_t(pos + 8), file.begin() + std::ptrdiff_t(pos + 8 + length));
        pos += 12 + std::size_t(length);
    }
    return {};
}

}  // namespace skorvan::test
