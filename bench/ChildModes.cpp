#include "support/CapturingWindow.h"
#include "ChildModes.h"

#include "ChildProcess.h"
#include "support/PatchTexts.h"
#include "support/RecordingWindow.h"
#include "support/StandInPlatform.h"
#include "patch/ApplyPatch.h"
#include "patch/modPatch.h"
#include "window/frmUpdateMe.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace bench {

namespace {

double g_mainEntered = 0;

int refuse(const QString &what, const QStringList &incidents = {})
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    for (const QString &incident : incidents)
        std::fprintf(stderr, "  %s\n", qPrintable(incident));
    return 2;
}

void mark(const char *name, double at) { std::printf("at.%s=%.9f\n", name, at); }

// The offscreen platform is chosen here, before the application exists, so that the result
// does not depend on the caller's environment.
void chooseOffscreen() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

/// The desktop of a benchmark child: the program file sits beside the copy of the product
/// database, every box is recorded and answered at once (OK, or No to the question), so that
/// nothing waits for a person; its connections note the time start-up asks for one: the database
/// work of start-up begins there.
class BenchDesktop : public StandInPlatform {
public:
    explicit BenchDesktop(const QString &folder)
    {
        programFilePath = folder + QLatin1Char('/') + texts::ProgramName;
        unscriptedAnswer = olbra::Answer::No;
    }

    modPatch::ConnectionFactory connections()
    {
        return [this] {
            connectionAt = monotonicNow();
            return std::make_unique<olbra::DataConnection>();
        };
    }

    double connectionAt = 0;
};

/// The patch window kept in memory, noting when Apply asks for the progress after the change
/// (80) and after the history row (90): the data work's timing is not to include drawing widgets
/// when it is set beside a shell that draws none.
class TimedWindow : public RecordingWindow {
public:
    void setProgressBarValue(float value) override
    {
        RecordingWindow::setProgressBarValue(value);
        if (value == 80)
            patched = monotonicNow();
        if (value == 90)
            history = monotonicNow();
    }

    double patched = 0;
    double history = 0;
};

/// Notes the top-level window's first paint: a window is ready once it has been drawn.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *window) { window->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

bool waitForFirstPaint(QWidget *window)
{
    PaintWatch watch(window);
    bool late = false;
    QTimer::singleShot(10000, window, [&late] { late = true; });
    while (!watch.painted && !late)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return watch.painted;
}

/// The program's own start-up on the real window, offscreen, as main() runs it.
class WindowStartUp {
public:
    explicit WindowStartUp(const QString &folder)
        : m_desktop(folder)
        , m_state(
              m_desktop.desktop(),
              [this](modPatch::PatchState &run) {
                  windowStart = monotonicNow();
                  auto made = std::make_unique<frmUpdateMe>(run);
                  window = made.get();
                  windowBuilt = monotonicNow();
                  return made;
              },
              m_desktop.connections())
    {
    }
    WindowStartUp(const WindowStartUp &) = delete;
    WindowStartUp &operator=(const WindowStartUp &) = delete;

    bool start()
    {
        olbra::runGuarded(m_state.desktop.end, [this] { modPatch::Main(m_state); });
        mainReturned = monotonicNow();
        return window && window->statusPanelText(1) == texts::ReadyStatus && window->Check1(0)->isChecked()
            && m_desktop.incidents().isEmpty() && waitForFirstPaint(window);
    }
    const BenchDesktop &desktop() const { return m_desktop; }

    frmUpdateMe *window = nullptr;
    double windowStart = 0;
    double windowBuilt = 0;
    double mainReturned = 0;

private:
    BenchDesktop m_desktop;
    modPatch::PatchState m_state;
};

} // namespace

void markMainEntered() { g_mainEntered = monotonicNow(); }

int childApply(const QString &folder)
{
    BenchDesktop desktop(folder);
    TimedWindow *window = nullptr;
    modPatch::PatchState state(desktop.desktop(), capturingWindow(window), desktop.connections());
    olbra::runGuarded(state.desktop.end, [&state] { modPatch::Main(state); });
    if (!window || window->statusPanelText(1) != texts::ReadyStatus || !desktop.incidents().isEmpty())
        return refuse(QStringLiteral("start-up did not reach the ready window"), desktop.incidents());
    const double ready = monotonicNow();

    // The Apply handler's routine on the window kept in memory; the window notes the steps.
    olbra::runGuarded(state.desktop.end, [&state] { modPatch::ApplyPatch(state); });
    const double finished = monotonicNow();

    if (window->statusPanelText(1) != texts::DoneStatus || window->check1[1] != 1 || !desktop.incidents().isEmpty()
        || window->progress != QList<float>{10, 50, 80, 90, 100})
        return refuse(QStringLiteral("Apply did not end in \"%1\": %2").arg(texts::DoneStatus, window->statusPanelText(1)), desktop.incidents());
    mark("main", g_mainEntered);
    mark("ready", ready);
    mark("patched", window->patched);
    mark("history", window->history);
    mark("finished", finished);
    return 0;
}

int childClick(const QString &folder)
{
    chooseOffscreen();
    int argc = 1;
    char name[] = "olbra_bench";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    WindowStartUp startUp(folder);
    if (!startUp.start())
        return refuse(QStringLiteral("start-up did not reach the ready window"), startUp.desktop().incidents());

    const double click = monotonicNow();
    startUp.window->cmdOK->click();
    const double finished = monotonicNow();

    if (startUp.window->statusPanelText(1) != texts::DoneStatus || !startUp.window->Check1(1)->isChecked()
        || !startUp.desktop().incidents().isEmpty())
        return refuse(QStringLiteral("Apply did not end in \"%1\": %2").arg(texts::DoneStatus, startUp.window->statusPanelText(1)),
                      startUp.desktop().incidents());
    mark("click", click);
    mark("finished", finished);
    return 0;
}

int childStartUp(const QString &folder)
{
    chooseOffscreen();
    int argc = 1;
    char name[] = "olbra_bench";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const double applicationMade = monotonicNow();
    WindowStartUp startUp(folder);
    if (!startUp.start())
        return refuse(QStringLiteral("start-up did not reach the ready window"), startUp.desktop().incidents());
    const double painted = monotonicNow();
    std::puts("ready");
    std::fflush(stdout);
    mark("main", g_mainEntered);
    mark("application", applicationMade);
    mark("window_start", startUp.windowStart);
    mark("window_built", startUp.windowBuilt);
    mark("connection", startUp.desktop().connectionAt);
    mark("main_returned", startUp.mainReturned);
    mark("painted", painted);
    return 0;
}

int childBareDialog()
{
    chooseOffscreen();
    int argc = 1;
    char name[] = "olbra_bench";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const double applicationMade = monotonicNow();
    QDialog dialog;
    dialog.setFixedSize(410, 231);
    dialog.show();
    const double shown = monotonicNow();
    if (!waitForFirstPaint(&dialog))
        return refuse(QStringLiteral("the bare dialog was never painted"));
    const double painted = monotonicNow();
    std::puts("ready");
    std::fflush(stdout);
    mark("main", g_mainEntered);
    mark("application", applicationMade);
    mark("main_returned", shown);
    mark("painted", painted);
    return 0;
}

} // namespace bench
