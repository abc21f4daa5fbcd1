#pragma once

#include <QByteArray>
#include <QString>

/// Whether the patch window has a display to come up on, asked before QApplication is made: Qt's
/// X11 platform aborts the program when it finds none.
namespace DisplayCheck {

/// Why the window has no display, or an empty text when it has one. Only Qt's X11 platform is
/// judged here, the one Qt takes when none is named; a platform that needs no display (offscreen,
/// minimal) or any other one is left to Qt, and so is the choice Qt may make for a Wayland session
/// when none is named. The arguments are the values of QT_QPA_PLATFORM, DISPLAY and
/// WAYLAND_DISPLAY.
QString missingDisplay(const QByteArray &platform, const QByteArray &display, const QByteArray &waylandDisplay);

/// The same for this process's environment.
QString missingDisplay();

/// The one line that tells the user so, on standard error, naming the program as it was started.
void tellMissing(const char *programName, const QString &missing);

} // namespace DisplayCheck
