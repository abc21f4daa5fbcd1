#include "engine/BackupWriter.h"

#include "engine/Database.h"
#include "engine/FileGuard.h"
#include "data/Failure.h"
#include "data/HeldFile.h"
#include "data/ScratchFile.h"
#include "data/Sha256.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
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
    // Locked while it is written: a later run tells a copy under way from one a killed run left.
    if (partial.fd >= 0)
        ::flock(partial.fd, LOCK_EX | LOCK_NB);
    return partial;
}

// True for ".NAME.partial-" and eight letters or digits: the name of an unfinished copy to NAME.
bool isPartialOf(const char *entry, const QByteArray &name)
{
    const QByteArray prefix = "." + name + ".partial-";
    const QByteArray text(entry);
    if (!text.startsWith(prefix) || text.size() != prefix.size() + 8)
        return false;
    return std::all_of(text.cbegin() + prefix.size(), text.cend(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Removes what killed runs left of a copy to NAME in the folder: files of that name's pattern,
// regular, this user's, unlocked and untouched for a minute. Nothing else is ever removed.
void removeLeftovers(int folder, const QByteArray &name)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent *entry = ::readdir(entries)) {
        if (!isPartialOf(entry->d_name, name))
            continue;
        const int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && now - info.st_mtime > 60
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat there {};
            // Still the file looked at, under that name.
            if (::fstatat(folder, entry->d_name, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == info.st_dev && there.st_ino == info.st_ino)
                ::unlinkat(folder, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(entries);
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
    if (name.isEmpty() || name == "." || name == "..")
        refuse(shown, QStringLiteral("it names no file"));

    struct stat source {};
    const std::shared_ptr<const HeldFile> &databaseHeld = database.held();
    if (databaseHeld ? databaseHeld->found() != HeldFile::Found::File
                     : ::stat(QFile::encodeName(database.path()).constData(), &source) != 0)
        refuse(shown, QStringLiteral("the database cannot be read (%1)").arg(systemError(databaseHeld ? ENOENT : errno)));
    if (databaseHeld)
        source = databaseHeld->info();
    const QByteArray databaseFile = databaseHeld ? QFile::encodeName(databaseHeld->resolvedPath())
                                                 : resolved(QFile::encodeName(database.path())).value_or(QFile::encodeName(database.path()));

    // The backup's folder is walked as the database's path is: as root, no link of a user other
    // than the database's owner leads the copy of that owner's data anywhere.
    std::shared_ptr<const HeldFile> held;
    try {
        held = HeldFile::walkFor(shown, source.st_uid, QStringLiteral("The backup"));
    } catch (const Failure &failure) {
        if (failure.reason() == Reason::RefusedLink)
            throw;
        throw Failure(ErrorCode::BackupFailed, failure.description(), Reason::BackupFailed);
    }
    if (held->folder() < 0)
        refuse(shown, QStringLiteral("its folder cannot be used (%1)").arg(systemError(ENOENT)));
    const QByteArray finalPath = QFile::encodeName(held->resolvedPath());
    if (isEngineFile(finalPath, databaseFile))
        refuse(shown, QStringLiteral("it is the database or a file the database engine keeps beside it"));
    if (held->found() != HeldFile::Found::Nothing)
        refuse(shown, QStringLiteral("a file or a link is already there, and is left as it is"));
    const mode_t mode = copyMode(source);

    const int folder = ::openat(held->folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        refuse(shown, QStringLiteral("its folder cannot be used (%1)").arg(systemError(errno)));
    removeLeftovers(folder, held->name());
    Partial partial = createPartial(folder, held->folderPath(), held->name(), mode);
    if (partial.fd < 0) {
        const int error = errno;
        ::close(folder);
        refuse(shown, systemError(error));
    }
    try {
        const QByteArray digest = writeAndName(database, folder, partial, held->name(), source.st_gid, mode, shown);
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
