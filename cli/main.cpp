// skorvan-batch: resizes image files from the command line with the same
// job the window runs.
#include <charconv>
#include <cmath>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "app/FileMask.h"
#include "app/FormatLists.h"
#include "app/NamePattern.h"
#include "app/Presets.h"
#include "app/UsageText.h"
#include "app/ResizeJob.h"
#include "app/SizeLimit.h"
#include "app/WorkerPool.h"
#include "image/Sharpen.h"

using namespace skorvan;

namespace {

// Turns the command line into options, runs one resize job over the chosen entries and reports the
// outcome as text and an exit code. Arguments are parsed first, then a preset is merged beneath
// them, and the entries come from names, a list or a folder listing. TTerminalView stands between
// main and the job: it hands over settings and entries, draws progress, and keeps the summary that
// main reads at the end. Signal handlers only set a flag, which the view passes on as a request to
// stop.
constexpr const char* Program = "skorvan-batch";

// A mistake in the arguments or in the names list. main catches it around both steps, prints the
// message and exits with 2.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Settings is what the job receives through the view; the other fields steer main.
struct TOptions {
    TResizeSettings Settings;
    // Stays at 1 or more, as --jobs refuses less; main turns 1 into 0 workers.
    int Jobs = UsableCores();
    // Remembers that --result was there, because the default folder can only be worked out once
    // the source folder is final.
    bool ResultGiven = false;
    bool Recursive = false;
    std::optional<std::string> FilesFrom;
    bool NulSeparated = false;
    std::optional<TShard> Shard;
    std::vector<std::string> Names;
    // The keys of OptionKeys() that the command line set: they win over
    // a preset's.
    std::vector<std::string> Given;
    std::optional<std::string> Preset;
    std::optional<std::string> SavePreset;
    // A job is asked for when the command line names what to resize; a
    // --save-preset without one only saves.
    bool JobAsked = false;
};

// The whole text must be a number that fits 32 bits: "12px", " 5", "+5" and an empty text are
// refused. "-5" is accepted, so a lower bound is the caller's matter.
std::int32_t ParseInteger(std::string_view Option, std::string_view Text) {
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size())
        throw EUsage("invalid number '" + std::string(Text) + "' for " + std::string(Option));
    return value;
}

// As ParseInteger, with a check for finite values, because from_chars also reads "inf" and "nan".
// The decimal sign is a point whatever the locale.
float ParseFloat(std::string_view Option, std::string_view Text) {
    float value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size() || !std::isfinite(value))
        throw EUsage("invalid number '" + std::string(Text) + "' for " + std::string(Option));
    return value;
}

// A file size: bytes, or a whole number of K (1024 bytes) or M (1024 K),
// "500K", "2M" (lower case too); 1 or more, and within 64 bits.
std::int64_t ParseFileSize(std::string_view Option, std::string_view Text) {
    std::string_view digits = Text;
    std::int64_t unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = 1024;
    if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1024 * 1024;
    // The suffix goes before parsing, as the digits must be consumed to the end. A bare "K" leaves
    // nothing and is refused below.
    if (unit > 1) digits.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The limit is divided by the unit instead of multiplying the value first, so the product
    // below cannot overflow. "500K" gives 500 * 1024 = 512000.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > INT64_MAX / unit)
        throw EUsage("invalid size '" + std::string(Text) + "' for " + std::string(Option) +
                     " (a number of bytes, or of K or M: 500K, 2M)");
    return value * unit;
}

// "K/N", the K-th of N shares, K from 1 (a job slot's number; a 0-based
// index plus one).
TShard ParseShard(std::string_view Text) {
    const std::size_t slash = Text.find('/');
    // Returns 0 for anything that is not a whole number. Since valid shares start at 1, the range
    // check below then catches bad text too.
    const auto number = [&](std::string_view Part) {
        int value = 0;
        const auto [end, ec] = std::from_chars(Part.data(), Part.data() + Part.size(), value);
        return Part.empty() || ec != std::errc() || end != Part.data() + Part.size() ? 0 : value;
    };
    // Only the first slash splits: "2/5/1" leaves "5/1" as the count, which is not a number and
    // becomes 0. Without a slash both are 0.
    const TShard shard{slash == std::string_view::npos ? 0 : number(Text.substr(0, slash)),
                       slash == std::string_view::npos ? 0 : number(Text.substr(slash + 1))};
    if (shard.Index < 1 || shard.Count < 1 || shard.Index > shard.Count)
        throw EUsage("invalid share '" + std::string(Text) + "' for --shard (K/N, with 1 <= K <= N)");
    return shard;
}

