/*
 * Finds where the program keeps its settings and moves them between that ini file and
 * TAppSettings. The place depends on whether the program is installed, then on what exists or is
 * writable beside it. Reading starts from the defaults and lays the file's values over them;
 * writing reads the file again first and changes only the settings' own keys. Both walk the same
 * table of option keys and leave out its okPreset rows.
 */
#include "app/SettingsFile.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#include "app/IniFile.h"
#include "app/OptionKeys.h"

namespace skorvan {

namespace fs = std::filesystem;

namespace {

std::string HomeFolder() {
    // An empty or relative HOME is passed over, since the settings would then move with the
    // working directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

}  // namespace

bool IsInstalledProgram(const std::string& ExecutablePath) {
    const fs::path folder = fs::path(ExecutablePath).parent_path();
    // A bare program name has no parent folder, so it ends here as not installed.
    if (folder.filename() != "bin") return false;
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as not installed instead of
    // raising.
    return fs::is_regular_file(folder.parent_path() / "share" / "applications" / (std::string(SAppId) + ".desktop"), ec);
}

std::string SettingsFilePath(const std::string& ExecutablePath) {
    fs::path beside(ExecutablePath);
    // Only the part after the last dot is replaced: "tool" gives "tool.ini", but "tool-1.2" gives
    // "tool-1.ini".
    beside.replace_extension(".ini");
    std::error_code ec;
    const std::string folder = beside.has_parent_path() ? beside.parent_path().string() : ".";
    // An existing file is taken even in a read-only folder, so its values are still read. Creating
    // one needs both write and search permission on the folder.
    if (!IsInstalledProgram(ExecutablePath) && (fs::exists(beside, ec) || ::access(folder.c_str(), W_OK | X_OK) == 0))
        return beside.string();

    return (fs::path(ConfigFolder()) / "skorvan.ini").string();
}

std::string ConfigFolder() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        config = xdg;
    else
        config = fs::path(HomeFolder()) / ".config";
    return (config / "skorvan").string();
}

TAppSettings ReadSettingsFile(const std::string& FileName) {
    const TIniFile ini(FileName);
    TAppSettings s;
    s.SourceFolder = ini.ReadString(SSettingsSection, SKeySourceFolder, "");
    s.ResultFolder = ini.ReadString(SSettingsSection, SKeyResultFolder, "");
    for (const TOptionKey& row : OptionKeys()) {
        // A value that does not read keeps the default.
        if (row.Keep != okPreset && ini.ValueExists(SSettingsSection, row.Key))
            row.FromText(s, ini.ReadString(SSettingsSection, row.Key, ""));
    }
    return s;
}

void WriteSettingsFile(const std::string& FileName, const TAppSettings& Settings) {
    // Read first, so lines the program does not know survive; a file that
    // cannot be read is not replaced.
    std::optional<TIniFile> file;
    // The caller asked for a save, so a failed read is reported as a failure to write.
    try {
        file.emplace(FileName);
    } catch (const EIniFileException&) {
        throw EIniFileException(Format(SIniFileWriteError, {FileName}));
    }
    TIniFile& out = *file;
    out.WriteString(SSettingsSection, SKeySourceFolder, Settings.SourceFolder);
    out.WriteString(SSettingsSection, SKeyResultFolder, Settings.ResultFolder);
    const TAppSettings defaults;
    for (const TOptionKey& row : OptionKeys()) {
        if (row.Keep == okPreset) continue;
        const std::string text = row.ToText(Settings);
        // A key already in the file is written even at its default; otherwise an old "best" would
        // survive a return to "default" and come back at the next start.
        if (row.Keep == okDesign || text != row.ToText(defaults) || out.ValueExists(SSettingsSection, row.Key))
            out.WriteString(SSettingsSection, row.Key, text);
    }
    out.UpdateFile();
}

}  // namespace skorvan
