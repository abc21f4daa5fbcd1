#include "data/Settings.h"

#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace olbra {

namespace {

// The account's home: $HOME, or the password database's entry when HOME is unset or empty (a
// service or a job started without it has no other). Its bytes as the system gives them.
QByteArray homeFolder()
{
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty())
        if (const passwd *account = ::getpwuid(::getuid()); account && account->pw_dir)
            home = account->pw_dir;
    return home;
}

// The settings file's name as bytes, so that a folder whose name is no UTF-8 still leads to it.
// Empty when there is no home to look in.
QByteArray settingsFileName(const QString &application)
{
    QByteArray folder = qgetenv("XDG_CONFIG_HOME");
    if (!folder.startsWith('/')) {
        QByteArray home = homeFolder();
        if (home.isEmpty())
            return {};
        while (home.endsWith('/'))
            home.chop(1);
        folder = home + "/.config";
    }
    return folder + '/' + QFile::encodeName(application) + ".ini";
}

// The settings file as far as a settings file can reach. Only a regular file is read, and it is
// opened without blocking: a pipe or a device there (a FIFO, /dev/zero) would hang start-up or
// feed it without end, and counts as no settings at all.
QByteArray readSettingsFile(const QByteArray &path)
{
    if (path.isEmpty())
        return {};
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.resize(static_cast<qsizetype>(std::min<off_t>(info.st_size, MaxSettingsBytes)));
        qsizetype have = 0;
        while (have < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + have, static_cast<size_t>(bytes.size() - have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            have += got;
        }
        bytes.truncate(have);
    }
    ::close(fd);
    return bytes;
}

} // namespace

QString settingsFilePath(const QString &application) { return QFile::decodeName(settingsFileName(application)); }

// Read by hand rather than through QSettings, which would turn a value holding a comma into a
// list and interpret backslashes, and so change a data path. Bytes that are not UTF-8 (a path
// written in Latin-1) each come back as U+FFFD, never dropped: the data connection tells such a
// path from a missing file.
QString GetSetting(const QString &application, const QString &section, const QString &key)
{
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString content = decode(readSettingsFile(settingsFileName(application)));

    bool inSection = false;
    for (QString line : content.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            inSection = end > 0 && line.mid(1, end - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inSection || equals <= 0 || line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace olbra