// Fills Options from the arguments; false when --help was given (and shown).
bool ParseArguments(int argc, char** argv, TOptions& Options) {
    TResizeSettings& s = Options.Settings;
    // Defaults go in before the loop so that options overwrite them. Of several size options the
    // last one sets the mode: "--percent 50 --width 800" ends as smWidth.
    s.SourceFolder = ".";
    s.SizeMode = smPercent;
    s.ImagePercent = 100;
    s.ImageQuality = 84.5f;
    s.SaveType = stSource;
    std::string result;

    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" or an empty argument counts as a name, and after "--" so does anything that
        // starts with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            Options.Names.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The option's name and, for "--name=value" or "-xvalue", its value.
        std::string name;
        // Optional, so that "--name=" with an empty value differs from "--name" with none.
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            // The first '=' splits, so a value may hold others. Without one, substr up to npos
            // keeps the whole argument as the name.
            const std::size_t eq = arg.find('=');
            name = std::string(arg.substr(0, eq));
            if (eq != std::string_view::npos) inlineValue = std::string(arg.substr(eq + 1));
        } else {
            // A short option is one letter and the rest is its value: "-q90" gives "-q" and "90".
            // Flags cannot be bundled: "-rn" is "-r" with the value "n", which is refused.
            name = std::string(arg.substr(0, 2));
            if (arg.size() > 2) inlineValue = std::string(arg.substr(2));
        }
        // Call it at most once per option: without an inline value it moves i on and consumes the
        // next argument, even one that starts with a dash.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= argc) throw EUsage("option '" + name + "' needs a value");
            return argv[++i];
        };

        // Help acts as soon as it is reached, so a mistake before it is still reported and
        // arguments after it are not looked at.
        if (name == "-h" || name == "--help") {
            if (inlineValue) throw EUsage("option '" + name + "' takes no value");
            std::fputs(BatchUsage(DefaultFormats()).c_str(), stdout);
            return false;
        } else if (name == "-s" || name == "--source") {
            s.SourceFolder = value();
            Options.JobAsked = true;
        } else if (name == "-o" || name == "--result") {
            result = value();
            Options.ResultGiven = true;
        } else if (name == "--percent") {
            s.SizeMode = smPercent;
            s.ImagePercent = ParseInteger(name, value());
        } else if (name == "--max-side") {
            s.SizeMode = smPixels;
            s.ImagePixels = ParseInteger(name, value());
        } else if (name == "--width") {
            s.SizeMode = smWidth;
            s.ImageWidth = ParseInteger(name, value());
        } else if (name == "--height") {
            s.SizeMode = smHeight;
            s.ImageHeight = ParseInteger(name, value());
        } else if (name == "-t" || name == "--save-as") {
            const std::string text = value();
            const auto type = SaveTypeFromText(text);
            if (!type) throw EUsage("unknown save type '" + text + "' (" + SaveTypeChoices(DefaultFormats()) + ")");
            s.SaveType = *type;
        } else if (name == "-q" || name == "--quality") {
            s.ImageQuality = ParseFloat(name, value());
        } else if (name == "-r" || name == "--recursive" || name == "-0" || name == "--null" ||
                   name == "--no-enlarge" || name == "--no-auto-orient" || name == "--strip" ||
                   name == "--keep-time" || name == "--keep-alpha" || name == "--lossless" || name == "--fast" || name == "-n" ||
                   name == "--dry-run" || name == "--to-srgb") {
            // The flags share a branch for this check: "--strip=no" is an error and does not
            // silently turn the flag on.
            if (inlineValue) throw EUsage("option '" + name + "' takes no value");
            if (name == "-r" || name == "--recursive") Options.Recursive = true;
            if (name == "-0" || name == "--null") Options.NulSeparated = true;
            if (name == "--no-enlarge") s.NoEnlarge = true;
            if (name == "--no-auto-orient") s.AutoOrient = false;
            if (name == "--strip") s.Strip = true;
            if (name == "--keep-time") s.KeepTime = true;
            if (name == "--keep-alpha") s.KeepAlpha = true;
            if (name == "--lossless") s.Lossless = true;
            if (name == "--fast") s.Fast = true;
            if (name == "-n" || name == "--dry-run") s.DryRun = true;
            if (name == "--to-srgb") s.ToSRGB = true;
        } else if (name == "--sharpen") {
            // The amount only inline ("--sharpen=1.2"): a bare --sharpen
            // never takes the next argument, which may be a name.
            s.Sharpen = inlineValue ? ParseFloat(name, *inlineValue) : DefaultSharpenAmount;
            if (!(s.Sharpen > 0 && s.Sharpen <= MaxSharpenAmount))
                throw EUsage("option '--sharpen' needs an amount above 0 and at most 10");
        } else if (name == "--png-compression") {
            const std::string text = value();
            const auto setting = PNGCompressionFromText(text);
            if (!setting) throw EUsage("unknown PNG compression '" + text + "' (fast, default or best)");
            s.PNGCompression = *setting;
        } else if (name == "--max-size") {
            s.MaxFileSize = ParseFileSize(name, value());
        } else if (name == "--name") {
            const std::string text = value();
            // The pattern is built only to be checked, and a bad one stops the run here; the
            // settings keep the text.
            try {
                (void)TNamePattern(text);
            } catch (const EResizeError& e) {
                throw EUsage("invalid name pattern '" + text + "' for " + name + ": " + e.Message);
            }
            s.NamePattern = text;
        } else if (name == "--files-from") {
            Options.FilesFrom = value();
        } else if (name == "--preset" || name == "--save-preset") {
            // The reference picks the field, so both options share the checks. One of each may be
            // given: load one preset and save under another name.
            std::optional<std::string>& preset = name == "--preset" ? Options.Preset : Options.SavePreset;
            if (preset) throw EUsage("option '" + name + "' given twice");
            preset = value();
            if (const std::string problem = PresetNameProblem(*preset); !problem.empty())
                throw EUsage(problem + ": '" + *preset + "'");
        } else if (name == "--on-collision") {
            const std::string text = value();
            const auto policy = CollisionPolicyFromText(text);
            if (!policy) throw EUsage("unknown collision policy '" + text + "' (fail, rename or overwrite)");
            s.OnCollision = *policy;
        } else if (name == "--shard") {
            Options.Shard = ParseShard(value());
        } else if (name == "-j" || name == "--jobs") {
            Options.Jobs = ParseInteger(name, value());
            if (Options.Jobs < 1) throw EUsage("option '" + name + "' needs a number of 1 or more");
        } else {
            throw EUsage("unknown option '" + std::string(arg) + "'");
        }
        // Reached only after the option was accepted. The keys recorded here decide which values
        // survive a preset and which are saved into one.
        for (std::string& key : KeysOfOption(name)) Options.Given.push_back(std::move(key));
    }
    // Done after the loop, as --source may come after other options. The source "photos" gives
    // "photos/out", while the default "." gives plain "out".
    if (Options.ResultGiven)
        s.ResultFolder = result;
    else
        s.ResultFolder = s.SourceFolder == "." ? "out" : JoinPath(s.SourceFolder, "out");
    // A save type with no quality to lower can never meet a size limit;
    // with "source" each entry is judged by its own type.
    if (s.MaxFileSize > 0 && s.SaveType != stSource)
        if (const TImageFormat* saver = FindFormatBySaveType(DefaultFormats(), s.SaveType))
            if (const auto lossless = LosslessResult(*saver, s))
                throw EUsage("option '--max-size' needs lossy results: " + *lossless +
                             (s.Lossless ? " under '--lossless'" : ""));
    // Names can come from the arguments, a list or a recursive listing. These checks leave one
    // source at most, so main never has to merge them.
    if (Options.FilesFrom && !Options.Names.empty()) throw EUsage("names and --files-from exclude each other");
    if (Options.NulSeparated && !Options.FilesFrom) throw EUsage("option '-0' goes with --files-from");
    if (Options.Recursive && (Options.FilesFrom || !Options.Names.empty()))
        throw EUsage("option '--recursive' lists the source folder; it takes no names");
    // --source alone has already set this. With none of these a job still runs over the current
    // folder, unless a preset is being saved.
    Options.JobAsked = Options.JobAsked || Options.Recursive || Options.FilesFrom || !Options.Names.empty();
    // Which of two shares' results would stay depends on which ends last.
    if (Options.Shard && Options.Shard->Count > 1 && s.OnCollision == cpOverwrite)
        throw EUsage("option '--shard' goes with --on-collision fail or rename, not overwrite");
    return true;
}

