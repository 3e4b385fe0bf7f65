/*
 * Finds and copies corpus files, moves whole files to and from disk, runs shell commands and
 * reduces PNG files to a form that can be compared byte for byte. The path helpers build on each
 * other: the flat folder is filled from the corpus listing, which starts from the test data root.
 * The PNG part first checks the signature, then walks the chunks, joins and inflates the image
 * data and undoes the row filters. Failed file access throws, while PNG data that does not decode
 * gives an empty result.
 */
#include "support/TestSupport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <sys/wait.h>
#include <zlib.h>
#include <cstring>

namespace skorvan::test {

std::string TestData(const std::string& relative) {
    // Appended in place: GCC 12 sees a false bound in the chain of temporaries.
    std::string path = SKORVAN_TESTDATA_DIR;
    path += '/';
    path += relative;
    return path;
}

std::vector<std::string> CorpusFiles(const std::string& folder, const std::string& extension) {
    std::vector<std::string> files;
    const std::filesystem::path root = TestData(folder);
    // The iterator's order is unspecified, so the list is sorted below. The extension match is
    // exact: ".TGA" does not pass for ".tga".
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            files.push_back(std::filesystem::relative(entry.path(), root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

const std::string& FlatCorpusFolder() {
    // Declared before the folder name so that the directory exists when the lambda runs. Both are
    // statics: the copying happens on the first call, and the directory is removed at normal
    // program exit.
    static TempDir dir;
    static const std::string folder = [] {
        const std::string f = dir.File("corpus");
        std::filesystem::create_directory(f);
        for (const char* format : {"bmp", "jpeg", "gif", "png", "tga", "webp", "heif", "jxl"})
            for (std::string name : CorpusFiles(format)) {
                const std::size_t dot = name.rfind('.');
                std::string ext = dot == std::string::npos ? "" : name.substr(dot);
                // Taking unsigned char keeps bytes above 127 from reaching tolower as negative
                // values, which is undefined.
                std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
                if (ext != ".bmp" && ext != ".jpg" && ext != ".jpeg" && ext != ".gif" && ext != ".png" && ext != ".tga" &&
                    ext != ".webp" && ext != ".heic" && ext != ".heif" && ext != ".avif" &&
                    ext != ".jxl")
                    continue;
                // Built before the slashes are replaced, since the source still needs its real
                // relative path.
                const std::string from = TestData(std::string(format) + "/" + name);
                std::replace(name.begin(), name.end(), '/', '_');
                // copy_file throws when the target exists, so two paths that flatten to one name,
                // such as "a/b_c.png" and "a_b/c.png", stop the run instead of hiding a file.
                std::filesystem::copy_file(from, f + "/" + std::string(format) + "_" + name);
            }
        return f;
    }();
    return folder;
}

std::vector<unsigned char> RowsRGB(const TBitmap& bitmap) {
    const std::size_t width = std::size_t(bitmap.Width());
    std::vector<unsigned char> out(width * std::size_t(bitmap.Height()) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        unsigned char* row = out.data() + std::size_t(y) * width * 3;
        ReadRowBGR(bitmap.Image(), y, row);
        for (std::size_t x = 0; x < width; ++x) std::swap(row[x * 3], row[x * 3 + 2]);
    }
    return out;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "skorvan-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
    // and afterwards it holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileText(const std::string& path) {
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteFileText(const std::string& path, const std::string& text) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path, for which there is no folder to make.
    if (!folder.empty()) std::filesystem::create_directories(folder);
    WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// Gives -1 when the pipe cannot be opened, leaving the output string untouched, and also when the
// command did not exit normally, for instance when a signal ended it. The output is read to its
// end before pclose, so a command with much output is not cut off.
int RunCommand(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& text) {
    std::string q = "'";
    // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

namespace {

// The caller must make sure that four bytes are there. The bytes 00 00 01 02 give 258.
std::uint32_t Be32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

bool IsPng(const std::vector<unsigned char>& file) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return file.size() >= 8 && std::memcmp(file.data(), signature, 8) == 0;
}

// Calls Visit(type, data offset, length) for each whole chunk after the signature.
template <class F> void EachChunk(const std::vector<unsigned char>& file, F Visit) {
    // Twelve bytes are the length, type and CRC around a chunk's data. The loop condition keeps
    // the subtraction below from wrapping, and a chunk that runs past the end stops the walk. The
    // CRC is not checked.
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        const std::uint32_t length = Be32(file, pos);
        if (length > file.size() - pos - 12) return;
        Visit(std::string(reinterpret_cast<const char*>(&file[pos + 4]), 4), pos + 8, std::size_t(length));
        pos += 12 + std::size_t(length);
    }
}

// Picks the neighbour nearest to a + b - c, ties going to a, then b. For a = 10, b = 20, c = 12
// the estimate is 18, the distances are 8, 2 and 6, and b wins.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

std::vector<unsigned char> UnfilteredPngRows(const std::vector<unsigned char>& file) {
    if (!IsPng(file)) return {};
    std::vector<unsigned char> header, z;
    EachChunk(file, [&](const std::string& type, std::size_t at, std::size_t length) {
        if (type == "IHDR" && length == 13) header.assign(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 13));
        // The IDAT chunks are pieces of one zlib stream, split anywhere, so they are joined before
        // inflating.
        if (type == "IDAT") z.insert(z.end(), file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + length));
    });
    if (header.empty()) return {};
    const std::uint32_t width = Be32(header, 0), height = Be32(header, 4);
    const int depth = header[8], colorType = header[9], interlaced = header[12];
    const int channels = colorType == 0 || colorType == 3 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : 4;
    const std::size_t pixelBits = std::size_t(channels) * std::size_t(depth);
    // Filters work on whole bytes, so pixels smaller than a byte use the byte before: 1-bit grey
    // gives 1, 16-bit RGB gives 6.
    const std::size_t bpp = std::max<std::size_t>(1, pixelBits / 8);
    // Adam7's first column and row of each pass, then the steps between its columns and rows.
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    struct TPass {
        std::size_t Rows, RowBytes;
    };
    std::vector<TPass> passes;
    std::size_t filtered = 0;
    // A picture without interlacing runs only the last round, with its full width and height.
    for (int p = interlaced ? 0 : 6; p < 7; ++p) {
        // Rounds up (width - x0) / dx, adding before subtracting so that narrow pictures do not
        // wrap. In the second pass (x0 = 4, dx = 8) width 5 gives 8 / 8 = 1 column and width 4
        // gives 7 / 8 = 0.
        const std::size_t w = interlaced ? (width + std::size_t(dx[p] - x0[p]) - 1) / std::size_t(dx[p]) : width;
        const std::size_t h = interlaced ? (height + std::size_t(dy[p] - y0[p]) - 1) / std::size_t(dy[p]) : height;
        // An empty pass has no rows in the stream, not even filter bytes.
        if (w == 0 || h == 0) continue;
        passes.push_back({h, (w * pixelBits + 7) / 8});
        filtered += h * (1 + passes.back().RowBytes);
    }
    // The spare byte lets a stream one byte too long inflate and then fail the size check; longer
    // ones fail in uncompress.
    std::vector<unsigned char> raw(filtered + 1);
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, z.data(), static_cast<uLong>(z.size())) != Z_OK || size != filtered) return {};
    std::vector<unsigned char> rows;
    rows.reserve(filtered);
    const unsigned char* in = raw.data();
    for (const TPass& pass : passes) {
        // Each pass is filtered as a picture of its own, so the row above its first one counts as
        // zeros.
        std::vector<unsigned char> prior(pass.RowBytes, 0);
        for (std::size_t y = 0; y < pass.Rows; ++y) {
            const int type = *in++;
            std::vector<unsigned char> row(in, in + pass.RowBytes);
            in += pass.RowBytes;
            for (std::size_t i = 0; i < row.size(); ++i) {
                // a is the byte one pixel to the left, b the one above, c the one above a. Since
                // row is rebuilt in place from the left, a is already unfiltered.
                const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
                const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? Paeth(a, b, c) : 0;
                if (type > 4) return {};
                // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
                row[i] = static_cast<unsigned char>(row[i] + predicted);
            }
            rows.insert(rows.end(), row.begin(), row.end());
            prior = std::move(row);
        }
    }
    return rows;
}

std::vector<unsigned char> CanonicalPng(const std::vector<unsigned char>& file) {
    if (!IsPng(file)) return file;
    std::vector<unsigned char> out(file.begin(), file.begin() + 8);
    bool imageData = false;
    EachChunk(file, [&](const std::string& type, std::size_t at, std::size_t length) {
        if (type != "IDAT") {
            // Takes the whole chunk: the length and type lie in the 8 bytes before the data, the
            // CRC in the 4 after it.
            out.insert(out.end(), file.begin() + std::ptrdiff_t(at - 8), file.begin() + std::ptrdiff_t(at + length + 4));
            return;
        }
        // The first IDAT already stands for the rows of all of them, so later ones are dropped.
        if (imageData) return;
        imageData = true;
        const std::vector<unsigned char> rows = UnfilteredPngRows(file);
        const auto n = static_cast<std::uint32_t>(rows.size());
        // A big-endian length and the type, as in a real chunk, but no CRC follows, so the result
        // is for comparing and not for a PNG reader. Rows that do not decode leave a length of 0.
        out.insert(out.end(), {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                               static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n), 'I', 'D', 'A', 'T'});
        out.insert(out.end(), rows.begin(), rows.end());
    });
    return out;
}

}  // namespace skorvan::test
