#include "desktop/ProgramFacts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <climits>

#include <pwd.h>
#include <unistd.h>

namespace olbra {

QString runningProgramFile()
{
    static const QString file = [] {
        char name[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", name, sizeof name);
        return length > 0 && static_cast<size_t>(length) < sizeof name ? QString::fromUtf8(name, length) : QString();
    }();
    return file;
}

ProgramFacts::~ProgramFacts() = default;

QString ProgramFacts::programFile() const
{
    const QString file = runningProgramFile();
    return file.isEmpty() ? QCoreApplication::applicationFilePath() : file;
}

namespace {

// The system's name for the user, or the number when it knows none. getpwuid_r with a buffer of its
// own: the lookup may go through a name service.
QString nameOf(uid_t user)
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(user);
}

// The session's login user as the kernel's audit keeps it; (uid_t)-1 when the session has none.
std::optional<unsigned> loginUid()
{
    QFile file(QStringLiteral("/proc/self/loginuid"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const unsigned uid = QString::fromLatin1(file.read(16)).trimmed().toUInt(&ok);
    return ok && uid != static_cast<unsigned>(-1) ? std::optional<unsigned>(uid) : std::nullopt;
}

} // namespace

ProgramFacts::Identity ProgramFacts::identity() const
{
    Identity who;
    who.uid = ::getuid();
    who.user = nameOf(who.uid);
    who.euid = ::geteuid();
    who.effectiveUser = who.euid == who.uid ? who.user : nameOf(who.euid);
    who.loginUid = loginUid();
    if (who.loginUid)
        who.loginUser = nameOf(*who.loginUid);
    return who;
}

QString ProgramFacts::programFolder() const { return QFileInfo(programFile()).absolutePath(); }

QString ProgramFacts::executableName() const { return QFileInfo(programFile()).completeBaseName(); }

} // namespace olbra
