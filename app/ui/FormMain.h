// The main window: folders, the source file list with its preview, the
// size and save options, the batch list and the job's controls.
#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ResizeJob.h"
#include "app/WorkingObjects.h"
#include "app/ui/Platform.h"

namespace skorvan {

inline constexpr const char* SFormCaption = "Skorvan 1.2";
inline constexpr const char* SSelectDirectory = "Select Directory";
inline constexpr const char* SPageAddress = "https://www.example.org/skorvan/";
inline constexpr const char* SAuthorCredit = "by the Skorvan developers";
inline constexpr int ClientWidth = 513;
inline constexpr int ClientHeight = 531;

class TFormMain : public QWidget, public TJobView {
public:
    // Objects must outlive the window; SettingsFile is read by FormCreate
    // and written by FormDestroy.
    // Formats: the table the job reads and writes with (tests add rows).
    TFormMain(TWorkingObjects& Objects, std::string SettingsFile, QWidget* Parent = nullptr,
              const TFormatTable& Formats = DefaultFormats());
    ~TFormMain() override;

    void FormCreate();
    void FormDestroy();

    // Replaceable for tests; by default the platform's dialogs.
    std::function<void(const std::string& Message)> ShowError;
    std::function<std::optional<std::string>(const std::string& Title, const std::string& Start)> SelectFolder;
    std::function<void(const std::string& Address)> OpenAddress;
    // Asks the name "Save as preset..." saves under; nullopt when cancelled.
    std::function<std::optional<std::string>()> AskPresetName;
    // Where the options dialog keeps presets (PresetsFilePath() unless a test moves it).
    std::string PresetsFile;

    const std::string& SettingsFile() const { return FSettingsFile; }
    const TResizeJob& Job() const { return FJob; }
    std::int32_t ImagePercent() const { return FImagePercent; }
    std::int32_t ImagePixels() const { return FImagePixels; }
    std::int32_t ImageWidth() const { return FImageWidth; }
    std::int32_t ImageHeight() const { return FImageHeight; }
    float ImageQuality() const { return FImageQuality; }
    int FitSize() const { return FFitSize; }
    // The rectangle the last preview drew its thumbnail into (empty if none).
    QRect ThumbnailRect() const { return FThumbnailRect; }

    // Controls, named as in the design.
    QGroupBox* GroupBoxFolders;
    QLabel* LabelSourceFolder;
    QLineEdit* EditSourceFolder;
    QPushButton* ButtonSourceFolder;
    QLabel* LabelResultFolder;
    QLineEdit* EditResultFolder;
    QPushButton* ButtonResultFolder;
    QGroupBox* GroupBoxImageSource;
    TFilterComboBox* FilterComboBox1;
    TFileListBox* FileListBoxSource;
    QLabel* PanelFilesSourceCount;
    QFrame* PanelSourcePreview;
    TImage* ImageSourcePreview;
    QLabel* PanelImageSize;
    QGroupBox* RadioGroupImageSize;
    QButtonGroup* RadioGroupItems;
    QLineEdit* EditImagePercent;
    QLineEdit* EditImagePixels;
    QLineEdit* EditImageWidth;
    QLineEdit* EditImageHeight;
    QLabel* LabelImageCompression;
    QLineEdit* EditImageQuality;
    QLabel* LabelSaveAs;
    QComboBox* ComboBoxSaveType;
    QGroupBox* GroupBoxGallery;
    TNameListBox* ListBoxGallery;
    QLabel* PanelFilesResultCount;
    QPushButton* ButtonAddImage;
    QPushButton* ButtonAddAll;
    QPushButton* ButtonResize;
    QPushButton* ButtonRemoveImage;
    QPushButton* ButtonRemoveAll;
    QLabel* LabelProgress;
    QProgressBar* ProgressBar1;
    QLabel* AboutAuthor;
    QLabel* LabelPageLink;
    QStatusBar* StatusBar1;
    QLabel* StatusText;
    QTimer* Timer1;
    // Not of the design: opens the options dialog, from the free strip right
    // of the link, where it moves none of the design's controls.
    QPushButton* ButtonOptions;

