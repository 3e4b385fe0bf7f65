#include "app/ui/CommandLine.h"

#include <QUrl>


namespace skorvan {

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
