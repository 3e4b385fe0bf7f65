// The window on the desktop: files and folders from the command line and
// from drops, the keyboard shortcuts and the tab order.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>
#include <filesystem>
#include <unistd.h>

#include "app/Codecs.h"
#include "app/FormatLists.h"
#include "app/ui/FormMain.h"

namespace skorvan {

namespace fs = std::filesystem;

namespace {

// Names listed in the report of a command line's refused names.
constexpr std::size_t MaxRefusedShown = 10;

enum TPathKind { pkFolder, pkImage, pkOther };

struct TPathInfo {
    TPathKind Kind;
    std::string Path;    // absolute, without a final "/"
    std::string Reason;  // why it cannot be opened (pkOther)
};

// What a given or dropped name is, by what it is on disk now.
TPathInfo ClassifyPath(const std::string& Name) {
    if (!Name.starts_with('/') && Name.find("://") != std::string::npos) return {pkOther, Name, "not a local file"};
    std::error_code ec;
    std::string path = fs::absolute(fs::path(Name), ec).lexically_normal().string();
    if (ec) return {pkOther, Name, ec.message()};
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return {pkOther, path, "no such file or folder"};
    if (fs::is_directory(status))
        return ::access(path.c_str(), R_OK | X_OK) == 0 ? TPathInfo{pkFolder, path, ""}
                                                         : TPathInfo{pkOther, path, "the folder cannot be read"};
    if (!fs::is_regular_file(status)) return {pkOther, path, "not a file or folder"};
    if (::access(path.c_str(), R_OK) != 0) return {pkOther, path, "the file cannot be read"};
    const std::string name = fs::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || FindFormatByExtension(DefaultFormats(), LowerCase(name.substr(dot))) == nullptr)
        return {pkOther, path, "not a " + ReadableLabels(DefaultFormats(), "or") + " file"};
    return {pkImage, path, ""};
}

bool SameFolder(const std::string& A, const std::string& B) {
    std::error_code ec;
    return !A.empty() && !B.empty() && fs::equivalent(A, B, ec);
}

}  // namespace

void TFormMain::AddFileToBatch(const std::string& Path) {
    std::error_code ec;
    const fs::path file = fs::absolute(fs::path(Path), ec).lexically_normal();
    const std::string name = file.filename().string();
    const std::string folder = file.parent_path().string();
    if (SameFolder(folder, ToStdString(EditSourceFolder->text())))
        ListBoxGallery->AddName(name);
    else
        ListBoxGallery->AddName(file.string(), ToQString(name + " (" + folder + ")"));
}

void TFormMain::OpenArguments(const std::vector<std::string>& Paths) {
    std::vector<std::string> refused;
    bool sourceChosen = false;
    for (const std::string& p : Paths) {
        const TPathInfo info = ClassifyPath(p);
        if (info.Kind == pkOther) {
            refused.push_back(p + ": " + info.Reason);
        } else if (info.Kind == pkFolder) {
            if (!sourceChosen)
                OpenSourceFolder(info.Path);
            else if (!SameFolder(info.Path, ToStdString(EditSourceFolder->text())))
                refused.push_back(p + ": only one folder can be the source folder");
            sourceChosen = true;
        } else {
            if (!sourceChosen) OpenSourceFolder(fs::path(info.Path).parent_path().string());
            sourceChosen = true;
            AddFileToBatch(info.Path);
        }
    }
    if (!refused.empty()) ShowError(ErrorDisplayText(MessageList("Not opened:", refused, MaxRefusedShown)));
}