    // Event handlers.
    void EditSourceFolderChange();
    void ButtonSourceFolderClick();
    void ButtonResultFolderClick();
    void FileListBoxSourceClick();
    void FileListBoxSourceDblClick();
    void ButtonAddImageClick();
    void ButtonAddAllClick();
    void ButtonRemoveImageClick();
    void ButtonRemoveAllClick();
    void ListBoxGalleryDblClick();
    void EditImagePercentChange();
    void EditImagePixelsChange();
    void EditImageWidthChange();
    void EditImageHeightChange();
    void EditImageQualityChange();
    void RadioGroupImageSizeClick();
    void ButtonResizeClick();
    void Timer1Timer();
    void LabelPageLinkMouseDown();
    void LabelPageLinkMouseMove();
    void FormMouseMove();
    // Runs the options dialog; OK hands its settings to the window.
    void ButtonOptionsClick();

    int RadioGroupItemIndex() const;
    void SetRadioGroupItemIndex(int Index);

    // Opening from the desktop (FormMainDesktop.cpp). The program's FILE and
    // FOLDER arguments: the first folder, or else the folder of the first
    // file, becomes the source folder; the files fill the batch list in
    // their order. What cannot be opened is reported in one message.
    void OpenArguments(const std::vector<std::string>& Paths);
    // Local paths dropped on the window: a folder becomes the source folder,
    // image files join the batch list; the status line names what was
    // ignored. True when anything was taken.
    bool DropPaths(const std::vector<std::string>& Paths);
    // As "Open" sets it: the folder with a final "/", the result folder its out/.
    void OpenSourceFolder(const std::string& Folder);
    // An image file joins the batch list: by its name when it lies in the
    // source folder, as "Add" puts it, else by its full path, shown with
    // its folder.
    void AddFileToBatch(const std::string& Path);

    // The settings the controls and the options give, without the check
    // that the folders are set.
    TResizeSettings CurrentSettings() const;
    // Sets the options and, where they differ, the size, quality and save
    // type controls (as a preset applied in the options dialog asks).
    void TakeSettings(const TResizeSettings& Settings);

    // TJobView.
    TResizeSettings Settings() override;
    int EntryCount() override;
    std::string Entry(int Index) override;
    int SourceFileCount() override;
    void SetButtonCaption(const std::string& Caption) override;
    void SetTimerEnabled(bool Enabled) override;
    void SetProgress(int Position) override;
    void SetStatusText(const std::string& Text) override;
    void SetSourceCountCaption(const std::string& Caption) override;
    void SetResultCountCaption(const std::string& Caption) override;
    void ProcessMessages() override;
    void ReportFailure(const std::string& Entry, const std::string& Message) override;
    void ReportSummary(const TJobSummary& Summary) override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    void CreateControls();
    void ConnectHandlers();
    // Drops, keys and tab order (FormMainDesktop.cpp).
    void SetUpDesktop();
    void FitFont();
    // Runs a handler; an error it raises is shown and the program goes on.
    void Guarded(const std::function<void()>& Handler);
    template <typename... Args>
    auto Handler(void (TFormMain::*Method)()) {
        return [this, Method](Args...) { Guarded([this, Method] { (this->*Method)(); }); };
    }
    void IntegerEditChange(QLineEdit* Edit, std::int32_t& Value);
    void ShowFailures(const TJobSummary& Summary);
    void ShowStoppedFailures();

    TWorkingObjects& FObjects;
    TResizeJob FJob;
    std::string FSettingsFile;
    QString FTitle;

    std::int32_t FImagePercent = 100;
    std::int32_t FImagePixels = 1024;
    std::int32_t FImageWidth = 1024;
    std::int32_t FImageHeight = 768;
    float FImageQuality = 84.5f;
    // The options dialog's settings, kept in the settings file; the design's
    // values above and the controls override their fields.
    TResizeSettings FOptions;

    TColor FPreviewBackground = clSilver;
    int FFitSize = 0;
    QRect FThumbnailRect;
    std::vector<std::string> FFailures;
};

}  // namespace skorvan
