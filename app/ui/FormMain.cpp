/*
 * Runs the main window: it lays out the controls, lists a source folder, previews the selected
 * file and starts and stops the job. Text edits feed the value fields through their change
 * handlers, also when the program sets the text, and CurrentSettings gathers fields and controls
 * into one settings object. The constructor builds and connects; FormCreate must follow it to load
 * the saved settings, and FormDestroy writes them back. While a job runs, Timer1 drives FJob,
 * which holds the window and reports through its Set and Report methods. Failures gather in
 * FFailures and are shown in one message.
 */
#include "app/ui/FormMain.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/Codecs.h"
#include "app/FormatLists.h"
#include "app/Presets.h"
#include "app/SettingsFile.h"
#include "app/WorkerPool.h"
#include "app/ValueText.h"
#include "app/ui/OptionsDialog.h"
#include "image/Metadata.h"
#include "image/Resample.h"

namespace skorvan {

namespace {

// Labels keep the design's 13-pixel text line; a taller font grows the
// label around the same middle.
constexpr int LabelLine = 13;
// Least row heights of the two lists. CreateControls takes the larger of these and the font's
// height, so a font 15 pixels high gives rows of 16 and 15.
constexpr int FileListItemHeight = 16;
constexpr int GalleryItemHeight = 13;
// Shown in the summary of a job's failures; the rest are counted.
constexpr std::size_t MaxFailuresShown = 10;

// The palette is copied, changed in one role and set again, because a widget's own palette can't
// be changed in place. Labels draw their text in the WindowText role.
void SetTextColor(QWidget* Widget, TColor Color) {
    QPalette palette = Widget->palette();
    palette.setColor(QPalette::WindowText, ToQColor(Color));
    Widget->setPalette(palette);
}

// The caller sets the geometry; the parent widget owns the panel and deletes it.
QLabel* MakePanel(QWidget* Parent, QFrame::Shadow Shadow) {
    auto* panel = new QLabel(Parent);
    panel->setFrameStyle(QFrame::Panel | Shadow);
    panel->setLineWidth(1);
    panel->setAlignment(Qt::AlignCenter);
    return panel;
}

}  // namespace

// The order of the calls matters. FitFont comes before CreateControls, which measures its captions
// with the window's font. ConnectHandlers comes after it, since it needs the widgets, and this
// also means that the first texts and the first checked radio button run no handler. The saved
// settings are not read here but in FormCreate.
TFormMain::TFormMain(TWorkingObjects& Objects, std::string SettingsFile, QWidget* Parent, const TFormatTable& Formats)
    : QWidget(Parent),
      FObjects(Objects),
      FJob(*this, UsableCores(), Formats),
      FSettingsFile(std::move(SettingsFile)) {
    // These callable members open the real dialogs. ButtonOptionsClick hands ShowError and
    // AskPresetName on to the options dialog, so both windows report and ask in the same way.
    ShowError = [this](const std::string& Message) { ShowErrorBox(this, FTitle, Message); };
    SelectFolder = [this](const std::string& Title, const std::string& Start) {
        return SelectDirectory(this, ToQString(Title), Start);
    };
    OpenAddress = [](const std::string& Address) { OpenDocument(Address); };
    AskPresetName = [this]() -> std::optional<std::string> {
        // Over the options dialog, which asks.
        QWidget* over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
        bool ok = false;
        const QString name = QInputDialog::getText(over, "Save as Preset", "Preset name:", QLineEdit::Normal, "", &ok);
        // Nullopt stands for a cancelled dialog; an empty name that was confirmed comes back as an
        // empty string.
        if (!ok) return std::nullopt;
        return ToStdString(name);
    };
    PresetsFile = PresetsFilePath();

    setWindowTitle(SFormCaption);
    // Minimise and close only: no maximise, not resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The controls stand at absolute coordinates and do not move with the window, so its size is
    // fixed.
    setFixedSize(ClientWidth, ClientHeight);
    // Without tracking, Qt sends move events only while a button is held, and the link would stay
    // red after the pointer has left it.
    setMouseTracking(true);
    FitFont();
    CreateControls();
    ConnectHandlers();
    SetUpDesktop();
    // There may be no screen, in which case the window stays where the system puts it. The
    // available geometry leaves out the desktop's panels.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TFormMain::~TFormMain() {
    // The job may still be running when the window goes.
    Timer1->stop();
}

// The desktop's UI font, made smaller until the captions fit the fixed
// places the layout gives them (it was drawn for a 13-pixel line).
void TFormMain::FitFont() {
    const QFont desktop = QApplication::font();
    struct TFit {
        const char* Text;
        int Width;
    };
    // The widths follow from the layout in CreateControls. "Source Folder:" starts at 8 and its
    // edit at 80, which leaves 72 pixels; a label is made 2 pixels wider than its text, so the
    // text may take 70. A control that is moved or gets a new caption needs its entry here changed
    // too.
    static constexpr TFit Fits[] = {
        {"Source Folder:", 70}, {"Result Folder:", 70}, {"JPG Quality (%):", 79}, {"Save as:", 53},
        {"Progress:", 46},      {"Open", 35},           {"Remove All", 73},      {"Resize Images", 137},
        {"Size: 99999 x 99999", 139}, {"% of source:", 68}, {"Options...", 67},
    };
    // Asked of QFontInfo, because a QFont set in points gives -1 as its pixel size.
    int pixels = QFontInfo(desktop).pixelSize();
    QFont font = desktop;
    // Takes the first size, going down, at which the line height and the captions all fit. Size 8
    // is the floor and is used without being measured; a desktop font already at 8 or less keeps
    // its size.
    for (; pixels > 8; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        // Edits and buttons are 21 pixels high, frame included.
        bool fits = metrics.height() <= 15;
        for (const TFit& f : Fits) fits = fits && metrics.horizontalAdvance(QString::fromUtf8(f.Text)) <= f.Width;
        if (fits) break;
    }
    font.setPixelSize(pixels);
    setFont(font);
}

void TFormMain::CreateControls() {
    const QFontMetrics metrics(font());
    const int line = std::max(LabelLine, metrics.height());
    auto label = [&](QWidget* Parent, const char* Text, int Left, int Top, int Width = -1) {
        auto* l = new QLabel(QString::fromUtf8(Text), Parent);
        const int width = Width > 0 ? Width : metrics.horizontalAdvance(l->text()) + 2;
        // With a line of 15 pixels the label starts (13 - 15) / 2 = 1 pixel higher. A Top of 20
        // then gives 19 to 34, with the same middle as 20 to 33.
        l->setGeometry(Left, Top + (LabelLine - line) / 2, width, line);
        return l;
    };
    auto button = [&](QWidget* Parent, const char* Text, int Left, int Top, int Width, int Height) {
        auto* b = new QPushButton(QString::fromUtf8(Text), Parent);
        b->setGeometry(Left, Top, Width, Height);
        b->setAutoDefault(false);
        return b;
    };
    auto edit = [&](QWidget* Parent, const char* Text, int Left, int Top, int Width, int MaxLength) {
        auto* e = new QLineEdit(QString::fromUtf8(Text), Parent);
        e->setGeometry(Left, Top, Width, 21);
        // 0 leaves Qt's own limit in place. The size edits pass 4, so a decimal number there goes
        // up to 9999.
        if (MaxLength > 0) e->setMaxLength(MaxLength);
        return e;
    };

    // Controls inside a group box are placed relative to it: the source edit at 80 stands at 88 in
    // the window, since the box starts at 8.
    GroupBoxFolders = new QGroupBox(" Folders: ", this);
    GroupBoxFolders->setGeometry(8, 8, 497, 73);
    LabelSourceFolder = label(GroupBoxFolders, "Source Folder:", 8, 20);
    EditSourceFolder = edit(GroupBoxFolders, "", 80, 16, 361, 0);
    ButtonSourceFolder = button(GroupBoxFolders, "Open", 448, 16, 41, 21);
    LabelResultFolder = label(GroupBoxFolders, "Result Folder:", 8, 44);
    EditResultFolder = edit(GroupBoxFolders, "", 80, 40, 361, 0);
    ButtonResultFolder = button(GroupBoxFolders, "Open", 448, 40, 41, 21);

    GroupBoxImageSource = new QGroupBox(" Source Images: ", this);
    GroupBoxImageSource->setGeometry(8, 88, 169, 337);
    FilterComboBox1 = new TFilterComboBox(GroupBoxImageSource);
    FilterComboBox1->setGeometry(8, 16, 153, 21);
    FileListBoxSource = new TFileListBox(GroupBoxImageSource);
    FileListBoxSource->setGeometry(8, 40, 153, 265);
    FileListBoxSource->setItemDelegate(
        new TFixedHeightDelegate(std::max(FileListItemHeight, metrics.height()), FileListBoxSource));
    FilterComboBox1->SetFilter(FileFilter(DefaultFormats()));
    FilterComboBox1->SetFileList(FileListBoxSource);
    PanelFilesSourceCount = MakePanel(GroupBoxImageSource, QFrame::Sunken);
    PanelFilesSourceCount->setGeometry(8, 312, 153, 17);

    PanelSourcePreview = new QFrame(this);
    PanelSourcePreview->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PanelSourcePreview->setLineWidth(1);
    PanelSourcePreview->setGeometry(184, 96, 145, 137);
    ImageSourcePreview = new TImage(PanelSourcePreview);
    ImageSourcePreview->SetBounds(QRect(8, 8, 129, 121));
    PanelImageSize = MakePanel(this, QFrame::Raised);
    PanelImageSize->setGeometry(184, 232, 145, 17);
    SetTextColor(PanelImageSize, clBlack);

    RadioGroupImageSize = new QGroupBox(" Save Options ", this);
    RadioGroupImageSize->setGeometry(184, 256, 105, 116);
    RadioGroupItems = new QButtonGroup(this);
    // The order is a contract. The button's id is its index here, which CurrentSettings casts to
    // TSizeMode and RadioGroupImageSizeClick uses to pick the edit. A new or moved item has to
    // change in all of these places.
    const char* items[] = {"% of source:", "max side:", "width:", "height:"};
    for (int i = 0; i < 4; ++i) {
        // Each item on the line of the edit it enables.
        auto* radio = new QRadioButton(QString::fromUtf8(items[i]), RadioGroupImageSize);
        // The group box starts at 256, so item 1 stands at 256 + 16 + 24 = 296 in the window, the
        // top of EditImagePixels.
        radio->setGeometry(8, 16 + 24 * i, 93, 21);
        RadioGroupItems->addButton(radio, i);
    }
    // The buttons are not connected yet, so checking one does not enable or disable the edits. The
    // three setEnabled calls below make the first state by hand.
    RadioGroupItems->button(0)->setChecked(true);
    EditImagePercent = edit(this, "100", 296, 272, 33, 4);
    EditImagePixels = edit(this, "1024", 296, 296, 33, 4);
    EditImageWidth = edit(this, "1024", 296, 320, 33, 4);
    EditImageHeight = edit(this, "768", 296, 344, 33, 4);
    EditImagePixels->setEnabled(false);
    EditImageWidth->setEnabled(false);
    EditImageHeight->setEnabled(false);
    LabelImageCompression = label(this, "JPG Quality (%):", 199, 384);
    EditImageQuality = edit(this, "84.5", 280, 380, 33, 0);
    LabelSaveAs = label(this, "Save as:", 201, 408);
    ComboBoxSaveType = new QComboBox(this);
    ComboBoxSaveType->setGeometry(256, 404, 57, 21);
    // CurrentSettings casts the chosen index to TSaveType, so the texts have to come in the order
    // of that enum.
    for (const std::string& text : SaveTypeTexts(DefaultFormats())) ComboBoxSaveType->addItem(ToQString(text));

    GroupBoxGallery = new QGroupBox("Images To Resize: ", this);
    GroupBoxGallery->setGeometry(336, 88, 169, 337);
    ListBoxGallery = new TNameListBox(GroupBoxGallery);
    ListBoxGallery->setGeometry(8, 16, 153, 289);
    ListBoxGallery->setItemDelegate(
        new TFixedHeightDelegate(std::max(GalleryItemHeight, metrics.height()), ListBoxGallery));
    PanelFilesResultCount = MakePanel(GroupBoxGallery, QFrame::Sunken);
    PanelFilesResultCount->setGeometry(8, 312, 153, 17);

    ButtonAddImage = button(this, "Add", 8, 432, 81, 25);
    ButtonAddAll = button(this, "Add All", 96, 432, 81, 25);
    ButtonResize = button(this, SResizeCaption, 184, 432, 145, 25);
    ButtonRemoveImage = button(this, "Remove", 336, 432, 81, 25);
    ButtonRemoveAll = button(this, "Remove All", 424, 432, 81, 25);

    LabelProgress = label(this, "Progress:", 8, 464);
    // label() centres on a line of 13 pixels, but the progress bar is 16 high. The label is moved
    // again to share the bar's middle: a 13-pixel line goes to 464 + 1 = 465.
    LabelProgress->move(8, 464 + (16 - line) / 2);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(56, 464, 449, 16);
    ProgressBar1->setRange(0, ProgressMax);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    // The width is given because label() would measure the text in the normal font, and it is set
    // in bold just below.
    AboutAuthor = label(this, SAuthorCredit, 32, 488, 138);
    QFont bold = font();
    bold.setBold(true);
    AboutAuthor->setFont(bold);
    SetTextColor(AboutAuthor, clNavy);
    LabelPageLink = label(this, SPageAddress, 184, 488, 242);
    SetTextColor(LabelPageLink, clBlue);
    LabelPageLink->setCursor(Qt::PointingHandCursor);
    LabelPageLink->setMouseTracking(true);
    // QLabel has no signal for a plain press or a pointer move, so eventFilter picks out both.
    LabelPageLink->installEventFilter(this);

    ButtonOptions = button(this, "Options...", 432, 484, 73, 23);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setGeometry(0, 512, 513, 19);
    StatusBar1->setSizeGripEnabled(false);
    StatusText = new QLabel(StatusBar1);
    StatusBar1->addWidget(StatusText, 1);

    Timer1 = new QTimer(this);
    // One millisecond between ticks. The timer stays off until SetTimerEnabled starts it.
    Timer1->setInterval(1);
}

void TFormMain::ConnectHandlers() {
    // textChanged is also sent when the program sets a text, unlike textEdited. FormCreate,
    // OpenSourceFolder and TakeSettings rely on this to refresh the file list and the value
    // fields.
    connect(EditSourceFolder, &QLineEdit::textChanged, this, Handler<const QString&>(&TFormMain::EditSourceFolderChange));
    connect(ButtonSourceFolder, &QPushButton::clicked, this, Handler<bool>(&TFormMain::ButtonSourceFolderClick));
    connect(ButtonResultFolder, &QPushButton::clicked, this, Handler<bool>(&TFormMain::ButtonResultFolderClick));
    connect(FilterComboBox1, &QComboBox::currentIndexChanged, this,
            [this](int) { Guarded([this] { FilterComboBox1->ApplyMask(); }); });
    connect(FileListBoxSource, &QListWidget::itemSelectionChanged, this, Handler<>(&TFormMain::FileListBoxSourceClick));
    connect(FileListBoxSource, &QListWidget::itemDoubleClicked, this,
            Handler<QListWidgetItem*>(&TFormMain::FileListBoxSourceDblClick));
    connect(ButtonAddImage, &QPushButton::clicked, this, Handler<bool>(&TFormMain::ButtonAddImageClick));
    connect(ButtonAddAll, &QPushButton::clicked, this, Handler<bool>(&TFormMain::ButtonAddAllClick));
    connect(ButtonRemoveImage, &QPushButton::clicked, this, Handler<bool>(&TFormMain::ButtonRemoveImageClick));
    connect(ButtonRemoveAll, &QPushButton::clicked, this, Handler<bool>(&TFormMain::ButtonRemoveAllClick));
    connect(ListBoxGallery, &QListWidget::itemDoubleClicked, this,
            Handler<QListWidgetItem*>(&TFormMain::ListBoxGalleryDblClick));
    connect(EditImagePercent, &QLineEdit::textChanged, this, Handler<const QString&>(&TFormMain::EditImagePercentChange));
    connect(EditImagePixels, &QLineEdit::textChanged, this, Handler<const QString&>(&TFormMain::EditImagePixelsChange));
    connect(EditImageWidth, &QLineEdit::textChanged, this, Handler<const QString&>(&TFormMain::EditImageWidthChange));
    connect(EditImageHeight, &QLineEdit::textChanged, this, Handler<const QString&>(&TFormMain::EditImageHeightChange));
    connect(EditImageQuality, &QLineEdit::textChanged, this, Handler<const QString&>(&TFormMain::EditImageQualityChange));
    connect(RadioGroupItems, &QButtonGroup::idToggled, this, [this](int, bool Checked) {
        // A change of mode sends two signals, one for the button that goes off and one for the
        // button that goes on. Acting on the second alone runs the handler once.
        if (Checked) Guarded([this] { RadioGroupImageSizeClick(); });
    });
    connect(ButtonResize, &QPushButton::clicked, this, Handler<bool>(&TFormMain::ButtonResizeClick));
    connect(ButtonOptions, &QPushButton::clicked, this, Handler<bool>(&TFormMain::ButtonOptionsClick));
    connect(Timer1, &QTimer::timeout, this, Handler<>(&TFormMain::Timer1Timer));
}

void TFormMain::Guarded(const std::function<void()>& Run) {
    // An exception must not travel through Qt's event loop, so it ends here as an error box. One
    // that is not derived from std::exception still passes through.
    try {
        Run();
    } catch (const std::exception& e) {
        ShowError(ErrorDisplayText(ExceptionMessage(e)));
    }
}

// ---- Start and end -------------------------------------------------------------

void TFormMain::FormCreate() {
    // Set before the first Guarded call below, because the default ShowError uses it as the title
    // of its box.
    FTitle = windowTitle();
    QGuiApplication::setApplicationDisplayName(FTitle);
    ComboBoxSaveType->setCurrentIndex(0);
    FPreviewBackground = clSilver;

    TAppSettings settings;
    // If reading raises, the assignment does not happen and settings keeps its defaults, so the
    // window still opens after the message.
    Guarded([&] { settings = ReadSettingsFile(FSettingsFile); });
    // Each text runs its edit's handler; a source folder that is gone
    // leaves the file list empty.
    EditSourceFolder->setText(ToQString(settings.SourceFolder));
    EditResultFolder->setText(ToQString(settings.ResultFolder));
    // The fields are set directly as well as through the edits. An edit whose text does not change
    // sends no signal: it starts with "100", and a saved value of 100 would leave FImagePercent
    // unset if it depended on the handler.
    FImagePercent = settings.ImagePercent;
    FImagePixels = settings.ImagePixels;
    FImageWidth = settings.ImageWidth;
    FImageHeight = settings.ImageHeight;
    FImageQuality = settings.ImageQuality;
    FOptions = settings;
    EditImagePercent->setText(ToQString(IntToStr(FImagePercent)));
    EditImagePixels->setText(ToQString(IntToStr(FImagePixels)));
    EditImageWidth->setText(ToQString(IntToStr(FImageWidth)));
    EditImageHeight->setText(ToQString(IntToStr(FImageHeight)));
    EditImageQuality->setText(ToQString(FloatToStr(static_cast<double>(FImageQuality))));

    ImageSourcePreview->Fill(FPreviewBackground);
    // The longer side of a thumbnail: the image is 129 pixels wide, so 129 - 10 = 119.
    FFitSize = ImageSourcePreview->width() - 10;
}

void TFormMain::FormDestroy() {
    // No tick may start job work while the settings are being saved.
    Timer1->stop();
    TAppSettings settings = FOptions;
    settings.SourceFolder = ToStdString(EditSourceFolder->text());
    settings.ResultFolder = ToStdString(EditResultFolder->text());
    // The numbers come from the fields, not from the texts. An edit left with an unreadable text
    // saves the last number that could be read.
    settings.ImagePercent = FImagePercent;
    settings.ImagePixels = FImagePixels;
    settings.ImageWidth = FImageWidth;
    settings.ImageHeight = FImageHeight;
    settings.ImageQuality = FImageQuality;
    Guarded([&] { WriteSettingsFile(FSettingsFile, settings); });
}

// ---- Folders, file list and batch list -----------------------------------------

void TFormMain::ButtonSourceFolderClick() {
    const auto chosen = SelectFolder(SSelectDirectory, ToStdString(EditSourceFolder->text()));
    ImageSourcePreview->Fill(FPreviewBackground);
    // A cancelled dialog leaves both folders as they were.
    if (chosen) OpenSourceFolder(*chosen);
}

void TFormMain::OpenSourceFolder(const std::string& Folder) {
    std::string folder = Folder;
    // "/photos" and "/photos/" both give the source "/photos/" and the result "/photos/out/". The
    // result folder is not created here.
    if (folder.empty() || folder.back() != '/') folder += '/';
    // Runs EditSourceFolderChange, which fills the file list.
    EditSourceFolder->setText(ToQString(folder));
    EditResultFolder->setText(ToQString(folder + "out/"));
}

void TFormMain::ButtonResultFolderClick() {
    const auto chosen = SelectFolder(SSelectDirectory, ToStdString(EditResultFolder->text()));
    ImageSourcePreview->Fill(FPreviewBackground);
    if (chosen) EditResultFolder->setText(ToQString(*chosen));
}

void TFormMain::EditSourceFolderChange() {
    const std::string folder = ToStdString(EditSourceFolder->text());
    std::error_code ec;
    // This runs at each keystroke, so a half-typed path is normal and just empties the list. The
    // overload with an error code keeps is_directory from raising for a folder that can't be read.
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
        try {
            FileListBoxSource->SetDirectory(folder);
        } catch (...) {
            // A listing that fails partway must not leave the names of some files behind; the
            // error goes on to the caller.
            FileListBoxSource->Clear();
            throw;
        }
    } else {
        FileListBoxSource->Clear();
    }
}

