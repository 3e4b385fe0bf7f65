// skorvan-batch under faults: killed outright in the middle of a batch and
// run again, a batch of many small files, and a batch of which half the
// files are damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/AtomicFile.h"
#include "app/Codecs.h"
#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// Runs the batch executable as a child process, upsets it or its input, and judges it by exit
// status and by what stands in the result folder. Spawn forks and hands back the pid, so a test
// can kill the child halfway, while RunMeasured waits for the same kind of child and adds its peak
// memory. The tests that need stdout, stderr or a system call log go through a shell command
// instead, and TracedCalls cuts that log into lines. Each test has a TempDir of its own, so no
// files pass between them.
std::vector<std::string> FilesIn(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Both ends must match, so a result whose name shares just one of them is still counted as a
// result.
bool IsTemporary(const std::string& Name) {
    return Name.starts_with(TemporaryPrefix) && Name.ends_with(TemporarySuffix);
}

// Starts skorvan-batch with the arguments, output to /dev/null.
pid_t Spawn(const std::vector<std::string>& Arguments) {
    // From here two processes run: the child goes into the branch below and never returns from
    // this function, the parent skips it.
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // execv takes pointers to non-const char but does not write through them. The strings
        // belong to Arguments, which stays alive until the new program replaces this one.
        std::vector<char*> argv = {const_cast<char*>(SKORVAN_BATCH_EXE)};
        for (const std::string& a : Arguments) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        ::execv(SKORVAN_BATCH_EXE, argv.data());
        ::_exit(127);
    }
    // Only the parent gets here, with -1 if the fork failed. Whoever calls this has to wait for
    // the child.
    return child;
}

// Runs it to its end; its exit status and peak memory in KiB.
std::pair<int, long> RunMeasured(const std::vector<std::string>& Arguments) {
    const pid_t child = Spawn(Arguments);
    int status = 0;
    // wait4 gives the usage of this one child. The totals getrusage keeps for children hold the
    // largest peak of all those waited for, so an earlier, bigger run would hide a later one.
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

TEST(FaultsBatch, KilledMidBatchLeavesOnlyWholeResultsAndTheNextRunClearsItsTemporaries) {
    TempDir dir;
    const std::string src = dir.File("src"), out = dir.File("out");
    fs::create_directory(src);
    for (int i = 0; i < 24; ++i) WritePatternBmp(JoinPath(src, "p" + std::to_string(100 + i) + ".bmp"), 1200, 900, i);
    const std::vector<std::string> args = {"-s", src, "-o", out, "-j", "2", "-t", "png"};
    const pid_t child = Spawn(args);
    // A failed fork gives -1, and kill with -1 would signal every process this user may signal.
    ASSERT_GT(child, 0);
    // Killed outright once results are being written.
    for (int i = 0; i < 6000 && !(fs::exists(out) && FilesIn(out).size() >= 2); ++i) ::usleep(5000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Decodes each result that is not a temporary and compares its width with the sources' 1200,
    // which no option in args changes. It serves twice: for what the kill left and for the
    // finished rerun.
    const auto whole = [&] {
        for (const std::string& name : FilesIn(out)) {
            if (IsTemporary(name)) continue;
            TDecodedImage image;
            TFormatMemory memory;
            DecodeFile(DefaultFormats(), *FindFormatBySaveType(DefaultFormats(), stPng), JoinPath(out, name), image,
                       memory, TDecodeOptions{});
            EXPECT_EQ(image.Picture.Width(), 1200) << name;
        }
    };
    // Has to come before the rerun, which writes the same names again.
    whole();
    // An interrupted run's temporary, whether or not the kill left one.
    WriteFileBytes(JoinPath(out, ".skorvan-99999-0123456789abcdef.tmp"), {'x'});

    // The same arguments over the same folder: results already there must not make the run fail.
    EXPECT_EQ(RunMeasured(args).first, 0);
    const auto names = FilesIn(out);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), IsTemporary), 0);
    EXPECT_EQ(names.size(), 24u);
    whole();
}

TEST(FaultsBatch, TenThousandSmallFilesCostWhatAHundredDo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own bookkeeping grows with every allocation; the plain build measures this";
#endif
    TempDir dir;
    const std::string many = dir.File("many"), few = dir.File("few");
    fs::create_directory(many);
    fs::create_directory(few);
    WritePatternBmp(dir.File("one.bmp"), 16, 12);
    // Counting from 10000 gives names of equal length, img10000 to img19999. The first hundred go
    // into both folders.
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "img" + std::to_string(10000 + i) + ".bmp";
        fs::copy_file(dir.File("one.bmp"), JoinPath(many, name));
        if (i < 100) fs::copy_file(dir.File("one.bmp"), JoinPath(few, name));
    }
    // Results on a tmpfs where one can be mounted: what is measured is
    // memory, and twenty thousand flushes to a real disk take minutes.
    const std::string outs = dir.File("outs");
    fs::create_directory(outs);
    // Mounting needs privileges. Where it is refused, the test goes on in the plain folder and
    // there is nothing to unmount.
    const bool mounted = ::mount("tmpfs", outs.c_str(), "tmpfs", 0, "size=64m") == 0;
    // Both runs use the same picture, workers and options, so the number of files is what sets
    // their peaks apart.
    const auto [fewStatus, fewPeak] = RunMeasured({"-s", few, "-o", outs + "/few", "-j", "2", "--percent", "50"});
    const auto [manyStatus, manyPeak] = RunMeasured({"-s", many, "-o", outs + "/many", "-j", "2", "--percent", "50"});
    EXPECT_EQ(fewStatus, 0);
    EXPECT_EQ(manyStatus, 0);
    EXPECT_EQ(FilesIn(outs + "/many").size(), 10000u);
    // The count above reads the results first, since they vanish with the mount. Detaching works
    // even while something still holds the folder, and it must be done before TempDir removes the
    // tree.
    if (mounted) ::umount2(outs.c_str(), MNT_DETACH);
    // Multiplying first matters in whole numbers: a peak of 20000 KiB allows 24000, while 12 / 10
    // alone would be 1.
    EXPECT_LE(manyPeak, fewPeak * 12 / 10) << "peak KiB: 100 files " << fewPeak << ", 10000 files " << manyPeak;
}

