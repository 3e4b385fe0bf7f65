// The window's settings file: the two folders, the four size values, the
// JPEG quality and the options of the table of option keys, kept from one
// run to the next.
#pragma once

#include <cstdint>
#include <string>

#include "app/ResizeSettings.h"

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

// The window keeps the job's settings: the folders, the design's five values
// and the rows of OptionKeys() that the window keeps. Size mode and save
// type are not kept: the window starts with the design's choice of each.
using TAppSettings = TResizeSettings;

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
// $XDG_CONFIG_HOME/skorvan, or ~/.config/skorvan when the variable is unset
// or not an absolute path.
std::string ConfigFolder();

// A missing file or key, or a value that does not read, gives the default.
TAppSettings ReadSettingsFile(const std::string& FileName);
// The design's keys are always written, the other rows when not the default
// or already in the file. Raises EIniFileException "Unable to write to %s".
void WriteSettingsFile(const std::string& FileName, const TAppSettings& Settings);

}  // namespace skorvan
