#include "app/SettingsFile.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#include "app/IniFile.h"
#include "app/ResizeSettings.h"

namespace skorvan {

namespace fs = std::filesystem;

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

}  // namespace

bool IsInstalledProgram(const std::string& ExecutablePath) {
    const fs::path folder = fs::path(ExecutablePath).parent_path();
    if (folder.filename() != "bin") return false;
    std::error_code ec;
    return fs::is_regular_file(folder.parent_path() / "share" / "applications" / (std::string(SAppId) + ".desktop"), ec);
}

std::string SettingsFilePath(const std::string& ExecutablePath) {
    fs::path beside(ExecutablePath);
    beside.replace_extension(".ini");
    std::error_code ec;
    const std::string folder = beside.has_parent_path() ? beside.parent_path().string() : ".";
    if (!IsInstalledProgram(ExecutablePath) && (fs::exists(beside, ec) || ::access(folder.c_str(), W_OK | X_OK) == 0))
        return beside.string();

    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        config = xdg;
    else
        config = fs::path(HomeFolder()) / ".config";
    return (config / "skorvan" / "skorvan.ini").string();
}

TAppSettings ReadSettingsFile(const std::string& FileName) {
    const TIniFile ini(FileName);
    const TAppSettings defaults;
    TAppSettings s;
    s.SourceFolder = ini.ReadString(SSettingsSection, SKeySourceFolder, "");
    s.ResultFolder = ini.ReadString(SSettingsSection, SKeyResultFolder, "");
    s.ImagePercent = ini.ReadInteger(SSettingsSection, SKeyImagePercent, defaults.ImagePercent);
    s.ImagePixels = ini.ReadInteger(SSettingsSection, SKeyImagePixels, defaults.ImagePixels);
    s.ImageWidth = ini.ReadInteger(SSettingsSection, SKeyImageWidth, defaults.ImageWidth);
    s.ImageHeight = ini.ReadInteger(SSettingsSection, SKeyImageHeight, defaults.ImageHeight);
    s.ImageQuality = ini.ReadFloat(SSettingsSection, SKeyImageQuality, defaults.ImageQuality);
    // An unknown word keeps the default, as an unreadable number does.
    s.PNGCompression =
        PNGCompressionFromText(ini.ReadString(SSettingsSection, SKeyPNGCompression, "")).value_or(defaults.PNGCompression);
    return s;
}

void WriteSettingsFile(const std::string& FileName, const TAppSettings& Settings) {
    // Read first, so lines the program does not know survive; a file that
    // cannot be read is not replaced.
    std::optional<TIniFile> file;
    try {
        file.emplace(FileName);
    } catch (const EIniFileException&) {
        throw EIniFileException(Format(SIniFileWriteError, {FileName}));
    }
    TIniFile& out = *file;
    out.WriteString(SSettingsSection, SKeySourceFolder, Settings.SourceFolder);
    out.WriteString(SSettingsSection, SKeyResultFolder, Settings.ResultFolder);
    out.WriteInteger(SSettingsSection, SKeyImagePercent, Settings.ImagePercent);
    out.WriteInteger(SSettingsSection, SKeyImagePixels, Settings.ImagePixels);
    out.WriteInteger(SSettingsSection, SKeyImageWidth, Settings.ImageWidth);
    out.WriteInteger(SSettingsSection, SKeyImageHeight, Settings.ImageHeight);
    out.WriteFloat(SSettingsSection, SKeyImageQuality, static_cast<double>(Settings.ImageQuality));
    if (Settings.PNGCompression != pngDefault || out.ValueExists(SSettingsSection, SKeyPNGCompression))
        out.WriteString(SSettingsSection, SKeyPNGCompression, PNGCompressionText(Settings.PNGCompression));
    out.UpdateFile();
}

}  // namespace skorvan
