// The JPEG path: the public JPEG corpus judged against Pillow, the graphic's
// states and settings, colour spaces, limits, and fixtures made with libjpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "image/Graphics.h"
#include "jpeg/JPEGImage.h"
#include "image/SysUtils.h"
#include "support/TestSupport.h"

using namespace skorvan;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The code, then libjpeg's own words for it.
std::string Message(int code, const std::string& text) { return "JPEG error #" + std::to_string(code) + ": " + text; }

// ---- Fixtures made with libjpeg directly ------------------------------------------

struct TRawImage {
    // Components has to agree with Space and with the layout of Pixels, because Encode computes
    // the row stride from it.
    int Width = 0, Height = 0, Components = 3;
    J_COLOR_SPACE Space = JCS_RGB;  // of the pixels below
    Bytes Pixels;                   // top row first, Components bytes a pixel
};

// With the defaults Encode writes a baseline file and leaves the colour space and sampling to
// libjpeg.
struct TEncodeOptions {
    int Quality = 95;
    J_COLOR_SPACE FileSpace = JCS_UNKNOWN;  // JCS_UNKNOWN: libjpeg's default
    bool FullChroma = false;                // 1 by 1 sampling in every component
    // libjpeg is given a pointer into this vector, not a copy, so the options must stay alive
    // until Encode has finished.
    std::vector<jpeg_scan_info> Scans;      // a scan script, or none
};