void TFormMain::ButtonAddImageClick() {
    for (int row : FileListBoxSource->SelectedRows()) ListBoxGallery->AddName(FileListBoxSource->Name(row));
}

void TFormMain::FileListBoxSourceDblClick() { ButtonAddImageClick(); }

void TFormMain::ButtonAddAllClick() {
    for (int row = 0; row < FileListBoxSource->Count(); ++row) ListBoxGallery->AddName(FileListBoxSource->Name(row));
}

void TFormMain::ButtonRemoveImageClick() {
    const std::vector<int> rows = ListBoxGallery->SelectedRows();
    // Goes from the last row to the first, because taking a row moves up those after it. With rows
    // 1 and 3, taking 1 first would leave the old row 3 at 2. This relies on SelectedRows giving
    // them in rising order. takeItem hands over ownership, so the item is deleted here.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) delete ListBoxGallery->takeItem(*row);
}

void TFormMain::ListBoxGalleryDblClick() { ButtonRemoveImageClick(); }

void TFormMain::ButtonRemoveAllClick() { ListBoxGallery->clear(); }

// ---- Preview -------------------------------------------------------------------

void TFormMain::FileListBoxSourceClick() {
    // The old picture goes first, so a file that can't be shown leaves an empty preview.
    ImageSourcePreview->Fill(FPreviewBackground);
    FThumbnailRect = QRect();
    const std::vector<int> rows = FileListBoxSource->SelectedRows();
    // With several files selected, the first one is previewed.
    const std::string name = rows.empty() ? "" : FileListBoxSource->Name(rows.front());
    // The last dot decides, and it stays in the extension: "a.b.JPG" is looked up as ".jpg".
    const std::size_t dot = name.rfind('.');
    const TImageFormat* format =
        dot == std::string::npos ? nullptr : FindFormatByExtension(DefaultFormats(), LowerCase(name.substr(dot)));
    if (format == nullptr) {
        // Nothing selected, or a name no codec reads: nothing to size.
        PanelImageSize->setText("");
        return;
    }

    // Roles exchanged: the file is decoded into ResultBitmap and the
    // thumbnail made in SourceBitmap. Both are emptied afterwards, and the
    // format memory is the preview's own, made for this one file: no
    // progressive or interlace setting, TGA form or GIF screen of a
    // previewed file can change what a job writes.
    TFormatMemory memory;
    TBitmap& decoded = FObjects.ResultBitmap;
    TBitmap& thumbnail = FObjects.SourceBitmap;
    // Called on success and on failure, so that neither a picture nor a transparency setting is
    // left in the shared bitmaps for the next preview.
    const auto reset = [&] {
        for (TBitmap* b : {&decoded, &thumbnail}) {
            b->Assign(nullptr);
            b->SetTransparent(false);
            b->SetTransparentColor(clDefault);
        }
    };
    try {
        const std::string path = JoinPath(FileListBoxSource->Directory(), name);
        TFormatMemory headerMemory;
        // Read apart from the decode and with a memory of its own, since the size shown is the
        // header's.
        const TImageHeader header = ReadFileHeader(DefaultFormats(), *format, path, headerMemory, TDecodeLimits{});
        TDecodedImage file;
        DecodeFile(DefaultFormats(), *format, path, file, memory, TDecodeOptions{});
        decoded.Assign(&file.Picture);
        // Upright as the batch makes it.
        const int orientation = FOptions.AutoOrient ? ExifOrientation(file.Metadata.Exif) : 1;
        ApplyOrientation(decoded, orientation);
        decoded.SetPixelFormat(px24bit);
        // 64 bits, so that a side times the fit size can't overflow.
        const std::int64_t w = decoded.Width(), h = decoded.Height(), f = FFitSize;
        // A very thin image keeps a side of at least one pixel.
        const auto side = [](std::int64_t v) { return static_cast<int>(std::max<std::int64_t>(v, 1)); };
        thumbnail.Assign(nullptr);
        // The longer side gets 119 and the other follows in proportion: 4000 x 3000 gives 119 x
        // 89, from 3000 * 119 / 4000 = 89.25 rounded down. A 5000 x 10 picture would come to 0 and
        // gets 1. A width of 0 in this branch means the height is 0 too, and the test for it
        // avoids a division by zero. The other branch divides by h, which is above w there.
        if (w >= h) {
            thumbnail.SetWidth(side(f));
            thumbnail.SetHeight(side(w == h || w == 0 ? f : h * f / w));
        } else {
            thumbnail.SetHeight(side(f));
            thumbnail.SetWidth(side(w * f / h));
        }
        Stretch(decoded, thumbnail, Lanczos3Filter, 3.0f);
        // A thumbnail of 119 x 89 in the image of 129 x 121 lands at 5, 16.
        const int left = (ImageSourcePreview->width() - thumbnail.Width()) / 2;
        const int top = (ImageSourcePreview->height() - thumbnail.Height()) / 2;
        ImageSourcePreview->DrawBitmap(left, top, thumbnail);
        FThumbnailRect = QRect(left, top, thumbnail.Width(), thumbnail.Height());
        // The size as the header gives it, upright.
        const bool turned = orientation >= 5 && orientation <= 8;
        PanelImageSize->setText(ToQString("Size: " + IntToStr(turned ? header.Height : header.Width) + " x " +
                                          IntToStr(turned ? header.Width : header.Height)));
    } catch (...) {
        reset();
        throw;
    }
    reset();
}

