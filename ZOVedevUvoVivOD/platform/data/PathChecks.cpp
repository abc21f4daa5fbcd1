#include "data/PathChecks.h"

#include "data/HeldFile.h"
#include "engine/FileGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace olbra {

bool undecodableFileIsThere(const QString &path)
{
    // Each part that holds U+FFFD is compared with the entries of its folder, read the same way.
    constexpr qsizetype MaxCandidates = 64;
    QList<QByteArray> candidates{QByteArray()};
    for (const QString &part : QDir::cleanPath(QFileInfo(path).absoluteFilePath()).split(u'/', Qt::SkipEmptyParts)) {
        QList<QByteArray> next;
        for (const QByteArray &folder : std::as_const(candidates)) {
            if (!part.contains(QChar::ReplacementCharacter)) {
                next << folder + '/' + part.toUtf8();
                continue;
            }
            DIR *entries = ::opendir(folder.isEmpty() ? "/" : folder.constData());
            if (!entries)
                continue;
            while (const dirent *entry = ::readdir(entries))
                if (next.size() < MaxCandidates && QString::fromUtf8(entry->d_name) == part)
                    next << folder + '/' + QByteArray(entry->d_name);
            ::closedir(entries);
        }
        candidates = next;
    }
    return std::any_of(candidates.cbegin(), candidates.cend(), [](const QByteArray &candidate) {
        struct stat info {};
        return ::stat(candidate.constData(), &info) == 0 && !S_ISDIR(info.st_mode);
    });
}

namespace {

// The engine's longest path, and the eight bytes that end a journal naming a super-journal.
constexpr qsizetype MaxPathname = 512;
constexpr std::array<unsigned char, 8> JournalMagic{0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

quint32 bigEndian(const unsigned char *bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

// What stands beside the held file under `suffix` when it is not a regular file; empty when it is
// one, or nothing is there.
QString notRegular(const HeldFile &held, const QByteArray &suffix)
{
    struct stat info {};
    if (!held.statBeside(suffix.constData(), info) || S_ISREG(info.st_mode))
        return {};
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("a socket");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    return QStringLiteral("a device");
}

} // namespace

QByteArray superJournalNamedBy(const HeldFile &held)
{
    // Read as the engine reads it (the name's length, its checksum and the magic in the last 16
    // bytes, the name before them), never blocking on what is not a regular file.
    const int fd = ::openat(held.folder(), (held.name() + "-journal").constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    QByteArray name;
    unsigned char tail[16];
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 16
        && ::pread(fd, tail, sizeof tail, info.st_size - 16) == static_cast<ssize_t>(sizeof tail)
        && std::equal(JournalMagic.cbegin(), JournalMagic.cend(), tail + 8)) {
        const quint32 length = bigEndian(tail);
        quint32 checksum = bigEndian(tail + 4);
        if (length > 0 && length <= MaxPathname && length <= info.st_size - 16) {
            name.resize(length);
            if (::pread(fd, name.data(), length, info.st_size - 16 - length) == static_cast<ssize_t>(length)) {
                // The engine sums the name as plain chars, signed or not as the platform has them.
                for (const char c : std::as_const(name))
                    checksum -= static_cast<quint32>(c);
                name = checksum == 0 ? QByteArray(name.constData()) : QByteArray();
            } else {
                name.clear();
            }
        }
    }
    ::close(fd);
    return name;
}

std::optional<QString> besideFilesRefusal(const HeldFile &held)
{
    const QByteArray database = QFile::encodeName(held.resolvedPath());
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        if (const QString what = notRegular(held, suffix); !what.isEmpty())
            return QStringLiteral("\"%1\" beside it is %2, not a regular file: the database engine keeps its own "
                                  "file there; nothing was read or changed")
                .arg(QFile::decodeName(database + suffix), what);
    }
    const QByteArray journal = database + "-journal";
    const QByteArray super = superJournalNamedBy(held);
    if (super.isEmpty())
        return std::nullopt;
    const QString named = QFile::decodeName(super);
    if (!FileGuard::isSuperJournalOf(super, database))
        return QStringLiteral("its crash journal \"%1\" names \"%2\" as its super-journal, which is not one of the "
                              "database engine's files beside it; rolling the journal back would delete that file, "
                              "so nothing was read or changed")
            .arg(QFile::decodeName(journal), named);
    if (const QString what = notRegular(held, super.mid(database.size())); !what.isEmpty())
        return QStringLiteral("its crash journal \"%1\" names the super-journal \"%2\", which is %3, not a regular "
                              "file; nothing was read or changed")
            .arg(QFile::decodeName(journal), named, what);
    return std::nullopt;
}

} // namespace olbra
