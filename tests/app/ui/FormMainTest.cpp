// The real window on Qt's offscreen platform, driven as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/JobFixtures.h"
#include "app/OptionKeys.h"
#include "app/SettingsFile.h"
#include "app/ui/FormMain.h"
#include "app/ui/OptionsDialog.h"
#include "app/ui/Platform.h"
#include "image/Sharpen.h"
#include "jpeg/JPEGImage.h"
#include "support/MetadataFixtures.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// Holds the one QApplication that all tests share. GoogleTest calls SetUp before the first test
// and TearDown after the last, so the application outlives the window of each test, as Qt needs it
// to.
class QtEnvironment : public testing::Environment {
public:
    // The platform is chosen when QApplication is constructed, so the variable has to be set
    // before that. The final 1 replaces a value already in the environment; otherwise a
    // developer's own setting would bring up real windows.
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and not locals of SetUp. The list ends in a null pointer, as the one main gets does.
        static int argc = 1;
        static char name[] = "app_ui_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    // Ends the application while main still runs. GoogleTest deletes the environment object itself
    // later, on the way out of the process, which is too late for Qt.
    void TearDown() override { App.reset(); }
    std::unique_ptr<QApplication> App;
};

// Registered while statics are initialised, before main runs the tests. GoogleTest owns the object
// from here, so nothing deletes it; the variable exists only to make the call happen.
[[maybe_unused]] testing::Environment* const Environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

// A 24-bit BMP of one colour: every resampled pixel keeps that colour, so a
// thumbnail shows as an exact rectangle.
void WriteSolidBmp(const std::string& Path, int Width, int Height, TColor Color) {
    TBitmap b;
    b.SetPixelFormat(px24bit);
    b.SetWidth(Width);
    b.SetHeight(Height);
    for (int y = 0; y < Height; ++y) {
        std::uint8_t* row = b.Scanline(y);
        for (int x = 0; x < Width; ++x) {
            // A row holds blue, green, red, while the colour keeps red in its low byte, so the
            // bytes go in reversed: clRed gives 0, 0, 255.
            row[x * 3] = static_cast<std::uint8_t>(Color >> 16);
            row[x * 3 + 1] = static_cast<std::uint8_t>(Color >> 8);
            row[x * 3 + 2] = static_cast<std::uint8_t>(Color);
        }
    }
    b.SaveToFile(Path);
}

std::string Text(const QLineEdit* Edit) { return ToStdString(Edit->text()); }
std::string Text(const QLabel* Label) { return ToStdString(Label->text()); }
std::string Text(const QAbstractButton* Button) { return ToStdString(Button->text()); }

// Gives the entries as the list stores them: a bare name for a file of the source folder, the
// whole path for a file from elsewhere. Shown, further down, gives the text the user sees instead.
std::vector<std::string> Names(const TNameListBox* List) {
    std::vector<std::string> names;
    for (int i = 0; i < List->Count(); ++i) names.push_back(List->Name(i));
    return names;
}

// One selection change, as a click or shift-click makes.
void SelectRows(QListWidget* List, std::initializer_list<int> Rows) {
    // The rows are gathered first, so that the window gets one change of selection and not one for
    // each row. The old selection is replaced. The order of Rows is lost: {4, 1} is later added as
    // row 1, then row 4.
    QItemSelection selection;
    for (int r : Rows) selection.select(List->model()->index(r, 0), List->model()->index(r, 0));
    List->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// A window over a settings file in a fresh folder, with its dialogs and
// error boxes recorded instead of shown.
class FormMain : public testing::Test {
protected:
    // Only the path is set and no file is made, so a test can write its own settings, or point the
    // path elsewhere, before it calls Open.
    void SetUp() override { SettingsPath = Dir.File("skorvan.ini"); }

    // Makes the window and starts it as the program would. A test may call it again after Close,
    // to see what a second start reads from the same settings file; Objects, Errors and the other
    // records carry over.
    TFormMain& Open(const TFormatTable& Formats = DefaultFormats()) {
        Form = std::make_unique<TFormMain>(Objects, SettingsPath, nullptr, Formats);
        // The hooks go in before FormCreate, so that an error met during the start is recorded too
        // and no modal box holds up the run.
        Form->ShowError = [this](const std::string& m) { Errors.push_back(m); };
        Form->SelectFolder = [this](const std::string& Title, const std::string&) {
            DialogTitles.push_back(Title);
            return NextFolder;
        };
        Form->OpenAddress = [this](const std::string& a) { Opened.push_back(a); };
        Form->FormCreate();
        Form->show();
        // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that returns
        // void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        return *Form;
    }

    // The counterpart of Open: FormDestroy is called by hand, then the window is deleted. The
    // settings file is written on this path, and what is reported meanwhile stays in Errors for
    // the test to check. References to the window are dead afterwards.
    void Close() {
        Form->FormDestroy();
        Form.reset();
    }

    // Runs the message loop until the job is idle again (at most 60 s),
    // keeping each status text and progress value shown on the way.
    void WaitForJob() {
        // The steady clock, so that a change of the system time neither cuts the wait short nor
        // stretches it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The window's timer fires only while events are processed, so without this loop the job
        // would not be seen to end. The controls are read after each round of events: a text set
        // and replaced within one round is missed, and tests must not count on seeing every entry.
        // A value equal to the last one kept is not stored again.
        while (Form->Job().Running() && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const std::string status = ToStdString(Form->StatusText->text());
            if (!status.empty() && (Statuses.empty() || Statuses.back() != status)) Statuses.push_back(status);
            const int progress = Form->ProgressBar1->value();
            if (Progress.empty() || Progress.back() != progress) Progress.push_back(progress);
        }
        // A fatal failure here leaves only this helper; the test that called it goes on with its
        // own checks.
        ASSERT_FALSE(Form->Job().Running());
    }

    // Runs the message loop until Done holds (at most 60 s).
    static bool WaitUntil(const std::function<bool()>& Done) {
        // Done is called again after the loop, so a condition that comes true in the last round
        // still counts. It must therefore bear being asked more often than needed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Done() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return Done();
    }

    // A folder of images, with names the file list must sort and filter.
    std::string MakeSourceFolder() {
        // Nine entries, of which six are listed under the first filter: .hidden.bmp, notes.txt and
        // the folder named folder.bmp stay out. Only the three written as patterns can be decoded;
        // d.PNG, e.jpg and the empty xjpg have the names of images but not the content. The space
        // and the "ü" take every path through the conversions between Qt's strings and UTF-8.
        const std::string src = Dir.File("Pics für Ana");
        fs::create_directory(src);
        WritePatternBmp(src + "/b.bmp", 40, 30, 1);
        WritePatternBmp(src + "/A.BMP", 30, 40, 2);
        WritePatternBmp(src + "/c.bmp", 20, 20, 3);
        WriteFileText(src + "/d.PNG", "not really a png");
        WriteFileText(src + "/e.jpg", "not really a jpeg");
        WriteFileText(src + "/xjpg", "");
        WriteFileText(src + "/.hidden.bmp", "");
        WriteFileText(src + "/notes.txt", "");
        fs::create_directory(src + "/folder.bmp");
        return src;
    }

    TempDir Dir;
    std::string SettingsPath;
    TWorkingObjects Objects;
    // Declared after Dir and Objects, and so destroyed before them: a test that ends without Close
    // still deletes the window while the objects it was given exist.
    std::unique_ptr<TFormMain> Form;
    std::vector<std::string> Errors;
    std::vector<std::string> DialogTitles;
    std::vector<std::string> Opened;
    // The answer of the folder dialog, where no value means a cancel. It stays until a test
    // changes it, so several presses in a row get the same answer.
    std::optional<std::string> NextFolder;
    // WaitForJob adds to Statuses and Progress and does not clear them, so a second wait in one
    // test continues the same records.
    std::vector<std::string> Statuses;
    std::vector<int> Progress;
};

// ---- The window and its start ----------------------------------------------------

TEST_F(FormMain, StartsWithDefaultsAndWritesTheSevenKeysAtClose) {
    TFormMain& f = Open();
    EXPECT_EQ(ToStdString(f.windowTitle()), "Skorvan 1.2");
    EXPECT_EQ(ToStdString(QGuiApplication::applicationDisplayName()), "Skorvan 1.2");
    EXPECT_EQ(f.size(), QSize(513, 531));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(Text(f.EditSourceFolder), "");
    EXPECT_EQ(Text(f.EditResultFolder), "");
    EXPECT_EQ(Text(f.EditImagePercent), "100");
    EXPECT_EQ(Text(f.EditImagePixels), "1024");
    EXPECT_EQ(Text(f.EditImageWidth), "1024");
    EXPECT_EQ(Text(f.EditImageHeight), "768");
    EXPECT_EQ(Text(f.EditImageQuality), "84.5");
    EXPECT_EQ(f.ImageQuality(), 84.5f);
    EXPECT_EQ(f.RadioGroupItemIndex(), 0);
    EXPECT_TRUE(f.EditImagePercent->isEnabled());
    EXPECT_FALSE(f.EditImagePixels->isEnabled());
    EXPECT_EQ(ToStdString(f.ComboBoxSaveType->currentText()), "source");
    EXPECT_EQ(f.ComboBoxSaveType->count(), 9);
    EXPECT_EQ(ToStdString(f.FilterComboBox1->currentText()), "All Supported Images");
    // The longest side a thumbnail may have: two pixels less than the picture's height of 121,
    // which leaves one silver line above and below a square.
    EXPECT_EQ(f.FitSize(), 119);
    EXPECT_EQ(f.ImageSourcePreview->Picture().pixel(0, 0), qRgb(192, 192, 192));
    EXPECT_EQ(Text(f.ButtonResize), "Resize Images");
    EXPECT_EQ(Text(f.PanelFilesSourceCount), "");
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 1);
    EXPECT_TRUE(Errors.empty());
    EXPECT_FALSE(fs::exists(SettingsPath));
    Close();
    // The whole text is compared, not single lines, so an option that still has its default must
    // add no line of its own.
    EXPECT_EQ(ReadFileText(SettingsPath),
              "[Configuration]\nSource Folder=\nResult Folder=\nImage Percent=100\nImage Pixels=1024\n"
              "Image Width=1024\nImage Height=768\nImage Quality=84.5\n");
}

