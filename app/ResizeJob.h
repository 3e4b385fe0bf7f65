// The batch job: one entry of the batch list per step, resized with
// Lanczos3 and written into the result folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/Codecs.h"
#include "app/ResizeSettings.h"
#include "app/WorkingObjects.h"
#include "image/SysUtils.h"

namespace skorvan {

// An entry the job refuses before touching any file.
SKORVAN_EXCEPTION(EResizeError, Exception);

// How a job that ran to its end went.
struct TJobSummary {
    int Count = 0;    // entries when the job started
    int Written = 0;  // results written
    int Failed = 0;   // entries that failed
    // "3 of 10 images failed", or "" when none failed.
    std::string Text() const;
};

// What the job reads and writes of its front end. Inputs are read afresh at
// every step, so a change made while a job runs applies from the next entry.
// The job calls the Report operations only between its own state changes,
// never halfway through Start or Step, so they may show a dialog.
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
    // Once when a job has gone through its list (not after Stop).
    virtual void ReportSummary(const TJobSummary& Summary) = 0;
};

inline constexpr const char* SResizeCaption = "Resize Images";
inline constexpr const char* SStopCaption = "Stop";
inline constexpr int ProgressMax = 100;

// The target size of a source for the settings' size mode and value, each
// side at least 1. Raises EResizeError for a value of 0 or less and
// EImageTooLarge for a size above the image limits.
std::pair<int, int> TargetSize(int SourceWidth, int SourceHeight, TSizeMode Mode, std::int32_t Value);

// The source's width divided by its height, rounded once to a float.
float AspectRatio(int Width, int Height);

class TResizeJob {
public:
    // View, Objects and Codecs must outlive the job.
    TResizeJob(TJobView& View, TWorkingObjects& Objects, const TCodecTable& Codecs = DefaultCodecs());
    TResizeJob(const TResizeJob&) = delete;
    TResizeJob& operator=(const TResizeJob&) = delete;

    // The button press when idle: takes the entry count, processes the first
    // entry at once (or ends at once for an empty list). Nothing while running.
    void Start();
    // The button press while running: back to idle, the next Start begins at
    // the first entry again. Nothing while idle.
    void Stop();
    // Processes the entry at Index, or ends the job when none is left.
    void Step();
    // The timer tick: Step, the two counters, then the front end's events.
    // Ignored while idle and inside an unfinished tick.
    void Tick();

    bool Running() const { return FRunning; }
    int Index() const { return FIndex; }
    int Count() const { return FCount; }

private:
    // Resizes one entry and writes its result; raises on any failure,
    // leaving no file behind for it.
    void ResizeEntry(const std::string& Entry, const TResizeSettings& Settings);
    void EndJob();
    void ToIdle();
    void DeliverReports();

    TJobView& FView;
    TWorkingObjects& FObjects;
    const TCodecTable& FCodecs;

    int FIndex = 0;
    int FCount = 0;
    bool FRunning = false;

    TJobSummary FTally;
    // Reports wait until the job's state is whole again (see TJobView).
    std::vector<std::pair<std::string, std::string>> FPendingFailures;
    bool FSummaryPending = false;
    bool FInStart = false;
    bool FInTick = false;
};

}  // namespace skorvan