// The names of a --files-from list: relative paths that stay inside the
// source folder, so that a list (perhaps one share of a larger one) can
// never make the batch read or write outside its folders.
std::vector<std::string> ReadNameList(const std::string& File, bool NulSeparated) {
    std::FILE* in = File == "-" ? stdin : std::fopen(File.c_str(), "rb");
    if (in == nullptr) throw EUsage("cannot read the list '" + File + "': " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    // Asked before fclose, when the stream is still valid: fread returns 0 both at the end and on
    // an error, and only ferror tells them apart.
    const bool failed = std::ferror(in) != 0;
    // stdin was not opened here, so it is left open.
    if (in != stdin) std::fclose(in);
    if (failed) throw EUsage("cannot read the list '" + File + "'");
    std::vector<std::string> names;
    const char separator = NulSeparated ? '\0' : '\n';
    for (std::size_t begin = 0; begin < text.size();) {
        // The last name may lack a separator: find then gives npos and min turns it into the
        // text's length. For "a.jpg\nb.jpg" the ends are 5 and 11, and begin = 12 ends the loop.
        const std::size_t end = std::min(text.find(separator, begin), text.size());
        std::string name = text.substr(begin, end - begin);
        begin = end + 1;
        // Accepts lists with CR LF line ends. In a NUL-separated list a carriage return belongs to
        // the name and stays.
        if (!NulSeparated && name.ends_with('\r')) name.pop_back();
        // Blank lines and doubled separators are skipped.
        if (name.empty()) continue;
        if (name.starts_with('/'))
            throw EUsage("'" + name + "' in the list is an absolute path; names must be relative to the source folder");
        std::string_view rest = name;
        // Compares whole path components, so "a/../b" is refused at its second one while
        // "a..b.jpg" passes. The last component is checked before the loop ends.
        for (;;) {
            const std::size_t slash = rest.find('/');
            if (rest.substr(0, slash) == "..")
                throw EUsage("'" + name + "' in the list leads out of the source folder");
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        // rest is a view into name, so the move has to wait until the walk is over.
        names.push_back(std::move(name));
    }
    return names;
}

// The type a signal handler may write; volatile makes the main flow read it afresh each time.
volatile std::sig_atomic_t Interrupted = 0;

// Only sets the flag, since little else is allowed inside a signal handler. ProcessMessages does
// the stopping.
void OnInterrupt(int) { Interrupted = 1; }

// The job's front end on a terminal: a progress line on stderr when it is a
// terminal, failures on stderr, the summary for main to print.
class TTerminalView : public TJobView {
public:
    // Keeps a reference to the options, which must outlive the view, but owns the entries.
    TTerminalView(const TOptions& Options, std::vector<std::string> Entries)
        : FOptions(Options), FEntries(std::move(Entries)), FShowProgress(::isatty(STDERR_FILENO) == 1) {}

    // The job's constructor needs the view, so the view learns of the job afterwards. Until then
    // FJob is null, which its users check.
    void SetJob(TResizeJob& Job) { FJob = &Job; }
    const std::optional<TJobSummary>& Summary() const { return FSummary; }
    // Goes back to the first column and erases to the end of the line. Does nothing when no line
    // is up, so it can be called before any other output.
    void ClearLine() {
        if (FShowProgress && FLineShown) std::fputs("\r\x1b[K", stderr);
        FLineShown = false;
    }

    TResizeSettings Settings() override { return FOptions.Settings; }
    int EntryCount() override { return static_cast<int>(FEntries.size()); }
    std::string Entry(int Index) override { return FEntries.at(static_cast<std::size_t>(Index)); }
    // Lists the folder on the first call and keeps the count. A folder that cannot be listed
    // counts as 0, and that is kept as well.
    int SourceFileCount() override {
        if (!FSourceFiles) {
            try {
                FSourceFiles = static_cast<int>(ListFolder(FOptions.Settings.SourceFolder).size());
            } catch (const Exception&) {
                FSourceFiles = 0;
            }
        }
        return *FSourceFiles;
    }

    // There is no button or timer here; the loop in main calls Tick itself.
    void SetButtonCaption(const std::string&) override {}
    void SetTimerEnabled(bool) override {}
    void SetProgress(int Position) override {
        FProgress = Position;
        Draw();
    }
    // The job sets the status, then the progress: one redraw per step.
    void SetStatusText(const std::string& Text) override {
        FStatus = Text;
        // The job shows each entry once, as it collects it.
        if (!FStatus.empty()) ++FShown;
        // An empty status takes the line away at once; other text waits for SetProgress to draw
        // it.
        if (FStatus.empty()) ClearLine();
    }
    void SetSourceCountCaption(const std::string&) override {}
    void SetResultCountCaption(const std::string&) override {}
    // Turns the signal flag into a stop in ordinary program flow, where calling the job is
    // allowed. Repeated calls ask again while the flag is set.
    void ProcessMessages() override {
        if (Interrupted && FJob != nullptr) FJob->Stop();
    }

    // The progress line is erased first and redrawn after, so the message gets a line of its own.
    void ReportFailure(const std::string& Entry, const std::string& Message) override {
        ClearLine();
        std::fprintf(stderr, "%s: %s: %s\n", Program, Entry.c_str(), Message.c_str());
        Draw();
    }
    void ReportPlan(const std::string& Line) override {
        ClearLine();
        std::printf("%s\n", Line.c_str());
        // stdout may be buffered while stderr shows at once; without the flush the redrawn
        // progress line could come before the plan line.
        std::fflush(stdout);
        Draw();
    }
    // Stays empty if the job never reports one, which main takes as an interrupted run.
    void ReportSummary(const TJobSummary& Summary) override { FSummary = Summary; }

private:
    void Draw() {
        if (!FShowProgress) return;
        ClearLine();
        if (FStatus.empty()) return;
        std::string line = ProgressText() + FStatus;
        winsize ws{};
        // Cut to one column less than the window, because a wrapped line would fill two rows and
        // ClearLine erases only one. With 80 columns a line of 80 or more becomes 79. If the width
        // is unknown the line stays whole.
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col)
            line.resize(ws.ws_col - 1);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        FLineShown = true;
    }

    // "[12/40 3.5 images/s 8 s left]": the entries done (the one shown
    // included), the rate since the start, and the rest at that rate.
    std::string ProgressText() const {
        // With no job or no entries there is nothing to count, so the job's percentage is shown
        // instead.
        if (FJob == nullptr || FJob->Count() == 0) return "[" + std::to_string(FProgress) + "%]";
        const int done = FShown, count = FJob->Count();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count();
        std::string text = "[" + std::to_string(done) + "/" + std::to_string(count);
        if (seconds > 0) {
            const double rate = done / seconds;
            char figures[64];
            // The rate is an average since the start. 12 of 40 after 4 s gives 3.0 images/s, and
            // the other 28 need 28 / 3, shown as 9 s.
            std::snprintf(figures, sizeof figures, " %.1f images/s %.0f s left", rate, (count - done) / rate);
            text += figures;
        }
        return text + "]";
    }

    const TOptions& FOptions;
    // Set when the view is made, just before the job starts. The steady clock is unaffected by
    // changes to the system time.
    const std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
    std::vector<std::string> FEntries;
    bool FShowProgress;
    // True while a progress line is on the screen; Draw sets it and ClearLine resets it.
    bool FLineShown = false;
    int FProgress = 0;
    int FShown = 0;  // entries shown in the status so far
    std::string FStatus;
    // Empty until the count is first asked for, so a count of 0 is not taken for a missing one.
    std::optional<int> FSourceFiles;
    std::optional<TJobSummary> FSummary;
    TResizeJob* FJob = nullptr;
};

std::string Images(int Count) { return std::to_string(Count) + (Count == 1 ? " image" : " images"); }

// "3 images", or "3 images of share 2/5": the summary counts a share alone.
std::string Images(int Count, const std::optional<TShard>& Shard) {
    if (!Shard) return Images(Count);
    return Images(Count) + " of share " + std::to_string(Shard->Index) + "/" + std::to_string(Shard->Count);
}

}  // namespace