TEST_F(FormMain, ControlsSitAtTheirPlacesAndTheirCaptionsFit) {
    TFormMain& f = Open();
    EXPECT_EQ(f.GroupBoxFolders->geometry(), QRect(8, 8, 497, 73));
    EXPECT_EQ(f.EditSourceFolder->geometry(), QRect(80, 16, 361, 21));
    EXPECT_EQ(f.FileListBoxSource->geometry(), QRect(8, 40, 153, 265));
    EXPECT_EQ(f.ImageSourcePreview->geometry(), QRect(8, 8, 129, 121));
    EXPECT_EQ(f.ImageSourcePreview->Picture().size(), QSize(129, 121));
    EXPECT_EQ(f.RadioGroupImageSize->geometry(), QRect(184, 256, 105, 116));
    EXPECT_EQ(f.EditImageHeight->geometry(), QRect(296, 344, 33, 21));
    EXPECT_EQ(f.ComboBoxSaveType->geometry(), QRect(256, 404, 57, 21));
    EXPECT_EQ(f.ListBoxGallery->geometry(), QRect(8, 16, 153, 289));
    EXPECT_EQ(f.ButtonResize->geometry(), QRect(184, 432, 145, 25));
    EXPECT_EQ(f.ProgressBar1->geometry(), QRect(56, 464, 449, 16));
    EXPECT_EQ(f.StatusBar1->geometry(), QRect(0, 512, 513, 19));
    EXPECT_EQ(f.EditImagePercent->maxLength(), 4);
    // No caption is cut off, and no label runs into the control after it.
    const QFontMetrics metrics(f.font());
    // Only plain captions are measured, each in its own font. Empty labels have nothing to cut
    // off, and framed ones are skipped.
    for (QLabel* l : f.findChildren<QLabel*>()) {
        if (l->text().isEmpty() || l->frameStyle() != QFrame::NoFrame) continue;
        EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width()) << ToStdString(l->text());
    }
    // QRect::right() is the last column inside the rectangle, left + width - 1, and not the first
    // one after it.
    EXPECT_LE(f.LabelSourceFolder->geometry().right(), f.EditSourceFolder->geometry().left());
    EXPECT_LE(f.LabelImageCompression->geometry().right(), f.EditImageQuality->geometry().left());
    EXPECT_LE(f.LabelSaveAs->geometry().right(), f.ComboBoxSaveType->geometry().left());
    EXPECT_LE(f.LabelProgress->geometry().right(), f.ProgressBar1->geometry().left());
    for (QAbstractButton* b : f.findChildren<QAbstractButton*>())
        EXPECT_LE(metrics.horizontalAdvance(b->text()), b->width() - 6) << ToStdString(b->text());
    EXPECT_LE(metrics.height(), 15);
}

TEST_F(FormMain, SettingsRoundTrip) {
    const std::string src = MakeSourceFolder();
    // Each value tries one rule of the reader: 0x20 is taken as hexadecimal and gives 32, "abc"
    // and the empty quality fall back to the defaults 1024 and 84.5, -3 is accepted as it stands,
    // and the spaces around the result folder are dropped. None of this is reported as an error.
    WriteFileText(SettingsPath, "[Configuration]\nSource Folder=" + src + "/\nResult Folder= /tmp/Résultats dir \n"
                            "Image Percent=0x20\nImage Pixels=abc\nImage Width=640\nImage Height=-3\nImage Quality=\n"
                            "PNG Compression=best\n");
    {
        TFormMain& f = Open();
        EXPECT_EQ(f.Settings().PNGCompression, pngBest);
        EXPECT_EQ(Text(f.EditSourceFolder), src + "/");
        EXPECT_EQ(Text(f.EditResultFolder), "/tmp/Résultats dir");
        EXPECT_EQ(f.FileListBoxSource->Count(), 6);
        EXPECT_EQ(Text(f.EditImagePercent), "32");
        EXPECT_EQ(f.ImagePercent(), 32);
        EXPECT_EQ(Text(f.EditImagePixels), "1024");
        EXPECT_EQ(f.ImageWidth(), 640);
        EXPECT_EQ(f.ImageHeight(), -3);
        EXPECT_EQ(Text(f.EditImageQuality), "84.5");
        // The reader drops spaces around a plain value, as seen above, yet these have to come back
        // at the second start. The file must therefore hold them in a form that survives the
        // reading.
        f.EditResultFolder->setText("  /tmp/Résultats dir  ");
        // 90.1 has no exact float. The nearest one, written with 15 significant digits, is
        // 90.0999984741211; that longer text reads back as the same float, so nothing drifts from
        // one start to the next.
        f.EditImageQuality->setText("90.1");
        // An emptied edit counts as 0, and that 0 is saved; the default of 1024 does not come
        // back.
        f.EditImagePixels->setText("");
        Close();
    }
    const std::string text = ReadFileText(SettingsPath);
    EXPECT_NE(text.find("Image Quality=90.0999984741211\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Image Percent=32\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Image Pixels=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PNG Compression=best\n"), std::string::npos) << text;
    TFormMain& f = Open();
    EXPECT_EQ(Text(f.EditResultFolder), "  /tmp/Résultats dir  ");
    EXPECT_EQ(Text(f.EditImageQuality), "90.0999984741211");
    EXPECT_EQ(f.ImageQuality(), 90.1f);
    EXPECT_EQ(f.ImagePixels(), 0);
    // The message is built only when the check fails, so front() is not called on an empty list.
    // The same holds for this pattern in the tests below.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(FormMain, AVanishedSourceFolderStartsWithAnEmptyList) {
    WriteFileText(SettingsPath, "[Configuration]\nSource Folder=" + Dir.File("gone") + "/\n");
    TFormMain& f = Open();
    EXPECT_EQ(Text(f.EditSourceFolder), Dir.File("gone") + "/");
    EXPECT_EQ(f.FileListBoxSource->Count(), 0);
    EXPECT_EQ(f.FitSize(), 119);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(FormMain, UnwritableSettingsFileIsReportedAtClose) {
    // A plain file stands where the settings file's folder would have to be. That makes the write
    // fail for every user, where a mere lack of permission would not stop root.
    SettingsPath = Dir.File("plain-file") + "/skorvan.ini";
    WriteFileText(Dir.File("plain-file"), "");
    Open();
    Close();
    // Exactly one error over both calls: a settings file that cannot be opened is no error at the
    // start, only the failed write at the close is.
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "Unable to write to " + SettingsPath + ".");
}

// ---- Value edits, options and the link ----------------------------------------------

TEST_F(FormMain, ValueEditsParseEveryChange) {
    TFormMain& f = Open();
    // With the old text selected, the first key replaces it. The keys arrive one by one, so the
    // edit is parsed as "1", "15" and "150", and the last of these counts.
    f.EditImagePercent->selectAll();
    QTest::keyClicks(f.EditImagePercent, "150");
    EXPECT_EQ(f.ImagePercent(), 150);
    // Emptied: shows "0" at once and stores 0.
    f.EditImagePercent->selectAll();
    QTest::keyClick(f.EditImagePercent, Qt::Key_Backspace);
    EXPECT_EQ(Text(f.EditImagePercent), "0");
    EXPECT_EQ(f.ImagePercent(), 0);
    // At most four characters.
    f.EditImagePercent->selectAll();
    QTest::keyClicks(f.EditImagePercent, "123456");
    EXPECT_EQ(Text(f.EditImagePercent), "1234");
    EXPECT_TRUE(Errors.empty());

    f.EditImagePercent->selectAll();
    // "1" and "12" parse, and only "12a" fails. Hence one error and not three, and the value stays
    // at 12, the last text that was a number.
    QTest::keyClicks(f.EditImagePercent, "12a");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "'12a' is not a valid integer value.");
    EXPECT_EQ(f.ImagePercent(), 12);
    // The "$" marks a hexadecimal number as well: 1F is 16 + 15 = 31.
    f.EditImagePercent->setText("$1F");
    EXPECT_EQ(f.ImagePercent(), 31);

    f.EditImageQuality->setText("");
    EXPECT_EQ(Text(f.EditImageQuality), "0");
    EXPECT_EQ(f.ImageQuality(), 0.0f);
    f.EditImageQuality->setText("90.1");
    EXPECT_EQ(f.ImageQuality(), 90.1f);
    f.EditImageQuality->setText("90.1x");
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[1], "'90.1x' is not a valid floating point value.");
    // The refused text stays in the edit, but the value behind it is still the last good one.
    EXPECT_EQ(f.ImageQuality(), 90.1f);
    // Both folders are filled before the tests read Settings. Where they are left empty, the tests
    // further down ask CurrentSettings.
    f.EditSourceFolder->setText("/src");
    f.EditResultFolder->setText("/out");
    EXPECT_EQ(f.Settings().ImageQuality, 90.1f);
    EXPECT_EQ(f.Settings().ImagePercent, 31);
}

TEST_F(FormMain, RadioGroupEnablesTheEditOfItsItem) {
    TFormMain& f = Open();
    QLineEdit* edits[] = {f.EditImagePercent, f.EditImagePixels, f.EditImageWidth, f.EditImageHeight};
    // The window starts with item 0, so this order makes each click a real change and ends where
    // it began.
    for (int item : {2, 1, 3, 0}) {
        QTest::mouseClick(f.RadioGroupItems->button(item), Qt::LeftButton);
        EXPECT_EQ(f.RadioGroupItemIndex(), item);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(edits[i]->isEnabled(), i == item) << item << " " << i;
    }
    // Being disabled and enabled again does not touch an edit's text.
    EXPECT_EQ(Text(f.EditImageWidth), "1024");
    f.SetRadioGroupItemIndex(2);
    f.EditSourceFolder->setText("/src");
    f.EditResultFolder->setText("/out");
    EXPECT_EQ(f.Settings().SizeMode, smWidth);
    EXPECT_EQ(f.Settings().SizeValue(), 1024);
    f.ComboBoxSaveType->setCurrentIndex(4);
    EXPECT_EQ(f.Settings().SaveType, stPng);
}

