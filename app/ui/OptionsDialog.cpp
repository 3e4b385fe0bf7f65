#include "app/ui/OptionsDialog.h"

#include <QFormLayout>
#include <algorithm>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/FormatLists.h"
#include "app/OptionKeys.h"
#include "app/Presets.h"
#include "app/ui/Platform.h"

namespace skorvan {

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
    ComboCollision = new QComboBox(this);
    // In the order of TCollisionPolicy.
    ComboCollision->addItems({"the later one fails", "rename the later one (name-1.ext)", "the later one overwrites"});
    ComboPNGCompression = new QComboBox(this);
    // In the order of TPNGCompressionSetting.
    ComboPNGCompression->addItems({"fast", "default", "best"});

    auto* images = new QGroupBox("Results", this);
    auto* imagesLayout = new QVBoxLayout(images);
    for (QCheckBox* c : {CheckAutoOrient, CheckNoEnlarge, CheckStrip, CheckKeepAlpha, CheckLossless, CheckFast, CheckKeepTime})
        imagesLayout->addWidget(c);
    auto* form = new QFormLayout;
    form->addRow("When two images write one name:", ComboCollision);
    form->addRow("PNG compression:", ComboPNGCompression);
    imagesLayout->addLayout(form);

    auto* presets = new QGroupBox("Presets", this);
    auto* presetsLayout = new QHBoxLayout(presets);
    ComboPresets = new QComboBox(presets);
    ComboPresets->setMinimumContentsLength(16);
    ButtonSavePreset = new QPushButton("Save as preset...", presets);
    ButtonSavePreset->setAutoDefault(false);
    presetsLayout->addWidget(ComboPresets, 1);
    presetsLayout->addWidget(ButtonSavePreset);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(images);
    layout->addWidget(presets);
    layout->addWidget(Buttons);

    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ComboPresets, &QComboBox::activated, this, [this](int Index) { ComboPresetsActivated(Index); });
    connect(ButtonSavePreset, &QPushButton::clicked, this, [this] { ButtonSavePresetClick(); });
    ShowSettings();
    ComboPresets->addItem(SChoosePreset);
}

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
    s.OnCollision = static_cast<TCollisionPolicy>(std::max(ComboCollision->currentIndex(), 0));
    s.PNGCompression = static_cast<TPNGCompressionSetting>(std::max(ComboPNGCompression->currentIndex(), 0));
    return s;
}

void TOptionsDialog::Guarded(const std::function<void()>& Run) {
    try {
        Run();
    } catch (const std::exception& e) {
        if (ShowError) ShowError(ErrorDisplayText(ExceptionMessage(e)));
    }
}

void TOptionsDialog::LoadPresets() {
    ComboPresets->clear();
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
        TResizeSettings s = Settings();
        file.Apply(ToStdString(ComboPresets->itemText(Index)), s);
        FSettings = s;
        ShowSettings();
    });
}

void TOptionsDialog::ButtonSavePresetClick() {
    const std::optional<std::string> name = AskPresetName ? AskPresetName() : std::nullopt;
    if (!name) return;
    Guarded([this, &name] {
        TPresetsFile file(FPresetsFile);
        std::vector<std::string> keys;
        for (const TOptionKey& row : OptionKeys()) keys.emplace_back(row.Key);
        file.Save(*name, Settings(), keys);
        LoadPresets();
        ComboPresets->setCurrentIndex(std::max(ComboPresets->findText(ToQString(*name), Qt::MatchFixedString), 0));
    });
}

}  // namespace skorvan
