// What the JPEG XL tests share: libjxl's own tools run at test time, their
// PNM output read back, and our row's decode of a file or of bytes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/ImageFormat.h"
#include "jxl/JXLFormat.h"
#include "support/TestSupport.h"

namespace skorvan::test {

// A PNM file's pixels: DEPTH samples a pixel (3 or 4), top row first.
struct TPnm {
    int Width = 0, Height = 0, Depth = 0;
    std::vector<std::uint8_t> Samples;
};

// Reads djxl's P5, P6 or P7 output at 8 bits, 16-bit samples rounded to 8
// (v * 255 / 65535 to nearest); Depth 0 when it is neither. djxl 0.7
// writes a 9 or 10-bit file's samples at 16 bits too, under a MAXVAL of
// 511 or 1023.
inline TPnm ReadPnm(const std::string& Path) {
    const std::vector<unsigned char> b = ReadFileBytes(Path);
    TPnm p;
    std::size_t at = 0;
    auto word = [&] {
        while (at < b.size() && std::isspace(b[at])) ++at;
        std::string w;
        while (at < b.size() && !std::isspace(b[at])) w += static_cast<char>(b[at++]);
        return w;
    };
    const std::string magic = word();
    int maxval = 0;
    if (magic == "P5" || magic == "P6") {
        p.Width = std::stoi(word());
        p.Height = std::stoi(word());
        maxval = std::stoi(word());
        p.Depth = magic == "P6" ? 3 : 1;
    } else if (magic == "P7") {
        for (std::string w = word(); w != "ENDHDR" && !w.empty(); w = word()) {
            if (w == "WIDTH") p.Width = std::stoi(word());
            if (w == "HEIGHT") p.Height = std::stoi(word());
            if (w == "DEPTH") p.Depth = std::stoi(word());
            if (w == "MAXVAL") maxval = std::stoi(word());
            if (w == "TUPLTYPE") word();
        }
    }
    ++at;
    const std::size_t count = std::size_t(p.Width) * std::size_t(p.Height) * std::size_t(p.Depth);
    const std::size_t bytes = maxval > 255 ? 2 : 1;
    if (maxval < 255 || maxval > 65535 || b.size() < at + count * bytes) return {};
    p.Samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int v = bytes == 1 ? b[at + i] : b[at + 2 * i] << 8 | b[at + 2 * i + 1];
        p.Samples[i] = static_cast<std::uint8_t>(bytes == 1 ? v : (v * 255 + 32767) / 65535);
    }
    if (p.Depth == 1) {
        // Grey as the RGB our decodes give.
        std::vector<std::uint8_t> rgb;
        for (std::uint8_t v : p.Samples) rgb.insert(rgb.end(), {v, v, v});
        p.Samples = std::move(rgb);
        p.Depth = 3;
    }
    return p;
}

// djxl's decode of Path (P7 with opacity when Alpha), or Depth 0; of an
// animation, its first frame. djxl writes the file's own depth: its 8-bit
// output of a 16-bit file (0.7) is not a valid PNM.
inline TPnm Djxl(const std::string& Path, bool Alpha) {
    TempDir dir;
    const std::string out = dir.File(Alpha ? "out.pam" : "out.ppm");
    if (RunCommand("djxl " + ShellQuote(Path) + " " + ShellQuote(out) + " --quiet >/dev/null 2>&1") != 0) return {};
    if (!std::filesystem::exists(out)) return ReadPnm(dir.File(Alpha ? "out-0.pam" : "out-0.ppm"));
    return ReadPnm(out);
}

// A decode is neither copied nor moved: it lives on the heap.
inline std::unique_ptr<TDecodedImage> DecodeBytes(const std::vector<unsigned char>& Bytes, bool KeepAlpha = true) {
    TMemoryStream in;
    if (!Bytes.empty()) in.WriteBlock(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    in.SetPosition(0);
    auto image = std::make_unique<TDecodedImage>();
    TFormatMemory memory;
    TDecodeOptions options;
    options.KeepAlpha = KeepAlpha;
    JXLFormat().Decode(in, *image, memory, options);
    return image;
}

inline std::vector<unsigned char> EncodeBytes(TBitmap& Picture, const TAlphaPlane& Alpha,
                                              const TEncodeOptions& Options) {
    TMemoryStream out;
    JXLFormat().Encode(out, Picture, Alpha, TFormatMemory{}, Options);
    return {out.Memory(), out.Memory() + out.Size()};
}

// Our decode in the PNM's form: RGB, and the opacity as a fourth sample.
inline std::vector<std::uint8_t> Samples(const TDecodedImage& Image, bool WithAlpha) {
    const std::vector<unsigned char> rgb = RowsRGB(Image.Picture);
    if (!WithAlpha) return rgb;
    std::vector<std::uint8_t> out;
    const std::size_t w = std::size_t(Image.Picture.Width());
    for (int y = 0; y < Image.Picture.Height(); ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = (std::size_t(y) * w + x) * 3;
            out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2]});
            out.push_back(Image.Alpha.Empty() ? 255 : Image.Alpha.Row(y)[x]);
        }
    return out;
}

// Peak signal-to-noise ratio of two equal-sized sample runs, in dB.
inline double Psnr(const std::vector<std::uint8_t>& A, const std::vector<std::uint8_t>& B) {
    double sum = 0;
    for (std::size_t i = 0; i < A.size() && i < B.size(); ++i) sum += (A[i] - B[i]) * double(A[i] - B[i]);
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(A.size()) / sum);
}

}  // namespace skorvan::test
