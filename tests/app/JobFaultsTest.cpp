// The job under faults made for real: a result folder on a small file
// system that fills up or turns read-only halfway, sources that vanish or
// shrink while the batch runs, temporaries of an interrupted run, and an
// image that fails while Stop waits for it. Nothing half-written is ever
// left, and every image that ran is reported.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>
#include <sys/mount.h>
#include <unistd.h>

#include "app/AtomicFile.h"
#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A tmpfs of Bytes mounted over a new folder; tests that need one skip
// where mounting is not allowed (it needs root, as CI has).
class TSmallDisk {
public:
    TSmallDisk(const std::string& Folder, std::size_t Bytes) : FFolder(Folder) {
        fs::create_directories(Folder);
        const std::string options = "size=" + std::to_string(Bytes);
        FMounted = ::mount("tmpfs", Folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TSmallDisk() {
        if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    void MakeReadOnly() { ::mount("tmpfs", FFolder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr); }

private:
    std::string FFolder;
    bool FMounted = false;
};

std::vector<std::string> FilesIn(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class JobFaults : public testing::Test {
protected:
    JobFaults() : Source(Dir.File("src")), Result(Dir.File("out")) {
        fs::create_directory(Source);
        View.Current.SourceFolder = Source;
        View.Current.ResultFolder = Result;
        View.Current.SaveType = stBmp;
    }
    std::map<std::string, Bytes> Sources() {
        std::map<std::string, Bytes> files;
        for (const std::string& n : FilesIn(Source)) files[n] = ReadFileBytes(JoinPath(Source, n));
        return files;
    }

    TempDir Dir;
    std::string Source, Result;
    TRecordingView View;
};

TEST_F(JobFaults, AFullDiskFailsTheEntryThatMeetsItAndTheRestGoOn) {
    TSmallDisk disk(Result, 400 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // Each large result takes 180 KB: two fit, the third does not; the
    // small one after it still does.
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WritePatternBmp(JoinPath(Source, name), 300, 200);
    WritePatternBmp(JoinPath(Source, "d.bmp"), 10, 10);
    const auto before = Sources();
    View.Entries = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    TResizeJob job(View, 0);
    RunToEnd(job);
    ASSERT_EQ(View.Failures.size(), 1u);
    EXPECT_EQ(View.Failures[0], "c.bmp: Cannot write " + JoinPath(Result, "c.bmp") + ": No space left on device");
    // Whole results and nothing else: no partial file, no temporary.
    EXPECT_EQ(FilesIn(Result), (std::vector<std::string>{"a.bmp", "b.bmp", "d.bmp"}));
    EXPECT_EQ(ReadBmp(JoinPath(Result, "b.bmp"))->Height(), 200);
    EXPECT_EQ(ReadBmp(JoinPath(Result, "d.bmp"))->Width(), 10);
    EXPECT_EQ(Sources(), before);
    ASSERT_EQ(View.Summaries.size(), 1u);
    EXPECT_EQ(View.Summaries[0].Failed, 1);
}

// The one-at-a-time job lets the front end in after each tick: the fault
// comes after the first two entries.
TEST_F(JobFaults, AResultFolderTurnedReadOnlyFailsTheRestCleanly) {
    TSmallDisk disk(Result, 4 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}) WritePatternBmp(JoinPath(Source, name), 30, 20);
    View.Entries = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    bool done = false;
    View.OnProcessMessages = [&] {
        if (!std::exchange(done, true)) disk.MakeReadOnly();
    };
    TResizeJob job(View, 0);
    RunToEnd(job);
    ASSERT_EQ(View.Failures.size(), 2u);
    for (const std::string& failure : View.Failures)
        EXPECT_NE(failure.find(": Read-only file system"), std::string::npos) << failure;
    EXPECT_EQ(View.Failures[0].rfind("c.bmp: Cannot create file " + JoinPath(Result, "c.bmp"), 0), 0u)
        << View.Failures[0];
    EXPECT_EQ(FilesIn(Result), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

TEST_F(JobFaults, ASourceThatVanishesOrShrinksFailsAloneWithItsReason) {
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"}) WritePatternBmp(JoinPath(Source, name), 30, 20);
    View.Entries = {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"};
    bool done = false;
    View.OnProcessMessages = [&] {
        if (std::exchange(done, true)) return;
        fs::remove(JoinPath(Source, "c.bmp"));
        fs::resize_file(JoinPath(Source, "d.bmp"), 10);
    };
    TResizeJob job(View, 0);
    RunToEnd(job);
    ASSERT_EQ(View.Failures.size(), 2u);
    EXPECT_EQ(View.Failures[0].rfind("c.bmp: Cannot open file " + JoinPath(Source, "c.bmp"), 0), 0u)
        << View.Failures[0];
    EXPECT_EQ(View.Failures[1], "d.bmp: " + std::string(SReadError));
    EXPECT_EQ(FilesIn(Result), (std::vector<std::string>{"a.bmp", "b.bmp", "e.bmp"}));
}

TEST(AtomicFile, OnlyStaleTemporariesOfOurOwnNameAreRemoved) {
    TempDir dir;
    const std::string stale = dir.File(".skorvan-99999-00000000000000aa.tmp");
    WriteFileBytes(stale, {1, 2});
    for (const char* other : {".skorvan-notes", "photo.tmp", "a.bmp"}) WriteFileBytes(dir.File(other), {1});
    fs::create_directory(dir.File(".skorvan-1-00000000000000bb.tmp"));
    // One being written right now, held by its writer.
    TAtomicFile live(dir.File("result.bmp"));
    live.Stream().WriteBlock("BM", 2);
    EXPECT_EQ(RemoveStaleTemporaries(dir.Path()), 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live.TemporaryPath()));
    for (const char* other : {".skorvan-notes", "photo.tmp", "a.bmp", ".skorvan-1-00000000000000bb.tmp"})
        EXPECT_TRUE(fs::exists(dir.File(other))) << other;
    live.Commit();
    EXPECT_EQ(ReadFileBytes(dir.File("result.bmp")), (Bytes{'B', 'M'}));
    EXPECT_EQ(FilesIn(dir.Path()).size(), 5u);
}

// A format whose decode waits until the test lets it fail: an image in
// flight when Stop is pressed.
struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false, Released = false;
};

TEST_F(JobFaults, StopCountsAndReportsTheImageThatFailsInFlight) {
    static TGate gate;
    TFormatTable table = DefaultFormats();
    TImageFormat stuck = table.front();
    stuck.Id = "stk";
    stuck.Extensions = {".stk"};
    stuck.Capabilities = fcRead;
    // The largest picture of the list, so the one worker takes it first.
    stuck.ReadHeader = [](TStream&, TFormatMemory&, const TDecodeLimits&) { return TImageHeader{400, 400}; };
    stuck.Decode = [](TStream&, TDecodedImage&, TFormatMemory&, const TDecodeOptions&) {
        std::unique_lock<std::mutex> lock(gate.Lock);
        gate.Entered = true;
        gate.Changed.notify_all();
        gate.Changed.wait(lock, [] { return gate.Released; });
        throw EReadError("the card was pulled out");
    };
    table.push_back(stuck);
    WriteFileBytes(JoinPath(Source, "card.stk"), {0});
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WritePatternBmp(JoinPath(Source, name), 30, 20);
    View.Entries = {"card.stk", "a.bmp", "b.bmp", "c.bmp"};
    TResizeJob job(View, 1, table);
    job.Start();
    {
        std::unique_lock<std::mutex> lock(gate.Lock);
        gate.Changed.wait(lock, [] { return gate.Entered; });
    }
    job.Stop();
    {
        std::lock_guard<std::mutex> lock(gate.Lock);
        gate.Released = true;
        gate.Changed.notify_all();
    }
    for (int i = 0; job.Running() && i < 1000; ++i) {
        job.WaitForEntry(20);
        job.Tick();
    }
    ASSERT_FALSE(job.Running());
    EXPECT_TRUE(job.Stopped());
    EXPECT_EQ(View.Failures, std::vector<std::string>{"card.stk: the card was pulled out"});
    EXPECT_EQ(job.Tally().Failed, 1);
    // a.bmp was waiting for the one worker: dropped, never written.
    EXPECT_EQ(job.Tally().Written, 0);
    EXPECT_FALSE(fs::exists(JoinPath(Result, "a.bmp")));
}

}  // namespace
