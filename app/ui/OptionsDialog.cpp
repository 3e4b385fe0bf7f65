/*
 * Builds the options dialog's controls and moves job settings between them and a kept copy,
 * FSettings. ShowSettings writes the copy into the controls; Settings() starts from the copy and
 * lays the controls' values over it, so fields without a control pass through unchanged. Applying
 * a preset goes the full round: read the controls, let the presets file change the result, keep it
 * as FSettings and show it again. OK stores nothing: it checks the name pattern and accepts, and
 * the choices stay in the controls for Settings() to read. Errors from the pattern or the presets
 * file end in Guarded, which passes their text to ShowError.
 */
#include "app/ui/OptionsDialog.h"

#include <QFormLayout>
#include <algorithm>
#include <climits>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/FormatLists.h"
#include "app/NamePattern.h"
#include "app/OptionKeys.h"
#include "app/Presets.h"
#include "app/ui/Platform.h"
#include "image/Sharpen.h"
#include "image/SysUtils.h"

namespace skorvan {

namespace {

// What the size box offers while no limit is set: a photo for the web.
constexpr int DefaultMaxFileSizeKB = 500;

// A limit in whole KB, as near as the box can show it.
int KBOfLimit(std::int64_t Bytes) {
    // Adding 512 first rounds to the nearest KB: 500000 bytes give 500512 / 1024 = 488. A limit of
    // 100 bytes would give 0 and is raised to 1, the box's minimum. The clamp works in 64 bits, so
    // a limit above INT_MAX KB is cut before the narrowing cast.
    return static_cast<int>(std::clamp<std::int64_t>((Bytes + 512) / 1024, 1, INT_MAX));
}

}  // namespace

// The presets file is not read here: ShowError is still empty, so a failure could not be shown.
// The presets box holds just its prompt until LoadPresets runs.
TOptionsDialog::TOptionsDialog(const TResizeSettings& Settings, std::string PresetsFile, QWidget* Parent)
    : QDialog(Parent), FSettings(Settings), FPresetsFile(std::move(PresetsFile)) {
    setWindowTitle(SOptionsCaption);
    setModal(true);
    const TFormatTable& formats = DefaultFormats();
    auto check = [this](const std::string& Text) { return new QCheckBox(ToQString(Text), this); };
    CheckAutoOrient = check("Turn photos upright by their EXIF orientation");
    CheckStrip = check("Strip metadata: no colour profile, no EXIF block");
    CheckKeepAlpha = check("Keep transparency in " + AlphaLabels(formats) + " results");
    CheckNoEnlarge = check("Never enlarge an image already within the size");
    CheckKeepTime = check("Results take their source's modification time");
    CheckLossless = check("Write " + LosslessLabels(formats) + " results losslessly");
    CheckFast = check("Fast: decode " + ReducedDecodeLabels(formats) + " at a reduced size (not exact)");
    CheckToSRGB = check("Convert colours to sRGB");
    CheckToSRGB->setToolTip("Images with a colour profile are converted to sRGB by it,\n"
                            "and their results carry the sRGB profile");
    EditNamePattern = new QLineEdit(this);
    EditNamePattern->setToolTip(
        "The result's file name before its extension: text and fields\n"
        "{name}  the source's name up to its last \".\"\n"
        "{ext}  the source's extension, without the dot\n"
        "{width}, {height}  the result's size in pixels\n"
        "{index}  the image's place in the list, from 1\n"
        "{date}  the source's modification day, YYYY-MM-DD");
    CheckMaxFileSize = check("Limit the file size to");
    SpinMaxFileSize = new QSpinBox(this);
    // The range starts at 1 because 0 in the settings means no limit, which the unchecked box
    // expresses.
    SpinMaxFileSize->setRange(1, INT_MAX);
    SpinMaxFileSize->setSuffix(" KB");
    SpinMaxFileSize->setToolTip(ToQString("The highest quality not above the window's that fits (1 KB = 1024 bytes);\n"
                                          "only " + QualityLabels(formats) + " results can be limited"));
    CheckSharpen = check("Sharpen with the amount");
    SpinSharpen = new QDoubleSpinBox(this);
    SpinSharpen->setDecimals(2);
    // 0.01 is the smallest amount two decimals can show, so a checked box cannot yield 0, the
    // value for no sharpening.
    SpinSharpen->setRange(0.01, static_cast<double>(MaxSharpenAmount));
    SpinSharpen->setSingleStep(0.1);
    SpinSharpen->setToolTip("An unsharp mask over the resized picture: 0.3 to 1 suits photographs,\n"
                            "past 2 edges get halos");
    ComboCollision = new QComboBox(this);
    // In the order of TCollisionPolicy.
    ComboCollision->addItems({"the later one fails", "rename the later one (name-1.ext)", "the later one overwrites"});
    ComboPNGCompression = new QComboBox(this);
    // In the order of TPNGCompressionSetting.
    ComboPNGCompression->addItems({"fast", "default", "best"});

    auto* images = new QGroupBox("Results", this);
    auto* imagesLayout = new QVBoxLayout(images);
    // The order here is the order on the screen. Adding a box to this layout also makes the group
    // its parent in place of the dialog.
    for (QCheckBox* c : {CheckAutoOrient, CheckNoEnlarge, CheckStrip, CheckToSRGB, CheckKeepAlpha, CheckLossless,
                         CheckFast, CheckKeepTime})
        imagesLayout->addWidget(c);
    // Has no parent until addLayout below, which hands the form and its widgets to the group.
    auto* form = new QFormLayout;
    form->addRow("Result file name:", EditNamePattern);
    form->addRow("When two images write one name:", ComboCollision);
    form->addRow(CheckMaxFileSize, SpinMaxFileSize);
    form->addRow(CheckSharpen, SpinSharpen);
    form->addRow("PNG compression:", ComboPNGCompression);
    imagesLayout->addLayout(form);

    auto* presets = new QGroupBox("Presets", this);
    auto* presetsLayout = new QHBoxLayout(presets);
    ComboPresets = new QComboBox(presets);
    ComboPresets->setMinimumContentsLength(16);
    ButtonSavePreset = new QPushButton("Save as preset...", presets);
    // Push buttons in a QDialog are auto-default unless told otherwise, and this one could then
    // take the Enter key from OK.
    ButtonSavePreset->setAutoDefault(false);
    presetsLayout->addWidget(ComboPresets, 1);
    presetsLayout->addWidget(ButtonSavePreset);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(images);
    layout->addWidget(presets);
    layout->addWidget(Buttons);

    // Goes through ButtonOkClick, not straight to accept(), so that a refused name pattern can
    // keep the dialog open.
    connect(Buttons, &QDialogButtonBox::accepted, this, [this] { ButtonOkClick(); });
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(CheckMaxFileSize, &QCheckBox::toggled, SpinMaxFileSize, &QWidget::setEnabled);
    connect(CheckSharpen, &QCheckBox::toggled, SpinSharpen, &QWidget::setEnabled);
    // activated comes from a choice by the user, not from setCurrentIndex, so selecting a preset
    // in code does not apply it.
    connect(ComboPresets, &QComboBox::activated, this, [this](int Index) { ComboPresetsActivated(Index); });
    connect(ButtonSavePreset, &QPushButton::clicked, this, [this] { ButtonSavePresetClick(); });
    ShowSettings();
    ComboPresets->addItem(SChoosePreset);
}

// Overwrites the controls from FSettings. Edits not yet merged into FSettings are lost, so a
// caller that wants them kept must take Settings() first.
void TOptionsDialog::ShowSettings() {
    CheckAutoOrient->setChecked(FSettings.AutoOrient);
    CheckStrip->setChecked(FSettings.Strip);
    CheckKeepAlpha->setChecked(FSettings.KeepAlpha);
    CheckNoEnlarge->setChecked(FSettings.NoEnlarge);
    CheckKeepTime->setChecked(FSettings.KeepTime);
    CheckLossless->setChecked(FSettings.Lossless);
    CheckFast->setChecked(FSettings.Fast);
    ComboCollision->setCurrentIndex(FSettings.OnCollision);
    ComboPNGCompression->setCurrentIndex(FSettings.PNGCompression);
    CheckToSRGB->setChecked(FSettings.ToSRGB);
    EditNamePattern->setText(ToQString(FSettings.NamePattern));
    // Unchecked, a box offers the value a check would start from.
    CheckMaxFileSize->setChecked(FSettings.MaxFileSize > 0);
    // toggled is emitted on a change alone. A box that was already unchecked emits nothing, and
    // its spin box would stay enabled without this line.
    SpinMaxFileSize->setEnabled(FSettings.MaxFileSize > 0);
    SpinMaxFileSize->setValue(FSettings.MaxFileSize > 0 ? KBOfLimit(FSettings.MaxFileSize) : DefaultMaxFileSizeKB);
    FShownMaxFileSize = SpinMaxFileSize->value();
    CheckSharpen->setChecked(FSettings.Sharpen > 0);
    SpinSharpen->setEnabled(FSettings.Sharpen > 0);
    SpinSharpen->setValue(static_cast<double>(FSettings.Sharpen > 0 ? FSettings.Sharpen : DefaultSharpenAmount));
    // Read back from the box, not taken from FSettings, because the box rounds to two decimals and
    // clamps to its range. Settings() can then compare with != and find equality as long as the
    // box is untouched.
    FShownSharpen = SpinSharpen->value();
}

TResizeSettings TOptionsDialog::Settings() const {
    TResizeSettings s = FSettings;
    s.AutoOrient = CheckAutoOrient->isChecked();
    s.Strip = CheckStrip->isChecked();
    s.KeepAlpha = CheckKeepAlpha->isChecked();
    s.NoEnlarge = CheckNoEnlarge->isChecked();
    s.KeepTime = CheckKeepTime->isChecked();
    s.Lossless = CheckLossless->isChecked();
    s.Fast = CheckFast->isChecked();
    // The item index is the enum value. With nothing selected currentIndex() is -1, which max
    // turns into the first value.
    s.OnCollision = static_cast<TCollisionPolicy>(std::max(ComboCollision->currentIndex(), 0));
    s.PNGCompression = static_cast<TPNGCompressionSetting>(std::max(ComboPNGCompression->currentIndex(), 0));
    s.ToSRGB = CheckToSRGB->isChecked();
    s.NamePattern = ToStdString(EditNamePattern->text());
    // An untouched box keeps the exact bytes already in s: 500000 shows as 488 and stays 500000,
    // while changing it to 489 gives 500736. The test for no earlier limit is needed because a
    // newly checked box may still show the default 500, equal to FShownMaxFileSize, and must give
    // 512000.
    if (!CheckMaxFileSize->isChecked())
        s.MaxFileSize = 0;
    else if (FSettings.MaxFileSize <= 0 || SpinMaxFileSize->value() != FShownMaxFileSize)
        s.MaxFileSize = std::int64_t{SpinMaxFileSize->value()} * 1024;
    // The same rule as for the file size: a newly checked box counts even when its default amount
    // was not changed.
    if (!CheckSharpen->isChecked())
        s.Sharpen = 0;
    else if (FSettings.Sharpen <= 0 || SpinSharpen->value() != FShownSharpen)
        s.Sharpen = static_cast<float>(SpinSharpen->value());
    return s;
}

// Tests the pattern by constructing a TNamePattern and dropping it; the settings themselves are
// returned as Settings() gives them.
TResizeSettings TOptionsDialog::CheckedSettings() const {
    TResizeSettings s = Settings();
    try {
        (void)TNamePattern(s.NamePattern);
    } catch (const EResizeError& e) {
        // Raised again with the pattern quoted, so the message shows which text was refused.
        throw EResizeError(Format("Invalid name pattern \"%s\": %s", {s.NamePattern, e.Message}));
    }
    return s;
}

void TOptionsDialog::ButtonOkClick() {
    bool valid = false;
    Guarded([this, &valid] {
        (void)CheckedSettings();
        // Reached only if CheckedSettings did not throw. Guarded swallows the exception, so this
        // flag is the one sign of failure left to the code below.
        valid = true;
    });
    if (valid)
        accept();
    else
        EditNamePattern->setFocus();
}

// Stops a std::exception thrown by Run, so the caller goes on after a failure while the rest of
// Run is skipped. Code that depends on success belongs inside Run or needs a flag, as in
// ButtonOkClick.
void TOptionsDialog::Guarded(const std::function<void()>& Run) {
    try {
        Run();
    } catch (const std::exception& e) {
        if (ShowError) ShowError(ErrorDisplayText(ExceptionMessage(e)));
    }
}

void TOptionsDialog::LoadPresets() {
    ComboPresets->clear();
    // Added before the file is read, so index 0 is the prompt even when reading fails;
    // ComboPresetsActivated relies on that.
    ComboPresets->addItem(SChoosePreset);
    Guarded([this] {
        const TPresetsFile file(FPresetsFile);
        for (const std::string& name : file.Names()) ComboPresets->addItem(ToQString(name));
    });
}

void TOptionsDialog::ComboPresetsActivated(int Index) {
    if (Index <= 0) return;
    Guarded([this, Index] {
        // Read again: skorvan-batch may have changed the file meanwhile.
        const TPresetsFile file(FPresetsFile);
        // Starts from the controls, so edits made before choosing the preset are carried along.
        // Apply works on the local s, and FSettings is replaced only after it returns: if it
        // throws, the dialog stays as it was.
        TResizeSettings s = Settings();
        file.Apply(ToStdString(ComboPresets->itemText(Index)), s);
        FSettings = s;
        ShowSettings();
    });
}

void TOptionsDialog::ButtonSavePresetClick() {
    const std::optional<std::string> name = AskPresetName ? AskPresetName() : std::nullopt;
    // No name, or no AskPresetName set, ends the save before the file is touched.
    if (!name) return;
    Guarded([this, &name] {
        TPresetsFile file(FPresetsFile);
        std::vector<std::string> keys;
        for (const TOptionKey& row : OptionKeys()) keys.emplace_back(row.Key);
        // A pattern the presets file would refuse to read back is never written.
        file.Save(*name, CheckedSettings(), keys);
        // Runs only after a successful save. LoadPresets guards its own errors, so the next line
        // runs even if reading back fails.
        LoadPresets();
        // MatchFixedString ignores case. A name that is not found gives -1, which max turns into
        // the prompt.
        ComboPresets->setCurrentIndex(std::max(ComboPresets->findText(ToQString(*name), Qt::MatchFixedString), 0));
    });
}

}  // namespace skorvan
