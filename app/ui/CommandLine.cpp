#include "app/ui/CommandLine.h"

#include <QUrl>

namespace skorvan {

const char* const SWindowUsage =
    "Usage: skorvan [OPTION]... [FILE|FOLDER]...\n"
    "Open the Skorvan window, which resizes BMP, JPEG, GIF, PNG and TGA image\n"
    "files in batches.\n"
    "\n"
    "A FOLDER becomes the source folder, and its folder \"out\" the result folder.\n"
    "FILEs fill the batch list in the order given, and the folder of the first\n"
    "one becomes the source folder. Names that cannot be opened are reported in\n"
    "one message; the rest still open.\n"
    "\n"
    "  -h, --help              show this help and exit\n"
    "\n"
    "The window also takes the toolkit's own options, such as -platform offscreen.\n";

namespace {

// A file manager may pass file:// addresses instead of paths.
std::string LocalPath(const std::string& Argument) {
    if (!Argument.starts_with("file://")) return Argument;
    const QUrl url(QString::fromUtf8(Argument.data(), static_cast<qsizetype>(Argument.size())));
    if (!url.isValid() || !url.isLocalFile()) return Argument;
    // Percent-decoded bytes, so names that are not UTF-8 stay as they are.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
    return std::string(path.constData(), static_cast<std::size_t>(path.size()));
}

}  // namespace

TWindowArguments ParseWindowArguments(const std::vector<std::string>& Arguments) {
    TWindowArguments result;
    bool optionsEnded = false;
    for (const std::string& arg : Arguments) {
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            result.Paths.push_back(LocalPath(arg));
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            result.Help = true;
        } else if (result.Error.empty()) {
            result.Error = "unknown option '" + arg + "'";
        }
    }
    return result;
}

}  // namespace skorvan
