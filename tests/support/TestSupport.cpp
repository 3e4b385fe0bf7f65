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

namespace skorvan::test {

std::string TestData(const std::string& relative) {
    return std::string(SKORVAN_TESTDATA_DIR) + "/" + relative;
}

std::vector<std::string> CorpusFiles(const std::string& folder, const std::string& extension) {
    std::vector<std::string> files;
    const std::filesystem::path root = TestData(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            files.push_back(std::filesystem::relative(entry.path(), root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

const std::string& FlatCorpusFolder() {
    static TempDir dir;
    static const std::string folder = [] {
        const std::string f = dir.File("corpus");
        std::filesystem::create_directory(f);
        for (const char* format : {"bmp", "jpeg", "gif", "png", "tga", "webp", "heif", "jxl"})
            for (std::string name : CorpusFiles(format)) {
                const std::size_t dot = name.rfind('.');
                std::string ext = dot == std::string::npos ? "" : name.substr(dot);
                std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
                if (ext != ".bmp" && ext != ".jpg" && ext != ".jpeg" && ext != ".gif" && ext != ".png" && ext != ".tga" &&
                    ext != ".webp" && ext != ".heic" && ext != ".heif" && ext != ".avif" &&
                    ext != ".jxl")
                    continue;
                const std::string from = TestData(std::string(format) + "/" + name);
                std::replace(name.begin(), name.end(), '/', '_');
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
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TempDir::~TempDir() {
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
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace skorvan::test
