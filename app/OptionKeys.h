// The settings a preset or the window's settings file keeps, one row each:
// its key in the file, the command-line options that set it, and its value
// as text. A new setting of TResizeSettings that is kept becomes one row.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ResizeSettings.h"

namespace skorvan {

// Which files keep a row.
enum TOptionKeep : int {
    okDesign,  // the window's own values: its file always has them
    okWindow,  // the window's file has it when not the default or already there
    okPreset,  // presets only: the window starts with the design's choice
};

struct TOptionKey {
    const char* Key;  // "Title Case Words", as the settings file's keys
    TOptionKeep Keep;
    // The command-line options that set it: given beside --preset, they win.
    std::vector<std::string_view> Options;
    std::function<std::string(const TResizeSettings&)> ToText;
    // False, leaving Settings as it was, for a text that is no value of it.
    std::function<bool(TResizeSettings& Settings, std::string_view Text)> FromText;
};

// In the order files list them.
const std::vector<TOptionKey>& OptionKeys();
// The row of that key, ASCII letter case ignored as the files' keys are.
const TOptionKey* FindOptionKey(std::string_view Key);
// The keys that the command-line option Option sets (both "Size Mode" and
// "Image Pixels" for "--max-side"); empty for options no row keeps.
std::vector<std::string> KeysOfOption(std::string_view Option);
// Copies the rows named by Keys from From into To.
void CopyOptionKeys(const std::vector<std::string>& Keys, const TResizeSettings& From, TResizeSettings& To);

// "yes" and "no"; "true", "false", "1" and "0" read too.
const char* BoolText(bool Value);

}  // namespace skorvan
