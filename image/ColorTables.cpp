// The constant colour tables that the platform would otherwise provide.
#include <array>
#include <atomic>

#include "Graphics.h"

namespace skorvan {

namespace {

// Window-system colours by index (the low byte of a system TColor), as a
// light desktop theme shows them.
constexpr std::array<TColor, 31> SystemColors = {
    0xC8C8C8,  //  0 scroll bar
    0xA56E3A,  //  1 background
    0xD1B499,  //  2 active caption
    0xDBCDBF,  //  3 inactive caption
    0xF0F0F0,  //  4 menu
    0xFFFFFF,  //  5 window
    0x646464,  //  6 window frame
    0x000000,  //  7 menu text
    0x000000,  //  8 window text
    0x000000,  //  9 caption text
    0xB4B4B4,  // 10 active border
    0xFCF7F4,  // 11 inactive border
    0xABABAB,  // 12 application workspace
    0xD77800,  // 13 highlight
    0xFFFFFF,  // 14 highlight text
    0xF0F0F0,  // 15 button face
    0xA0A0A0,  // 16 button shadow
    0x6D6D6D,  // 17 grey text
    0x000000,  // 18 button text
    0x000000,  // 19 inactive caption text
    0xFFFFFF,  // 20 button highlight
    0x696969,  // 21 3D dark shadow
    0xE3E3E3,  // 22 3D light
    0x000000,  // 23 info text
    0xE1FFFF,  // 24 info background
    0xC0C0C0,  // 25 (unused)
    0xCC6600,  // 26 hot light
    0xEAD1B9,  // 27 gradient active caption
    0xF2E4D7,  // 28 gradient inactive caption
    0xFF9933,  // 29 menu highlight
    0xF0F0F0,  // 30 menu bar
};

constexpr TRGBQuad Quad(int r, int g, int b) {
    return TRGBQuad{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                    static_cast<std::uint8_t>(r), 0};
}

// (red, green, blue) of the 20 fixed colours.
constexpr std::array<std::array<std::uint8_t, 3>, 20> DefaultColors = {{
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
}};

std::atomic<int> ScreenBits{32};

}  // namespace

TColor ColorToRGB(TColor Color) {
    if (Color >= 0) return Color;
    const auto index = static_cast<std::size_t>(Color & 0xFF);
    return index < SystemColors.size() ? SystemColors[index] : clBlack;
}

const TPalette& DefaultPalette() {
    static const TPalette palette = [] {
        TPalette p;
        for (const auto& c : DefaultColors) p.push_back({c[0], c[1], c[2], 0});
        return p;
    }();
    return palette;
}

// Halftone table: the 20 fixed colours at both ends (0..9, 246..255), the
// 6 x 6 x 6 colour cube in between (levels 0, 51, .., 255; red slowest), and
// 20 grey levels that the cube lacks.
const std::vector<TRGBQuad>& HalftoneColorTable() {
    static const std::vector<TRGBQuad> table = [] {
        std::vector<TRGBQuad> t;
        t.reserve(256);
        for (int i = 0; i < 10; ++i) t.push_back(Quad(DefaultColors[i][0], DefaultColors[i][1], DefaultColors[i][2]));
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) t.push_back(Quad(r * 51, g * 51, b * 51));
        for (int k = 1; k <= 20; ++k) {
            // 20 steps of 12 between 0 and 255, skipping the cube's own greys.
            int v = k * 12;
            if (v % 51 == 0) v += 3;
            t.push_back(Quad(v, v, v));
        }
        for (int i = 10; i < 20; ++i) t.push_back(Quad(DefaultColors[i][0], DefaultColors[i][1], DefaultColors[i][2]));
        return t;
    }();
    return table;
}

const std::vector<TRGBQuad>& SixteenColorTable() {
    static const std::vector<TRGBQuad> table = [] {
        const TColor colors[16] = {clBlack, clMaroon, clGreen,  clOlive, clNavy, clPurple,
                                   clTeal,  clGray,   clSilver, clRed,   clLime, clYellow,
                                   clBlue,  clFuchsia, clAqua,  clWhite};
        std::vector<TRGBQuad> t;
        for (TColor c : colors) t.push_back(Quad(GetRValue(c), GetGValue(c), GetBValue(c)));
        return t;
    }();
    return table;
}

const std::vector<TRGBQuad>& MonochromeColorTable() {
    static const std::vector<TRGBQuad> table = {Quad(0, 0, 0), Quad(255, 255, 255)};
    return table;
}

int ScreenBitsPerPixel() { return ScreenBits.load(); }
void SetScreenBitsPerPixel(int Bits) { ScreenBits.store(Bits); }

}  // namespace skorvan