// Encodes with libjpeg's own memory destination; these fixtures are valid,
// so its default error handling (which ends the program) never runs.
Bytes Encode(const TRawImage& image, const TEncodeOptions& options = {}) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager goes in before jpeg_create_compress, which may already need it to report a
    // problem.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and may replace it as the file grows, so out and size are
    // final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.Width);
    cinfo.image_height = static_cast<JDIMENSION>(image.Height);
    cinfo.input_components = image.Components;
    cinfo.in_color_space = image.Space;
    // The defaults depend on in_color_space, so that is set first. The call also overwrites
    // quality, sampling and scan settings, so the options are applied after it.
    jpeg_set_defaults(&cinfo);
    // Choosing a file colour space resets the components' sampling factors, so this has to come
    // before the FullChroma loop.
    if (options.FileSpace != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, options.FileSpace);
    // TRUE keeps the quantization steps within 8 bits, as a baseline file requires.
    jpeg_set_quality(&cinfo, options.Quality, TRUE);
    if (options.FullChroma)
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    // Without a script libjpeg writes one sequential scan. The scripts from ScanScript split the
    // coefficients into bands, which makes the file progressive.
    if (!options.Scans.empty()) {
        cinfo.scan_info = options.Scans.data();
        cinfo.num_scans = static_cast<int>(options.Scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t(image.Width) * std::size_t(image.Components);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const although the encoder only reads the input pixels, hence
        // the cast.
        auto row = const_cast<JSAMPROW>(image.Pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress does not release the memory destination's buffer. The bytes are copied
    // out first, then the buffer is freed with free.
    Bytes result(out, out + size);
    std::free(out);
    return result;
}

// Red, green and blue vary across the picture.
TRawImage ColourPicture(int w, int h) {
    TRawImage image{w, h, 3, JCS_RGB, Bytes(std::size_t(w) * std::size_t(h) * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are packed without padding, which is the stride Encode assumes.
            std::uint8_t* p = &image.Pixels[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
            // The last column reaches 255. The lower bound of 1 on the divisor avoids a division
            // by zero in a picture one pixel wide.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
            // Blue varies slowly around 128: in a 64 x 48 picture it runs from 105 to 159. If x
            // and y differ by much more than 255 the cast wraps.
            p[2] = static_cast<std::uint8_t>(128 + (x - y) / 2);
        }
    return image;
}

// Levels rise from 0 at the left to 255 at the right, the same in each row. The width must be at
// least 2, since w - 1 is the divisor; at a width of 256 the level equals x.
TRawImage GreyRamp(int w, int h) {
    TRawImage image{w, h, 1, JCS_GRAYSCALE, Bytes(std::size_t(w) * std::size_t(h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.Pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = static_cast<std::uint8_t>(x * 255 / (w - 1));
    return image;
}

// The length of pixel becomes the component count, so it must suit the colour space: one value for
// grey, four for CMYK.
TRawImage Solid(int w, int h, std::vector<std::uint8_t> pixel, J_COLOR_SPACE space) {
    TRawImage image{w, h, static_cast<int>(pixel.size()), space, {}};
    for (int i = 0; i < w * h; ++i) image.Pixels.insert(image.Pixels.end(), pixel.begin(), pixel.end());
    return image;
}

// A progressive scan script of exactly `count` scans (4 to 190) for a
// three-component image: one DC scan, then each component's AC band cut
// into single coefficients, as far as the count asks.
std::vector<jpeg_scan_info> ScanScript(int count) {
    std::vector<jpeg_scan_info> scans;
    // Zero initialization leaves Ss, Se, Ah and Al at 0, which means the DC coefficient at full
    // precision. A progressive file may interleave components in a DC scan, while an AC scan holds
    // just one component.
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    for (int c = 0; c < 3; ++c) dc.component_index[c] = c;
    scans.push_back(dc);
    // The number of AC scans for each component. The least is one each, which with the DC scan
    // makes 4; the other count - 4 are dealt out in turn. For a count of 10, six are left, each
    // component ends with 3 bands, and 1 + 9 = 10.
    int bands[3] = {1, 1, 1};
    for (int left = count - 4, c = 0; left > 0; c = (c + 1) % 3)
        if (bands[c] < 63) {
            // A block has 63 AC coefficients, so a component can be cut into 63 bands at most,
            // giving 1 + 3 x 63 = 190 scans. Beyond that left could never reach 0, which is why
            // the range of count matters.
            ++bands[c];
            --left;
        }
    for (int c = 0; c < 3; ++c) {
        for (int b = 0; b < bands[c]; ++b) {
            jpeg_scan_info ac{};
            ac.comps_in_scan = 1;
            ac.component_index[0] = c;
            ac.Ss = b + 1;
            // The last band runs on to coefficient 63 so that none is left out. With 3 bands the
            // scans cover 1 to 1, 2 to 2 and 3 to 63.
            ac.Se = b + 1 == bands[c] ? 63 : b + 1;
            scans.push_back(ac);
        }
    }
    return scans;
}

// ---- Reading through the graphic ---------------------------------------------------

TStream& Fill(TMemoryStream& stream, const Bytes& bytes) {
    // Tests reuse one stream for several files, and the tail of a longer file would otherwise stay
    // behind a shorter one.
    stream.Clear();
    if (!bytes.empty()) stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // LoadFromStream starts at the current position, which the write has left at the end.
    stream.SetPosition(0);
    return stream;
}

// Loads the bytes and decodes them into a bitmap.
void DecodeInto(TJPEGImage& jpeg, const Bytes& bytes, TBitmap& bitmap) {
    // The load takes the bytes and reads the header; the pixels are decoded in Assign. A picture
    // refused for its size or its number of scans therefore fails on the second call, not the
    // first.
    TMemoryStream stream;
    jpeg.LoadFromStream(Fill(stream, bytes));
    bitmap.Assign(&jpeg);
}

using test::RowsRGB;

// Saving a graphic that holds just a bitmap encodes it and keeps the result, so HasData turns true
// and a further save returns the same bytes.
Bytes SaveBytes(TJPEGImage& jpeg) {
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    Bytes out(static_cast<std::size_t>(stream.Size()));
    // An empty graphic saves zero bytes, and memcpy must not be handed the null pointers that may
    // come with an empty buffer.
    if (!out.empty()) std::memcpy(out.data(), stream.Memory(), out.size());
    return out;
}

// The pattern is drawn in 24-bit form and converted to the wanted format last, so the
// three-bytes-a-pixel arithmetic holds whatever format is asked for.
void FillPattern(TBitmap& b, int w, int h, TPixelFormat format = px24bit) {
    b.SetPixelFormat(px24bit);
    b.SetWidth(w);
    b.SetHeight(h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.Scanline(y);
        for (int x = 0; x < w; ++x) {
            // Bitmap rows store blue, green, red. Blue is x * 4, so it wraps from x = 64 on; the
            // callers here stay at 64 columns or fewer.
            row[x * 3] = static_cast<std::uint8_t>(x * 4);
            row[x * 3 + 1] = static_cast<std::uint8_t>(y * 4);
            row[x * 3 + 2] = static_cast<std::uint8_t>(200 - x - y);
        }
    }
    b.SetPixelFormat(format);
}

// The frame's start-of-frame marker: 0xC0 baseline, 0xC2 progressive.
int FrameMarker(const Bytes& file) {
    // Starts behind the two-byte start-of-image marker and hops from segment to segment by their
    // lengths, so a byte pair inside a table cannot pass for a marker.
    for (std::size_t i = 2; i + 1 < file.size();) {
        if (file[i] != 0xFF) return -1;
        const int marker = file[i + 1];
        // 0xC4, 0xC8 and 0xCC lie in the same range but mark Huffman tables, a reserved code and
        // arithmetic conditioning, not frames.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
        // The stored length is big-endian and counts its own two bytes but not the marker's, hence
        // the extra 2. A length of 67 moves on by 69.
        i += 2 + (std::size_t(file[i + 2]) << 8 | file[i + 3]);
    }
    return -1;
}

// Looks at the common length only, so a difference in size does not show in the result and has to
// be checked separately.
int MaxDifference(const Bytes& a, const Bytes& b) {
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Averages over bytes, not pixels, and divides by the size of a. An empty a gives 0, which would
// satisfy an upper bound, so the caller must know that there are pixels.
double MeanDifference(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : sum / double(a.size());
}

// ---- The corpus and Pillow ---------------------------------------------------------

struct TDecoded {
    bool Ok = false;
    bool Partial = false;  // Pillow: only with truncated images allowed
    // In Pillow's results this can be filled while Ok is true: the error of the strict attempt is
    // kept beside the partial picture.
    std::string Error;
    int Width = 0, Height = 0;
    Bytes Rgb;  // top row first
};

TDecoded DecodeOurs(const std::string& path) {
    TDecoded d;
    TJPEGImage jpeg;
    TBitmap b;
    // Loading and assigning share one block because either may refuse the file. Errors of the
    // library's Exception family become text in the result; others go on to the test.
    try {
        jpeg.LoadFromFile(path);
        b.Assign(&jpeg);
    } catch (const Exception& e) {
        d.Error = e.what();
        return d;
    }
    d.Ok = true;
    d.Width = b.Width();
    d.Height = b.Height();
    d.Rgb = RowsRGB(b);
    return d;
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
    // Little-endian: the bytes 0x10 0x01 0x00 0x00 give 272. The top byte is widened to unsigned
    // first, since shifting 128 or more by 24 would not fit an int. The caller makes sure that
    // four bytes are there.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

std::vector<TDecoded> DecodePillow(const std::vector<std::string>& paths) {
    test::TempDir dir;
    // The script is looked up beside this source file, so the source tree has to be present when
    // the tests run.
    const std::string script = (std::filesystem::path(__FILE__).parent_path() / "jpeg_reference.py").string();
    std::string command = "/usr/bin/python3 '" + script + "' '" + dir.Path() + "'";
    // All paths go to a single Python run, and the outputs are named by their place in this list,
    // so the order ties a result to its path.
    for (const std::string& p : paths) command += " '" + p + "'";
    std::string output;
    const int status = test::RunCommand(command + " 2>&1", &output);
    if (status != 0) {
        ADD_FAILURE() << "Pillow could not be run (status " << status << "): " << output;
        // The callers assert that the result has as many entries as their list, so an empty one
        // stops them before they index into it.
        return {};
    }
    // One default entry for each path. A file without usable output is skipped below, keeps Ok
    // false and does not shift the results after it.
    std::vector<TDecoded> result(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string base = dir.File(std::to_string(i));
        TDecoded& r = result[i];
        if (std::filesystem::exists(base + ".err")) {
            const Bytes e = test::ReadFileBytes(base + ".err");
            r.Error.assign(e.begin(), e.end());
        }
        // An error text means the strict decode failed, and the pixels, if any, are then in the
        // partial file.
        const std::string rgb = r.Error.empty() ? base + ".rgb" : base + ".partial.rgb";
        if (!std::filesystem::exists(rgb)) continue;
        const Bytes data = test::ReadFileBytes(rgb);
        // The pixels follow an 8-byte header holding width and height, four bytes each.
        if (data.size() < 8) continue;
        r.Ok = true;
        r.Partial = !r.Error.empty();
        r.Width = static_cast<int>(Get32(data, 0));
        r.Height = static_cast<int>(Get32(data, 4));
        r.Rgb.assign(data.begin() + 8, data.end());
    }
    return result;
}

}  // namespace


namespace {

// libjpeg-turbo's djpeg with its defaults (the decoding parameters ours
// uses): the judge of files that Pillow refuses but that decode as far as
// their data goes. Colour files give PPM, grey ones PGM; CMYK ones fail.
TDecoded DecodeDjpeg(const std::string& path) {
    TDecoded d;
    test::TempDir dir;
    const std::string out = dir.File("out.pnm");
    // Warnings are expected for damaged files, so the error output is dropped and the exit status
    // alone tells failure from success.
    const int status = test::RunCommand("djpeg -pnm '" + path + "' > '" + out + "' 2>/dev/null");
    if (status != 0 && status != 2) return d;  // 2: decoded with warnings
    const Bytes data = test::ReadFileBytes(out);
    // "P6\n<w> <h>\n255\n" (or P5), then the pixels.
    std::string header;
    std::size_t at = 0;
    int fields = 0;
    // Reads the four header fields by hand so that at stops right behind the single whitespace
    // after the maximum value. Skipping further whitespace would eat pixel bytes that happen to be
    // 10 or 32.
    while (at < data.size() && fields < 4) {
        std::string word;
        while (at < data.size() && !std::isspace(data[at])) word += char(data[at++]);
        header += word + " ";
        ++fields;
        ++at;  // one whitespace byte ends each field
    }
    int w = 0, h = 0, max = 0;
    char kind = 0;
    // For a colour file header is now like "P6 64 48 255 ", which gives kind '6', w 64 and h 48. A
    // maximum of 255 means one byte a sample, which the size check below relies on.
    if (std::sscanf(header.c_str(), "P%c %d %d %d", &kind, &w, &h, &max) != 4 || max != 255) return d;
    const std::size_t channels = kind == '6' ? 3 : 1;
    if (data.size() - at < std::size_t(w) * std::size_t(h) * channels) return d;
    d.Ok = true;
    d.Width = w;
    d.Height = h;
    // A grey sample is repeated three times, so the result has the same layout as RowsRGB and
    // compares byte by byte.
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i)
        for (std::size_t c = 0; c < 3; ++c) d.Rgb.push_back(data[at + i * channels + (channels == 3 ? c : 0)]);
    return d;
}

// Files that Pillow decodes and we refuse, with libjpeg's reason.
const std::map<std::string, std::string> kRefusedValid = {
    // A PNG file under a JPEG name; Pillow goes by the content.
    {"jpeg-decoder/reftest/mozilla/jpg-size-6x6.jpg", Message(JERR_NO_SOI, "Not a JPEG file: starts with 0x89 0x50")},
    // Two frame headers; djpeg refuses it the same way.
    {"jpeg-decoder/crashtest/imagetestsuite/8a9cc8eeed66aeb423a91c44111d9450.jpg", Message(JERR_SOF_DUPLICATE, "Invalid JPEG file structure: two SOF markers")},
};

// Pillow decodes through the same libjpeg-turbo with the same defaults here,
// so the pixels agree exactly; the margin allows for a Pillow built with
// another release, and still catches swapped channels or shifted rows.
constexpr int kTolerance = 2;

}  // namespace

TEST(JPEGCorpus, EveryFileDecodesOrFailsWithAClearError) {
    // "JPEG error #", libjpeg's code, ": " and libjpeg's text for it.
    const auto isJPEGError = [](const std::string& m) {
        const std::string prefix = "JPEG error #";
        // The prefix is 12 characters long and contains no ": ", so this finds the colon behind
        // the code. A colon past position 12 proves at least one character of code, and colon + 2
        // below the size proves some text after it.
        const std::size_t colon = m.find(": ");
        return m.starts_with(prefix) && colon != std::string::npos && colon > prefix.size() &&
               colon + 2 < m.size() &&
               std::all_of(m.begin() + long(prefix.size()), m.begin() + long(colon),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    int decoded = 0, refused = 0;
    for (const std::string& name : test::CorpusFiles("jpeg")) {
        SCOPED_TRACE(name);
        TJPEGImage jpeg;
        TBitmap b;
        try {
            jpeg.LoadFromFile(test::TestData("jpeg/" + name));
            b.Assign(&jpeg);
            // Files that decode must also agree on their size: the header read by the load and the
            // finished bitmap may not differ.
            EXPECT_FALSE(b.Empty());
            EXPECT_EQ(b.Width(), jpeg.Width());
            EXPECT_EQ(b.Height(), jpeg.Height());
            ++decoded;
        } catch (const EImageTooLarge& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Image too large: ")) << e.what();
            ++refused;
        } catch (const EJPEG& e) {
            EXPECT_TRUE(isJPEGError(e.Message) || e.Message == Format(SJPEGTooManyScans, {std::to_string(MaxJPEGScans)}))
                << e.what();
            ++refused;
        } catch (const std::exception& e) {
            // Handlers are tried in order, so this one sees only what is neither EImageTooLarge
            // nor EJPEG.
            ADD_FAILURE() << "an error of another class: " << e.what();
        }
    }
    // Lower bounds instead of exact counts: they catch an absent corpus, or a decoder that refuses
    // or accepts nearly everything, which the loop alone would let pass.
    EXPECT_GT(decoded, 150);
    EXPECT_GT(refused, 50);
}

TEST(JPEGCorpus, DecodesAsPillowDoes) {
    const std::vector<std::string> files = test::CorpusFiles("jpeg");
    std::vector<std::string> paths;
    for (const std::string& name : files) paths.push_back(test::TestData("jpeg/" + name));
    const std::vector<TDecoded> pillow = DecodePillow(paths);
    // Stops here if the Pillow run failed, since pillow[i] is indexed by the corpus order below.
    ASSERT_EQ(pillow.size(), files.size());

    int compared = 0, comparedPartial = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const TDecoded ours = DecodeOurs(paths[i]);
        const auto refused = kRefusedValid.find(files[i]);
        if (refused != kRefusedValid.end()) {
            // The table is checked from both sides: Pillow must still decode the file completely,
            // and our refusal must carry exactly the recorded message.
            EXPECT_TRUE(pillow[i].Ok && !pillow[i].Partial) << "Pillow no longer decodes it: drop it from the table";
            EXPECT_EQ(ours.Error, refused->second);
            continue;
        }
        TDecoded theirs = pillow[i];
        if (theirs.Partial || !theirs.Ok) {
            // Damaged: if we decode it, the pixels are libjpeg's for the data
            // there is, which djpeg shows with the same parameters.
            if (!ours.Ok) continue;
            // Pillow's partial pixels are not used for comparison; djpeg's replace them. A file
            // that djpeg cannot turn into PNM is skipped and not counted.
            theirs = DecodeDjpeg(paths[i]);
            if (!theirs.Ok) continue;
            ++comparedPartial;
        } else {
            // Pillow decoded the whole file and it is not in the table, so a refusal of ours is a
            // failure.
            ASSERT_TRUE(ours.Ok) << ours.Error;
            ++compared;
        }
        // MaxDifference ignores surplus bytes, so the dimensions and the byte count are settled
        // first.
        ASSERT_EQ(ours.Width, theirs.Width);
        ASSERT_EQ(ours.Height, theirs.Height);
        ASSERT_EQ(ours.Rgb.size(), theirs.Rgb.size());
        EXPECT_LE(MaxDifference(ours.Rgb, theirs.Rgb), kTolerance);
    }
    EXPECT_GE(compared, 130);  // the comparisons did run
    EXPECT_GE(comparedPartial, 10);
}

TEST(JPEGCorpus, DecodesCMYKAndYCCKAsPillowDoes) {
    // The four-component files of the corpus, named so that losing one from
    // the comparison above cannot go unnoticed.
    const std::vector<std::string> files = {"jpeg-decoder/reftest/mozilla/jpg-cmyk-1.jpg",
                                            "jpeg-decoder/reftest/mozilla/jpg-cmyk-2.jpg",
                                            "jpeg-decoder/reftest/ycck.jpg", "pillow/pil_sample_cmyk.jpg"};
    std::vector<std::string> paths;
    for (const std::string& name : files) paths.push_back(test::TestData("jpeg/" + name));
    const std::vector<TDecoded> pillow = DecodePillow(paths);
    ASSERT_EQ(pillow.size(), files.size());
    // Unlike the corpus comparison, nothing is skipped here: a refusal on our side or a partial
    // decode by Pillow fails the test.
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const TDecoded ours = DecodeOurs(paths[i]);
        ASSERT_TRUE(ours.Ok) << ours.Error;
        ASSERT_TRUE(pillow[i].Ok && !pillow[i].Partial) << pillow[i].Error;
        ASSERT_EQ(ours.Rgb.size(), pillow[i].Rgb.size());
        EXPECT_LE(MaxDifference(ours.Rgb, pillow[i].Rgb), kTolerance);
    }
}

// ---- States and settings --------------------------------------------------------------

TEST(JPEGImage, ProgressiveStateCarriesFromTheLastLoadToEverySave) {
    TBitmap source;
    FillPattern(source, 40, 24);
    TJPEGImage jpeg;
    EXPECT_FALSE(jpeg.ProgressiveOutput);
    jpeg.Assign(&source);
    EXPECT_EQ(FrameMarker(SaveBytes(jpeg)), 0xC0) << "before any load: baseline";

    TMemoryStream stream;
    TEncodeOptions progressive;
    // Ten scans with split coefficient bands, which libjpeg writes under a progressive frame
    // header.
    progressive.Scans = ScanScript(10);
    jpeg.LoadFromStream(Fill(stream, Encode(ColourPicture(16, 16), progressive)));
    EXPECT_TRUE(jpeg.ProgressiveOutput);
    jpeg.Assign(&source);  // a bitmap of another source, as the job converts a PNG
    EXPECT_EQ(FrameMarker(SaveBytes(jpeg)), 0xC2);
    // Assigned again so that the save has a bitmap to encode and the check does not rest on data
    // kept from the save before.
    jpeg.Assign(&source);
    EXPECT_EQ(FrameMarker(SaveBytes(jpeg)), 0xC2) << "until the next load";

    jpeg.LoadFromStream(Fill(stream, Encode(ColourPicture(16, 16))));
    EXPECT_FALSE(jpeg.ProgressiveOutput);
    jpeg.Assign(&source);
    EXPECT_EQ(FrameMarker(SaveBytes(jpeg)), 0xC0);

    // A failed load leaves the setting alone; an empty file reads no header.
    jpeg.ProgressiveOutput = true;
    // The bytes fail at the start-of-image check, before any frame header could say whether the
    // file is progressive.
    EXPECT_THROW(jpeg.LoadFromStream(Fill(stream, {'B', 'M', 0, 0})), EJPEG);
    jpeg.LoadFromStream(Fill(stream, {}));
    EXPECT_TRUE(jpeg.ProgressiveOutput);
}

TEST(JPEGImage, QualityByteIsClampedByLibjpeg) {
    TBitmap source;
    FillPattern(source, 64, 48);
    // A fresh graphic for each call, because one that has saved keeps its encoded data and would
    // return it whatever the new quality is.
    auto save = [&](int quality) {
        TJPEGImage jpeg;
        jpeg.Assign(&source);
        jpeg.Quality = static_cast<std::uint8_t>(quality);
        return SaveBytes(jpeg);
    };
    EXPECT_EQ(TJPEGImage().Quality, 90);
    // libjpeg raises 0 to 1 and lowers anything above 100 to 100, so each byte value is accepted
    // and the out-of-range ones match the nearest end.
    EXPECT_EQ(save(0), save(1));
    EXPECT_EQ(save(101), save(100));
    EXPECT_EQ(save(255), save(100));
    // Without these two checks the equalities above would also hold if Quality were ignored
    // altogether.
    EXPECT_NE(save(50), save(100));
    EXPECT_LT(save(10).size(), save(90).size());
}

TEST(JPEGImage, JobQualityIsTruncatedAndKeptWithinAByte) {
    const std::pair<float, int> cases[] = {
        {84.5f, 84}, {90.99f, 90}, {0.5f, 0}, {-3.0f, 0}, {255.9f, 255}, {256.0f, 255}, {1e30f, 255}, {-1e30f, 0},
    };
    // Fractions are cut, not rounded, so 90.99 gives 90. Values outside 0 to 255 end at the nearer
    // limit, which must happen before the conversion: casting a float that does not fit the
    // integer type is undefined.
    for (const auto& [value, byte] : cases) EXPECT_EQ(JPEGQualityByte(value), byte) << value;
    // NaN fails every ordered comparison, so a simple range check can let it slip through to the
    // cast. The expected byte is 0.
    EXPECT_EQ(JPEGQualityByte(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(JPEGQualityByte(std::numeric_limits<float>::infinity()), 255);
    EXPECT_EQ(JPEGQualityByte(-std::numeric_limits<float>::infinity()), 0);
}

TEST(JPEGImage, EmptyBitmapSavesZeroBytes) {
    test::TempDir dir;
    TJPEGImage never;
    EXPECT_TRUE(never.Empty());
    never.SaveToFile(dir.File("never.jpg"));
    EXPECT_EQ(std::filesystem::file_size(dir.File("never.jpg")), 0u);

    TBitmap empty;
    empty.SetPixelFormat(px24bit);
    // A height without a width is still no picture. libjpeg raises an error for a zero dimension,
    // so the save has to notice the empty bitmap before encoding.
    empty.SetHeight(10);  // width 0
    TJPEGImage jpeg;
    jpeg.Assign(&empty);
    jpeg.SaveToFile(dir.File("empty.jpg"));
    EXPECT_EQ(std::filesystem::file_size(dir.File("empty.jpg")), 0u);
}

TEST(JPEGImage, ZeroByteFileLoadsAndFailsOnAssignment) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File("empty.jpg"), {});
    TJPEGImage jpeg;
    // There is no header to read, so the load succeeds and leaves the size at 0. The missing data
    // is reported when Assign tries to decode.
    jpeg.LoadFromFile(dir.File("empty.jpg"));
    EXPECT_EQ(jpeg.Width(), 0);
    EXPECT_EQ(jpeg.Height(), 0);
    TBitmap b;
    FillPattern(b, 3, 3);
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failure is not cached as a picture
        try {
            b.Assign(&jpeg);
            ADD_FAILURE() << "no error";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message, Message(JERR_INPUT_EMPTY, "Empty input file"));
            // EJPEG has to stay within the EInvalidGraphic family, so that a handler for the wider
            // class also receives JPEG errors.
            EXPECT_NE(dynamic_cast<const EInvalidGraphic*>(&e), nullptr);
        }
    }
    EXPECT_EQ(b.Width(), 3) << "the destination keeps its picture";
}

TEST(JPEGImage, FileThatIsNotJPEGFailsInTheLoadAndKeepsItsBytes) {
    TJPEGImage jpeg;
    TMemoryStream stream;
    // A valid picture first: the zero width and height at the end then prove that the failed load
    // discarded the old size.
    jpeg.LoadFromStream(Fill(stream, Encode(ColourPicture(20, 10))));
    ASSERT_EQ(jpeg.Width(), 20);
    try {
        jpeg.LoadFromStream(Fill(stream, {'B', 'M', 1, 2, 3}));
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message, Message(JERR_NO_SOI, "Not a JPEG file: starts with 0x42 0x4d"));
    }
    EXPECT_TRUE(jpeg.HasData());
    // The bytes are taken over before the header is examined, so they outlive the error and are
    // saved unchanged.
    EXPECT_EQ(SaveBytes(jpeg), (Bytes{'B', 'M', 1, 2, 3}));
    EXPECT_EQ(jpeg.Width(), 0);
    EXPECT_EQ(jpeg.Height(), 0);
}

TEST(JPEGImage, LoadTakesTheStreamFromItsPosition) {
    const Bytes file = Encode(ColourPicture(12, 7));
    TMemoryStream stream;
    const Bytes prefix = {1, 2, 3};
    stream.Write(prefix.data(), 3);
    stream.Write(file.data(), static_cast<std::int64_t>(file.size()));
    // Skips the three prefix bytes. A load that began at 0 would see 1 and 2 instead of the
    // start-of-image marker and fail.
    stream.SetPosition(3);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(jpeg.Width(), 12);
    EXPECT_EQ(jpeg.Height(), 7);
    EXPECT_EQ(SaveBytes(jpeg), file) << "a loaded file is written back byte for byte";
}

TEST(JPEGImage, FileAboveTheLimitIsRefusedBeforeCopying) {
    // The size given here is one past the limit while the content is a small valid picture, so the
    // refusal must come from the size and not from the data.
    test::TClaimingStream stream(MaxJPEGFileBytes + 1);
    const Bytes file = Encode(ColourPicture(8, 8));
    stream.Write(file.data(), static_cast<std::int64_t>(file.size()));
    stream.SetPosition(0);
    TJPEGImage jpeg;
    EXPECT_THROW(jpeg.LoadFromStream(stream), EImageTooLarge);
    // Nothing was taken over, in contrast to a file that is not JPEG, whose bytes stay in the
    // graphic.
    EXPECT_FALSE(jpeg.HasData());
}

TEST(JPEGImage, AssignShapesAndSizes) {
    TBitmap source;
    FillPattern(source, 30, 20);
    TJPEGImage jpeg;
    jpeg.Assign(&source);
    // Assigning a bitmap does not encode it; the size comes from the bitmap. Encoding happens on
    // the first save, after which HasData is true.
    EXPECT_FALSE(jpeg.HasData());
    EXPECT_EQ(jpeg.Width(), 30);
    EXPECT_EQ(jpeg.Height(), 20);
    EXPECT_FALSE(jpeg.Empty());
    const Bytes saved = SaveBytes(jpeg);
    EXPECT_TRUE(jpeg.HasData());
    EXPECT_EQ(SaveBytes(jpeg), saved) << "a second save writes the same data";

    // Another JPEG graphic shares the data and copies the bitmap.
    TJPEGImage copy;
    copy.Assign(&jpeg);
    EXPECT_EQ(SaveBytes(copy), saved);
    ASSERT_NE(copy.DecodedBitmap(), nullptr);
    EXPECT_EQ(copy.DecodedBitmap()->Width(), 30);

    // This line proves that the class is right and that something is thrown, so the block below,
    // which checks the text, needs no failure for a missing exception.
    EXPECT_THROW(jpeg.SetWidth(10), EInvalidGraphicOperation);
    try {
        jpeg.SetHeight(10);
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_EQ(e.Message, "Cannot change the size of a JPEG image");
    }
    EXPECT_EQ(jpeg.Height(), 20);

    // Anything else is the base's conversion error, both ways.
    TJPEGImage other;
    try {
        other.Assign(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "Cannot assign a nil to a TJPEGImage");
    }
    class TOther : public TPersistent {
    public:
        const char* ClassName() const override { return "TOther"; }
    } target;
    try {
        // Called on the source directly: the error has to name both classes, the graphic's own and
        // the one the target returns from ClassName.
        jpeg.AssignTo(&target);
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "Cannot assign a TJPEGImage to a TOther");
    }
}

TEST(JPEGImage, DecodesOncePerLoadAndReplacesTheDestinationMark) {
    TJPEGImage jpeg;
    TMemoryStream stream;
    jpeg.LoadFromStream(Fill(stream, Encode(ColourPicture(10, 10))));
    // Loading alone decodes nothing; the bitmap appears with the first assignment.
    EXPECT_EQ(jpeg.DecodedBitmap(), nullptr);
    TBitmap a, b;
    // The mark is set beforehand so that its absence after Assign shows that the whole state was
    // replaced, not just the pixels.
    a.SetTransparent(true);
    a.SetTransparentColor(clRed);
    a.Assign(&jpeg);
    const TBitmap* cached = jpeg.DecodedBitmap();
    ASSERT_NE(cached, nullptr);
    b.Assign(&jpeg);
    // The same address after a second assignment means that the cached bitmap was used again.
    EXPECT_EQ(jpeg.DecodedBitmap(), cached);
    EXPECT_EQ(&a.Image(), &b.Image()) << "both share the one decoded image";
    EXPECT_FALSE(a.Transparent());
    EXPECT_FALSE(a.TransparentColorFixed());
    jpeg.LoadFromStream(Fill(stream, Encode(ColourPicture(5, 6))));
    EXPECT_EQ(jpeg.DecodedBitmap(), nullptr) << "a load drops the cache";
}

// ---- Pixels -------------------------------------------------------------------------------

TEST(JPEGImage, ColourRoundTripKeepsBlueGreenRedOrder) {
    // One solid colour per case, written and read back at quality 100.
    const TColor colours[] = {clRed, clLime, clBlue, RGB(200, 100, 30)};
    for (TColor colour : colours) {
        SCOPED_TRACE(colour);
        TBitmap source;
        source.SetPixelFormat(px24bit);
        source.SetWidth(16);
        source.SetHeight(16);
        // A solid fill has no edges, so quantization and reduced chroma resolution hardly change
        // it, and the tolerance of 3 covers rounding in the colour conversion. The case (200, 100,
        // 30) has three different channels, so any swap shows.
        source.Canvas().Brush.Color = colour;
        source.Canvas().FillRect(Rect(0, 0, 16, 16));
        TJPEGImage jpeg;
        jpeg.Assign(&source);
        jpeg.Quality = 100;
        const Bytes file = SaveBytes(jpeg);
        TJPEGImage back;
        TBitmap decoded;
        DecodeInto(back, file, decoded);
        EXPECT_EQ(decoded.PixelFormat(), px24bit);
        const TRGBQuad q = ReadPixel(decoded.Image(), 8, 8);
        EXPECT_NEAR(q.rgbRed, GetRValue(colour), 3);
        EXPECT_NEAR(q.rgbGreen, GetGValue(colour), 3);
        EXPECT_NEAR(q.rgbBlue, GetBValue(colour), 3);
    }
}

TEST(JPEGImage, SavedFilesReadInPillowAsTheBitmap) {
    test::TempDir dir;
    TBitmap source;
    FillPattern(source, 37, 23);
    TJPEGImage jpeg;
    jpeg.Assign(&source);
    jpeg.Quality = 95;
    jpeg.SaveToFile(dir.File("plain.jpg"));
    jpeg.ProgressiveOutput = true;
    // A graphic that has saved keeps its data and would write it again. Assigning the bitmap anew
    // makes the second file be encoded with the progressive setting.
    jpeg.Assign(&source);
    jpeg.SaveToFile(dir.File("progressive.jpg"));
    const std::vector<TDecoded> pillow = DecodePillow({dir.File("plain.jpg"), dir.File("progressive.jpg")});
    ASSERT_EQ(pillow.size(), 2u);
    const Bytes expected = RowsRGB(source);
    for (const TDecoded& d : pillow) {
        ASSERT_TRUE(d.Ok && !d.Partial) << d.Error;
        EXPECT_EQ(d.Width, 37);
        EXPECT_EQ(d.Height, 23);
        // The low mean catches a general shift or swapped channels, while the higher maximum
        // allows for single pixels that lose detail to compression.
        EXPECT_LT(MeanDifference(d.Rgb, expected), 2.0);
        EXPECT_LT(MaxDifference(d.Rgb, expected), 40);
    }
}

TEST(JPEGImage, AnyBitmapFormatWritesAsItsTwentyFourBitForm) {
    for (TPixelFormat format : {px8bit, px15bit, px32bit, pxDevice}) {
        SCOPED_TRACE(format);
        TBitmap b;
        FillPattern(b, 33, 17, format);
        TBitmap converted;
        // The reference starts from the already converted bitmap, not from the 24-bit pattern,
        // because the 8-bit and 15-bit forms have lost colour by then. Both graphics use the same
        // default settings, so the files must match byte for byte.
        converted.Assign(&b);
        converted.SetPixelFormat(px24bit);
        TJPEGImage fromFormat, from24;
        fromFormat.Assign(&b);
        from24.Assign(&converted);
        EXPECT_EQ(SaveBytes(fromFormat), SaveBytes(from24));
    }
}

TEST(JPEGImage, GreyDecodesToItsExactLevels) {
    // A grey file at quality 100 keeps a flat level exactly and a ramp
    // within a step; dithering to 236 colours would spread both.
    TJPEGImage jpeg;
    // The initial value follows the screen depth, so it is set explicitly to keep the result
    // independent of the machine.
    jpeg.EightBitOutput = false;
    TBitmap b;
    TEncodeOptions best;
    best.Quality = 100;
    DecodeInto(jpeg, Encode(Solid(24, 24, {77}, JCS_GRAYSCALE), best), b);
    EXPECT_EQ(b.PixelFormat(), px8bit);
    ASSERT_EQ(b.ColorTable().size(), 256u);
    // The table maps each index to the grey of the same level, so the pixel bytes below can be
    // read directly as levels.
    for (int i = 0; i < 256; ++i) {
        const TRGBQuad q = b.ColorTable()[std::size_t(i)];
        EXPECT_TRUE(q.rgbRed == i && q.rgbGreen == i && q.rgbBlue == i) << i;
    }
    // Quality 100 makes the quantization steps 1. Level 77 is coded as 77 - 128 = -51, and a flat
    // block has just a DC value of 8 x -51 = -408, which survives exactly.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_EQ(b.ScanlineRead(y)[x], 77) << x << "," << y;

    // At a width of 256 the level equals the column, so all 256 levels are tested in a single
    // picture.
    const TRawImage ramp = GreyRamp(256, 8);
    DecodeInto(jpeg, Encode(ramp, best), b);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_NEAR(b.ScanlineRead(y)[x], ramp.Pixels[std::size_t(y) * 256 + std::size_t(x)], 1);
}

class JPEGEightBitScreen : public testing::Test {
protected:
    // The depth is global state. It is read before the body changes it, and the destructor puts it
    // back even when a test stops at a failed assertion, so later tests see the original depth.
    JPEGEightBitScreen() : FSaved(ScreenBitsPerPixel()) { SetScreenBitsPerPixel(8); }
    ~JPEGEightBitScreen() override { SetScreenBitsPerPixel(FSaved); }

private:
    int FSaved;
};

TEST_F(JPEGEightBitScreen, DecodesToAtMost236Colours) {
    TJPEGImage jpeg;  // made on the 8-bit screen
    EXPECT_TRUE(jpeg.EightBitOutput);
    const TRawImage colour = ColourPicture(64, 48);
    const TRawImage grey = GreyRamp(64, 8);
    TEncodeOptions cmykOptions;
    cmykOptions.FullChroma = true;
    const Bytes cmyk = Encode(Solid(16, 16, {255, 128, 0, 255}, JCS_CMYK), cmykOptions);
    // The three files take different conversions to the palette: from colour, from grey and from
    // four-component ink data.
    for (const Bytes& file : {Encode(colour), Encode(grey), cmyk}) {
        TBitmap b;
        DecodeInto(jpeg, file, b);
        EXPECT_EQ(b.PixelFormat(), px8bit);
        EXPECT_LE(b.ColorTable().size(), 236u);
        EXPECT_GT(b.ColorTable().size(), 1u);
    }
    // Still close to the picture on average.
    TBitmap b;
    DecodeInto(jpeg, Encode(colour), b);
    // Reducing the colours can move single pixels a good deal, so the closeness is judged by the
    // mean and not by the maximum.
    EXPECT_LT(MeanDifference(RowsRGB(b), colour.Pixels), 8.0);
    EXPECT_EQ(b.GetPalette().size(), b.ColorTable().size());

    // A new graphic takes its setting from the depth at its creation. Changing the depth here is
    // harmless to other tests because the fixture restores the value it saved, not 8.
    SetScreenBitsPerPixel(32);
    EXPECT_FALSE(TJPEGImage().EightBitOutput);
}

TEST(JPEGImage, CMYKAndYCCKConvertAsInvertedInks) {
    // Adobe's files store 255 for no ink: (255, 128, 0, 255) is full yellow
    // plus half magenta, no black: orange. Black at half strength halves it.
    struct TCase {
        // In the order C, M, Y, K. Each expected channel is its stored ink times the stored black,
        // divided by 255: 128 x 255 / 255 = 128 for the orange's green, and 255 x 128 / 255 = 128
        // for the grey.
        std::vector<std::uint8_t> Stored;
        int R, G, B;
    } cases[] = {
        {{255, 128, 0, 255}, 255, 128, 0},
        {{255, 255, 255, 255}, 255, 255, 255},
        {{255, 255, 255, 128}, 128, 128, 128},
        {{0, 0, 0, 0}, 0, 0, 0},
    };
    for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::to_string(space) + ": " + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B));
            TEncodeOptions options;
            options.Quality = 100;
            options.FullChroma = true;
            // The input pixels are CMYK in both rounds. For YCCK libjpeg converts the three inks
            // on writing, and decoding must undo that, so one table of expected colours serves
            // both.
            options.FileSpace = space;
            TJPEGImage jpeg;
            jpeg.EightBitOutput = false;
            TBitmap b;
            DecodeInto(jpeg, Encode(Solid(16, 16, c.Stored, JCS_CMYK), options), b);
            EXPECT_EQ(b.PixelFormat(), px24bit);
            const TRGBQuad q = ReadPixel(b.Image(), 5, 5);
            EXPECT_NEAR(q.rgbRed, c.R, 3);
            EXPECT_NEAR(q.rgbGreen, c.G, 3);
            EXPECT_NEAR(q.rgbBlue, c.B, 3);
        }
    }
}

