// The window's settings file: the two folders, the four size values, the
// JPEG quality and the PNG compression, kept from one run to the next.
#pragma once

#include <cstdint>
#include <string>

#include "image/ImageFormat.h"

namespace skorvan {

inline constexpr const char* SSettingsSection = "Configuration";
inline constexpr const char* SKeySourceFolder = "Source Folder";
inline constexpr const char* SKeyResultFolder = "Result Folder";
inline constexpr const char* SKeyImagePercent = "Image Percent";
inline constexpr const char* SKeyImagePixels = "Image Pixels";
inline constexpr const char* SKeyImageWidth = "Image Width";
inline constexpr const char* SKeyImageHeight = "Image Height";
inline constexpr const char* SKeyImageQuality = "Image Quality";
// Not one of the window's controls: "fast", "default" or "best", as
// skorvan-batch's --png-compression; written only when not the default.
inline constexpr const char* SKeyPNGCompression = "PNG Compression";

struct TAppSettings {
    std::string SourceFolder;
    std::string ResultFolder;
    std::int32_t ImagePercent = 100;
    std::int32_t ImagePixels = 1024;
    std::int32_t ImageWidth = 1024;
    std::int32_t ImageHeight = 768;
    float ImageQuality = 84.5f;
    TPNGCompressionSetting PNGCompression = pngDefault;
};

// The name the desktop knows the program by: its desktop entry, icon and
// AppStream component are named after it.
inline constexpr const char* SAppId = SKORVAN_APP_ID;

// True for a program installed with its desktop entry: in a folder bin/
// beside share/applications/<SAppId>.desktop, as any install prefix, a
// DESTDIR tree or the Debian package lays it out. A build folder or a
// program copied elsewhere has no such neighbour.
bool IsInstalledProgram(const std::string& ExecutablePath);

// Where the program at ExecutablePath keeps its settings: an installed one
// (see above) in $XDG_CONFIG_HOME/skorvan/skorvan.ini (~/.config when the
// variable is unset or not an absolute path), never beside itself; any
// other beside it, named after it with ".ini", when that file exists or its
// folder is writable, else in the same XDG file.
std::string SettingsFilePath(const std::string& ExecutablePath);

// A missing file or key gives the default.
TAppSettings ReadSettingsFile(const std::string& FileName);
// Raises EIniFileException "Unable to write to %s".
void WriteSettingsFile(const std::string& FileName, const TAppSettings& Settings);

}  // namespace skorvan