TEST_F(FormMain, LinkTurnsRedUnderTheMouseAndOpensItsAddress) {
    TFormMain& f = Open();
    const auto colour = [&] { return f.LabelPageLink->palette().color(QPalette::WindowText); };
    EXPECT_EQ(colour(), QColor(0, 0, 255));
    EXPECT_EQ(f.LabelPageLink->cursor().shape(), Qt::PointingHandCursor);
    // Sent straight to the label, so the check depends neither on mouse tracking nor on where the
    // real pointer is.
    QMouseEvent over(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.LabelPageLink, &over);
    EXPECT_EQ(colour(), QColor(255, 0, 0));
    // This move goes to the window and not to the label: a move over the form is what turns the
    // link blue again, without a leave event for the label.
    QMouseEvent away(QEvent::MouseMove, QPointF(500, 300), QPointF(500, 300), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&f, &away);
    EXPECT_EQ(colour(), QColor(0, 0, 255));
    // The right button opens the address too.
    QTest::mouseClick(f.LabelPageLink, Qt::RightButton);
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], SPageAddress);
}

TEST(ErrorDisplay, AddsAFinalDotAfterCharactersThatSortAfterIt) {
    // The rule compares the last character with the dot, code 0x2E. "e" (0x65) and "?" (0x3F) are
    // above it and get a dot; "!" (0x21), ")" (0x29) and "-" (0x2D) are below it and get none, and
    // neither does a dot itself. An empty text stays empty, as it has no last character to
    // compare.
    EXPECT_EQ(ErrorDisplayText("Cannot open file /a/b.bmp"), "Cannot open file /a/b.bmp.");
    EXPECT_EQ(ErrorDisplayText("Stream read error"), "Stream read error.");
    EXPECT_EQ(ErrorDisplayText("Done."), "Done.");
    EXPECT_EQ(ErrorDisplayText("What?"), "What?.");
    EXPECT_EQ(ErrorDisplayText("Wait!"), "Wait!");
    EXPECT_EQ(ErrorDisplayText("(1, 2)"), "(1, 2)");
    EXPECT_EQ(ErrorDisplayText("a-"), "a-");
    EXPECT_EQ(ErrorDisplayText(""), "");
    EXPECT_EQ(ErrorDisplayText("Größe"), "Größe.");
}

// ---- Browsing and the batch list ------------------------------------------------------

TEST_F(FormMain, FolderDialogFillsBothFoldersAndACancelChangesNothing) {
    const std::string src = MakeSourceFolder();
    TFormMain& f = Open();
    NextFolder = src;
    QTest::mouseClick(f.ButtonSourceFolder, Qt::LeftButton);
    EXPECT_EQ(Text(f.EditSourceFolder), src + "/");
    EXPECT_EQ(Text(f.EditResultFolder), src + "/out/");
    EXPECT_EQ(f.FileListBoxSource->Count(), 6);
    // The root already ends in a slash, so none is added: the result folder is "/out/" and not
    // "//out/".
    NextFolder = "/";
    QTest::mouseClick(f.ButtonSourceFolder, Qt::LeftButton);
    EXPECT_EQ(Text(f.EditSourceFolder), "/");
    EXPECT_EQ(Text(f.EditResultFolder), "/out/");

    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText("/keep");
    NextFolder = std::nullopt;
    QTest::mouseClick(f.ButtonSourceFolder, Qt::LeftButton);
    QTest::mouseClick(f.ButtonResultFolder, Qt::LeftButton);
    EXPECT_EQ(Text(f.EditSourceFolder), src);
    EXPECT_EQ(Text(f.EditResultFolder), "/keep");
    // The result folder is taken as the dialog gives it. No slash and no "out" are added, unlike
    // after a choice of the source folder, and it need not exist.
    NextFolder = Dir.File("results");
    QTest::mouseClick(f.ButtonResultFolder, Qt::LeftButton);
    EXPECT_EQ(Text(f.EditResultFolder), Dir.File("results"));
    // Three presses for the source folder and two for the result folder; the two that were
    // cancelled showed their dialog as well.
    EXPECT_EQ(DialogTitles, std::vector<std::string>(5, "Select Directory"));
}

TEST_F(FormMain, FileListFollowsTheFolderTextAndTheFilter) {
    const std::string src = MakeSourceFolder();
    TFormMain& f = Open();
    // Typed letter by letter: empty until the text names a folder.
    f.EditSourceFolder->setText(ToQString(src.substr(0, src.size() - 2)));
    // Without its last two letters the path ends in "Pics für A", which names no folder. An
    // unfinished path gives an empty list and, as the end of the test checks, no error.
    EXPECT_EQ(f.FileListBoxSource->Count(), 0);
    f.EditSourceFolder->setText(ToQString(src));
    // Patterns ignore case, since A.BMP and d.PNG are found. Hidden files and folders stay out
    // even when their names match.
    EXPECT_EQ(Names(f.FileListBoxSource), (std::vector<std::string>{"A.BMP", "b.bmp", "c.bmp", "d.PNG", "e.jpg", "xjpg"}));
    EXPECT_TRUE(f.FileListBoxSource->selectionMode() == QAbstractItemView::ExtendedSelection);

    f.FilterComboBox1->setCurrentIndex(f.FilterComboBox1->findText("PNG files (*.png)"));
    EXPECT_EQ(Names(f.FileListBoxSource), (std::vector<std::string>{"d.PNG"}));
    f.FilterComboBox1->setCurrentIndex(f.FilterComboBox1->findText("JPEG files (*.jpg, *.jpeg)"));
    // xjpg has no dot before its ending, so it fails "*.jpg" here, though the list of all
    // supported images takes it.
    EXPECT_EQ(Names(f.FileListBoxSource), (std::vector<std::string>{"e.jpg"}));
    f.FilterComboBox1->setCurrentIndex(0);
    EXPECT_EQ(f.FileListBoxSource->Count(), 6);
    EXPECT_EQ(f.FilterComboBox1->count(), 11);
    // A name that two patterns match is listed once.
    f.FileListBoxSource->SetMask("*.bmp;a*;*");
    // A.BMP fits all three patterns and still comes once. The last pattern lets notes.txt in as
    // the seventh name, but neither the hidden file nor the folder.
    EXPECT_EQ(Names(f.FileListBoxSource),
              (std::vector<std::string>{"A.BMP", "b.bmp", "c.bmp", "d.PNG", "e.jpg", "notes.txt", "xjpg"}));

    f.EditSourceFolder->setText(ToQString(Dir.File("nothing here")));
    EXPECT_EQ(f.FileListBoxSource->Count(), 0);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(FormMain, AddAndRemoveKeepOrderAndDuplicates) {
    const std::string src = MakeSourceFolder();
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    // Row 1 is b.bmp and row 4 is e.jpg; they are added in the order of the list, not in that of
    // the selection. The second press adds both again, since the batch may hold a name twice, and
    // the double click further down brings the count to six.
    SelectRows(f.FileListBoxSource, {4, 1});
    QTest::mouseClick(f.ButtonAddImage, Qt::LeftButton);
    QTest::mouseClick(f.ButtonAddImage, Qt::LeftButton);
    EXPECT_EQ(Names(f.ListBoxGallery), (std::vector<std::string>{"b.bmp", "e.jpg", "b.bmp", "e.jpg"}));
    f.FileListBoxSourceDblClick();
    EXPECT_EQ(f.ListBoxGallery->Count(), 6);

    // A double click in the batch list takes out the selected rows: six entries less rows 0 and 1
    // leave four.
    SelectRows(f.ListBoxGallery, {0, 1});
    f.ListBoxGalleryDblClick();
    EXPECT_EQ(Names(f.ListBoxGallery), (std::vector<std::string>{"b.bmp", "e.jpg", "b.bmp", "e.jpg"}));
    // Removing row 1 moves row 3 up to row 2. The two rows named here have to go all the same, so
    // the removal must not be misled by that shift; taking out the wrong row would leave an e.jpg.
    SelectRows(f.ListBoxGallery, {1, 3});
    QTest::mouseClick(f.ButtonRemoveImage, Qt::LeftButton);
    EXPECT_EQ(Names(f.ListBoxGallery), (std::vector<std::string>{"b.bmp", "b.bmp"}));
    QTest::mouseClick(f.ButtonAddAll, Qt::LeftButton);
    // The two entries left plus the six files of the folder. New entries go to the end, so the
    // first of them, A.BMP, is at index 2.
    EXPECT_EQ(f.ListBoxGallery->Count(), 8);
    EXPECT_EQ(f.ListBoxGallery->Name(2), "A.BMP");
    QTest::mouseClick(f.ButtonRemoveAll, Qt::LeftButton);
    EXPECT_EQ(f.ListBoxGallery->Count(), 0);
}

// ---- On the desktop: arguments, drops, keys ---------------------------------------

// What the batch list shows, which for a file from another folder is not its name.
std::vector<std::string> Shown(const TNameListBox* List) {
    std::vector<std::string> texts;
    for (int i = 0; i < List->Count(); ++i) texts.push_back(ToStdString(List->item(i)->text()));
    return texts;
}

// The place of every widget inside its own parent, in the order findChildren gives. Two such lists
// differ when a widget has moved, and also when one was added or removed in between.
std::vector<QRect> Geometries(const QWidget* Window) {
    std::vector<QRect> places;
    for (const QWidget* w : Window->findChildren<QWidget*>()) places.push_back(w->geometry());
    return places;
}

// What a file manager drags: local files as URLs, other things as they
// come, and all of them as text too, which an edit would take.
std::unique_ptr<QMimeData> Urls(const std::vector<std::string>& Paths) {
    // A string with "://" in it is kept as an address; others must be absolute local paths. The
    // events only point to the data and do not own it. A temporary in the call of DragAndDrop
    // lives long enough, because the drop is over before the statement ends.
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const std::string& p : Paths)
        urls.push_back(p.find("://") != std::string::npos ? QUrl(ToQString(p)) : QUrl::fromLocalFile(ToQString(p)));
    data->setUrls(urls);
    data->setText(QUrl::toStringList(urls).join('\n'));
    return data;
}

struct TDrop {
    bool Entered;
    bool Taken;
    // What the drag's source is told in the end. A file manager that hears of a move may delete
    // its originals, so the tests insist on a copy.
    Qt::DropAction Action;
};

