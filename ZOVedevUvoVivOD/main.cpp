#include "CommandLine.h"
#include "Platform.h"
#include "frmUpdateMe.h"
#include "modPatch.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (argc > 1)
        return CommandLine::run(argc, argv);
    QApplication application(argc, argv);
    modPatch::setWindowFactory([] { return std::make_unique<frmUpdateMe>(); });
    olbra::runGuarded(modPatch::Main);
    // A failure before the window came up leaves nothing to wait for.
    if (!modPatch::windowIsLoaded())
        return olbra::ExitCode::Normal;
    const int code = application.exec();
    return code != 0 ? code : modPatch::RunExitCode();
}