bool TFormMain::DropPaths(const std::vector<std::string>& Paths) {
    std::vector<TPathInfo> ignored;
    bool folderDropped = false;
    for (const std::string& p : Paths) {
        TPathInfo info = ClassifyPath(p);
        if (info.Kind == pkFolder) {
            if (folderDropped && !SameFolder(info.Path, ToStdString(EditSourceFolder->text()))) {
                info.Reason = "one folder at a time";
                ignored.push_back(info);
                continue;
            }
            folderDropped = true;
            OpenSourceFolder(info.Path);
        } else if (info.Kind == pkImage) {
            AddFileToBatch(info.Path);
        } else {
            ignored.push_back(info);
        }
    }
    if (ignored.size() == 1)
        SetStatusText("Ignored " + fs::path(ignored.front().Path).filename().string() + ": " + ignored.front().Reason);
    else if (ignored.size() > 1)
        SetStatusText("Ignored " + std::to_string(ignored.size()) + " of " + std::to_string(Paths.size()) +
                      " dropped items: only folders and image files open here");
    return ignored.size() < Paths.size();
}

void TFormMain::dragEnterEvent(QDragEnterEvent* Event) {
    // Everything is let in, so that a drop of something else can say why it
    // was ignored. Only ever a copy: a file manager deletes what it moved.
    if (!(Event->possibleActions() & Qt::CopyAction)) return Event->ignore();
    Event->setDropAction(Qt::CopyAction);
    Event->accept();
}

void TFormMain::dropEvent(QDropEvent* Event) {
    std::vector<std::string> paths;
    if (const QMimeData* data = Event->mimeData())
        for (const QUrl& url : data->urls()) {
            // File names as the file system spells them, not as UTF-8.
            const QByteArray path = url.isLocalFile() ? QFile::encodeName(url.toLocalFile()) : url.toString().toUtf8();
            paths.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
        }
    bool taken = false;
    if (paths.empty())
        SetStatusText("Ignored the drop: only folders and image files open here");
    else
        Guarded([&] { taken = DropPaths(paths); });
    if (!taken) return Event->ignore();
    Event->setDropAction(Qt::CopyAction);
    Event->accept();
}

void TFormMain::SetUpDesktop() {
    setAcceptDrops(true);
    // An edit would take a dropped file as text; the window takes it instead.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->setAcceptDrops(false);

    const auto shortcut = [this](const QKeySequence& Keys, QWidget* Owner, Qt::ShortcutContext Context,
                                 std::function<void()> Run) {
        auto* s = new QShortcut(Keys, Owner);
        s->setContext(Context);
        connect(s, &QShortcut::activated, this, [this, Run] { Guarded(Run); });
    };
    // Ctrl+A is the lists' own: they select all in extended selection mode.
    shortcut(QKeySequence::Delete, ListBoxGallery, Qt::WidgetShortcut, [this] { ButtonRemoveImageClick(); });
    for (const int key : {Qt::Key_Return, Qt::Key_Enter})
        shortcut(QKeySequence(key), FileListBoxSource, Qt::WidgetShortcut, [this] { ButtonAddImageClick(); });
    shortcut(QKeySequence::Open, this, Qt::WindowShortcut, [this] { ButtonSourceFolderClick(); });
    // Starts only: a stop stays a deliberate press of the button.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter})
        shortcut(QKeySequence(Qt::CTRL | key), this, Qt::WindowShortcut, [this] {
            if (!FJob.Running()) ButtonResizeClick();
        });

    // Top left to bottom right: the folders line by line, then each column
    // of the middle band from the left, then the buttons, "Options..." last.
    QWidget* const order[] = {
        EditSourceFolder, ButtonSourceFolder, EditResultFolder, ButtonResultFolder,
        FilterComboBox1, FileListBoxSource,
        RadioGroupItems->button(0), EditImagePercent, RadioGroupItems->button(1), EditImagePixels,
        RadioGroupItems->button(2), EditImageWidth, RadioGroupItems->button(3), EditImageHeight,
        EditImageQuality, ComboBoxSaveType,
        ListBoxGallery,
        ButtonAddImage, ButtonAddAll, ButtonResize, ButtonRemoveImage, ButtonRemoveAll, ButtonOptions,
    };
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

}  // namespace skorvan