// A drag that a file manager starts as a move, entered over Target and
// dropped there, delivered as Qt delivers it: the enter climbs from Target
// to the first widget that takes drops, and the drop goes to that one.
TDrop DragAndDrop(QWidget* Target, const QMimeData& Data) {
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(QPoint(4, 4), actions, &Data, Qt::LeftButton, Qt::NoModifier);
    // Qt's own choice is replaced by a move, the case in which a window that merely accepts the
    // proposal would do harm.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(Target, &enter);
    // Without an accepted enter Qt delivers no drop, so none is sent here, and the window gets no
    // chance to act on one.
    if (!enter.isAccepted()) return {false, false, Qt::IgnoreAction};
    QDropEvent drop(QPointF(4, 4), actions, &Data, Qt::LeftButton, Qt::NoModifier);
    // The drop is a new event that knows nothing of the answer to the enter. It proposes a move
    // again, so the window has to choose the copy a second time.
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(Target, &drop);
    return {true, drop.isAccepted(), drop.dropAction()};
}

TEST_F(FormMain, ArgumentsOpenAFolderOrFilesInTheirOrder) {
    const std::string src = MakeSourceFolder();
    // Saved folders that differ from the argument's, so the checks below can only pass if the
    // argument replaces both.
    WriteFileText(SettingsPath, "[Configuration]\nSource Folder=/somewhere/else/\nResult Folder=/results\n");
    TFormMain& f = Open();
    f.OpenArguments({src});
    EXPECT_EQ(Text(f.EditSourceFolder), src + "/");
    EXPECT_EQ(Text(f.EditResultFolder), src + "/out/");
    EXPECT_EQ(f.FileListBoxSource->Count(), 6);
    // A folder fills the file list but puts nothing into the batch; only files named one by one go
    // there.
    EXPECT_EQ(f.ListBoxGallery->Count(), 0);

    // As a file manager passes a selection: the files' folder, and the files
    // in the order given, not the list's; their folder named again is no other folder.
    Close();
    // From here on the test goes through Form, as f refers to the window that Close deleted. The
    // third path leaves the folder by ".." and comes back, yet must be seen as the same folder and
    // give the plain entry b.bmp. The folder itself at the end is not a second folder either, so
    // it is no error.
    Open().OpenArguments({src + "/c.bmp", src + "/A.BMP", src + "/../" + fs::path(src).filename().string() + "/b.bmp", src});
    EXPECT_EQ(Text(Form->EditSourceFolder), src + "/");
    EXPECT_EQ(Text(Form->EditResultFolder), src + "/out/");
    EXPECT_EQ(Names(Form->ListBoxGallery), (std::vector<std::string>{"c.bmp", "A.BMP", "b.bmp"}));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(FormMain, ArgumentsThatCannotOpenAreReportedOnceAndTheRestOpen) {
    const std::string src = MakeSourceFolder();
    const std::string other = Dir.File("other");
    fs::create_directory(other);
    WritePatternBmp(other + "/far.bmp", 8, 6);
    TFormMain& f = Open();
    // Good and bad arguments are mixed, so that a bad one is seen not to stop those after it. The
    // first file that opens, b.bmp, gives the source folder. e.jpg is taken by its name alone;
    // that it holds no JPEG would only show when it is decoded.
    f.OpenArguments({Dir.File("gone.bmp"), src + "/b.bmp", src + "/notes.txt", other, other + "/far.bmp",
                     "https://example.org/a.png", src + "/e.jpg"});
    EXPECT_EQ(Text(f.EditSourceFolder), src + "/");
    // The file from the other folder keeps its whole path, because the source folder would not
    // lead to it. The list shows it as name and folder instead.
    EXPECT_EQ(Names(f.ListBoxGallery), (std::vector<std::string>{"b.bmp", other + "/far.bmp", "e.jpg"}));
    EXPECT_EQ(Shown(f.ListBoxGallery), (std::vector<std::string>{"b.bmp", "far.bmp (" + other + ")", "e.jpg"}));
    ASSERT_EQ(Errors.size(), 1u);
    // One box for all the refused arguments, with the reasons in the order in which they were
    // given.
    EXPECT_EQ(Errors[0], "Not opened:\n" + Dir.File("gone.bmp") + ": no such file or folder\n" + src +
                             "/notes.txt: not a BMP, JPEG, GIF, PNG, TGA, WebP, HEIC, HEIF, AVIF or JPEG XL file\n" + other +
                             ": only one folder can be the source folder\n"
                             "https://example.org/a.png: not a local file.");
}

TEST_F(FormMain, DroppedFolderOpensAsOpenDoesAndIsNeverMoved) {
    const std::string src = MakeSourceFolder();
    TFormMain& f = Open();
    // Recorded before the drop and compared after it.
    const std::vector<QRect> layout = Geometries(&f);
    // Over the folder edit: the edit does not take the file as text.
    const TDrop d = DragAndDrop(f.EditSourceFolder, *Urls({src}));
    EXPECT_TRUE(d.Entered);
    EXPECT_TRUE(d.Taken);
    // The drag proposed a move; the window changed it to a copy, so the folder stays where it is.
    EXPECT_EQ(d.Action, Qt::CopyAction);
    EXPECT_EQ(Text(f.EditSourceFolder), src + "/");
    EXPECT_EQ(Text(f.EditResultFolder), src + "/out/");
    EXPECT_EQ(f.FileListBoxSource->Count(), 6);
    EXPECT_EQ(Geometries(&f), layout);
    EXPECT_TRUE(fs::is_directory(src));
}

TEST_F(FormMain, DroppedFilesJoinTheBatchAndRunFromTheirFolders) {
    const std::string src = MakeSourceFolder();
    const std::string other = Dir.File("other");
    fs::create_directory(other);
    WritePatternBmp(other + "/far.bmp", 8, 6);
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText(ToQString(Dir.File("out")));
    f.EditImagePercent->setText("50");
    SelectRows(f.FileListBoxSource, {0});
    QTest::mouseClick(f.ButtonAddImage, Qt::LeftButton);

    const TDrop d = DragAndDrop(f.ListBoxGallery, *Urls({other + "/far.bmp", src + "/c.bmp"}));
    EXPECT_TRUE(d.Taken);
    EXPECT_EQ(d.Action, Qt::CopyAction);
    // Dropped files go behind what the batch already holds, in the order of the drop. c.bmp lies
    // in the source folder and is stored by its name, far.bmp by its path.
    EXPECT_EQ(Names(f.ListBoxGallery), (std::vector<std::string>{"A.BMP", other + "/far.bmp", "c.bmp"}));
    EXPECT_EQ(Shown(f.ListBoxGallery), (std::vector<std::string>{"A.BMP", "far.bmp (" + other + ")", "c.bmp"}));
    // A source folder that is already set stays to the letter, without even a slash added. This
    // differs from a dropped folder, which replaces both folders.
    EXPECT_EQ(Text(f.EditSourceFolder), src);
    EXPECT_EQ(Text(f.StatusText), "");

    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    WaitForJob();
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // The result takes only the file's name and not its path, so it lands in the result folder
    // beside the others. Half of 8 is 4, and half of c.bmp's 20 is 10.
    EXPECT_EQ(ReadBmp(Dir.File("out/far.bmp"))->Width(), 4);
    EXPECT_EQ(ReadBmp(Dir.File("out/c.bmp"))->Width(), 10);
    EXPECT_TRUE(fs::exists(other + "/far.bmp"));
}

TEST_F(FormMain, OtherDropsAreIgnoredWithAStatusLine) {
    const std::string src = MakeSourceFolder();
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    auto words = std::make_unique<QMimeData>();
    words->setText("just some words");
    // Filled by emplace_back, as an initializer list copies its elements and a unique_ptr cannot
    // be copied.
    std::vector<std::pair<std::unique_ptr<QMimeData>, std::string>> cases;
    cases.emplace_back(std::move(words), "Ignored the drop: only folders and image files open here");
    cases.emplace_back(Urls({src + "/notes.txt"}), "Ignored notes.txt: not a BMP, JPEG, GIF, PNG, TGA, WebP, HEIC, HEIF, AVIF or JPEG XL file");
    cases.emplace_back(Urls({Dir.File("gone.png")}), "Ignored gone.png: no such file or folder");
    // A single refused item is named with its reason; for several, the line gives only their
    // number.
    cases.emplace_back(Urls({src + "/notes.txt", "https://example.org/a.png"}),
                       "Ignored 2 of 2 dropped items: only folders and image files open here");
    for (const auto& [data, status] : cases) {
        const TDrop d = DragAndDrop(&f, *data);
        EXPECT_FALSE(d.Taken) << status;
        EXPECT_EQ(Text(f.StatusText), status);
        EXPECT_EQ(Text(f.EditSourceFolder), src);
        EXPECT_EQ(f.ListBoxGallery->Count(), 0);
    }
    EXPECT_TRUE(Errors.empty());
}

// Keys go to the focused control of the active window, as a user's would.
void FocusAndPress(QWidget* Control, int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    // Focus takes effect only in the active window, so a test has to activate the window and wait
    // for that before it uses this helper.
    Control->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(Control, static_cast<Qt::Key>(Key), Modifiers);
}

TEST_F(FormMain, KeysOfTheListsAndTheWindow) {
    const std::string src = MakeSourceFolder();
    TFormMain& f = Open();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText(ToQString(Dir.File("out")));

    // Enter in the file list adds its selection; Ctrl+A there selects it all.
    SelectRows(f.FileListBoxSource, {2, 0});
    // Return and the Enter of the number pad are different keys in Qt, so both are pressed; each
    // adds the two selected files once.
    FocusAndPress(f.FileListBoxSource, Qt::Key_Return);
    FocusAndPress(f.FileListBoxSource, Qt::Key_Enter);
    EXPECT_EQ(Names(f.ListBoxGallery), (std::vector<std::string>{"A.BMP", "c.bmp", "A.BMP", "c.bmp"}));
    FocusAndPress(f.FileListBoxSource, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(f.FileListBoxSource->SelectedRows().size(), 6u);
    EXPECT_TRUE(f.ListBoxGallery->SelectedRows().empty());

    // Delete belongs to the batch list: elsewhere it takes nothing out.
    SelectRows(f.ListBoxGallery, {1, 2});
    FocusAndPress(f.FileListBoxSource, Qt::Key_Delete);
    EXPECT_EQ(f.ListBoxGallery->Count(), 4);
    FocusAndPress(f.ListBoxGallery, Qt::Key_Delete);
    EXPECT_EQ(Names(f.ListBoxGallery), (std::vector<std::string>{"A.BMP", "c.bmp"}));
    FocusAndPress(f.ListBoxGallery, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(f.ListBoxGallery->SelectedRows(), (std::vector<int>{0, 1}));

    // Ctrl+O from anywhere in the window opens the source folder dialog.
    NextFolder = Dir.File("picked");
    FocusAndPress(f.EditImageQuality, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(DialogTitles, std::vector<std::string>{"Select Directory"});
    EXPECT_EQ(Text(f.EditResultFolder), Dir.File("picked") + "/out/");
    // The dialog replaced both folders, so they are set back before the batch is started.
    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText(ToQString(Dir.File("out")));

    // Ctrl+Return starts the batch, and a second press does not stop it.
    FocusAndPress(f.ListBoxGallery, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(f.Job().Running());
    // Pressed in another control and with the other Enter key, so both spellings of the shortcut
    // are covered. The button would stop a running job; the shortcut does not.
    FocusAndPress(f.EditImagePercent, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_TRUE(f.Job().Running());
    WaitForJob();
    EXPECT_TRUE(fs::exists(Dir.File("out/A.BMP")));
    EXPECT_TRUE(fs::exists(Dir.File("out/c.bmp")));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(FormMain, TabGoesFromTopLeftToBottomRight) {
    TFormMain& f = Open();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    // The size edits of the items not chosen are disabled and skipped.
    const std::vector<QWidget*> expected = {
        f.EditSourceFolder, f.ButtonSourceFolder, f.EditResultFolder, f.ButtonResultFolder,
        f.FilterComboBox1, f.FileListBoxSource, f.RadioGroupItems->button(0), f.EditImagePercent,
        f.EditImageQuality, f.ComboBoxSaveType, f.ListBoxGallery,
        f.ButtonAddImage, f.ButtonAddAll, f.ButtonResize, f.ButtonRemoveImage, f.ButtonRemoveAll,
        f.ButtonOptions, f.EditSourceFolder,
    };
    // The expected list begins and ends with this edit, so the last Tab also checks that the focus
    // comes round to the start. A radio group is a single stop, the chosen button; its other items
    // are reached with the arrow keys.
    f.EditSourceFolder->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited = {QApplication::focusWidget()};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        // Each Tab goes to the control that has the focus now, so a wrong stop shows in the list
        // at the place where the order first departs.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, expected);
}

// ---- Preview ------------------------------------------------------------------------

struct TPreviewCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and must differ from case to case.
    const char* Name;
    int Width, Height;
    QRect Thumbnail;
};

// FormMain is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Preview : public FormMain, public testing::WithParamInterface<TPreviewCase> {};

TEST_P(Preview, FitsTheThumbnailAndCentresIt) {
    const TPreviewCase& c = GetParam();
    const std::string src = Dir.File("src");
    fs::create_directory(src);
    WriteSolidBmp(src + "/pic.bmp", c.Width, c.Height, clRed);
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    SelectRows(f.FileListBoxSource, {0});
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // The longer side becomes 119 and the other follows: 160 x 120 gives 119 * 120 / 160 = 89.25,
    // so 89. The place is half of what is left of 129 x 121, (129 - 119) / 2 = 5 and (121 - 89) /
    // 2 = 16. For 600 x 2 the height would be 0.4 and is held at 1. The 40 x 40 case shows that
    // small images are enlarged.
    EXPECT_EQ(f.ThumbnailRect(), c.Thumbnail);
    EXPECT_EQ(Text(f.PanelImageSize), "Size: " + std::to_string(c.Width) + " x " + std::to_string(c.Height));
    // What the control shows: red inside the thumbnail (the filter's sums
    // may lose a step), silver exactly around it.
    const QImage& p = f.ImageSourcePreview->Picture();
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            // ASSERT ends the test at the first wrong pixel; a misplaced thumbnail would otherwise
            // report thousands of the 15609.
            const QRgb got = p.pixel(x, y);
            if (c.Thumbnail.contains(x, y))
                ASSERT_TRUE(qRed(got) >= 250 && qGreen(got) <= 4 && qBlue(got) <= 4) << x << "," << y;
            else
                ASSERT_EQ(got, qRgb(192, 192, 192)) << x << "," << y;
        }
    // Nothing of the preview stays in the working bitmaps for a job.
    for (TBitmap* b : {&Objects.SourceBitmap, &Objects.ResultBitmap}) {
        EXPECT_TRUE(b->Empty());
        EXPECT_FALSE(b->Transparent());
        EXPECT_FALSE(b->TransparentColorFixed());
    }
}

// The last argument takes each test's name from its case, so a failure reads as Landscape or
// Portrait and not as a number.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Preview,
    testing::Values(
        // 160 x 120 scales as 1600 x 1200 does: 119 x 89 at (5, 16).
        TPreviewCase{"Landscape", 160, 120, QRect(5, 16, 119, 89)},
        TPreviewCase{"Portrait", 120, 160, QRect(20, 1, 89, 119)},
        TPreviewCase{"Square", 40, 40, QRect(5, 1, 119, 119)},
        TPreviewCase{"ThinKeepsOnePixel", 600, 2, QRect(5, 60, 119, 1)}),
    [](const testing::TestParamInfo<TPreviewCase>& i) { return std::string(i.param.Name); });

TEST_F(FormMain, PreviewShowsTheFirstSelectedAndKeepsTheSizeLineOnError) {
    const std::string src = MakeSourceFolder();
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    // "First" means the topmost row and not the first one given here: row 0 is A.BMP with 30 x 40,
    // while row 2 would show 20 x 20.
    SelectRows(f.FileListBoxSource, {2, 0, 1});
    EXPECT_EQ(Text(f.PanelImageSize), "Size: 30 x 40");
    // A damaged file: its error, a plain preview, the size line as it was.
    WriteFileText(src + "/c.bmp", "BM broken");
    SelectRows(f.FileListBoxSource, {2});
    ASSERT_EQ(Errors.size(), 1u);
    // The wording is the decoder's own affair, so only the final dot added for display is checked.
    EXPECT_EQ(Errors[0].back(), '.');
    EXPECT_EQ(Text(f.PanelImageSize), "Size: 30 x 40");
    // The middle of the 129 x 121 picture, which any thumbnail would cover.
    EXPECT_EQ(f.ImageSourcePreview->Picture().pixel(64, 60), qRgb(192, 192, 192));
    EXPECT_TRUE(Objects.ResultBitmap.Empty());
    f.FileListBoxSource->clearSelection();
    EXPECT_EQ(Text(f.PanelImageSize), "");
}

// A photo stored sideways previews upright, as the batch turns it, and the
// size line gives the upright size.
TEST_F(FormMain, PreviewTurnsAPhotoAsTheBatchDoes) {
    const std::string src = Dir.File("src");
    fs::create_directory(src);
    TBitmap upright;
    // The loop below writes all three bytes of every pixel, so nothing depends on what the bitmap
    // holds at first.
    upright.SetSize24Unfilled(120, 160);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 120; ++x) {
            std::uint8_t* p = upright.Scanline(y) + 3 * x;
            p[0] = 0, p[1] = 0, p[2] = y < 80 ? 255 : 0;  // red above, black below
        }
    TJPEGImage jpeg;
    // The pixels are laid out for orientation 6 and the Exif block below names the same number;
    // the two must agree. Orientation 6 asks the viewer for a quarter turn clockwise, so the
    // stored picture is 160 x 120.
    jpeg.Assign(StoredPicture(upright, 6).get());
    // The best quality keeps the flat colours close to what was drawn; the bounds at the end leave
    // room for what JPEG still changes.
    jpeg.Quality = 100;
    jpeg.Metadata.Exif = ExifBlock(true, 6);
    jpeg.SaveToFile(src + "/sideways.jpg");
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    SelectRows(f.FileListBoxSource, {0});
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Text(f.PanelImageSize), "Size: 120 x 160");
    // Unturned, the photo would be shown as 119 x 89 at (5, 16), like the landscape case above.
    EXPECT_EQ(f.ThumbnailRect(), QRect(20, 1, 89, 119));
    const QImage& p = f.ImageSourcePreview->Picture();
    EXPECT_GT(qRed(p.pixel(64, 20)), 240);
    EXPECT_LT(qRed(p.pixel(64, 100)), 15);
}

TEST_F(FormMain, PreviewLeavesTheJobsFormatMemoryAsItWas) {
    const std::string src = Dir.File("src");
    fs::create_directory(src);
    // A progressive file is needed: a decode that wrote to the job's memory would leave a trace
    // there, which an ordinary file might not.
    fs::copy_file(TestData("jpeg/image-rs/progressive/cat.jpg"), src + "/cat.jpg");
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    SelectRows(f.FileListBoxSource, {0});
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Text(f.PanelImageSize), "Size: 320 x 240");
    EXPECT_EQ(f.ThumbnailRect(), QRect(5, 16, 119, 89));
    // A progressive file previewed does not make the job's JPEG results
    // progressive, and its picture is not kept.
    EXPECT_EQ(f.Job().Memory(), TFormatMemory{});
    EXPECT_TRUE(Objects.ResultBitmap.Empty());
}

// ---- The job ---------------------------------------------------------------------------

TEST_F(FormMain, ResizeButtonRunsTheJobOverTheBatchList) {
    const std::string src = MakeSourceFolder();
    const std::string out = Dir.File("out");
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText(ToQString(out));
    f.EditImagePercent->setText("50");
    // A.BMP, b.bmp and c.bmp, the three files that can be decoded.
    SelectRows(f.FileListBoxSource, {0, 1, 2});
    QTest::mouseClick(f.ButtonAddImage, Qt::LeftButton);
    // The button press hands the entries to the workers; the timer shows
    // what became of them.
    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    // Checked before the message loop runs again: the press itself turns the button into "Stop"
    // and starts the timer, while progress and status wait for the timer's first round.
    EXPECT_EQ(Text(f.ButtonResize), "Stop");
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    EXPECT_EQ(Text(f.StatusText), "");
    WaitForJob();
    // Statuses name entries in list order, progress only grows.
    for (const std::string& s : Statuses)
        EXPECT_TRUE(s == " Resize: A.BMP" || s == " Resize: b.bmp" || s == " Resize: c.bmp") << s;
    // The three names are in alphabetical order in the list, so sorted texts mean list order. A
    // fast job may leave few statuses or none; the check then holds without saying much.
    EXPECT_TRUE(std::is_sorted(Statuses.begin(), Statuses.end(), [](const std::string& a, const std::string& b) {
        return LowerCase(a) < LowerCase(b);
    }));
    // The last value is the 0 of the end.
    if (!Progress.empty()) Progress.pop_back();
    // Values may repeat or skip, but the bar must not go back before the job ends.
    EXPECT_TRUE(std::is_sorted(Progress.begin(), Progress.end()));
    EXPECT_EQ(Text(f.ButtonResize), "Resize Images");
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    EXPECT_EQ(Text(f.StatusText), "");
    EXPECT_EQ(Text(f.PanelFilesSourceCount), "Images: 6");
    EXPECT_EQ(Text(f.PanelFilesResultCount), "Images: 3");
    // Half of 30, 40 and 20 pixels. A.BMP and b.bmp are checked by width and c.bmp by height.
    EXPECT_EQ(ReadBmp(out + "/A.BMP")->Width(), 15);
    EXPECT_EQ(ReadBmp(out + "/b.bmp")->Width(), 20);
    EXPECT_EQ(ReadBmp(out + "/c.bmp")->Height(), 10);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// A format whose decode waits until the test lets it fail: the image in
// flight when Stop is pressed.
struct TStuckCard {
    // Lets the test and the worker thread wait for each other: the worker sets Entered, the test
    // sets Released, and both flags are touched only under Lock. One condition variable serves
    // both directions, so each side waits with a condition of its own and wakes with notify_all.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false, Released = false;
};
TStuckCard StuckCard;

TEST_F(FormMain, StopShowsTheFailureOfTheImageInFlight) {
    TFormatTable table = DefaultFormats();
    // A copy of an existing row, so that the members not replaced below hold usable values.
    TImageFormat stuck = table.front();
    stuck.Id = "stk";
    stuck.Extensions = {".stk"};
    stuck.ListPatterns = {"*.stk"};
    stuck.Capabilities = fcRead;
    // Answers without reading, so the one byte in the file does not matter and the entry gets as
    // far as its decode.
    stuck.ReadHeader = [](TStream&, TFormatMemory&, const TDecodeLimits&) { return TImageHeader{4, 4}; };
    stuck.Decode = [](TStream&, TDecodedImage&, TFormatMemory&, const TDecodeOptions&) {
        std::unique_lock<std::mutex> lock(StuckCard.Lock);
        StuckCard.Entered = true;
        StuckCard.Changed.notify_all();
        // Waiting gives the lock up, which is what lets the test look at Entered and set Released
        // meanwhile. The condition is also tested before the first sleep, so a release that came
        // earlier would not be missed.
        StuckCard.Changed.wait(lock, [] { return StuckCard.Released; });
        throw EReadError("the card was pulled out");
    };
    table.push_back(stuck);
    const std::string src = MakeSourceFolder();
    WriteFileText(src + "/0card.stk", "x");
    TFormMain& f = Open(table);
    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText(ToQString(Dir.File("out")));
    // Put into the batch directly, without a selection in the file list, so it is the only entry
    // and surely the one in flight.
    f.ListBoxGallery->AddName("0card.stk");
    // A read-only row has no result of its own kind: saved as BMP.
    f.ComboBoxSaveType->setCurrentIndex(1);
    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    {
        // Stop may be pressed only once the decode has begun; before that, the entry might not be
        // started at all and there would be no failure to show. The block gives the lock back
        // before the click.
        std::unique_lock<std::mutex> lock(StuckCard.Lock);
        ASSERT_TRUE(StuckCard.Changed.wait_for(lock, std::chrono::seconds(30), [] { return StuckCard.Entered; }));
    }
    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);  // Stop
    {
        // The image is let go only after Stop was pressed, so its failure surely arrives while the
        // job is stopping. It must be reported even so.
        std::lock_guard<std::mutex> lock(StuckCard.Lock);
        StuckCard.Released = true;
        StuckCard.Changed.notify_all();
    }
    WaitForJob();
    ASSERT_EQ(Errors.size(), 1u);
    // Searched for and not compared as a whole, since the box may hold more than the entry's own
    // line.
    EXPECT_NE(Errors[0].find("0card.stk: the card was pulled out"), std::string::npos) << Errors[0];
}

TEST_F(FormMain, FailuresComeAsOneSummaryAtTheEnd) {
    const std::string src = MakeSourceFolder();
    WriteFileText(src + "/b.bmp", "BM broken");
    WriteFileText(src + "/c.bmp", "BM broken too");
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText(ToQString(Dir.File("out")));
    QTest::mouseClick(f.ButtonAddAll, Qt::LeftButton);
    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    WaitForJob();
    ASSERT_EQ(Errors.size(), 1u);
    // rfind with position 0 tests whether the text begins with this. b.bmp and c.bmp were
    // overwritten above, d.PNG, e.jpg and xjpg were no images from the start, and only A.BMP is
    // left: 5 of 6. The decoders' own messages are left open.
    EXPECT_EQ(Errors[0].rfind("5 of 6 images failed:\nb.bmp: ", 0), 0u) << Errors[0];
    EXPECT_NE(Errors[0].find("\nc.bmp: "), std::string::npos);
    EXPECT_NE(Errors[0].find("\nd.PNG: "), std::string::npos);
    EXPECT_NE(Errors[0].find("\ne.jpg: "), std::string::npos);
    EXPECT_NE(Errors[0].find("\nxjpg: "), std::string::npos);
    EXPECT_TRUE(fs::exists(Dir.File("out/A.BMP")));
}

TEST_F(FormMain, StopEndsTheJobEarlyAndAnEmptyFolderTextIsAFailure) {
    const std::string src = Dir.File("many");
    fs::create_directory(src);
    // Numbers from 100 to 129 all have three digits, so the order of the names is that of the
    // numbers. The images are large enough for the job to be still at work when Stop is pressed.
    for (int i = 0; i < 30; ++i) WritePatternBmp(src + "/p" + std::to_string(100 + i) + ".bmp", 600, 400, i);
    WriteFileText(src + "/p101.bmp", "BM broken");
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText(ToQString(Dir.File("out")));
    QTest::mouseClick(f.ButtonAddAll, Qt::LeftButton);
    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    // By then the checks below count on two results written and on p101.bmp having failed, so the
    // stop must not come earlier.
    ASSERT_TRUE(WaitUntil([&] { return f.Job().Index() >= 3; }));
    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    // The images in flight are finished, no other is begun; a second press
    // meanwhile changes nothing. (When they were already done, the job ended
    // inside the first press, and a second would rightly start anew.)
    if (f.Job().State() == jsStopping) QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    WaitForJob();
    EXPECT_EQ(Text(f.ButtonResize), "Resize Images");
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    EXPECT_EQ(Text(f.StatusText), "");
    std::vector<std::string> written;
    // A directory is listed in no particular order, and the check below needs that of the names.
    for (const auto& e : fs::directory_iterator(Dir.File("out"))) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    ASSERT_GE(written.size(), 2u);
    // 29 of the 30 images are good, so fewer files mean that the stop took effect. In the loop
    // below the first name is p100; from the second on the number is one higher, 100 + 1 + 1 =
    // 102, because p101 left no result.
    EXPECT_LT(written.size(), 29u);
    // What was written is the start of the list, the failed entry left out.
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], "p" + std::to_string(100 + i + (i >= 1 ? 1 : 0)) + ".bmp");
    // What failed before the stop comes as one summary once the job is idle.
    ASSERT_EQ(Errors.size(), 1u);
    // The total is the length of the batch and not the number of images begun before the stop.
    EXPECT_EQ(Errors[0].rfind("1 of 30 images failed:\np101.bmp: ", 0), 0u) << Errors[0];
    Errors.clear();

    // Results never go wherever the process happens to be.
    f.EditResultFolder->setText("");
    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    WaitForJob();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].rfind("30 of 30 images failed:\np100.bmp: The result folder is not set\n", 0), 0u) << Errors[0];
    // The summary is cut short: ten of the thirty failures are listed, and the other twenty only
    // counted.
    EXPECT_NE(Errors[0].find("\n(20 more)"), std::string::npos) << Errors[0];
}