// ---- Value edits and options ---------------------------------------------------

void TFormMain::IntegerEditChange(QLineEdit* Edit, std::int32_t& Value) {
    if (Edit->text().isEmpty()) {
        Edit->setText("0");  // runs this handler again, which stores 0
        return;
    }
    // StrToInt raises before the assignment, so "12a" shows an error and leaves the value at what
    // it was. No range is checked here: 0 and negative numbers are stored, and CheckSizeValue is
    // what refuses them.
    Value = StrToInt(ToStdString(Edit->text()));
}

void TFormMain::EditImagePercentChange() { IntegerEditChange(EditImagePercent, FImagePercent); }
void TFormMain::EditImagePixelsChange() { IntegerEditChange(EditImagePixels, FImagePixels); }
void TFormMain::EditImageWidthChange() { IntegerEditChange(EditImageWidth, FImageWidth); }
void TFormMain::EditImageHeightChange() { IntegerEditChange(EditImageHeight, FImageHeight); }

void TFormMain::EditImageQualityChange() {
    if (EditImageQuality->text().isEmpty()) {
        EditImageQuality->setText("0");
        return;
    }
    // Works as the integer edits do: an unreadable text raises and the old quality stays, and no
    // range is checked.
    FImageQuality = StrToFloat(ToStdString(EditImageQuality->text()));
}

