// skorvan: the window program.
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/SettingsFile.h"
#include "app/WorkingObjects.h"
#include "app/UsageText.h"
#include "app/ui/CommandLine.h"
#include "app/ui/FormMain.h"
#include "app/ui/Platform.h"

using namespace skorvan;

int main(int argc, char** argv) {
    // Help needs no display, so it comes before the application.
    if (ParseWindowArguments(std::vector<std::string>(argv + 1, argv + argc)).Help) {
        std::fputs(WindowUsage(DefaultFormats()).c_str(), stdout);
        return 0;
    }
    // The job's working objects come first and outlive the window.
    auto objects = std::make_unique<TWorkingObjects>();
    TApplication app(argc, argv);
    // The application has taken its own options out of argv.
    const TWindowArguments arguments = ParseWindowArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!arguments.Error.empty()) {
        std::fprintf(stderr, "skorvan: %s\nTry 'skorvan --help' for more information.\n", arguments.Error.c_str());
        return 2;
    }
    try {
        TFormMain form(*objects, SettingsFilePath(ToStdString(QCoreApplication::applicationFilePath())));
        form.FormCreate();
        CloseOnTerminationSignal(&form);
        form.show();
        // From inside the message loop, so a report of names not opened
        // sits over the window and a close request still ends the program.
        QTimer::singleShot(0, &form, [&form, &arguments] { form.OpenArguments(arguments.Paths); });
        const int status = app.exec();
        form.FormDestroy();
        return status;
    } catch (const std::exception& e) {
        ShowErrorBox(nullptr, SFormCaption, ExceptionMessage(e));
        return 1;
    }
}