TEST_F(FormMain, AnswersEventsWhileALargeImageIsResized) {
    const std::string src = Dir.File("big");
    fs::create_directory(src);
    // Twelve million pixels keep the workers busy long enough for the checks made during the job.
    WritePatternBmp(src + "/big.bmp", 4000, 3000, 1);
    TFormMain& f = Open();
    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText(ToQString(Dir.File("out")));
    f.EditImagePercent->setText("50");
    QTest::mouseClick(f.ButtonAddAll, Qt::LeftButton);
    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    // The image is far from resized when the event loop comes round and
    // the window takes typing.
    bool answered = false;
    // A timer of zero fires as soon as the event loop comes round, so it shows that the window's
    // thread is not blocked by the resizing.
    QTimer::singleShot(0, &f, [&] { answered = true; });
    ASSERT_TRUE(WaitUntil([&] { return answered; }));
    // The cursor stands behind "84.5", so the key makes it "84.51", and the edit parses it at once
    // although a job is running.
    QTest::keyClicks(f.EditImageQuality, "1");
    EXPECT_EQ(f.ImageQuality(), 84.51f);
    EXPECT_TRUE(f.Job().Running());
    EXPECT_EQ(Text(f.ButtonResize), "Stop");
    // With no result written yet, the typing was surely answered during the work and not after it.
    EXPECT_FALSE(fs::exists(Dir.File("out/big.bmp")));
    WaitForJob();
    EXPECT_EQ(ReadBmp(Dir.File("out/big.bmp"))->Width(), 2000);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// ---- The options dialog ----------------------------------------------------------------

class Options : public FormMain {
protected:
    // The base class has to run first, as an override replaces its SetUp. The folders of the
    // presets file are not made here; a test that starts with such a file creates them itself.
    void SetUp() override {
        FormMain::SetUp();
        PresetsPath = Dir.File("config/skorvan/presets.ini");
    }

    TFormMain& OpenWithPresets() {
        TFormMain& f = Open();
        // Set after the start but before any dialog opens. Both hooks keep the tests away from the
        // user's real presets and from a question that nobody would answer.
        f.PresetsFile = PresetsPath;
        f.AskPresetName = [this] { return NextPresetName; };
        return f;
    }

    // Presses "Options...", lets Change work on the modal dialog, then
    // presses OK or Cancel.
    void RunDialog(const std::function<void(TOptionsDialog&)>& Change, QDialogButtonBox::StandardButton Press) {
        // The press on "Options..." returns only when the dialog is closed, so the work has to be
        // queued before it. The timer then fires inside the dialog's own message loop. For the
        // same reason the locals captured by reference are still alive when it does. Press must be
        // a button that really closes the dialog: after a refused OK the call would not return.
        bool seen = false;
        QTimer::singleShot(0, Form.get(), [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = dynamic_cast<TOptionsDialog*>(modal);
            if (dialog != nullptr) {
                seen = true;
                EXPECT_EQ(ToStdString(dialog->windowTitle()), "Options");
                Change(*dialog);
                QTest::mouseClick(dialog->Buttons->button(Press), Qt::LeftButton);
            } else if (modal != nullptr) {
                // Some other box came up in place of the dialog; closing it lets the test fail
                // instead of hanging.
                modal->close();
            }
        });
        QTest::mouseClick(Form->ButtonOptions, Qt::LeftButton);
        // Without this, a dialog that did not open would skip all the checks in Change and the
        // test would pass.
        EXPECT_TRUE(seen);
    }

    std::string PresetsPath;
    std::optional<std::string> NextPresetName;
};

TEST_F(Options, TheButtonTakesTheFreeStripAndMovesNothing) {
    TFormMain& f = Open();
    EXPECT_EQ(f.ButtonOptions->geometry(), QRect(432, 484, 73, 23));
    EXPECT_EQ(Text(f.ButtonOptions), "Options...");
    // Only direct children, since a geometry is relative to the widget's parent and those of
    // deeper widgets could not be compared with the button's.
    for (QWidget* w : f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != f.ButtonOptions && w->isVisible()) {
            EXPECT_FALSE(w->geometry().intersects(f.ButtonOptions->geometry())) << w->metaObject()->className();
        }
}

TEST_F(Options, CancelChangesNothingAndOkHandsTheOptionsToTheJobAndTheFile) {
    TFormMain& f = OpenWithPresets();
    f.EditSourceFolder->setText("/src");
    f.EditResultFolder->setText("/out");
    // Run twice, first with Cancel and then with OK. As it begins by checking the defaults, the
    // second run also proves that the cancelled one left nothing behind in the dialog.
    const auto change = [](TOptionsDialog& d) {
        // The defaults first.
        EXPECT_TRUE(d.CheckAutoOrient->isChecked());
        EXPECT_FALSE(d.CheckStrip->isChecked());
        EXPECT_EQ(d.ComboCollision->currentIndex(), 0);
        EXPECT_EQ(ToStdString(d.ComboPNGCompression->currentText()), "default");
        EXPECT_EQ(Text(d.EditNamePattern), "{name}");
        // Unchecked, the boxes offer what a check starts from.
        EXPECT_FALSE(d.SpinMaxFileSize->isEnabled());
        EXPECT_EQ(d.SpinMaxFileSize->value(), 500);
        EXPECT_FALSE(d.SpinSharpen->isEnabled());
        EXPECT_EQ(d.SpinSharpen->value(), 0.5);
        // A click turns each box over: the one for orientation was checked and goes off, the other
        // nine go on.
        for (QCheckBox* c : {d.CheckAutoOrient, d.CheckStrip, d.CheckKeepAlpha, d.CheckNoEnlarge, d.CheckKeepTime,
                             d.CheckLossless, d.CheckFast, d.CheckToSRGB, d.CheckMaxFileSize, d.CheckSharpen})
            c->click();
        EXPECT_TRUE(d.SpinMaxFileSize->isEnabled() && d.SpinSharpen->isEnabled());
        // The enum's value is used as the index, so the entries of both combo boxes must stand in
        // the order of their enums.
        d.ComboCollision->setCurrentIndex(cpRename);
        d.ComboPNGCompression->setCurrentIndex(pngBest);
        d.EditNamePattern->setText("{name}-{width}");
        d.SpinMaxFileSize->setValue(300);
        // Up from the default by one step.
        QTest::keyClick(d.SpinSharpen, Qt::Key_Up);
    };
    RunDialog(change, QDialogButtonBox::Cancel);
    const TResizeSettings defaults;
    // Goes through the table of options and compares their texts, so an option added to the table
    // is covered without a change here. Rows with another Keep are left out.
    for (const TOptionKey& row : OptionKeys()) {
        if (row.Keep == okWindow) {
            EXPECT_EQ(row.ToText(f.Settings()), row.ToText(defaults)) << row.Key;
        }
    }

    RunDialog(change, QDialogButtonBox::Ok);
    const TResizeSettings s = f.Settings();
    EXPECT_FALSE(s.AutoOrient);
    EXPECT_TRUE(s.Strip && s.KeepAlpha && s.NoEnlarge && s.KeepTime && s.Lossless && s.Fast);
    EXPECT_EQ(s.OnCollision, cpRename);
    EXPECT_EQ(s.PNGCompression, pngBest);
    EXPECT_TRUE(s.ToSRGB);
    EXPECT_EQ(s.NamePattern, "{name}-{width}");
    // The box counts in KB and the setting in bytes: 300 * 1024 = 307200, the number found in the
    // file below.
    EXPECT_EQ(s.MaxFileSize, 300 * 1024);
    // One step up from 0.5, so the box moves by 0.1.
    EXPECT_EQ(s.Sharpen, 0.6f);
    // The window's own values are untouched.
    EXPECT_EQ(s.SizeMode, smPercent);
    EXPECT_EQ(s.SaveType, stSource);
    EXPECT_EQ(Text(f.EditImageQuality), "84.5");

    Close();
    const std::string text = ReadFileText(SettingsPath);
    // Neighbouring lines are searched for as one text, which also pins down their order and that
    // they follow the seven keys of the window.
    EXPECT_NE(text.find("Image Quality=84.5\nOn Collision=rename\nAuto Orient=no\nStrip Metadata=yes\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Max File Size=307200\nName Pattern={name}-{width}\nSharpen=0.6\nConvert To SRGB=yes\n"),
              std::string::npos)
        << text;
    // The settings file holds no line for the size mode; in a preset, which is also written by
    // this dialog, it does have one.
    EXPECT_EQ(text.find("Size Mode"), std::string::npos) << text;
    // A second window over the same file; f refers to the one that Close deleted.
    TFormMain& again = OpenWithPresets();
    // The dialog shows what the file kept.
    RunDialog(
        [](TOptionsDialog& d) {
            EXPECT_FALSE(d.CheckAutoOrient->isChecked());
            EXPECT_TRUE(d.CheckFast->isChecked());
            EXPECT_EQ(d.ComboCollision->currentIndex(), cpRename);
            EXPECT_TRUE(d.CheckToSRGB->isChecked());
            EXPECT_EQ(Text(d.EditNamePattern), "{name}-{width}");
            EXPECT_TRUE(d.CheckMaxFileSize->isChecked() && d.SpinMaxFileSize->isEnabled());
            EXPECT_EQ(d.SpinMaxFileSize->value(), 300);
            EXPECT_TRUE(d.CheckSharpen->isChecked() && d.SpinSharpen->isEnabled());
            // The setting is the float 0.6, which as a double is slightly more than 0.6. The
            // comparison holds because the box rounds what it is given to its own decimals.
            EXPECT_EQ(d.SpinSharpen->value(), 0.6);
        },
        QDialogButtonBox::Cancel);
    again.EditSourceFolder->setText("/src");
    again.EditResultFolder->setText("/out");
    // The same walk over the table, now against the settings taken before the close: each option
    // must survive the way through the file.
    for (const TOptionKey& row : OptionKeys()) {
        if (row.Keep == okWindow) {
            EXPECT_EQ(row.ToText(again.Settings()), row.ToText(s)) << row.Key;
        }
    }
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(Options, TheJobWorksWithTheDialogsOptions) {
    const std::string src = Dir.File("src");
    fs::create_directory(src);
    WritePatternBmp(src + "/small.bmp", 20, 10, 1);
    TFormMain& f = OpenWithPresets();
    f.EditSourceFolder->setText(ToQString(src));
    f.EditResultFolder->setText(ToQString(Dir.File("out")));
    // Twice the size, which the option against enlarging then forbids, so the image keeps its 20 x
    // 10 pixels.
    f.EditImagePercent->setText("200");
    RunDialog(
        [](TOptionsDialog& d) {
            d.CheckNoEnlarge->setChecked(true);
            d.EditNamePattern->setText("{index}-{name}-{width}x{height}");
            d.CheckSharpen->setChecked(true);
            d.SpinSharpen->setValue(1.5);
        },
        QDialogButtonBox::Ok);
    QTest::mouseClick(f.ButtonAddAll, Qt::LeftButton);
    QTest::mouseClick(f.ButtonResize, Qt::LeftButton);
    WaitForJob();
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // The index counts from 1, and width and height are those of the result: 20x10 and not the
    // 40x20 that 200 percent would give.
    const auto result = ReadBmp(Dir.File("out/1-small-20x10.bmp"));
    // Kept at its size, so the result is the source sharpened by that amount.
    const auto expected = ReadBmp(src + "/small.bmp");
    // The expected pixels come from the library's own function, so this checks that the dialog's
    // amount reaches the job, not how sharpening works.
    Sharpen(*expected, 1.5f);
    ASSERT_EQ(result->Width(), 20);
    // Compares the 60 bytes of pixels in each row, 20 pixels of three bytes.
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(std::memcmp(result->Scanline(y), expected->Scanline(y), 20 * 3), 0) << "row " << y;
    EXPECT_FALSE(fs::exists(Dir.File("out/small.bmp")));
}

TEST_F(Options, AnInvalidNamePatternIsRefusedWithItsReasonAndTheDialogStaysOpen) {
    // Each pattern breaks a different rule: empty, an unpaired brace, an unknown field, a slash,
    // and a name the file system reserves.
    const struct {
        const char* Pattern;
        const char* Error;
    } cases[] = {
        {"", "Invalid name pattern \"\": the pattern is empty."},
        {"{name", "Invalid name pattern \"{name\": a brace without its pair (fields are {name}, {ext}, {width}, "
                  "{height}, {index} or {date})"},
        {"{size}", "Invalid name pattern \"{size}\": unknown field {size} (fields are {name}, {ext}, {width}, "
                   "{height}, {index} or {date})"},
        {"a/{name}", "Invalid name pattern \"a/{name}\": the pattern names the file only, so it cannot hold a \"/\""},
        {"..", "Invalid name pattern \"..\": \"..\" is no file name."},
    };
    TFormMain& f = OpenWithPresets();
    // A valid name, so that saving a preset can fail only because of the pattern.
    NextPresetName = "mine";
    for (const auto& c : cases) {
        Errors.clear();
        RunDialog(
            [&](TOptionsDialog& d) {
                d.EditNamePattern->setText(c.Pattern);
                // This OK is refused, so the dialog is still open when the callback goes on. The
                // Cancel given to RunDialog closes it in the end.
                QTest::mouseClick(d.Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
                EXPECT_TRUE(d.isVisible());
                // The dialog's own focusWidget is asked, which is the child last given the focus,
                // so the answer does not depend on whether the dialog is the active window.
                EXPECT_EQ(d.focusWidget(), d.EditNamePattern);
                // Nor does it go into a preset, which could not be read back.
                QTest::mouseClick(d.ButtonSavePreset, Qt::LeftButton);
            },
            QDialogButtonBox::Cancel);
        // The same message twice, once for the refused OK and once for the refused preset.
        EXPECT_EQ(Errors, (std::vector<std::string>{c.Error, c.Error})) << c.Pattern;
    }
    EXPECT_FALSE(fs::exists(PresetsPath));
    EXPECT_EQ(f.CurrentSettings().NamePattern, "{name}");

    Errors.clear();
    RunDialog([](TOptionsDialog& d) { d.EditNamePattern->setText("{index} {name}"); }, QDialogButtonBox::Ok);
    EXPECT_EQ(f.CurrentSettings().NamePattern, "{index} {name}");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(Options, APresetSetsTheNewOptionsAndUntouchedBoxesKeepItsExactValues) {
    fs::create_directories(Dir.File("config/skorvan"));
    // As skorvan-batch saves them: values the boxes can only round.
    WriteFileText(PresetsPath, "[sharp]\nMax File Size=123456\nName Pattern={index}-{name}\nSharpen=0.333\n"
                           "Convert To SRGB=yes\n");
    TFormMain& f = OpenWithPresets();
    RunDialog(
        [](TOptionsDialog& d) {
            // setCurrentIndex would not do: activated is the signal for a choice made by the user,
            // and changing the index in code does not send it. The test therefore sends the signal
            // itself.
            emit d.ComboPresets->activated(d.ComboPresets->findText("sharp"));
            EXPECT_TRUE(d.CheckMaxFileSize->isChecked() && d.SpinMaxFileSize->isEnabled());
            // 123456 / 1024 is 120.56, shown as 121, and 0.333 is shown as 0.33.
            EXPECT_EQ(d.SpinMaxFileSize->value(), 121);
            EXPECT_TRUE(d.CheckSharpen->isChecked() && d.SpinSharpen->isEnabled());
            EXPECT_EQ(d.SpinSharpen->value(), 0.33);
            EXPECT_EQ(Text(d.EditNamePattern), "{index}-{name}");
            EXPECT_TRUE(d.CheckToSRGB->isChecked());
        },
        QDialogButtonBox::Ok);
    TResizeSettings s = f.CurrentSettings();
    // Had OK read the box, this would be 121 * 1024 = 123904. A box nobody touched must hand back
    // the value it was given, not the rounded one it shows.
    EXPECT_EQ(s.MaxFileSize, 123456);
    EXPECT_EQ(s.Sharpen, 0.333f);
    EXPECT_EQ(s.NamePattern, "{index}-{name}");
    EXPECT_TRUE(s.ToSRGB);

    // A box the user changes gives its own value; an unchecked one, none.
    RunDialog(
        [](TOptionsDialog& d) {
            // A change of the box ends that: the limit is now 200 * 1024 = 204800 bytes.
            // Unchecking the sharpening gives 0, which stands for none, whatever its box still
            // shows.
            d.SpinMaxFileSize->setValue(200);
            d.CheckSharpen->click();
            EXPECT_FALSE(d.SpinSharpen->isEnabled());
        },
        QDialogButtonBox::Ok);
    s = f.CurrentSettings();
    EXPECT_EQ(s.MaxFileSize, 200 * 1024);
    EXPECT_EQ(s.Sharpen, 0);
    RunDialog(
        [](TOptionsDialog& d) {
            // The other way round: the limit goes off and becomes 0, and the sharpening comes back
            // on with a new amount in place of the 0.333.
            d.CheckMaxFileSize->click();
            d.CheckSharpen->click();
            d.SpinSharpen->setValue(0.4);
        },
        QDialogButtonBox::Ok);
    s = f.CurrentSettings();
    EXPECT_EQ(s.MaxFileSize, 0);
    EXPECT_EQ(s.Sharpen, 0.4f);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(Options, PresetsAreSavedAndAppliedThroughTheSharedFile) {
    // One as skorvan-batch saves it: size, type and one option.
    fs::create_directories(Dir.File("config/skorvan"));
    // Only four keys, so what this preset leaves alone can be told from what it sets.
    WriteFileText(PresetsPath, "[small png]\nSize Mode=pixels\nImage Pixels=64\nSave Type=png\nKeep Alpha=yes\n");
    TFormMain& f = OpenWithPresets();
    f.EditImageQuality->setText("90");
    NextPresetName = "mine";
    RunDialog(
        [&](TOptionsDialog& d) {
            // One preset and one entry that is none; a file without a usable preset gives a count
            // of 1, as the last test shows.
            EXPECT_EQ(d.ComboPresets->count(), 2);
            // Checked before saving, so "mine" must hold it, though OK has not yet handed it to
            // the window.
            d.CheckStrip->setChecked(true);
            QTest::mouseClick(d.ButtonSavePreset, Qt::LeftButton);
            EXPECT_EQ(ToStdString(d.ComboPresets->currentText()), "mine");
            // Another preset sets its own values and leaves the rest.
            emit d.ComboPresets->activated(d.ComboPresets->findText("small png"));
            EXPECT_TRUE(d.CheckKeepAlpha->isChecked());
            EXPECT_TRUE(d.CheckStrip->isChecked());
        },
        QDialogButtonBox::Ok);
    const std::string text = ReadFileText(PresetsPath);
    // A saved preset names the size mode, the save type and also options at their defaults, unlike
    // the window's settings file. Without them it could not undo what another preset has set. The
    // quality of 90 comes from the window's edit, not from the dialog.
    EXPECT_NE(text.find("[mine]\nSize Mode=percent\nImage Percent=100\nImage Pixels=1024\nImage Width=1024\n"
                        "Image Height=768\nImage Quality=90\nSave Type=source\nOn Collision=fail\nAuto Orient=yes\n"
                        "Strip Metadata=yes\n"),
              std::string::npos)
        << text;
    // OK set the window's controls from the preset.
    EXPECT_EQ(f.RadioGroupItemIndex(), 1);
    EXPECT_EQ(Text(f.EditImagePixels), "64");
    EXPECT_TRUE(f.EditImagePixels->isEnabled());
    EXPECT_EQ(ToStdString(f.ComboBoxSaveType->currentText()), "png");
    // The preset says nothing of the quality, so the window keeps its 90.
    EXPECT_EQ(Text(f.EditImageQuality), "90");

    // Back to "mine": the design's values as they were when it was saved.
    RunDialog([](TOptionsDialog& d) { emit d.ComboPresets->activated(d.ComboPresets->findText("mine")); },
              QDialogButtonBox::Ok);
    EXPECT_EQ(f.RadioGroupItemIndex(), 0);
    EXPECT_EQ(ToStdString(f.ComboBoxSaveType->currentText()), "source");
    // The first preset had switched this on. It goes off because "mine" was saved with its default
    // written out.
    EXPECT_FALSE(f.CurrentSettings().KeepAlpha);
    EXPECT_TRUE(Errors.empty()) << Errors.front();

    // A name that cannot be one, and a cancelled name, write nothing.
    const std::string before = ReadFileText(PresetsPath);
    // A bracket would break the section line that holds a preset's name, so it is refused with a
    // message. The second round, without a value, is a cancelled question and must stay silent;
    // hence one error for both.
    for (const std::optional<std::string>& name : {std::optional<std::string>("a]"), std::optional<std::string>()}) {
        NextPresetName = name;
        RunDialog([](TOptionsDialog& d) { QTest::mouseClick(d.ButtonSavePreset, Qt::LeftButton); },
                  QDialogButtonBox::Cancel);
    }
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "a preset's name cannot hold '[' or ']': 'a]'");
    EXPECT_EQ(ReadFileText(PresetsPath), before);
}

TEST_F(Options, ADamagedPresetsFileIsShownAndNeverWritten) {
    fs::create_directories(Dir.File("config/skorvan"));
    const std::string damaged = "[web]\nStrip Metadata=perhaps\n";
    WriteFileText(PresetsPath, damaged);
    TFormMain& f = OpenWithPresets();
    NextPresetName = "mine";
    RunDialog(
        [&](TOptionsDialog& d) {
            // Nothing of a damaged file is offered, only the entry that is no preset.
            EXPECT_EQ(d.ComboPresets->count(), 1);
            QTest::mouseClick(d.ButtonSavePreset, Qt::LeftButton);
        },
        QDialogButtonBox::Ok);
    const std::string error = PresetsPath + ":2: 'perhaps' is not a value of 'Strip Metadata'";
    // Reported once when the dialog opens and once when saving is tried. Saving has to read the
    // file first, so a file it cannot understand is left as it is and the user's other presets are
    // not overwritten.
    EXPECT_EQ(Errors, (std::vector<std::string>{error, error}));
    EXPECT_EQ(ReadFileText(PresetsPath), damaged);
    (void)f;
}

}  // namespace
