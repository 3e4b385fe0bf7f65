// Source images and a recording front end for the job's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ResizeJob.h"
#include "image/Graphics.h"

namespace skorvan::test {

// Writes a 24-bit BMP of the size whose pixels vary in x, y and Seed, so
// that a resampling mistake changes the bytes of the result.
inline void WritePatternBmp(const std::string& Path, int Width, int Height, int Seed = 0) {
    TBitmap b;
    b.SetPixelFormat(px24bit);
    b.SetWidth(Width);
    b.SetHeight(Height);
    for (int y = 0; y < Height; ++y) {
        std::uint8_t* row = b.Scanline(y);
        for (int x = 0; x < Width; ++x) {
            row[x * 3] = static_cast<std::uint8_t>(x * 7 + Seed);
            row[x * 3 + 1] = static_cast<std::uint8_t>(y * 5 + x * x);
            row[x * 3 + 2] = static_cast<std::uint8_t>((x ^ y) * 3 + Seed * 11);
        }
    }
    b.SaveToFile(Path);
}

inline std::unique_ptr<TBitmap> ReadBmp(const std::string& Path) {
    auto b = std::make_unique<TBitmap>();
    b->LoadFromFile(Path);
    return b;
}

// A front end that keeps every output as a line of text, in order.
class TRecordingView : public TJobView {
public:
    TResizeSettings Current;
    std::vector<std::string> Entries;
    int SourceFiles = 0;
    std::vector<std::string> Log;
    std::vector<std::string> Failures;  // "entry: message"
    std::vector<TJobSummary> Summaries;
    std::function<void()> OnProcessMessages;

    TResizeSettings Settings() override { return Current; }
    int EntryCount() override { return static_cast<int>(Entries.size()); }
    std::string Entry(int Index) override { return Entries.at(static_cast<std::size_t>(Index)); }
    int SourceFileCount() override { return SourceFiles; }

    void SetButtonCaption(const std::string& c) override { Log.push_back("caption " + c); }
    void SetTimerEnabled(bool e) override { Log.push_back(e ? "timer on" : "timer off"); }
    void SetProgress(int p) override { Log.push_back("progress " + std::to_string(p)); }
    void SetStatusText(const std::string& t) override { Log.push_back("status '" + t + "'"); }
    void SetSourceCountCaption(const std::string& c) override { Log.push_back("source count " + c); }
    void SetResultCountCaption(const std::string& c) override { Log.push_back("result count " + c); }
    void ProcessMessages() override {
        Log.push_back("messages");
        if (OnProcessMessages) OnProcessMessages();
    }
    void ReportFailure(const std::string& Entry, const std::string& Message) override {
        Log.push_back("failure " + Entry);
        Failures.push_back(Entry + ": " + Message);
    }
    void ReportSummary(const TJobSummary& s) override {
        Log.push_back("summary " + std::to_string(s.Written) + "/" + std::to_string(s.Count));
        Summaries.push_back(s);
    }
};

// Start, then ticks until the job is idle again (bounded, so a job that
// never ends fails the test instead of hanging it).
inline int RunToEnd(TResizeJob& Job, int MaxTicks = 1000) {
    Job.Start();
    int ticks = 0;
    while (Job.Running() && ticks < MaxTicks) {
        Job.Tick();
        ++ticks;
    }
    return ticks;
}

}  // namespace skorvan::test