// ---- Limits ---------------------------------------------------------------------------------

namespace {
// Rewrites the frame header's height and width.
Bytes WithFrameSize(Bytes file, int width, int height) {
    for (std::size_t i = 2; i + 8 < file.size();) {
        const int marker = file[i + 1];
        // The two frame types that Encode produces: baseline and progressive.
        if (marker == 0xC0 || marker == 0xC2) {
            // Behind the marker come two length bytes and one precision byte, so the height starts
            // at offset 5 and the width at 7, high byte first. 20000 is 0x4E20 and becomes 0x4E,
            // 0x20.
            file[i + 5] = static_cast<std::uint8_t>(height >> 8);
            file[i + 6] = static_cast<std::uint8_t>(height);
            file[i + 7] = static_cast<std::uint8_t>(width >> 8);
            file[i + 8] = static_cast<std::uint8_t>(width);
            return file;
        }
        i += 2 + (std::size_t(file[i + 2]) << 8 | file[i + 3]);
    }
    ADD_FAILURE() << "no frame header";
    return file;
}
}  // namespace

TEST(JPEGImage, ImageAbovePixelLimitIsRefusedBeforeDecoding) {
    // 20000 x 20000 is within libjpeg's own limit (65500 a side) and above
    // ours; the scan data is that of an 8 x 8 picture.
    const Bytes file = WithFrameSize(Encode(ColourPicture(8, 8)), 20000, 20000);
    TJPEGImage jpeg;
    TMemoryStream stream;
    // The load succeeds because it reads the header without allocating pixels. The refusal belongs
    // to Assign: 20000 x 20000 is 400000000 pixels, above 2^28 = 268435456.
    jpeg.LoadFromStream(Fill(stream, file));
    EXPECT_EQ(jpeg.Width(), 20000);
    TBitmap b;
    EXPECT_THROW(b.Assign(&jpeg), EImageTooLarge);
    EXPECT_TRUE(b.Empty());
    // 64 x 64 from the same scan data decodes as far as the data goes.
    jpeg.LoadFromStream(Fill(stream, WithFrameSize(Encode(ColourPicture(8, 8)), 64, 64)));
    // With libjpeg's default sampling a coded unit covers 16 x 16 pixels, so this frame needs 16
    // units and the data holds one. libjpeg warns when the data runs out and fills in the rest
    // instead of failing.
    b.Assign(&jpeg);
    EXPECT_EQ(b.Width(), 64);
}

