// The small layer over Qt that the window is built from: the application
// with its top-level error display, the folder dialog, opening an address,
// the file list with its mask and filter box, and the picture control.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/FileMask.h"
#include "image/Graphics.h"

namespace skorvan {

// The message of an error that reaches the top level, with "." added when
// it is not empty and its last character sorts after ".".
std::string ErrorDisplayText(std::string Message);
// The message of any exception (Exception's Message, "Out of memory", ...).
std::string ExceptionMessage(const std::exception& Error);

// Head, then one line each for the first Shown lines and "(N more)" for
// the rest: a message that stays on the screen however long the list.
std::string MessageList(std::string Head, const std::vector<std::string>& Lines, std::size_t Shown);

// A modal message box with the title as caption and the error icon.
void ShowErrorBox(QWidget* Parent, const QString& Title, const std::string& Message);

// The folder dialog; nullopt when the user cancels.
std::optional<std::string> SelectDirectory(QWidget* Parent, const QString& Title, const std::string& Start);

// Opens a document or web address with the desktop's default program for it.
bool OpenDocument(const std::string& Address);

// Closes the window when the process gets SIGTERM or SIGINT, as if its
// close button had been pressed (so the settings are still written).
void CloseOnTerminationSignal(QWidget* Window);

// UTF-8 bytes, as every text of the program, and back.
inline QString ToQString(const std::string& Text) { return QString::fromStdString(Text); }
inline std::string ToStdString(const QString& Text) { return Text.toStdString(); }

// Catches exceptions escaping an event handler and shows them as the
// window's handlers do; the program goes on.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};

// Items of a fixed height, as the design's list boxes have.
class TFixedHeightDelegate : public QStyledItemDelegate {
public:
    TFixedHeightDelegate(int Height, QObject* Parent) : QStyledItemDelegate(Parent), FHeight(Height) {}
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

private:
    int FHeight;
};

// A list box whose items carry a file name as raw bytes (Qt::UserRole), so
// names that are not valid UTF-8 still reach the file unchanged.
class TNameListBox : public QListWidget {
public:
    explicit TNameListBox(QWidget* Parent);
    void AddName(const std::string& Name);
    // An item that shows Display (and Name as its tip) instead of Name.
    void AddName(const std::string& Name, const QString& Display);
    std::string Name(int Index) const;
    int Count() const { return count(); }
    // Selected rows, lowest first.
    std::vector<int> SelectedRows() const;
};

// The file names of one folder that match a mask.
class TFileListBox : public TNameListBox {
public:
    explicit TFileListBox(QWidget* Parent);
    const std::string& Directory() const { return FDirectory; }
    // Makes the folder the list's folder and reads it; raises EFolderError
    // (the list emptied) when it cannot be read.
    void SetDirectory(const std::string& Folder);
    const std::string& Mask() const { return FMask; }
    void SetMask(const std::string& Mask);
    // Reads the folder again with the current mask.
    void Update();
    // Empties the list; the folder stays.
    void Clear() { clear(); }

private:
    std::string FDirectory;
    std::string FMask{DefaultFileMask()};
};

// Descriptions of a "description|mask|description|mask" filter text. Its
// owner runs ApplyMask when the choice changes (so that an error reading
// the folder reaches the owner's error display).
class TFilterComboBox : public QComboBox {
public:
    explicit TFilterComboBox(QWidget* Parent) : QComboBox(Parent) {}
    void SetFilter(const std::string& Filter);
    void SetFileList(TFileListBox* List) { FFileList = List; }
    std::string Mask() const;
    // Gives the file list the chosen mask and re-reads it.
    void ApplyMask();

private:
    std::vector<std::string> FMasks;
    TFileListBox* FFileList = nullptr;
};

// A picture of the control's own size, drawn stretched to the control.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* Parent);
    // Places the control and makes its picture that size, keeping what fits.
    void SetBounds(const QRect& Bounds);
    QImage& Picture() { return FPicture; }
    const QImage& Picture() const { return FPicture; }
    // Fills the whole picture.
    void Fill(TColor Color);
    // The 24-bit bitmap at (X, Y) at its own size, clipped to the picture.
    void DrawBitmap(int X, int Y, const TBitmap& Bitmap);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QImage FPicture;
};

QColor ToQColor(TColor Color);

}  // namespace skorvan
