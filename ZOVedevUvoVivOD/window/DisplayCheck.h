#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// Whether the patch window has a display to come up on, asked before QApplication is made: when
/// none of the platforms Qt tries can be started, Qt aborts the program.
namespace olbra::DisplayCheck {

/// The environment the choice depends on. WAYLAND_DISPLAY is std::nullopt when not set at all:
/// Qt tries Wayland when it is set, even to an empty value.
struct Environment {
    QByteArray platform{};                      // QT_QPA_PLATFORM
    QByteArray display{};                       // DISPLAY
    std::optional<QByteArray> waylandDisplay{}; // WAYLAND_DISPLAY
    QByteArray sessionType{};                   // XDG_SESSION_TYPE
    QByteArray runtimeDir{};                    // XDG_RUNTIME_DIR
    bool waylandSocketGiven = false;            // WAYLAND_SOCKET: a connection handed over by the starter

    /// This process's.
    static Environment ofProcess();
};

/// What only the machine can tell; each is asked only when the answer decides something.
struct Probes {
    std::function<bool(const QByteArray &display)> xServerAnswers;
    std::function<bool(const QString &socketPath)> compositorAnswers;
    std::function<bool()> waylandPluginInstalled;

    /// The real ones, below.
    static Probes ofMachine();
};

/// The platforms QGuiApplication will try, in turn, each maybe with options after a colon.
QByteArrayList platformsToTry(const Environment &environment);

/// Where the Wayland client library will connect, or an empty text when it cannot form a path
/// (a relative display name without XDG_RUNTIME_DIR).
QString waylandSocketPath(const Environment &environment);

/// Why the window has no display, or an empty text when one of the platforms Qt tries can start.
/// Only Qt's X11 and Wayland platforms are judged; any other one (offscreen, minimal, ...) is left
/// to Qt.
QString missingDisplay(const Environment &environment, const Probes &probes);

/// The same for this process's environment on this machine.
QString missingDisplay();

/// Whether an X server answers at the display.
bool xServerAnswers(const QByteArray &display);

/// Whether a program accepts connections on the local socket.
bool compositorAnswers(const QString &socketPath);

/// The folders that hold the platform plugins Qt can load, the way Qt looks for them.
QStringList platformPluginFolders();

/// Whether one of the folders holds one of Qt's Wayland platform plugins.
bool waylandPluginIn(const QStringList &folders);

/// The one line that tells the user so, on standard error, naming the program as it was started.
void tellMissing(const char *programName, const QString &missing);

} // namespace olbra::DisplayCheck