TEST(JPEGImage, ProgressiveFileWithTooManyScansIsRefused) {
    // The limit itself is still accepted and one more is not. 190 is the largest script that
    // ScanScript can make.
    const std::pair<int, bool> cases[] = {{10, true}, {MaxJPEGScans, true}, {MaxJPEGScans + 1, false}, {190, false}};
    for (const auto& [scans, decodes] : cases) {
        SCOPED_TRACE(scans);
        TEncodeOptions options;
        options.Scans = ScanScript(scans);
        // Confirms the fixture first: with a wrong number of scans the outcomes below would prove
        // nothing about the limit.
        ASSERT_EQ(options.Scans.size(), std::size_t(scans));
        TJPEGImage jpeg;
        TMemoryStream stream;
        jpeg.LoadFromStream(Fill(stream, Encode(ColourPicture(48, 32), options)));
        // The header is read in the load even for a file that is refused later, so the setting
        // follows it in each case.
        EXPECT_TRUE(jpeg.ProgressiveOutput);
        TBitmap b;
        if (decodes) {
            b.Assign(&jpeg);
            EXPECT_EQ(b.Width(), 48);
        } else {
            try {
                b.Assign(&jpeg);
                ADD_FAILURE() << "no error";
            } catch (const EJPEG& e) {
                EXPECT_EQ(e.Message, "JPEG image has more than " + std::to_string(MaxJPEGScans) + " scans");
            }
        }
    }
}

