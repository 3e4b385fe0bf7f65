// Byte-level fixtures for the TGA tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/Graphics.h"
#include "image/SysUtils.h"
#include "tga/Targa.h"

namespace skorvan::tgatest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes operator+(Bytes a, const Bytes& b) { return a += b; }

// The fields of an 18-byte header; by default a 1 x 1 uncompressed 24-bit image.
struct THeaderSpec {
    int IdLength = 0;
    int MapType = 0;
    int Type = 2;
    int First = 0;
    int Length = 0;
    int EntrySize = 0;
    int Width = 1;
    int Height = 1;
    int Depth = 24;
    int Descriptor = 0;
};

inline Bytes Header(const THeaderSpec& s) {
    const auto lo = [](int v) { return static_cast<std::uint8_t>(v); };
    const auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
    return {lo(s.IdLength), lo(s.MapType), lo(s.Type), lo(s.First), hi(s.First), lo(s.Length), hi(s.Length),
            lo(s.EntrySize), 0, 0, 0, 0, lo(s.Width), hi(s.Width), lo(s.Height), hi(s.Height), lo(s.Depth),
            lo(s.Descriptor)};
}

// Loads the bytes through Stream (a fresh one when none is given), from its start.
inline void Load(TTarga& t, const Bytes& file, TMemoryStream* stream = nullptr) {
    TMemoryStream own;
    TMemoryStream& s = stream ? *stream : own;
    if (!file.empty()) s.WriteBlock(file.data(), static_cast<std::int64_t>(file.size()));
    s.SetPosition(0);
    t.LoadFromStream(s);
}

inline Bytes Save(TTarga& t) {
    TMemoryStream s;
    t.SaveToStream(s);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

// Blue, green, red of one pixel (y = 0 is the top row).
inline Bytes Bgr(const TBitmap& b, int x, int y) {
    const TRGBQuad q = ReadPixel(b.Image(), x, y);
    return {q.rgbBlue, q.rgbGreen, q.rgbRed};
}

}  // namespace skorvan::tgatest

// Expects the statement to throw Class with exactly the message Text.
#define EXPECT_THROW_MESSAGE(Statement, Class, Text)                          \
    do {                                                                      \
        try {                                                                 \
            Statement;                                                        \
            ADD_FAILURE() << "no exception from " #Statement;                 \
        } catch (const Class& e) {                                            \
            EXPECT_EQ(std::string(e.what()), std::string(Text));              \
        } catch (const std::exception& e) {                                   \
            ADD_FAILURE() << "another exception: " << e.what();               \
        }                                                                     \
    } while (false)
