#include "engine/BackupWriter.h"

#include "engine/Database.h"
#include "engine/FileGuard.h"
#include "data/Failure.h"
#include "data/ScratchFile.h"
#include "data/Sha256.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace olbra {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    throw Failure(ErrorCode::BackupFailed, QStringLiteral("The backup \"%1\" could not be written: %2").arg(path, reason),
                  Reason::BackupFailed);
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

std::optional<QByteArray> resolved(const QByteArray &path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.constData(), buffer))
        return std::nullopt;
    return QByteArray(buffer);
}

// A name the engine may give a file of its own beside the database, or the database itself.
bool isEngineFile(const QByteArray &name, const QByteArray &database)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        if (name == database + suffix)
            return true;
    return FileGuard::isSuperJournalOf(name, database);
}

// The database's read and write bits, narrowed by the umask.
mode_t copyMode(const struct stat &database)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return database.st_mode & (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH) & ~mask;
}

// Names the finished copy; fails when anything is there already. Where the file system cannot
// rename without replacing, a second link is made and the first removed.
int nameWithoutReplacing(int folder, const char *from, const char *to)
{
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (::linkat(folder, from, folder, to, 0) != 0)
        return -1;
    ::unlinkat(folder, from, 0);
    return 0;
}

// The copy while it is written, under a name of its own beside the final one.
struct Partial {
    int fd = -1;
    QByteArray name;
    std::unique_ptr<ScratchFile> scratch;
};

// A new file ".NAME.partial-XXXXXXXX" in the folder, made without following a link or replacing
// anything; fd < 0 (and errno) when none could be made.
Partial createPartial(int folder, const QByteArray &folderPath, const QByteArray &name, mode_t mode)
{
    Partial partial;
    for (int attempt = 0; attempt < 100 && partial.fd < 0; ++attempt) {
        partial.name = "." + name + ".partial-" + ScratchFile::randomName(8);
        // Noted before it is made, so that a request to end between the two leaves nothing.
        partial.scratch = std::make_unique<ScratchFile>(folderPath + "/" + partial.name);
        partial.fd = ::openat(folder, partial.name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (partial.fd < 0 && errno != EEXIST)
            break;
    }
    return partial;
}

// Writes the database's pages into the partial copy, syncs it, reads its SHA-256 back and gives it
// its final name, the folder synced after; the SHA-256.
QByteArray writeAndName(Database &database, int folder, const Partial &partial, const QByteArray &name, gid_t group, mode_t mode,
                        const QString &shown)
{
    // The database's group, whatever group the folder hands new files (a set-group-ID folder hands
    // its own); where this user may not give it, the group gets no bits.
    struct stat made {};
    if (::fstat(partial.fd, &made) != 0 || (made.st_gid != group && ::fchown(partial.fd, static_cast<uid_t>(-1), group) != 0))
        ::fchmod(partial.fd, mode & ~static_cast<mode_t>(S_IRWXG));
    try {
        database.copyPagesTo(partial.fd, QStringLiteral("writing the backup"));
    } catch (const Failure &failure) {
        refuse(shown, failure.description());
    }
    if (::fsync(partial.fd) != 0)
        refuse(shown, systemError(errno));
    const QByteArray digest = Sha256::ofFile(partial.fd);
    if (digest.isEmpty())
        refuse(shown, QStringLiteral("it cannot be read back (%1)").arg(systemError(errno)));
    if (nameWithoutReplacing(folder, partial.name.constData(), name.constData()) != 0)
        refuse(shown, errno == EEXIST ? QStringLiteral("a file or a link is already there, and is left as it is") : systemError(errno));
    // The new name lasts only once its folder is synced; without that the copy is not kept.
    if (::fsync(folder) != 0) {
        const int error = errno;
        ::unlinkat(folder, name.constData(), 0);
        refuse(shown, systemError(error));
    }
    return digest;
}

} // namespace

QByteArray BackupWriter::write(Database &database, const QString &target)
{
    const QFileInfo info(target);
    const QString shown = info.absoluteFilePath();
    const QByteArray name = QFile::encodeName(info.fileName());
    const std::optional<QByteArray> folderPath = resolved(QFile::encodeName(info.absolutePath()));
    if (!folderPath)
        refuse(shown, QStringLiteral("its folder cannot be used (%1)").arg(systemError(errno)));
    if (name.isEmpty() || name == "." || name == "..")
        refuse(shown, QStringLiteral("it names no file"));
    const QByteArray finalPath = *folderPath + (folderPath->endsWith('/') ? "" : "/") + name;

    const QByteArray databaseFile = resolved(QFile::encodeName(database.path())).value_or(QFile::encodeName(database.path()));
    if (isEngineFile(finalPath, databaseFile))
        refuse(shown, QStringLiteral("it is the database or a file the database engine keeps beside it"));
    struct stat existing {};
    if (::lstat(finalPath.constData(), &existing) == 0)
        refuse(shown, QStringLiteral("a file or a link is already there, and is left as it is"));

    struct stat source {};
    if (::stat(databaseFile.constData(), &source) != 0)
        refuse(shown, QStringLiteral("the database cannot be read (%1)").arg(systemError(errno)));
    const mode_t mode = copyMode(source);

    const int folder = ::open(folderPath->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        refuse(shown, QStringLiteral("its folder cannot be used (%1)").arg(systemError(errno)));
    Partial partial = createPartial(folder, *folderPath, name, mode);
    if (partial.fd < 0) {
        const int error = errno;
        ::close(folder);
        refuse(shown, systemError(error));
    }
    try {
        const QByteArray digest = writeAndName(database, folder, partial, name, source.st_gid, mode, shown);
        ::close(partial.fd);
        ::close(folder);
        return digest;
    } catch (...) {
        ::close(partial.fd);
        ::unlinkat(folder, partial.name.constData(), 0);
        ::close(folder);
        throw;
    }
}

} // namespace olbra
