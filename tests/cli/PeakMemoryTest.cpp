// What skorvan-batch holds for files that declare a large picture in a few
// bytes, measured as the peak resident size of the child that converts
// them: a picture costs its pixels, whatever its shape or format.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace skorvan::test;

namespace {

using Bytes = std::vector<unsigned char>;

void Put(Bytes& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A BMP of the file and information headers alone: 24-bit pixels that all
// read as black.
Bytes BmpHeader(int Width, int Height) {
    Bytes b = {'B', 'M'};
    Put(b, 54, 4);
    Put(b, 0, 4);
    Put(b, 54, 4);
    Put(b, 40, 4);
    Put(b, static_cast<std::uint32_t>(Width), 4);
    Put(b, static_cast<std::uint32_t>(Height), 4);
    Put(b, 1, 2);
    Put(b, 24, 2);
    Put(b, 0, 24);
    return b;
}

// The 18-byte header of an uncompressed true-colour TGA.
Bytes TgaHeader(int Width, int Height, int Depth) {
    Bytes b = {0, 0, 2};
    Put(b, 0, 9);
    Put(b, static_cast<std::uint32_t>(Width), 2);
    Put(b, static_cast<std::uint32_t>(Height), 2);
    b.push_back(static_cast<unsigned char>(Depth));
    b.push_back(0);
    return b;
}

// Peak resident kibibytes of one skorvan-batch converting the file alone
// into a BMP at 100 %.
long PeakKiB(const TempDir& Dir, const std::string& Name, const Bytes& File) {
    const std::string source = Dir.File("in-" + Name), result = Dir.File("out-" + Name);
    std::filesystem::create_directories(source);
    WriteFileBytes(source + "/" + Name, File);
    std::vector<std::string> args = {SKORVAN_BATCH_EXE, "-s", source, "-o", result, "-t", "bmp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << argv[0];
        return 0;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << Name << ": the run failed";
    EXPECT_TRUE(std::filesystem::exists(result)) << Name;
    return usage.ru_maxrss;
}

// 2048 x 2048 against pictures of the same 4194304 pixels one or two
// pixels narrow or low (which once cost per-row tap lists, row padding and a
// copy of a whole row) and the same square as a 24-bit TGA (which once
// cost a 32-bit colour bitmap converted beside its 24-bit copy). Each image
// of the run (source, work image, result) takes 12 MiB; a sixteenth of the
// square's peak is far less than any of them.
TEST(PeakMemory, APictureCostsItsPixelsWhateverItsShapeOrFormat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers keep shadow memory and freed blocks";
#endif
    TempDir dir;
    const long square = PeakKiB(dir, "square.bmp", BmpHeader(2048, 2048));
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"column.bmp", BmpHeader(1, 4194304)}, {"columns.bmp", BmpHeader(2, 2097152)},
        {"row.bmp", BmpHeader(4194304, 1)},    {"rows.bmp", BmpHeader(2097152, 2)},
        {"square.tga", TgaHeader(2048, 2048, 24)},
    };
    for (const auto& c : cases) {
        const long peak = PeakKiB(dir, c.Name, c.File);
        EXPECT_LE(peak, square + square / 16) << c.Name << " peaks at " << peak << " KiB, the square BMP at " << square;
    }
}

}  // namespace
