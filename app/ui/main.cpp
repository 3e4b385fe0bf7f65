// skorvan: the window program.
#include <memory>

#include "app/SettingsFile.h"
#include "app/WorkingObjects.h"
#include "app/ui/FormMain.h"
#include "app/ui/Platform.h"

using namespace skorvan;

int main(int argc, char** argv) {
    // The job's working objects come first and outlive the window.
    auto objects = std::make_unique<TWorkingObjects>();
    TApplication app(argc, argv);
    try {
        TFormMain form(*objects, SettingsFilePath(ToStdString(QCoreApplication::applicationFilePath())));
        form.FormCreate();
        CloseOnTerminationSignal(&form);
        form.show();
        const int status = app.exec();
        form.FormDestroy();
        return status;
    } catch (const std::exception& e) {
        ShowErrorBox(nullptr, SFormCaption, ExceptionMessage(e));
        return 1;
    }
}