TEST(FaultsBatch, HalfDamagedBatchWritesEveryGoodFileAndReportsEachDamagedOnce) {
    TempDir dir;
    const std::string src = dir.File("src"), out = dir.File("out");
    fs::create_directory(src);
    std::vector<std::string> damaged;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bmp";
        WritePatternBmp(JoinPath(src, name), 20, 10, i);
        // f1, f3, f5, f7 and f9 are cut, so each damaged file but the last has a good one after
        // it, which must still be written.
        if (i % 2 == 1) {
            fs::resize_file(JoinPath(src, name), 20);  // cut inside the header
            damaged.push_back(name);
        }
    }
    std::string stdoutText;
    // stderr goes to a file so that failure lines and the summary on stdout can be checked apart.
    const int status = RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(src) + " -o " + ShellQuote(out) +
                                      " -j 2 2>" + ShellQuote(dir.File("err.txt")),
                                  &stdoutText);
    EXPECT_EQ(status, 1);
    const auto errBytes = ReadFileBytes(dir.File("err.txt"));
    const std::string err(errBytes.begin(), errBytes.end());
    for (const std::string& name : damaged) {
        const std::string line = "skorvan-batch: " + name + ": ";
        const std::size_t first = err.find(line);
        EXPECT_NE(first, std::string::npos) << err;
        // Searching on from one past the first hit finds a second report of the same file, if
        // there is one.
        EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    }
    // Compares the whole folder, so a partial result or a leftover temporary would fail here too.
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"f0.bmp", "f2.bmp", "f4.bmp", "f6.bmp", "f8.bmp"}));
    EXPECT_EQ(stdoutText, "Resized 5 of 10 images into " + out + "; 5 failed.\n");
}

}  // namespace

namespace {

// What strace saw of one system call: its name and first quoted argument
// or descriptor.
std::vector<std::string> TracedCalls(const std::string& Trace) {
    std::vector<std::string> calls;
    std::size_t start = 0;
    for (std::size_t end; (end = Trace.find('\n', start)) != std::string::npos; start = end + 1) {
        // With strace -f each line starts with a pid: "1234  fsync(7) = 0" becomes "fsync(7) = 0",
        // which lets the test match on how a line starts.
        std::string line = Trace.substr(start, end - start);
        // strace pads the pid to five columns, so short pids leave more spaces.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            line.erase(0, line.find_first_not_of(' ', line.find(' ')));
        calls.push_back(line);
    }
    return calls;
}

// One worker and a trace cut down to opens, flushes and renames make the neighbours of a rename in
// the log the steps of that same result.
TEST(FaultsBatch, EachResultIsFlushedBeforeItsRenameAndItsFolderAfter) {
    if (RunCommand("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is missing; scripts/setup.sh installs it";
    TempDir dir;
    const std::string src = dir.File("src"), out = dir.File("out");
    fs::create_directory(src);
    for (const char* name : {"a.bmp", "b.bmp"}) WritePatternBmp(JoinPath(src, name), 20, 10);
    // LeakSanitizer cannot run under a tracer; the sanitizer build leaves it out here.
    ASSERT_EQ(RunCommand("ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -o " + ShellQuote(dir.File("trace.txt")) +
                         " -e trace=openat,fsync,fdatasync,rename,renameat,renameat2 " + ShellQuote(SKORVAN_BATCH_EXE) +
                         " -j 1 -s " + ShellQuote(src) + " -o " + ShellQuote(out) + " >/dev/null 2>&1"),
              0);
    const auto bytes = ReadFileBytes(dir.File("trace.txt"));
    const std::string trace(bytes.begin(), bytes.end());
    const std::vector<std::string> calls = TracedCalls(trace);
    for (const char* name : {"a.bmp", "b.bmp"}) {
        SCOPED_TRACE(name);
        // The rename of this result, and what came before and after it.
        const auto rename = std::find_if(calls.begin(), calls.end(), [&](const std::string& c) {
            // The slash and the closing quote pin the name to the whole last part of a path. The
            // prefix covers rename, renameat and renameat2.
            return c.starts_with("rename") && c.find("/" + std::string(name) + "\"") != std::string::npos;
        });
        ASSERT_NE(rename, calls.end()) << trace;
        const auto synced = [](const std::string& c) { return c.starts_with("fsync(") || c.starts_with("fdatasync("); };
        ASSERT_NE(rename, calls.begin());
        EXPECT_TRUE(synced(*(rename - 1))) << "before the rename: " << *(rename - 1);
        ASSERT_LT(rename + 2, calls.end());
        // Flushing the file secures its contents, but the new name lives in the folder. Without a
        // flush of the folder, a power cut could undo the rename.
        EXPECT_NE((rename + 1)->find("O_DIRECTORY"), std::string::npos) << "after the rename: " << *(rename + 1);
        EXPECT_TRUE(synced(*(rename + 2))) << "then: " << *(rename + 2);
    }
}

}  // namespace
