#include "desktop/Desktop.h"

#include "desktop/ProgramStarter.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

namespace olbra {

QString programTitle() { return QStringLiteral("OLBRA Patch"); }

Desktop::~Desktop() = default;

std::int16_t Desktop::reportFailure(const Failure &, const QString &, const QString &title, const QString &text)
{
    return messageBox(BoxKind::Failure, title, text);
}

// Read from the kernel's link and decoded here, once, as every file name is: a byte that is not
// UTF-8 becomes U+FFFD, and the data connection tells such a name from a missing file.
QString Desktop::programFile() const
{
    char name[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", name, sizeof name);
    if (length > 0 && static_cast<size_t>(length) < sizeof name)
        return QString::fromUtf8(name, length);
    return QCoreApplication::applicationFilePath();
}

void Desktop::startProgram(const QString &name, int showState)
{
    const QString found = findProgram(name, programFolder(), qEnvironmentVariable("PATH"));
    if (found.isEmpty())
        throw Failure(ErrorCode::FileNotFound, QStringLiteral("File not found: %1").arg(name));
    startDetached(found, showState);
}

void Desktop::endProgram(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

void Desktop::endWithUncaughtFailure(const Failure &failure)
{
    const QString text = QStringLiteral("Run-time error '%1':\n\n%2").arg(failure.number()).arg(failure.description());
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(nullptr);
    try {
        messageBox(BoxKind::Failure, programTitle(), text);
    } catch (...) {
        // The report on standard error stands; the program ends all the same.
    }
    std::_Exit(ExitCode::UncaughtFailure);
}

std::unique_ptr<DataConnection> Desktop::createDataConnection() { return std::make_unique<DataConnection>(); }

QDate Desktop::currentDate() const { return QDate::currentDate(); }

QString Desktop::userName() const
{
    const uid_t user = ::getuid();
    // getpwuid_r with a buffer of its own: the lookup may go through a name service.
    passwd entry {};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(user);
}

void Desktop::writeAuditLine(const QString &line)
{
    // The log's own name for the program, kept for the process's life as openlog requires. No
    // console fallback: a workstation without a log gets no line at all.
    static const QByteArray ident = QByteArrayLiteral("olbra-patch-nh0108");
    ::openlog(ident.constData(), LOG_PID, LOG_USER);
    ::syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
    ::closelog();
}

QString Desktop::programFolder() const { return QFileInfo(programFile()).absolutePath(); }

QString Desktop::executableName() const { return QFileInfo(programFile()).completeBaseName(); }

namespace {
Desktop *g_desktop = nullptr;
} // namespace

Desktop &desktopInUse()
{
    if (!g_desktop)
        throw Failure(ErrorCode::ObjectNotSet, QStringLiteral("Object variable not set: no desktop to show or start anything on"));
    return *g_desktop;
}

void setDesktopInUse(Desktop *desktop) { g_desktop = desktop; }

std::int16_t MsgBox(BoxKind kind, const QString &text, const QString &title)
{
    return desktopInUse().messageBox(kind, title.isEmpty() ? programTitle() : title, text);
}

} // namespace olbra
