// The window's program, OLBRADURADIRURI: the command line when its options are asked for, else
// start-up on the real desktop and the window until it is closed.
#include "cli/CommandLine.h"
#include "desktop/Desktop.h"
#include "desktop/widgets/WidgetsBoxes.h"
#include "patch/modPatch.h"
#include "window/DisplayCheck.h"
#include "window/TerminationRequests.h"
#include "window/frmUpdateMe.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    using namespace olbra;
    if (CommandLine::isAsked(argc, argv))
        return CommandLine::run(argc, argv);
    // Without a display QApplication would abort; say so in one line and end instead.
    if (const QString missing = DisplayCheck::missingDisplay(); !missing.isEmpty()) {
        DisplayCheck::tellMissing(argv[0], missing);
        return toInt(ExitCode::NoDisplay);
    }
    QApplication application(argc, argv);
    TerminationRequests termination;
    WidgetsBoxes boxes;
    SystemDesktop system(boxes);
    modPatch::PatchState run(system.desktop(), [](modPatch::PatchState &state) { return std::make_unique<frmUpdateMe>(state); });
    runGuarded(run.desktop.end, [&run] { modPatch::Main(run); });
    // A failure before the window came up leaves nothing to wait for.
    if (!run.windowIsLoaded())
        return toInt(ExitCode::Normal);
    const frmUpdateMe &form = dynamic_cast<frmUpdateMe &>(run.window());
    termination.closeOnRequest(dynamic_cast<frmUpdateMe &>(run.window()));
    const int code = application.exec();
    return code != 0 ? code : toInt(form.exitCode());
}
