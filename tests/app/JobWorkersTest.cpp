// The job with several workers: what the front end sees, failures among
// good entries, a stop in the middle, a result folder that cannot be
// written, and entries that share files.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <unistd.h>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "app/WorkerPool.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// Start, then waits and ticks until the job is idle (bounded).
void RunWaiting(TResizeJob& Job) {
    Job.Start();
    for (int i = 0; Job.Running() && i < 20000; ++i) {
        Job.WaitForEntry(20);
        Job.Tick();
    }
    ASSERT_FALSE(Job.Running());
}

class JobWorkers : public testing::Test {
protected:
    JobWorkers() : Source(Dir.File("src")), Result(Dir.File("out")) {
        fs::create_directory(Source);
        View.Current.SourceFolder = Source;
        View.Current.ResultFolder = Result;
        View.Current.ImagePercent = 50;
        View.SourceFiles = 9;
    }
    void AddSources(const std::vector<std::string>& Names, int Width = 64, int Height = 48) {
        for (const std::string& n : Names) {
            WritePatternBmp(JoinPath(Source, n), Width, Height, static_cast<int>(View.Entries.size()));
            View.Entries.push_back(n);
        }
    }
    std::vector<std::string> Files(const std::string& Folder) const {
        std::vector<std::string> names;
        if (fs::exists(Folder))
            for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The lines of the log that start with Prefix.
    std::vector<std::string> Lines(const std::string& Prefix) const {
        std::vector<std::string> lines;
        for (const std::string& l : View.Log)
            if (l.rfind(Prefix, 0) == 0) lines.push_back(l);
        return lines;
    }

    TempDir Dir;
    std::string Source, Result;
    TRecordingView View;
};

TEST_F(JobWorkers, FailuresAmongGoodEntriesComeInListOrderWithOneSummary) {
    AddSources({"g1.bmp", "g2.bmp", "g3.bmp"});
    View.Entries.push_back("missing.bmp");
    WriteFileBytes(JoinPath(Source, "damaged.bmp"), {'B', 'M', 1, 2, 3});
    View.Entries.push_back("damaged.bmp");
    AddSources({"g4.bmp", "g5.bmp"});
    View.Entries.push_back("notes.txt");
    AddSources({"g6.bmp"});
    TResizeJob job(View, 3);
    RunWaiting(job);

    ASSERT_EQ(View.Failures.size(), 3u);
    EXPECT_EQ(View.Failures[0], "missing.bmp: " + Format(SFOpenError, {JoinPath(Source, "missing.bmp")}));
    EXPECT_EQ(View.Failures[1].rfind("damaged.bmp: ", 0), 0u);
    EXPECT_EQ(View.Failures[2], "notes.txt: No image format for the extension .txt");
    EXPECT_EQ(Files(Result), (std::vector<std::string>{"g1.bmp", "g2.bmp", "g3.bmp", "g4.bmp", "g5.bmp", "g6.bmp"}));
    ASSERT_EQ(View.Summaries.size(), 1u);
    EXPECT_EQ(View.Summaries[0].Written, 6);
    EXPECT_EQ(View.Summaries[0].Failed, 3);

    // Every entry is shown once, in list order, with its progress; the
    // summary comes after the last, then the counters; the job ends idle.
    std::vector<std::string> expected;
    for (const std::string& e : View.Entries) expected.push_back("status ' Resize: " + e + "'");
    EXPECT_EQ(Lines("status ' Resize: "), expected);
    EXPECT_EQ(Lines("status").back(), "status ''");
    std::vector<std::string> progress = Lines("progress");
    EXPECT_EQ(progress.back(), "progress 0");
    for (int k = 0; k < 9; ++k)
        EXPECT_NE(std::find(progress.begin(), progress.end(), "progress " + std::to_string(100 * k / 9)), progress.end());
    const auto summary = std::find(View.Log.begin(), View.Log.end(), "summary 6/9");
    ASSERT_NE(summary, View.Log.end());
    EXPECT_EQ(*(summary - 4), "caption Resize Images");
    EXPECT_EQ(*(summary + 1), "source count Images: 9");
    EXPECT_EQ(*(summary + 2), "result count Images: 9");
    EXPECT_EQ(Lines("caption"), (std::vector<std::string>{"caption Stop", "caption Resize Images"}));
    EXPECT_EQ(Lines("timer"), (std::vector<std::string>{"timer on", "timer off"}));
}

TEST_F(JobWorkers, StopFinishesTheImagesInFlightAndBeginsNoOther) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("p" + std::to_string(100 + i) + ".bmp");
    AddSources(names, 400, 300);
    TResizeJob job(View, 2);
    job.Start();
    for (int i = 0; job.Index() < 3 && i < 20000; ++i) {
        job.WaitForEntry(20);
        job.Tick();
    }
    job.Stop();
    // A second press while the images in flight finish does nothing.
    job.Stop();
    for (int i = 0; job.Running() && i < 20000; ++i) {
        EXPECT_EQ(job.State(), jsStopping);
        job.WaitForEntry(20);
        job.Tick();
    }
    ASSERT_EQ(job.State(), jsIdle);
    EXPECT_EQ(job.Index(), 0);
    EXPECT_TRUE(View.Summaries.empty());
    // The job may end inside Stop when the images in flight are already
    // done, or in a later tick: either way its caption is back.
    EXPECT_EQ(Lines("caption").back(), "caption Resize Images");
    // What was written is the start of the list, each file whole, and no
    // temporary file is left.
    const std::vector<std::string> written = Files(Result);
    ASSERT_GE(written.size(), 3u);
    EXPECT_LT(written.size(), 40u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i], names[i]);
        EXPECT_EQ(ReadBmp(JoinPath(Result, written[i]))->Width(), 200);
    }

    // The next start begins at the first entry and runs through.
    fs::remove_all(Result);
    RunWaiting(job);
    EXPECT_EQ(Files(Result), names);
    ASSERT_EQ(View.Summaries.size(), 1u);
    EXPECT_EQ(View.Summaries[0].Written, 40);
}

