// The window's "Options..." dialog: the job's options that the design has
// no control for, and the presets shared with skorvan-batch.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <functional>
#include <optional>
#include <string>

#include "app/ResizeSettings.h"

namespace skorvan {

inline constexpr const char* SOptionsCaption = "Options";
inline constexpr const char* SChoosePreset = "(choose a preset)";

class TOptionsDialog : public QDialog {
public:
    // Settings: the window's as they stand, size and save type included, so
    // that a preset saved here holds them and one applied here sets them.
    TOptionsDialog(const TResizeSettings& Settings, std::string PresetsFile, QWidget* Parent);

    // Set by the window: its error display and its question for a name.
    std::function<void(const std::string& Message)> ShowError;
    std::function<std::optional<std::string>()> AskPresetName;

    // The settings with the dialog's choices and any preset applied.
    TResizeSettings Settings() const;
    // The same, or EResizeError saying why the name pattern names no file.
    TResizeSettings CheckedSettings() const;
    // Fills the presets box from the file; a damaged file is shown as an error.
    void LoadPresets();

    // Applies the preset chosen in the box (index 0 is the prompt).
    void ComboPresetsActivated(int Index);
    // Saves every setting under a name the user gives.
    void ButtonSavePresetClick();
    // Closes the dialog unless the name pattern is refused; the reason is
    // shown and the dialog stays open.
    void ButtonOkClick();

    QCheckBox* CheckAutoOrient;
    QCheckBox* CheckStrip;
    QCheckBox* CheckKeepAlpha;
    QCheckBox* CheckNoEnlarge;
    QCheckBox* CheckKeepTime;
    QCheckBox* CheckLossless;
    QCheckBox* CheckFast;
    QCheckBox* CheckToSRGB;
    QLineEdit* EditNamePattern;
    QCheckBox* CheckMaxFileSize;
    QSpinBox* SpinMaxFileSize;  // in KB
    QCheckBox* CheckSharpen;
    QDoubleSpinBox* SpinSharpen;
    QComboBox* ComboCollision;
    QComboBox* ComboPNGCompression;
    QComboBox* ComboPresets;
    QPushButton* ButtonSavePreset;
    QDialogButtonBox* Buttons;

private:
    void ShowSettings();
    void Guarded(const std::function<void()>& Run);

    TResizeSettings FSettings;
    std::string FPresetsFile;
    // What ShowSettings put in the spin boxes: while they still show it,
    // Settings() keeps FSettings' exact value (a limit of 123456 bytes from
    // skorvan-batch shows as 121 KB, an amount of 0.333 as 0.33).
    int FShownMaxFileSize = 0;
    double FShownSharpen = 0;
};

}  // namespace skorvan
