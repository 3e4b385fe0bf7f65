// GIF streams built byte by byte for the GIF tests, and Pillow as the
// independent decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "gif/GIFImage.h"
#include "support/TestSupport.h"

namespace skorvan::giftest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline void Put16(Bytes& b, int v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Signature, version and logical screen descriptor.
inline Bytes Header(int w, int h, int packed = 0, int background = 0, int aspect = 0,
                    const char* signature = "GIF89a") {
    Bytes b(signature, signature + 6);
    Put16(b, w);
    Put16(b, h);
    b.push_back(static_cast<std::uint8_t>(packed));
    b.push_back(static_cast<std::uint8_t>(background));
    b.push_back(static_cast<std::uint8_t>(aspect));
    return b;
}

// Entry i of the test tables: every index has a colour of its own.
inline TGIFColor TableColor(int i) {
    return {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13)};
}
inline Bytes ColorTable(int count) {
    Bytes b;
    for (int i = 0; i < count; ++i) {
        const TGIFColor c = TableColor(i);
        b.insert(b.end(), {c.Red, c.Green, c.Blue});
    }
    return b;
}

inline Bytes Descriptor(int left, int top, int w, int h, int packed = 0) {
    Bytes b = {0x2C};
    Put16(b, left);
    Put16(b, top);
    Put16(b, w);
    Put16(b, h);
    b.push_back(static_cast<std::uint8_t>(packed));
    return b;
}

// Data cut into sub-blocks of at most `size` bytes, then the terminator.
inline Bytes SubBlocks(const Bytes& data, std::size_t size = 255, bool terminate = true) {
    Bytes b;
    for (std::size_t at = 0; at < data.size(); at += size) {
        const std::size_t n = std::min(size, data.size() - at);
        b.push_back(static_cast<std::uint8_t>(n));
        b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    if (terminate) b.push_back(0);
    return b;
}

// Codes of the given widths packed least significant bit first.
inline Bytes PackCodes(std::initializer_list<std::pair<int, int>> codes) {
    Bytes b;
    std::uint32_t bucket = 0;
    int bits = 0;
    for (const auto& [code, width] : codes) {
        bucket |= std::uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            b.push_back(static_cast<std::uint8_t>(bucket));
            bucket >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) b.push_back(static_cast<std::uint8_t>(bucket));
    return b;
}

// The simplest valid LZW stream: every pixel preceded by a clear code, so
// the table never grows and every code has m + 1 bits.
inline Bytes SimpleCodes(int m, const std::vector<int>& pixels, bool endCode = true) {
    Bytes b;
    std::uint64_t bucket = 0;
    int bits = 0;
    const auto put = [&](int code) {
        bucket |= std::uint64_t(code) << bits;
        bits += m + 1;
        while (bits >= 8) {
            b.push_back(static_cast<std::uint8_t>(bucket));
            bucket >>= 8;
            bits -= 8;
        }
    };
    for (int p : pixels) {
        put(1 << m);
        put(p);
    }
    if (endCode) put((1 << m) + 1);
    if (bits > 0) b.push_back(static_cast<std::uint8_t>(bucket));
    return b;
}

// Minimum code size and data sub-blocks of the simple stream.
inline Bytes ImageData(int m, const std::vector<int>& pixels, std::size_t blockSize = 255) {
    return Bytes{static_cast<std::uint8_t>(m)} + SubBlocks(SimpleCodes(m, pixels), blockSize);
}

// A graphic control extension with the given transparent index (or none).
inline Bytes GraphicControl(int transparent = -1, int delay = 0) {
    Bytes b = {0x21, 0xF9, 4, static_cast<std::uint8_t>(transparent >= 0 ? 1 : 0)};
    Put16(b, delay);
    b.push_back(static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));
    b.push_back(0);
    return b;
}

// A whole file: w x h screen with a 4-entry global table and one frame
// covering it whose pixels are given.
inline Bytes SimpleGif(int w, int h, const std::vector<int>& pixels) {
    return Header(w, h, 0x81) + ColorTable(4) + Descriptor(0, 0, w, h) + ImageData(2, pixels) + Bytes{0x3B};
}

// Loads bytes into the image, collecting the warnings.
inline void Load(TGIFImage& gif, const Bytes& bytes, std::vector<std::string>* warnings = nullptr) {
    if (warnings)
        gif.WarningHandler = [warnings](TPersistent*, TGIFSeverity, const std::string& m) { warnings->push_back(m); };
    TMemoryStream s;
    s.WriteBlock(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    gif.LoadFromStream(s);
}

inline Bytes Save(TGIFImage& gif) {
    TMemoryStream s;
    gif.SaveToStream(s);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

inline std::vector<int> FramePixels(const TGIFSubImage& frame) {
    return std::vector<int>(frame.Pixels.begin(), frame.Pixels.end());
}

// The error text of loading the bytes, or "" when they load.
inline std::string LoadError(const Bytes& bytes, std::vector<std::string>* warnings = nullptr) {
    TGIFImage gif;
    try {
        Load(gif, bytes, warnings);
    } catch (const Exception& e) {
        return e.Message;
    }
    return "";
}

// Pixel (x, y) of a bitmap as 0xRRGGBB.
inline std::uint32_t PixelRGB(const TBitmap& b, int x, int y) {
    const TRGBQuad q = ReadPixel(b.Image(), x, y);
    return (std::uint32_t{q.rgbRed} << 16) | (q.rgbGreen << 8) | q.rgbBlue;
}
inline std::uint32_t RGBOf(const TGIFColor& c) { return (std::uint32_t{c.Red} << 16) | (c.Green << 8) | c.Blue; }

// Runs gif_reference.py in the given mode over the files; the output for
// file i is OUTDIR/i.<ext> or OUTDIR/i.err.
inline bool RunPillow(const std::string& mode, const std::string& outDir, const std::vector<std::string>& paths) {
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "gif_reference.py").string();
    std::string command = "/usr/bin/python3 '" + script + "' " + mode + " '" + outDir + "'";
    for (const std::string& p : paths) command += " '" + p + "'";
    std::string output;
    const int status = test::RunCommand(command + " 2>&1", &output);
    if (status != 0) {
        ADD_FAILURE() << "Pillow could not be run (status " << status << "): " << output;
        return false;
    }
    return true;
}

}  // namespace skorvan::giftest