// Exits with 0 when every counted image succeeded or there was nothing to run, 1 when images
// failed or a folder or preset could not be handled, 2 for bad arguments, presets file or list,
// and 130 when stopped.
int main(int argc, char** argv) {
    TOptions options;
    try {
        if (!ParseArguments(argc, argv, options)) return 0;
    } catch (const EUsage& e) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", Program, e.what(), Program);
        return 2;
    }

    // The presets file is read whole and checked before anything is written.
    std::optional<TPresetsFile> presets;
    try {
        // One object serves both loading and saving, and the file is not touched unless a preset
        // option was given.
        if (options.Preset || options.SavePreset) presets.emplace(PresetsFilePath());
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", Program, e.what());
        return 2;
    }
    std::vector<std::string> presetKeys;
    if (options.Preset) {
        try {
            // Apply writes the preset over the settings, so the command line's values are copied
            // first and put back for the keys in Given. With "--quality 70" the result is 70
            // whatever the preset holds.
            const TResizeSettings given = options.Settings;
            presetKeys = presets->Apply(*options.Preset, options.Settings);
            CopyOptionKeys(options.Given, given, options.Settings);
        } catch (const EPresetError& e) {
            std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", Program, e.what(), Program);
            return 2;
        }
    }

    std::vector<std::string> entries = options.Names;
    try {
        // The list replaces Names, which is empty here because the parser refuses the two
        // together.
        if (options.FilesFrom) entries = ReadNameList(*options.FilesFrom, options.NulSeparated);
    } catch (const EUsage& e) {
        std::fprintf(stderr, "%s: %s\n", Program, e.what());
        return 2;
    }

    if (options.SavePreset) {
        // A saved preset holds the loaded preset's keys and the command line's, not the defaults.
        // "--preset a --save-preset b --width 800" stores the settings of a with that width.
        std::vector<std::string> keys = presetKeys;
        keys.insert(keys.end(), options.Given.begin(), options.Given.end());
        if (keys.empty()) {
            std::fprintf(stderr, "%s: no settings to save as the preset '%s'\nTry '%s --help' for more information.\n",
                         Program, options.SavePreset->c_str(), Program);
            return 2;
        }
        try {
            presets->Save(*options.SavePreset, options.Settings, keys);
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s: %s\n", Program, e.what());
            return 1;
        }
        std::printf("Saved the preset '%s' in %s.\n", options.SavePreset->c_str(), presets->FileName().c_str());
        std::fflush(stdout);
        // Only saving was wanted; going on would resize the current folder unasked.
        if (!options.JobAsked) return 0;
    }

    // An empty --files-from list stays empty and does not fall back to the whole folder, so an
    // empty selection resizes nothing.
    if (entries.empty() && !options.FilesFrom) {
        try {
            const TResizeSettings& s = options.Settings;
            // The result folder inside the source is never read as a source.
            entries = options.Recursive ? ListFolderTree(s.SourceFolder, s.ResultFolder) : ListFolder(s.SourceFolder);
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s: %s\n", Program, e.what());
            return 1;
        }
    }

    // A first Ctrl-C stops after the images in flight, so no temporary file
    // is left behind; a second one ends the process at once.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // The reset works per signal: after one Ctrl-C, a first SIGTERM still only sets the flag.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The entries move into the view and must not be used here again.
    TTerminalView view(options, std::move(entries));
    // One job runs its entries on this thread, as the window's timer once did.
    TResizeJob job(view, options.Jobs == 1 ? 0 : options.Jobs, DefaultFormats(), options.Shard.value_or(TShard{}));
    // Must come before Start, so that a stop request and the progress text have a job to work
    // with.
    view.SetJob(job);
    job.Start();
    while (job.Running()) {
        // Short waits, so that a Ctrl-C is seen soon.
        job.WaitForEntry(50);
        job.Tick();
    }
    // Removes what is left of the progress line, so the closing text starts on a clean row.
    view.ClearLine();

    const std::string& into = options.Settings.ResultFolder;
    if (!view.Summary()) {
        // Every image that ran is counted: written or failed.
        const TJobSummary& tally = job.Tally();
        std::fprintf(stderr, "%s: interrupted\n", Program);
        // A dry run writes no images, so there is no number of written ones to give.
        if (!options.Settings.DryRun) {
            std::printf("Stopped after resizing %d of %s into %s", tally.Written, Images(tally.Count, options.Shard).c_str(),
                        options.Settings.ResultFolder.c_str());
            if (tally.Failed > 0) std::printf("; %d failed", tally.Failed);
            std::printf(".\n");
        }
        // 128 plus the number of SIGINT, 2, as shells report it; a stop by SIGTERM ends with the
        // same code.
        return 130;
    }
    const TJobSummary& summary = *view.Summary();
    if (options.Settings.DryRun) {
        std::printf("Would resize %d of %s into %s; nothing was written.\n", summary.Written,
                    Images(summary.Count, options.Shard).c_str(), into.c_str());
        // In a dry run Written counts the images that would be resized, so the exit code tells a
        // script whether the real run can be expected to handle them all.
        return summary.Written == summary.Count ? 0 : 1;
    }
    std::printf("Resized %d of %s into %s", summary.Written, Images(summary.Count, options.Shard).c_str(), into.c_str());
    if (summary.Failed > 0) std::printf("; %d failed", summary.Failed);
    std::printf(".\n");
    // Any image not written makes this 1. With no images at all, 0 equals 0 and the run succeeds.
    return summary.Written == summary.Count ? 0 : 1;
}