// Gives -1 when no button is checked.
int TFormMain::RadioGroupItemIndex() const { return RadioGroupItems->checkedId(); }

void TFormMain::SetRadioGroupItemIndex(int Index) {
    // An index without a button is ignored. Otherwise the toggle signal runs
    // RadioGroupImageSizeClick, which enables the matching edit.
    if (QAbstractButton* b = RadioGroupItems->button(Index)) b->setChecked(true);
}

void TFormMain::RadioGroupImageSizeClick() {
    // In the order of the radio items, so the checked id is the index of its edit.
    QLineEdit* edits[] = {EditImagePercent, EditImagePixels, EditImageWidth, EditImageHeight};
    for (QLineEdit* e : edits) e->setEnabled(false);
    const int index = RadioGroupItemIndex();
    if (index >= 0 && index < 4) edits[index]->setEnabled(true);
}

// ---- Link label ----------------------------------------------------------------

void TFormMain::LabelPageLinkMouseDown() { OpenAddress(ToStdString(LabelPageLink->text())); }

void TFormMain::LabelPageLinkMouseMove() {
    LabelPageLink->setCursor(Qt::PointingHandCursor);
    SetTextColor(LabelPageLink, clRed);
}

// Undoes the red of LabelPageLinkMouseMove once the pointer is over the window itself.
void TFormMain::FormMouseMove() { SetTextColor(LabelPageLink, clBlue); }

