#include "CommandLine.h"
#include "WidgetsDesktop.h"
#include "DisplayCheck.h"
#include "frmUpdateMe.h"
#include "modPatch.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (argc > 1)
        return CommandLine::run(argc, argv);
    // Without a display QApplication would abort; say so in one line and end instead.
    if (const QString missing = DisplayCheck::missingDisplay(); !missing.isEmpty()) {
        DisplayCheck::tellMissing(argv[0], missing);
        return olbra::ExitCode::NoDisplay;
    }
    QApplication application(argc, argv);
    olbra::WidgetsDesktop desktop;
    modPatch::PatchState state([] { return std::make_unique<frmUpdateMe>(); });
    olbra::runGuarded(modPatch::Main);
    // A failure before the window came up leaves nothing to wait for.
    if (!state.windowIsLoaded())
        return olbra::ExitCode::Normal;
    const int code = application.exec();
    return code != 0 ? code : modPatch::RunExitCode();
}
