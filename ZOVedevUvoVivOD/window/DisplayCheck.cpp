#include "window/DisplayCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace olbra::DisplayCheck {

namespace {

// A platform's plugin name, without the options after a colon. Qt matches the names without
// regard to case.
QByteArray pluginName(const QByteArray &entry)
{
    const qsizetype options = entry.indexOf(':');
    return (options < 0 ? entry : entry.first(options)).toLower();
}

QString x11Missing(const Environment &environment, const Probes &probes)
{
    if (environment.display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    if (!probes.xServerAnswers(environment.display))
        return QStringLiteral("DISPLAY=%1 cannot be reached").arg(QString::fromLocal8Bit(environment.display));
    return {};
}

// The compositor first: a WAYLAND_DISPLAY left over from another session is not mended by
// installing the plugin.
QString waylandMissing(const QByteArray &entry, const Environment &environment, const Probes &probes)
{
    const bool named = !environment.platform.isEmpty();
    // A connection handed over is the starter's to vouch for; connecting to test it would use it up.
    if (!environment.waylandSocketGiven) {
        const std::optional<QByteArray> &name = environment.waylandDisplay;
        if (name && name->isEmpty())
            return QStringLiteral("WAYLAND_DISPLAY is empty");
        const QString socket = waylandSocketPath(environment);
        if (socket.isEmpty() || !probes.compositorAnswers(socket)) {
            if (!name) {
                return named ? QStringLiteral("WAYLAND_DISPLAY is not set")
                             : QStringLiteral("XDG_SESSION_TYPE is wayland but WAYLAND_DISPLAY is not set");
            }
            const QString shown = QString::fromLocal8Bit(*name);
            return socket.isEmpty() ? QStringLiteral("WAYLAND_DISPLAY=%1 cannot be reached without XDG_RUNTIME_DIR").arg(shown)
                                    : QStringLiteral("WAYLAND_DISPLAY=%1 cannot be reached").arg(shown);
        }
    }
    if (!probes.waylandPluginInstalled()) {
        const QString why = named ? QStringLiteral("QT_QPA_PLATFORM names %1").arg(QString::fromLocal8Bit(pluginName(entry)))
                            : environment.waylandDisplay ? QStringLiteral("WAYLAND_DISPLAY is set")
                                                         : QStringLiteral("XDG_SESSION_TYPE is wayland");
        return why + QStringLiteral(" but Qt's Wayland plugin is not installed");
    }
    return {};
}

} // namespace

Environment Environment::ofProcess()
{
    Environment environment;
    environment.platform = qgetenv("QT_QPA_PLATFORM");
    environment.display = qgetenv("DISPLAY");
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        environment.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    environment.sessionType = qgetenv("XDG_SESSION_TYPE");
    environment.runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    environment.waylandSocketGiven = qEnvironmentVariableIsSet("WAYLAND_SOCKET");
    return environment;
}

Probes Probes::ofMachine()
{
    return {DisplayCheck::xServerAnswers, DisplayCheck::compositorAnswers, [] { return waylandPluginIn(platformPluginFolders()); }};
}

QByteArrayList platformsToTry(const Environment &environment)
{
    // As QGuiApplication chooses (Qt 6.4): a non-empty QT_QPA_PLATFORM is the whole list. Otherwise
    // Wayland comes first when WAYLAND_DISPLAY is set, even empty, or the session type is wayland,
    // then X11, the build's default, whether DISPLAY is set or not.
    if (!environment.platform.isEmpty())
        return environment.platform.split(';');
    QByteArrayList platforms;
    if (environment.waylandDisplay || environment.sessionType == "wayland")
        platforms << QByteArrayLiteral("wayland");
    platforms << QByteArrayLiteral("xcb");
    return platforms;
}

QString waylandSocketPath(const Environment &environment)
{
    // As the Wayland client library finds it: WAYLAND_DISPLAY, or wayland-0 when not set, is a path
    // when it starts with a slash and otherwise a name in XDG_RUNTIME_DIR, which must be absolute.
    const QByteArray name = environment.waylandDisplay.value_or(QByteArrayLiteral("wayland-0"));
    if (name.startsWith('/'))
        return QFile::decodeName(name);
    if (!environment.runtimeDir.startsWith('/'))
        return {};
    return QFile::decodeName(environment.runtimeDir + '/' + name);
}

QString missingDisplay(const Environment &environment, const Probes &probes)
{
    // Qt tries the platforms in turn and takes the first that starts: the window has a display when
    // any of them can start.
    QStringList reasons;
    for (const QByteArray &entry : platformsToTry(environment)) {
        const QByteArray name = pluginName(entry);
        // No plugin has an empty name: Qt tries it, and it never starts.
        if (name.isEmpty())
            continue;
        QString reason;
        if (name == "xcb")
            reason = x11Missing(environment, probes);
        else if (name.startsWith("wayland"))
            reason = waylandMissing(entry, environment, probes);
        else
            return {};
        if (reason.isEmpty())
            return {};
        if (!reasons.contains(reason))
            reasons << reason;
    }
    if (reasons.size() < 2)
        return reasons.join(QString());
    const QString last = reasons.takeLast();
    return reasons.join(QStringLiteral(", ")) + QStringLiteral(", and ") + last;
}

QString missingDisplay() { return missingDisplay(Environment::ofProcess(), Probes::ofMachine()); }

bool xServerAnswers(const QByteArray &display)
{
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

bool compositorAnswers(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return false;
    // A full backlog (EAGAIN) still means a compositor listens there; it is only busy.
    const bool answered = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 || errno == EAGAIN;
    ::close(socket);
    return answered;
}

QStringList platformPluginFolders()
{
    // Where Qt's plugin loader looks: QT_QPA_PLATFORM_PLUGIN_PATH holds platform plugins itself,
    // each folder of QT_PLUGIN_PATH and Qt's own plugin folder hold them in "platforms". Qt also
    // reads a qt.conf and the "platforms" folder beside the program, once the application object
    // exists; the program is not installed with either, so they are left out.
    QStringList folders;
    if (const QString direct = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !direct.isEmpty())
        folders << direct;
    const QStringList pluginPaths = qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &path : pluginPaths)
        folders << path + QStringLiteral("/platforms");
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    return folders;
}

bool waylandPluginIn(const QStringList &folders)
{
    // Qt's Wayland platforms (wayland, wayland-egl, ...) come as libqwayland-*.so, all from one
    // package; any of them says the package is there.
    for (const QString &folder : folders) {
        if (!QDir(folder).entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

void tellMissing(const char *programName, const QString &missing)
{
    const QString program = programName ? QFileInfo(QFile::decodeName(programName)).fileName() : QString();
    const QString line = QStringLiteral("%1: no display to show the patch window on (%2); --status and --apply work without one.\n")
                             .arg(program.isEmpty() ? QStringLiteral("OLBRADURADIRURI") : program, missing);
    std::fputs(line.toLocal8Bit().constData(), stderr);
}

} // namespace olbra::DisplayCheck
