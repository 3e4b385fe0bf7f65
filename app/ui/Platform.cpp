/*
 * Wraps the parts of Qt and the system that the window uses: error texts and dialogs, closing on a
 * signal, name lists with a filter, and a picture control. Standard exceptions escaping an event
 * handler reach TApplication::notify, which words them with ExceptionMessage and shows them with
 * ShowErrorBox. A filter choice runs from TFilterComboBox::ApplyMask to TFileListBox::SetMask,
 * which reads the folder again. Termination signals cross from their handler to the message loop
 * through one pipe shared by the process.
 */
#include "app/ui/Platform.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QSocketNotifier>
#include <QUrl>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace skorvan {

std::string ErrorDisplayText(std::string Message) {
    // The cast makes UTF-8 bytes from 0x80 up count as above "."; as signed chars they would be
    // negative. A text ending in ")" or "." stays as it is, so a second pass over the same message
    // changes nothing.
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.') Message += '.';
    return Message;
}

// The specific types are tested first; what() is the fallback for other exceptions.
std::string ExceptionMessage(const std::exception& Error) {
    if (const auto* e = dynamic_cast<const Exception*>(&Error)) return e->Message;
    if (dynamic_cast<const std::bad_alloc*>(&Error) != nullptr) return SOutOfMemory;
    return Error.what();
}

// With 5 lines and Shown = 3 the result is Head, three lines and "(2 more)". With exactly Shown
// lines no count is added.
std::string MessageList(std::string Head, const std::vector<std::string>& Lines, std::size_t Shown) {
    for (std::size_t i = 0; i < Lines.size() && i < Shown; ++i) Head += "\n" + Lines[i];
    if (Lines.size() > Shown) Head += "\n(" + std::to_string(Lines.size() - Shown) + " more)";
    return Head;
}

void ShowErrorBox(QWidget* Parent, const QString& Title, const std::string& Message) {
    QMessageBox box(QMessageBox::Critical, Title, ToQString(ErrorDisplayText(Message)), QMessageBox::Ok, Parent);
    box.exec();
}

