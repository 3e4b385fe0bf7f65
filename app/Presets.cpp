/*
 * Reads named presets from a file, applies one to settings and saves one back. The constructor
 * goes through the lines and stops at the first bad one, so what it keeps has been read
 * successfully once. Each value is kept as text beside a pointer to its row in the option table,
 * which converts it both ways. The file's lines and the parsed list are held side by side, and
 * Save brings both up to date.
 */
#include "app/Presets.h"

#include <algorithm>

#include "app/SettingsFile.h"

namespace skorvan {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Answers a view into Text, not a copy, and an empty one when Text holds only blanks.
std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
    return Text;
}

}  // namespace

std::string PresetsFilePath() { return ConfigFolder() + "/presets.ini"; }

std::string PresetNameProblem(std::string_view Name) {
    if (Name.empty()) return "a preset needs a name";
    if (Trim(Name) != Name) return "a preset's name cannot begin or end with a blank";
    for (char c : Name) {
        if (c == '[' || c == ']') return "a preset's name cannot hold '[' or ']'";
        // Without the cast, the bytes of a UTF-8 letter would be negative where char is signed,
        // count as below 0x20 and be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "a preset's name cannot hold a line break or other control character";
    }
    return "";
}

TPresetsFile::TPresetsFile(std::string FileName) : FIni(std::move(FileName)) {
    // Never returns, so the code after a check can rely on it, as the uses of row below do.
    const auto fail = [&](int Line, const std::string& What) {
        throw EPresetError(FIni.FileName() + ":" + std::to_string(Line) + ": " + What);
    };
    for (const TIniFile::TLineView& line : FIni.Lines()) {
        if (line.Header) {
            if (const std::string problem = PresetNameProblem(line.Section); !problem.empty()) fail(line.Number, problem);
            // Find sees the presets read so far and ignores letter case, so "[Web]" after "[web]"
            // is a repeat.
            if (Find(line.Section) != nullptr) fail(line.Number, "the preset '" + std::string(line.Section) + "' again");
            FPresets.push_back(TPreset{std::string(line.Section), {}});
        } else if (!line.Key.empty()) {
            const TOptionKey* row = FindOptionKey(line.Key);
            if (FPresets.empty()) fail(line.Number, "a setting before the first preset's [NAME]");
            if (row == nullptr) fail(line.Number, "unknown key '" + std::string(line.Key) + "'");
            TPreset& preset = FPresets.back();
            // Rows are compared by address, so two spellings of one key count as the same key.
            for (const auto& [known, value] : preset.Values)
                if (known == row) fail(line.Number, "'" + std::string(row->Key) + "' again in the preset");
            // The value is tried on throwaway settings, so that a bad one is reported with its
            // line here and not when the preset is applied.
            TResizeSettings probe;
            if (!row->FromText(probe, line.Value))
                fail(line.Number, "'" + std::string(line.Value) + "' is not a value of '" + row->Key + "'");
            preset.Values.emplace_back(row, std::string(line.Value));
        } else {
            const std::string_view text = Trim(line.Raw);
            if (!text.empty() && !text.starts_with(";"))
                fail(line.Number, "not a [NAME], KEY=VALUE, ';' comment or blank line");
        }
    }
}

std::vector<std::string> TPresetsFile::Names() const {
    std::vector<std::string> names;
    for (const TPreset& p : FPresets) names.push_back(p.Name);
    return names;
}

// The pointer leads into FPresets, where Save can replace a preset or move them all by adding one,
// so it should not be kept across a Save.
const TPreset* TPresetsFile::Find(std::string_view Name) const {
    const std::string name = LowerCase(Name);
    for (const TPreset& p : FPresets)
        if (LowerCase(p.Name) == name) return &p;
    return nullptr;
}

std::vector<std::string> TPresetsFile::Apply(std::string_view Name, TResizeSettings& Settings) const {
    const TPreset* preset = Find(Name);
    if (preset == nullptr) {
        std::string known;
        for (const TPreset& p : FPresets) known += (known.empty() ? "" : ", ") + p.Name;
        throw EPresetError("unknown preset '" + std::string(Name) + "' (" +
                           (known.empty() ? "no presets are saved in " + FileName() : "saved presets: " + known) + ")");
    }
    std::vector<std::string> keys;
    // Settings the preset does not name keep their values, so a preset may hold just a few rows.
    for (const auto& [row, value] : preset->Values) {
        row->FromText(Settings, value);
        keys.emplace_back(row->Key);
    }
    return keys;
}

void TPresetsFile::Save(std::string_view Name, const TResizeSettings& Settings, const std::vector<std::string>& Keys) {
    if (const std::string problem = PresetNameProblem(Name); !problem.empty())
        throw EPresetError(problem + ": '" + std::string(Name) + "'");
    if (Keys.empty()) throw EPresetError("no settings to save as the preset '" + std::string(Name) + "'");
    // An existing preset keeps its place and the name as the file spells it.
    const auto old = std::find_if(FPresets.begin(), FPresets.end(),
                                  [&](const TPreset& p) { return LowerCase(p.Name) == LowerCase(Name); });
    TPreset preset{old != FPresets.end() ? old->Name : std::string(Name), {}};
    // The old keys go first: one that is not among Keys would otherwise stay in the section and
    // return at the next read.
    FIni.DeleteKeys(preset.Name);
    // Walking the table instead of Keys gives the table's order and writes a key listed twice only
    // once.
    for (const TOptionKey& row : OptionKeys()) {
        const bool wanted = std::any_of(Keys.begin(), Keys.end(),
                                        [&](const std::string& k) { return FindOptionKey(k) == &row; });
        if (!wanted) continue;
        const std::string text = row.ToText(Settings);
        FIni.WriteString(preset.Name, row.Key, text);
        preset.Values.emplace_back(&row, text);
    }
    // The file is written before FPresets changes, so if this raises, Find and Apply still answer
    // from the old list. Nothing has touched the vector since the search, so old is still valid
    // below.
    FIni.UpdateFile();
    if (old != FPresets.end())
        *old = std::move(preset);
    else
        FPresets.push_back(std::move(preset));
}

}  // namespace skorvan
