#include "DisplayCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdio>

namespace DisplayCheck {

QString missingDisplay(const QByteArray &platform, const QByteArray &display, const QByteArray &waylandDisplay)
{
    if (platform.isEmpty()) {
        // In a Wayland session Qt may take its Wayland platform by itself.
        if (!waylandDisplay.isEmpty())
            return {};
    } else {
        // Judged only when the X11 platform is named alone, maybe with options after a colon: a
        // list of platforms to try in turn may fall back on one that needs no display.
        const qsizetype options = platform.indexOf(':');
        const QByteArray name = options < 0 ? platform : platform.first(options);
        if (platform.contains(';') || name != "xcb")
            return {};
    }
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached)
        return QStringLiteral("DISPLAY=%1 cannot be reached").arg(QString::fromLocal8Bit(display));
    return {};
}

QString missingDisplay()
{
    return missingDisplay(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
}

void tellMissing(const char *programName, const QString &missing)
{
    const QString program = programName ? QFileInfo(QFile::decodeName(programName)).fileName() : QString();
    const QString line = QStringLiteral("%1: no display to show the patch window on (%2); --status and --apply work without one.\n")
                             .arg(program.isEmpty() ? QStringLiteral("OLBRADURADIRURI") : program, missing);
    std::fputs(line.toLocal8Bit().constData(), stderr);
}

} // namespace DisplayCheck
