#include "app/ResizeJob.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>

#include "app/AtomicFile.h"
#include "app/EntryPipeline.h"
#include "app/JobPlan.h"

namespace skorvan {

std::string TJobSummary::Text() const {
    if (Failed == 0) return "";
    return Format("%d of %d %s failed", {IntToStr(Failed), IntToStr(Count), Count == 1 ? "image" : "images"});
}

// One entry handed out. Entry and keys are fixed; the rest is written under
// the job's lock.
struct TResizeJob::TEntryRun {
    std::string Entry;
    std::string SourceKey, ResultKey;
    TEntryOutcome Outcome = eoWaiting;
    std::string Message;    // the failure, or a dry run's line
    bool WouldFail = false;  // a dry run's entry that the real run would fail
};

namespace {

bool Finished(TEntryOutcome Outcome) { return Outcome != eoWaiting && Outcome != eoRunning; }

// Runs Do; on an error, its message.
std::optional<std::string> Attempt(const std::function<void()>& Do) {
    try {
        Do();
        return std::nullopt;
    } catch (const Exception& e) {
        return e.Message;
    } catch (const std::bad_alloc&) {
        return std::string(SOutOfMemory);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace

TResizeJob::TResizeJob(TJobView& View, int Workers, const TFormatTable& Formats, TShard Shard)
    : FView(View), FFormats(Formats), FWorkers(std::max(0, Workers)), FShard(Shard) {
    if (FWorkers > 0) FPool = std::make_unique<TWorkerPool>(FWorkers);
}

TResizeJob::~TResizeJob() {
    DropWaiting();
}

void TResizeJob::DropWaiting() {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& run : FInFlight)
        if (run->Outcome == eoWaiting) run->Outcome = eoDropped;
}

void TResizeJob::Start() {
    if (FState != jsIdle) return;
    FView.SetButtonCaption(SStopCaption);
    FView.SetTimerEnabled(true);
    // The result folder is created as each entry is handed out, from the
    // settings of that moment; paths are joined in full, so no current
    // directory is changed.
    const int entries = std::max(0, FView.EntryCount());
    FCount = FShard.Size(entries);
    FLast = FShard.Reach(entries);
    FTally = TJobSummary{FCount, 0, 0};
    FStopped = false;
    FClaimed.Clear();
    FCleaned.clear();
    FState = jsRunning;
    Advance();
    FView.SetProgress(0);
    FView.SetStatusText("");
    DeliverReports();
}

void TResizeJob::Stop() {
    if (FState != jsRunning) return;
    FState = jsStopping;
    // Entries waiting for a worker are dropped; the ones begun finish and
    // are counted and reported like any other.
    DropWaiting();
    Advance();
    DeliverReports();
}

void TResizeJob::Tick() {
    if (FState == jsIdle) return;
    Advance();
    DeliverReports();
    FView.SetSourceCountCaption("Images: " + IntToStr(FView.SourceFileCount()));
    FView.SetResultCountCaption("Images: " + IntToStr(FView.EntryCount()));
    FView.ProcessMessages();
}

void TResizeJob::WaitForEntry(int Milliseconds) {
    std::unique_lock<std::mutex> lock(FLock);
    // Any entry's end wakes it too: entries run out of list order, and a
    // freed worker needs the next plans handed out.
    const std::uint64_t ended = FEnded;
    FDone.wait_for(lock, std::chrono::milliseconds(Milliseconds), [this, ended] {
        return FInFlight.empty() || Finished(FInFlight.front()->Outcome) || FEnded != ended;
    });
}

void TResizeJob::Advance() {
    int shown = Collect();
    HandOut();
    shown += Collect();  // one-at-a-time: the entry just run
    // The step after the last entry shown ends the job, as the tick after
    // the last entry always did.
    if (shown == 0 && FInFlight.empty() && (FState == jsStopping || FNext >= FLast)) {
        const bool ranThrough = FState == jsRunning;
        FStopped = !ranThrough;
        ToIdle();
        if (ranThrough) FSummary = FTally;
    }
}

int TResizeJob::Collect() {
    int collected = 0;
    while (!FInFlight.empty()) {
        const std::shared_ptr<TEntryRun> run = FInFlight.front();
        TEntryOutcome outcome;
        {
            std::lock_guard<std::mutex> guard(FLock);
            outcome = run->Outcome;
        }
        if (!Finished(outcome)) break;
        FInFlight.pop_front();
        if (outcome == eoDropped) continue;
        ++collected;
        // A failed entry is reported and skipped, never retried.
        switch (outcome) {
            case eoDescribed:
                FReports.push_back({true, run->Entry, run->Message});
                ++(run->WouldFail ? FTally.Failed : FTally.Written);
                break;
            case eoFailed:
                FReports.push_back({false, run->Entry, run->Message});
                ++FTally.Failed;
                break;
            default:
                ++FTally.Written;
                break;
        }
        if (FState == jsRunning) {
            FView.SetStatusText(" Resize: " + run->Entry);
            FView.SetProgress(static_cast<int>(std::int64_t{ProgressMax} * FIndex / FCount));
        }
        ++FIndex;
    }
    return collected;
}

void TResizeJob::HandOut() {
    // Entries are planned well ahead of the workers, so that the largest
    // pictures among them start first (the pool takes the heaviest) and a
    // large one at the end of a list does not run alone. Plans hold no
    // pixels; results are still collected in list order.
    const std::size_t window = FWorkers == 0 ? 1 : 8 * std::size_t(FWorkers);
    while (FState == jsRunning && FNext < FLast && FInFlight.size() < window) {
        // Entries removed during the job end it: an index past the list's
        // current end is never read.
        if (FNext >= FView.EntryCount()) {
            FLast = FNext;
            return;
        }
        // Another share's entry is planned as the whole batch plans it, for
        // the names it claims and the memory its header leaves, and no more.
        const bool ours = FShard.Holds(FNext);
        auto run = std::make_shared<TEntryRun>();
        run->Entry = FView.Entry(FNext);
        TEntryPlan plan;
        plan.Entry = run->Entry;
        const auto fail = [&](std::string Message) {
            run->Outcome = eoFailed;
            run->Message = std::move(Message);
            if (ours) FInFlight.push_back(std::move(run));
            ++FNext;
        };
        if (auto failure = Attempt([&] { plan = PlanEntry(run->Entry, FView.Settings(), FFormats); })) {
            fail(std::move(*failure));
            continue;
        }
        // The header tells what the load will leave (and all a dry run
        // prints); a file it cannot read fails its entry in the worker. A
        // name with the result's size needs it first. What it leaves in the
        // memory counts once the entry is surely handed out.
        TFormatMemory memory = FMemory;
        const auto readHeader = [&] {
            plan.Memory = FMemory;
            if (auto failure = Attempt([&] {
                    plan.Header = ReadFileHeader(FFormats, *plan.Loader, plan.SourcePath, memory, TDecodeLimits{});
                }))
                plan.HeaderError = std::move(*failure);
        };
        const bool headerFirst = plan.NamePattern.NeedsSize();
        if (headerFirst) readHeader();
        if (auto failure = Attempt([&] { NameResult(plan, static_cast<std::uint32_t>(FNext)); })) {
            fail(std::move(*failure));
            continue;
        }
        // Results in flight may be this entry's source or share its
        // result's name: it waits for them, as it would one at a time.
        if (Clashes(plan)) return;
        // Claimed once the entry is surely handed out, so never twice.
        const auto entryName = [this](std::uint32_t Index) { return FView.Entry(static_cast<int>(Index)); };
        if (auto failure = Attempt([&] {
                plan.CollidesWith =
                    ClaimResult(plan, static_cast<std::uint32_t>(FNext), FClaimed, entryName, FShard.Count == 1);
            })) {
            fail(std::move(*failure));
            continue;
        }
        run->SourceKey = plan.SourceKey;
        run->ResultKey = plan.ResultKey;
        // Temporaries that an interrupted run left in this folder go, once
        // per job; those a running process still holds stay. Not from a
        // share: on a shared mount another machine's lock may not show.
        if (ours && FShard.Count == 1 && !plan.Settings.DryRun) {
            const std::size_t slash = plan.ResultPath.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : plan.ResultPath.substr(0, std::max<std::size_t>(slash, 1));
            if (FCleaned.insert(folder).second) RemoveStaleTemporaries(folder);
        }
        if (!headerFirst) readHeader();
        FMemory = memory;
        if (!ours) {
            ++FNext;
            continue;
        }
        FInFlight.push_back(run);
        ++FNext;
        const std::int64_t weight = plan.Header ? std::int64_t{plan.Header->Width} * plan.Header->Height : 0;
        auto task = [this, run, plan = std::move(plan)] {
            {
                std::lock_guard<std::mutex> guard(FLock);
                if (run->Outcome == eoDropped) {
                    ++FEnded;
                    FDone.notify_all();
                    return;
                }
                run->Outcome = eoRunning;
            }
            std::string line;
            auto failure = Attempt([&] {
                if (plan.Settings.DryRun)
                    line = DescribeEntry(plan);
                else
                    ResizeEntry(FFormats, plan);
            });
            std::lock_guard<std::mutex> guard(FLock);
            if (failure) {
                run->Outcome = eoFailed;
                run->Message = std::move(*failure);
            } else if (plan.Settings.DryRun) {
                run->Outcome = eoDescribed;
                run->Message = std::move(line);
                // A dry run fails what the real run would fail.
                run->WouldFail = plan.CollidesWith && plan.Settings.OnCollision == cpFail;
            } else {
                run->Outcome = eoWritten;
            }
            ++FEnded;
            FDone.notify_all();
        };
        if (FPool)
            FPool->Run(std::move(task), weight);
        else
            task();
    }
}

bool TResizeJob::Clashes(const TEntryPlan& Plan) const {
    for (const auto& run : FInFlight)
        if (!run->ResultKey.empty() &&
            (run->ResultKey == Plan.SourceKey || run->ResultKey == Plan.ResultKey || run->SourceKey == Plan.ResultKey))
            return true;
    return false;
}

void TResizeJob::ToIdle() {
    FIndex = 0;
    FNext = 0;
    FView.SetButtonCaption(SResizeCaption);
    FView.SetTimerEnabled(false);
    FState = jsIdle;
    FView.SetProgress(0);
    FView.SetStatusText("");
}

void TResizeJob::DeliverReports() {
    auto reports = std::move(FReports);
    FReports.clear();
    auto summary = std::move(FSummary);
    FSummary.reset();
    for (const auto& report : reports) {
        if (report.Plan)
            FView.ReportPlan(report.Message);
        else
            FView.ReportFailure(report.Entry, report.Message);
    }
    if (summary) FView.ReportSummary(*summary);
}


}  // namespace skorvan