std::optional<std::string> SelectDirectory(QWidget* Parent, const QString& Title, const std::string& Start) {
    const QString chosen = QFileDialog::getExistingDirectory(Parent, Title, ToQString(Start), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return std::nullopt;
    return ToStdString(chosen);
}

bool OpenDocument(const std::string& Address) {
    // fromUserInput takes a local path as well as a web address and supplies a missing scheme.
    return QDesktopServices::openUrl(QUrl::fromUserInput(ToQString(Address)));
}

namespace {

// Read end, then write end; -1 until the pipe is made. Global because a signal handler is given no
// context of its own.
int SignalPipe[2] = {-1, -1};

// May interrupt the program anywhere, so it calls only write, which is async-signal-safe, and
// restores errno for the code it interrupted. A failed write on a full pipe loses nothing: unread
// bytes already wait to trigger the close.
void OnTerminationSignal(int) {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

// The handlers are installed last, when the pipe and its reader exist. If the pipe cannot be made,
// the signals keep their previous action. A second call uses the same pipe.
void CloseOnTerminationSignal(QWidget* Window) {
    // The handler only writes to a pipe; the window is closed from the
    // message loop, where it is safe.
    if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, Window);
    QObject::connect(notifier, &QSocketNotifier::activated, Window, [Window] {
        char buffer[16];
        // Empties the pipe, or the notifier would fire again for the bytes left. The read end is
        // non-blocking, so read returns -1 once nothing is left and the loop ends.
        while (::read(SignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        Window->close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Qt delivers events through this method, so the try block covers the handlers they run. After an
// error the event is reported as not handled.
bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        ShowErrorBox(activeWindow(), applicationDisplayName(), ExceptionMessage(e));
    }
    return false;
}

QSize TFixedHeightDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QSize size = QStyledItemDelegate::sizeHint(Option, Index);
    size.setHeight(FHeight);
    return size;
}

TNameListBox::TNameListBox(QWidget* Parent) : QListWidget(Parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// Bytes that are not valid UTF-8 are replaced in the shown text only; the item's data keeps the
// original.
void TNameListBox::AddName(const std::string& Name) {
    AddName(Name, QString::fromUtf8(Name.data(), static_cast<qsizetype>(Name.size())));
}

void TNameListBox::AddName(const std::string& Name, const QString& Display) {
    auto* item = new QListWidgetItem(Display);
    item->setData(Qt::UserRole, QByteArray(Name.data(), static_cast<qsizetype>(Name.size())));
    const QString shown = QString::fromUtf8(Name.data(), static_cast<qsizetype>(Name.size()));
    if (Display != shown) item->setToolTip(shown);
    addItem(item);
}

std::string TNameListBox::Name(int Index) const {
    const QListWidgetItem* i = item(Index);
    // item() gives null for an index outside the list, which yields an empty name.
    if (i == nullptr) return "";
    const QByteArray bytes = i->data(Qt::UserRole).toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::vector<int> TNameListBox::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected()) rows.push_back(i);
    return rows;
}

TFileListBox::TFileListBox(QWidget* Parent) : TNameListBox(Parent) {}

void TFileListBox::SetDirectory(const std::string& Folder) {
    // Stored before the read, so after a failure Directory() already names the new folder.
    FDirectory = Folder;
    Update();
}

void TFileListBox::SetMask(const std::string& Mask) {
    FMask = Mask;
    Update();
}

void TFileListBox::Update() {
    // Cleared before ListFolder can throw, so names of the previous folder or mask do not remain
    // after an error.
    clear();
    if (FDirectory.empty()) return;
    for (const std::string& name : ListFolder(FDirectory, FMask)) AddName(name);
}

void TFilterComboBox::SetFilter(const std::string& Filter) {
    // Clearing and filling would emit index changes while the items and FMasks do not yet match.
    const QSignalBlocker block(this);
    clear();
    FMasks.clear();
    std::string_view rest = Filter;
    // Each pass takes a description and its mask: "Photos|*.jpg|All|*" gives two items with the
    // masks "*.jpg" and "*". A last description without a mask gets an empty one. Items and FMasks
    // must grow together, since Mask() looks up by item index.
    while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        const std::string description(rest.substr(0, bar));
        rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
        const std::size_t bar2 = rest.find('|');
        const std::string mask(rest.substr(0, bar2));
        rest = bar2 == std::string_view::npos ? std::string_view{} : rest.substr(bar2 + 1);
        addItem(ToQString(description));
        FMasks.push_back(mask);
    }
    setCurrentIndex(FMasks.empty() ? -1 : 0);
}

std::string TFilterComboBox::Mask() const {
    const int i = currentIndex();
    return i >= 0 && i < static_cast<int>(FMasks.size()) ? FMasks[static_cast<std::size_t>(i)] : "*";
}

void TFilterComboBox::ApplyMask() {
    if (FFileList != nullptr) FFileList->SetMask(Mask());
}

QColor ToQColor(TColor Color) {
    // Red is in the lowest byte: 0x336699 becomes red 0x99, green 0x66, blue 0x33.
    const TColor rgb = ColorToRGB(Color);
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>((rgb >> 16) & 0xFF));
}

TImage::TImage(QWidget* Parent) : QWidget(Parent) {}

void TImage::SetBounds(const QRect& Bounds) {
    setGeometry(Bounds);
    // DrawBitmap writes QRgb values straight into the scan lines, which needs this 32-bit format.
    QImage picture(Bounds.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    if (!FPicture.isNull()) {
        QPainter painter(&picture);
        painter.drawImage(0, 0, FPicture);
    }
    FPicture = picture;
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(rect(), FPicture);
}

void TImage::Fill(TColor Color) {
    FPicture.fill(ToQColor(Color));
    update();
}

void TImage::DrawBitmap(int X, int Y, const TBitmap& Bitmap) {
    if (Bitmap.Empty() || Bitmap.PixelFormat() != px24bit) return;
    for (int y = 0; y < Bitmap.Height(); ++y) {
        const int py = Y + y;
        // Clips by row, and the px test by column, so a bitmap may start at a negative position or
        // reach past the edge.
        if (py < 0 || py >= FPicture.height()) continue;
        const std::uint8_t* row = Bitmap.ScanlineRead(y);
        auto* out = reinterpret_cast<QRgb*>(FPicture.scanLine(py));
        for (int x = 0; x < Bitmap.Width(); ++x) {
            const int px = X + x;
            if (px < 0 || px >= FPicture.width()) continue;
            // The source row holds three bytes per pixel in the order blue, green, red, while qRgb
            // takes red first.
            out[px] = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
        }
    }
    update();
}

}  // namespace skorvan