TEST(JPEGImage, ScansAreCountedBeforeTheImageIsAllocated) {
    // Attacks time and memory: 101 tiny scans over a frame rewritten to
    // 16384 x 16384. Counted while decoding, the refusal came after seconds
    // and 1.5 GB of coefficients; the markers are now counted first.
    TEncodeOptions options;
    options.Scans = ScanScript(MaxJPEGScans + 1);
    TJPEGImage jpeg;
    TMemoryStream stream;
    // 16384 x 16384 is exactly 2^28 pixels, the largest size accepted, so the size check lets it
    // pass and the scan count has to be what refuses it.
    jpeg.LoadFromStream(Fill(stream, WithFrameSize(Encode(ColourPicture(16, 16), options), 16384, 16384)));
    TBitmap b;
    try {
        b.Assign(&jpeg);
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message, "JPEG image has more than " + std::to_string(MaxJPEGScans) + " scans");
    }
    EXPECT_TRUE(b.Empty());
}

TEST(JPEGImage, DamagedDataFailsWithLibjpegsCode) {
    // Cut files decode as far as their data goes; broken tables fail.
    const Bytes file = Encode(ColourPicture(64, 64));
    TJPEGImage jpeg;
    TBitmap b;
    DecodeInto(jpeg, Bytes(file.begin(), file.begin() + long(file.size() / 2)), b);
    EXPECT_EQ(b.Width(), 64);

    Bytes badTable = file;  // the first Huffman table's class and index byte
    // Walks the segments from behind the start-of-image marker, as FrameMarker does, and stops at
    // the first Huffman table segment.
    for (std::size_t i = 2; i + 4 < badTable.size();) {
        if (badTable[i + 1] == 0xC4) {
            // The byte follows the two marker and two length bytes. libjpeg sees bit 0x10 set,
            // takes the table as an AC one and subtracts 0x10. That leaves 0x27, which is 39, far
            // outside its four table slots and the number in the expected message.
            badTable[i + 4] = 0x37;
            break;
        }
        i += 2 + (std::size_t(badTable[i + 2]) << 8 | badTable[i + 3]);
    }
    try {
        DecodeInto(jpeg, badTable, b);
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message, Message(JERR_DHT_INDEX, "Bogus DHT index 39"));
    }
}
