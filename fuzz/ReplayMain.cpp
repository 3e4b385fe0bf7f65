// Runs a fuzz target's entry point over files and folders without libFuzzer,
// so the ordinary and the sanitizer test builds replay every input that ever
// broke a decoder. A target aborts on a fault, so exit 0 means all held.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace fs = std::filesystem;

namespace {

bool Replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        // A format whose decoder never broke has no regressions folder yet.
        if (!fs::exists(arg)) continue;
        if (fs::is_directory(arg)) {
            for (const auto& e : fs::recursive_directory_iterator(arg))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.' && e.path().extension() != ".md")
                    files.push_back(e.path());
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    int replayed = 0;
    for (const auto& f : files) {
        // Named first, so the input that aborts is the last one printed.
        std::printf("%s\n", f.c_str());
        std::fflush(stdout);
        if (!Replay(f)) return 1;
        ++replayed;
    }
    std::printf("replayed %d inputs\n", replayed);
    return 0;
}
