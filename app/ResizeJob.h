// The batch job: one entry of the batch list per step, resized with
// Lanczos3 and written into the result folder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/Codecs.h"
#include "app/JobPlan.h"
#include "app/TargetSize.h"
#include "app/ResizeSettings.h"
#include "app/WorkerPool.h"
#include "image/SysUtils.h"

namespace skorvan {

// How a job that ran to its end went.
struct TJobSummary {
    int Count = 0;    // entries when the job started
    int Written = 0;  // results written
    int Failed = 0;   // entries that failed
    // "3 of 10 images failed", or "" when none failed.
    std::string Text() const;
};

// What the job reads and writes of its front end. Inputs are read afresh for
// every entry as it is handed out, so a change made while a job runs applies
// from the next entry on. The job calls the Report operations only at the
// end of Start, Stop and Tick, when its state is whole, so they may show a
// dialog; it calls nothing from inside ProcessMessages, and the front end
// must not call Start, Tick or Stop from there either.
class TJobView {
public:
    virtual ~TJobView() = default;

    virtual TResizeSettings Settings() = 0;
    virtual int EntryCount() = 0;
    virtual std::string Entry(int Index) = 0;
    // Files of the source file list (for its counter).
    virtual int SourceFileCount() = 0;

    virtual void SetButtonCaption(const std::string& Caption) = 0;
    virtual void SetTimerEnabled(bool Enabled) = 0;
    virtual void SetProgress(int Position) = 0;  // 0..100
    virtual void SetStatusText(const std::string& Text) = 0;
    virtual void SetSourceCountCaption(const std::string& Caption) = 0;
    virtual void SetResultCountCaption(const std::string& Caption) = 0;
    // Lets the front end handle its pending events (a Stop press, say).
    virtual void ProcessMessages() = 0;

    virtual void ReportFailure(const std::string& Entry, const std::string& Message) = 0;
    // A dry run's line for one entry (what it would read and write).
    virtual void ReportPlan(const std::string& Line) { (void)Line; }
    // Once when a job has gone through its list (not after Stop).
    virtual void ReportSummary(const TJobSummary& Summary) = 0;
};

// One of Count shares of a batch, Index counted from 1: the entries at
// list places Index, Index + Count, Index + 2 Count, ... (places counted
// from 1 as well), so that shares run on several machines write, together,
// what one run writes. The entries of the other shares before the share's last one are
// still planned in list order (names claimed, headers read), never run or
// counted: each entry of the share gets the format memory and the result
// name that the whole batch gives it.
struct TShard {
    int Index = 1;
    int Count = 1;

    // Whether the entry at the 0-based list place is the share's.
    bool Holds(int Place) const { return Place % Count == Index - 1; }
    // The share's entries among the first Entries of the list.
    int Size(int Entries) const { return Entries < Index ? 0 : (Entries - Index) / Count + 1; }
    // The list places to plan: up to the share's last entry.
    int Reach(int Entries) const { return Entries < Index ? 0 : Index + (Size(Entries) - 1) * Count; }
};

inline constexpr const char* SResizeCaption = "Resize Images";
inline constexpr const char* SStopCaption = "Stop";
inline constexpr int ProgressMax = 100;

struct TEntryPlan;

// What became of an entry handed out: waiting for a worker, running, then
// written, failed, described (a dry run's line) or dropped (by Stop before
// it began).
enum TEntryOutcome : int { eoWaiting, eoRunning, eoWritten, eoFailed, eoDescribed, eoDropped };

enum TJobState : int {
    jsIdle,      // no job
    jsRunning,   // entries are handed out and collected
    jsStopping,  // stopped: the images in flight are finished, no more begun
};

class TResizeJob {
public:
    // Workers 0: each entry runs on the calling thread, one per Start or Tick
    // (the one-at-a-time job). Workers N > 0: entries run on N threads of
    // the job's own, at most 2 N handed out at a time; Start and Tick hand
    // entries out and collect what became of them in list order, never
    // waiting for an image. Either way a batch writes the same bytes. View
    // and Codecs must outlive the job; only the calling thread uses View.
    // A job of one Shard runs and counts that share's entries alone.
    TResizeJob(TJobView& View, int Workers = 0, const TFormatTable& Formats = DefaultFormats(), TShard Shard = {});
    // Finishes the images in flight; begins no other.
    ~TResizeJob();
    TResizeJob(const TResizeJob&) = delete;
    TResizeJob& operator=(const TResizeJob&) = delete;

    // The button press when idle: takes the entry count and hands out the
    // first entries (one-at-a-time: processes the first at once), or ends
    // at once for an empty list. Nothing otherwise.
    void Start();
    // The button press while running: no entry is begun any more; the job
    // is idle once the images in flight are done, and the next Start begins
    // at the first entry again. Nothing otherwise.
    void Stop();
    // The timer tick: collects finished entries and hands out the next ones
    // (one-at-a-time: processes the next entry), or ends the job when every
    // entry is done; then the two counters and the front end's events.
    // Ignored while idle.
    void Tick();
    // Returns once the next entry in list order or any other entry is done,
    // or after at most Milliseconds; for a front end with nothing else to do
    // between ticks.
    void WaitForEntry(int Milliseconds);

    TJobState State() const { return FState; }
    bool Running() const { return FState != jsIdle; }
    // Entries done and shown so far, and entries of the job (the share's).
    int Index() const { return FIndex; }
    int Count() const { return FCount; }
    // What the loads so far leave for the saves of the next entries.
    const TFormatMemory& Memory() const { return FMemory; }
    // The entries of the last job counted so far: written, failed. After a
    // Stop, every image that ran is in it.
    const TJobSummary& Tally() const { return FTally; }
    // Whether the last job ended by Stop rather than at its list's end.
    bool Stopped() const { return FStopped; }

private:
    struct TEntryRun;

    void Advance();
    // Takes the finished entries at the front of the list; how many.
    int Collect();
    void HandOut();
    // Whether Plan would read or write a file that an entry in flight writes.
    bool Clashes(const TEntryPlan& Plan) const;
    void ToIdle();
    void DropWaiting();
    void DeliverReports();

    TJobView& FView;
    const TFormatTable& FFormats;
    const int FWorkers;
    const TShard FShard;

    TJobState FState = jsIdle;
    int FIndex = 0;  // entries collected
    int FCount = 0;  // the share's entries when the job started
    int FNext = 0;   // the next list place to plan
    int FLast = 0;   // list places to plan: up to the share's last, or fewer when the list shrank
    TFormatMemory FMemory;
    TJobSummary FTally;
    bool FStopped = false;
    // Reports wait until the job's state is whole again (see TJobView):
    // failures and dry-run lines in entry order, then the summary.
    struct TReport {
        bool Plan;  // a dry-run line, else a failure
        std::string Entry, Message;
    };
    std::vector<TReport> FReports;
    std::optional<TJobSummary> FSummary;
    // Result paths taken by the entries handed out so far, by key.
    TClaims FClaimed;
    // Result folders cleared of stale temporaries in this job.
    std::set<std::string> FCleaned;

    // Entries handed out and not collected, in list order. Their outcome
    // fields are written by the workers under FLock.
    std::deque<std::shared_ptr<TEntryRun>> FInFlight;
    mutable std::mutex FLock;
    std::condition_variable FDone;
    std::uint64_t FEnded = 0;  // entries whose task has ended, under FLock
    std::unique_ptr<TWorkerPool> FPool;  // last: its threads end first
};

}  // namespace skorvan