TEST_F(JobWorkers, AResultFolderThatCannotBeWrittenFailsEveryEntryInOrder) {
    AddSources({"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"});
    WriteFileBytes(Dir.File("blocker"), {1});
    struct {
        std::string Folder;
        std::string Message;  // each failure starts with the entry, then this
    } cases[] = {{Dir.File("blocker/out"), "Cannot create folder " + Dir.File("blocker/out")}};
    if (::geteuid() != 0) {
        // Permissions hold back everyone but the superuser.
        fs::create_directory(Dir.File("locked"));
        fs::permissions(Dir.File("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    }
    for (const auto& c : cases) {
        View.Failures.clear();
        View.Current.ResultFolder = c.Folder;
        TResizeJob job(View, 3);
        RunWaiting(job);
        ASSERT_EQ(View.Failures.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(View.Failures[i].rfind(View.Entries[i] + ": " + c.Message, 0), 0u) << View.Failures[i];
        EXPECT_EQ(View.Summaries.back().Failed, 5);
    }
    if (::geteuid() != 0) {
        View.Failures.clear();
        View.Current.ResultFolder = Dir.File("locked");
        TResizeJob job(View, 3);
        RunWaiting(job);
        ASSERT_EQ(View.Failures.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(View.Failures[i].rfind(View.Entries[i] + ": Cannot create file " +
                                                  JoinPath(Dir.File("locked"), View.Entries[i]), 0),
                      0u)
                << View.Failures[i];
        fs::permissions(Dir.File("locked"), fs::perms::owner_all);
    }
}

// Two entries that write one result name, and an entry whose source is the
// result of an entry before it: each waits for the other as it would one at
// a time, so the outcome is that of the one-at-a-time job. The first of
// each pair is large, so a worker would finish the second first.
TEST_F(JobWorkers, EntriesSharingFilesGiveTheOneAtATimeOutcome) {
    const auto run = [&](int Workers, const std::string& Folder) {
        fs::remove_all(Folder);
        fs::create_directory(Folder);
        WritePatternBmp(JoinPath(Folder, "c.bmp"), 1600, 1200, 1);
        WritePatternBmp(JoinPath(Folder, "c.BMP"), 70, 40, 2);
        WritePatternBmp(JoinPath(Folder, "d.bmp"), 1600, 1200, 3);
        TRecordingView view;
        view.Current.SourceFolder = view.Current.ResultFolder = Folder;
        view.Current.ImagePercent = 50;
        view.Current.SaveType = stJpg;
        // c.bmp and c.BMP would both write c.jpg: the second fails; d.bmp
        // writes d.jpg, which the entry after it would then replace as its own.
        view.Entries = {"c.bmp", "c.BMP", "d.bmp", "d.jpg"};
        TResizeJob job(view, Workers);
        RunWaiting(job);
        std::vector<std::string> out = view.Failures;
        for (std::string& line : out)
            if (const std::size_t at = line.find(Folder); at != std::string::npos) line.replace(at, Folder.size(), "FOLDER");
        for (const std::string& f : Files(Folder))
            out.push_back(f + " " + std::to_string(ReadFileBytes(JoinPath(Folder, f)).size()));
        return out;
    };
    const auto one = run(0, Dir.File("one"));
    ASSERT_EQ(one.size(), 7u);
    EXPECT_EQ(one[0], "c.BMP: c.jpg was already written for c.bmp in this batch");
    EXPECT_EQ(one[1], "d.jpg: The result would replace its own source file FOLDER/d.jpg");
    for (int workers : {2, 4}) EXPECT_EQ(run(workers, Dir.File("many")), one) << workers << " workers";
}

}  // namespace

namespace {

// The largest pictures start first, so none is left to run alone at the
// end; equal ones keep their order.
TEST(JobWorkersPool, TakesTheHeaviestWaitingTaskFirst) {
    std::vector<int> ran;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    {
        TWorkerPool pool(1);
        pool.Run([opened] { opened.wait(); }, 100);
        // Queued while the only thread waits at the gate.
        for (const auto& [id, weight] : std::vector<std::pair<int, std::int64_t>>{{1, 1}, {2, 5}, {3, 3}, {4, 5}, {5, 0}})
            pool.Run([&ran, id] { ran.push_back(id); }, weight);
        gate.set_value();
    }
    EXPECT_EQ(ran, (std::vector<int>{2, 4, 3, 1, 5}));
}

// Entries run out of list order; what the front end sees stays in it.
TEST_F(JobWorkers, MixedSizesReportInListOrder) {
    AddSources({"a.bmp", "b.bmp", "c.bmp", "d.bmp"}, 40, 30);
    AddSources({"e.bmp"}, 1600, 1200);
    View.Entries.push_back("missing.bmp");
    TResizeJob job(View, 2);
    RunWaiting(job);
    EXPECT_EQ(Files(Result), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"}));
    std::vector<std::string> expected;
    for (const std::string& e : View.Entries) expected.push_back("status ' Resize: " + e + "'");
    EXPECT_EQ(Lines("status ' Resize: "), expected);
    ASSERT_EQ(View.Failures.size(), 1u);
    EXPECT_EQ(View.Failures[0].rfind("missing.bmp: ", 0), 0u);
    EXPECT_EQ(View.Summaries.back().Written, 5);
}

}  // namespace
