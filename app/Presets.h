// Named sets of option rows, shared by skorvan-batch and the window: one
// section "[NAME]" each in $XDG_CONFIG_HOME/skorvan/presets.ini, its keys
// those of OptionKeys().
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/IniFile.h"
#include "app/OptionKeys.h"

namespace skorvan {

SKORVAN_EXCEPTION(EPresetError, Exception);

// ConfigFolder()/presets.ini.
std::string PresetsFilePath();

// Why Name cannot be a preset's name (it must stand alone in a section
// header and read back the same), or empty when it can.
std::string PresetNameProblem(std::string_view Name);

struct TPreset {
    std::string Name;  // as the file spells it
    std::vector<std::pair<const TOptionKey*, std::string>> Values;  // in the file's order
};

class TPresetsFile {
public:
    // Reads and checks the whole file; a missing file holds no presets. A
    // line that is not a preset's header, a key of OptionKeys() with a value
    // that reads, a comment (";") or blank raises EPresetError
    // "FILE:LINE: what is wrong"; so do a key before the first header and a
    // preset or key given twice. A file that cannot be read raises too.
    explicit TPresetsFile(std::string FileName);

    const std::string& FileName() const { return FIni.FileName(); }
    // In the file's order.
    std::vector<std::string> Names() const;
    // Letter case ignored, as the file's section names are; null if none.
    const TPreset* Find(std::string_view Name) const;

    // Sets the preset's values in Settings and answers their keys. An
    // unknown name raises EPresetError naming it and the presets there are.
    std::vector<std::string> Apply(std::string_view Name, TResizeSettings& Settings) const;

    // Stores the rows named by Keys, from Settings, in table order, as the
    // preset Name: a preset of that name loses its old keys and keeps its
    // place, every other line stays. The file is replaced whole (see
    // TIniFile::UpdateFile). Raises EPresetError for a name that cannot be
    // one or no keys, EIniFileException when the file cannot be written.
    void Save(std::string_view Name, const TResizeSettings& Settings, const std::vector<std::string>& Keys);

private:
    TIniFile FIni;
    std::vector<TPreset> FPresets;
};

}  // namespace skorvan