bool TFormMain::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == LabelPageLink) {
        if (Event->type() == QEvent::MouseButtonPress) {
            Guarded([this] { LabelPageLinkMouseDown(); });
            return true;
        }
        if (Event->type() == QEvent::MouseMove) {
            Guarded([this] { LabelPageLinkMouseMove(); });
            // The event has to stop here. The label would pass it on to the window, whose
            // mouseMoveEvent turns the link blue again at once.
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TFormMain::mouseMoveEvent(QMouseEvent* Event) {
    Guarded([this] { FormMouseMove(); });
    QWidget::mouseMoveEvent(Event);
}

// ---- The job -------------------------------------------------------------------

void TFormMain::ButtonResizeClick() {
    if (FJob.Running()) {
        // Pressed again while the images in flight finish, it does nothing.
        FJob.Stop();
        // Covers a job that is idle as soon as it is stopped. While images are still in progress
        // this returns at once, and a later tick shows the failures.
        ShowStoppedFailures();
    } else {
        // Failures of an earlier job must not appear in this one's message.
        FFailures.clear();
        FJob.Start();
    }
}

void TFormMain::Timer1Timer() {
    // The tick comes first, as it may be the one that ends the job.
    FJob.Tick();
    ShowStoppedFailures();
}

// A job that ran through its list has shown its failures and cleared them;
// one that was stopped shows what failed before it ended, once it is idle.
void TFormMain::ShowStoppedFailures() {
    // An empty list means there is nothing to tell or that it was told already. ShowFailures
    // empties it, so later ticks do not repeat the message.
    if (FJob.Running() || FFailures.empty()) return;
    ShowFailures(TJobSummary{FJob.Count(), 0, static_cast<int>(FFailures.size())});
}

// Starts from FOptions for the settings that have no control in this window, then overwrites those
// that do. The copies of the latter in FOptions may therefore be out of date without harm.
TResizeSettings TFormMain::CurrentSettings() const {
    TResizeSettings s = FOptions;
    s.SourceFolder = ToStdString(EditSourceFolder->text());
    s.ResultFolder = ToStdString(EditResultFolder->text());
    // No checked button gives -1, which becomes mode 0, the percentage. The save type below falls
    // back to 0 in the same way.
    s.SizeMode = static_cast<TSizeMode>(std::clamp(RadioGroupItemIndex(), 0, 3));
    s.ImagePercent = FImagePercent;
    s.ImagePixels = FImagePixels;
    s.ImageWidth = FImageWidth;
    s.ImageHeight = FImageHeight;
    s.ImageQuality = FImageQuality;
    s.SaveType = static_cast<TSaveType>(std::max(ComboBoxSaveType->currentIndex(), 0));
    // Whatever the options carry, the window does not make dry runs.
    s.DryRun = false;
    return s;
}

TResizeSettings TFormMain::Settings() {
    // The same values as CurrentSettings, with the folders checked. The options dialog takes the
    // unchecked ones, so it opens before any folder is set.
    TResizeSettings s = CurrentSettings();
    // Empty folder texts would read and write wherever the process happens
    // to be.
    if (s.SourceFolder.empty()) throw EResizeError("The source folder is not set");
    if (s.ResultFolder.empty()) throw EResizeError("The result folder is not set");
    return s;
}

void TFormMain::ButtonOptionsClick() {
    TOptionsDialog dialog(CurrentSettings(), PresetsFile, this);
    // The callbacks are in place before LoadPresets and exec, the first calls that may need them.
    dialog.ShowError = ShowError;
    dialog.AskPresetName = AskPresetName;
    dialog.LoadPresets();
    // A cancelled dialog changes nothing in the window.
    if (dialog.exec() == QDialog::Accepted) TakeSettings(dialog.Settings());
}

void TFormMain::TakeSettings(const TResizeSettings& Settings) {
    // Replaces the options as a whole; the folder edits are left alone, and CurrentSettings goes
    // on reading the folders from them.
    FOptions = Settings;
    SetRadioGroupItemIndex(Settings.SizeMode);
    // Only what changed, so that an edit keeps the text as typed.
    const auto number = [](QLineEdit* Edit, std::int32_t Old, std::int32_t New) {
        // The text change runs the edit's handler, which stores the new number in its field. An
        // edit showing "$400" stays so when 1024 comes in, because the numbers are equal.
        if (New != Old) Edit->setText(ToQString(IntToStr(New)));
    };
    number(EditImagePercent, FImagePercent, Settings.ImagePercent);
    number(EditImagePixels, FImagePixels, Settings.ImagePixels);
    number(EditImageWidth, FImageWidth, Settings.ImageWidth);
    number(EditImageHeight, FImageHeight, Settings.ImageHeight);
    if (Settings.ImageQuality != FImageQuality)
        EditImageQuality->setText(ToQString(FloatToStr(static_cast<double>(Settings.ImageQuality))));
    // An index outside the list would leave the box with nothing selected, so the present choice
    // is kept.
    if (Settings.SaveType >= 0 && Settings.SaveType < ComboBoxSaveType->count())
        ComboBoxSaveType->setCurrentIndex(Settings.SaveType);
}

// Entries are the rows of the batch list as it stands at the moment of the call, counted from 0.
int TFormMain::EntryCount() { return ListBoxGallery->Count(); }
std::string TFormMain::Entry(int Index) { return ListBoxGallery->Name(Index); }
int TFormMain::SourceFileCount() { return FileListBoxSource->Count(); }
void TFormMain::SetButtonCaption(const std::string& Caption) { ButtonResize->setText(ToQString(Caption)); }

void TFormMain::SetTimerEnabled(bool Enabled) {
    if (Enabled)
        Timer1->start();
    else
        Timer1->stop();
}

void TFormMain::SetProgress(int Position) { ProgressBar1->setValue(Position); }
void TFormMain::SetStatusText(const std::string& Text) { StatusText->setText(ToQString(Text)); }
void TFormMain::SetSourceCountCaption(const std::string& Caption) { PanelFilesSourceCount->setText(ToQString(Caption)); }
void TFormMain::SetResultCountCaption(const std::string& Caption) { PanelFilesResultCount->setText(ToQString(Caption)); }
// Images are resized on the job's workers, so the UI thread is never held
// for one: the event loop runs between two ticks and needs no help here.
void TFormMain::ProcessMessages() {}

void TFormMain::ReportFailure(const std::string& Entry, const std::string& Message) {
    // Kept for one message at the end, so a failed entry opens no box while the job goes on.
    FFailures.push_back(Entry + ": " + Message);
}

void TFormMain::ReportSummary(const TJobSummary& Summary) {
    if (Summary.Failed > 0) ShowFailures(Summary);
    // Emptied here too, so that ShowStoppedFailures finds nothing to show again after a job that
    // ran to its end.
    FFailures.clear();
}

// One message for the whole job instead of one box per failed entry.
void TFormMain::ShowFailures(const TJobSummary& Summary) {
    const std::string text = MessageList(Summary.Text() + ":", FFailures, MaxFailuresShown);
    // The text is built first and the list emptied before the box opens. A modal box runs an event
    // loop of its own, in which Timer1 can tick, and ShowStoppedFailures would show the same
    // failures a second time.
    FFailures.clear();
    ShowError(ErrorDisplayText(text));
}

}  // namespace skorvan
