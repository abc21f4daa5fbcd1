#include "cli/CommandLine.h"
#include "desktop/widgets/WidgetsDesktop.h"
#include "window/DisplayCheck.h"
#include "window/frmUpdateMe.h"
#include "patch/modPatch.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace {

int terminationPipe[2] = {-1, -1};

void noteTermination(int)
{
    // Only what a signal handler may do; the event loop does the rest.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
}

// A request to end (the session ending, a kill from an administrator or a Wayland desktop, which
// has no close request of its own to send from outside) closes the patch window as its close box
// does, and the program ends as after it. When the close box would not close it (a box is open,
// Apply is running), the request ends the program as an unhandled one would. Requests that come
// once the window is closed change nothing: senders such as timeout send theirs twice.
void closeOnTermination(QApplication &application)
{
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [closed = false]() mutable {
        char byte;
        while (::read(terminationPipe[0], &byte, 1) > 0) {
        }
        if (closed)
            return;
        if (!QApplication::activeModalWidget()) {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *window = qobject_cast<frmUpdateMe *>(widget); window && window->isVisible())
                    closed = window->close() || closed;
            }
        }
        if (!closed) {
            std::signal(SIGTERM, SIG_DFL);
            std::raise(SIGTERM);
        }
    });
    struct sigaction action {};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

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
    closeOnTermination(application);
    olbra::WidgetsDesktop desktop;
    modPatch::PatchState state([] { return std::make_unique<frmUpdateMe>(); });
    olbra::runGuarded(modPatch::Main);
    // A failure before the window came up leaves nothing to wait for.
    if (!state.windowIsLoaded())
        return olbra::ExitCode::Normal;
    const int code = application.exec();
    return code != 0 ? code : modPatch::RunExitCode();
}
