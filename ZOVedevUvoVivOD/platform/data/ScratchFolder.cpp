#include "data/ScratchFolder.h"

#include "data/EngineCause.h"
#include "data/Failure.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace olbra {

namespace {

constexpr char Prefix[] = "OLBRA-";
constexpr int NameLength = 10;
// A folder younger than this may be one another run has made and not yet locked.
constexpr time_t SettlingSeconds = 60;
// What a private copy's folder holds: the copy, what the engine keeps beside it, and a view's journal.
constexpr const char *Kept[] = {"copy", "copy-journal", "copy-wal", "copy-shm", "view", "view-journal"};

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void fail(const QString &reason) { throw Failure(engineNumber(EngineCause::CannotOpen), reason); }

// Each step from the root down to the folder must be a folder of root's or of this user's, and one
// that others may write only with the sticky bit, so that nobody else can swap what it holds.
std::optional<QString> unsafeStep(const QByteArray &folder)
{
    QByteArray step;
    const QList<QByteArray> parts = folder.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0 && parts[i].isEmpty())
            continue;
        step = i == 0 ? QByteArray("/") : (step.endsWith('/') ? step : step + '/') + parts[i];
        struct stat info {};
        if (::lstat(step.constData(), &info) != 0)
            return QStringLiteral("\"%1\" cannot be read (%2)").arg(QFile::decodeName(step), systemError(errno));
        if (!S_ISDIR(info.st_mode))
            return QStringLiteral("\"%1\" is not a folder").arg(QFile::decodeName(step));
        if (info.st_uid != 0 && info.st_uid != ::geteuid())
            return QStringLiteral("\"%1\" belongs to another user").arg(QFile::decodeName(step));
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
            return QStringLiteral("\"%1\" may be written by others and has no sticky bit").arg(QFile::decodeName(step));
    }
    return std::nullopt;
}

bool isOurName(const char *name)
{
    if (std::strncmp(name, Prefix, sizeof Prefix - 1) != 0 || std::strlen(name) != sizeof Prefix - 1 + NameLength)
        return false;
    for (const char *c = name + sizeof Prefix - 1; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

} // namespace

std::optional<QString> ScratchFolder::temporaryFolderRefusal(const QString &folder)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(folder).constData(), resolved))
        return QStringLiteral("the temporary folder \"%1\" cannot be used (%2)").arg(folder, systemError(errno));
    if (const std::optional<QString> step = unsafeStep(QByteArray(resolved)))
        return QStringLiteral("the temporary folder \"%1\" cannot hold it safely: %2 (set TMPDIR to a folder of your own)").arg(folder, *step);
    return std::nullopt;
}

std::unique_ptr<ScratchFolder> ScratchFolder::make()
{
    const QString temporary = QDir::tempPath();
    if (const std::optional<QString> refusal = temporaryFolderRefusal(temporary))
        fail(*refusal);
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(temporary).constData(), resolved))
        fail(QStringLiteral("the temporary folder \"%1\" cannot be used (%2)").arg(temporary, systemError(errno)));
    const QByteArray base(resolved);

    std::unique_ptr<ScratchFolder> folder(new ScratchFolder);
    folder->removeLeftovers(base);
    for (int attempt = 0; attempt < 100 && folder->m_fd < 0; ++attempt) {
        const QByteArray path = base + (base.endsWith('/') ? "" : "/") + Prefix + ScratchFile::randomName(NameLength);
        // Noted before it is made, so that a request to end between the two leaves nothing.
        folder->m_registered = std::make_unique<ScratchFile>(path, ScratchFile::Kind::Folder);
        if (::mkdir(path.constData(), 0700) != 0) {
            folder->m_registered.reset();
            if (errno == EEXIST)
                continue;
            fail(QStringLiteral("no folder for it could be made in the temporary folder \"%1\" (%2)").arg(temporary, systemError(errno)));
        }
        folder->m_path = path;
        folder->m_fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Locked for the process's life: a later run that can take the lock knows its maker is gone.
        if (folder->m_fd < 0 || ::fchmod(folder->m_fd, 0700) != 0 || ::flock(folder->m_fd, LOCK_EX | LOCK_NB) != 0)
            fail(QStringLiteral("its folder \"%1\" cannot be used (%2)").arg(QFile::decodeName(path), systemError(errno)));
    }
    if (folder->m_fd < 0)
        fail(QStringLiteral("no folder for it could be made in the temporary folder \"%1\"").arg(temporary));
    return folder;
}

ScratchFolder::~ScratchFolder()
{
    for (const auto &[name, registered] : m_files)
        ::unlinkat(m_fd, name.constData(), 0);
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_path.isEmpty())
        ::rmdir(m_path.constData());
}

int ScratchFolder::create(const QByteArray &name)
{
    expect(name);
    return ::openat(m_fd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void ScratchFolder::expect(const QByteArray &name)
{
    for (const auto &[known, registered] : m_files)
        if (known == name)
            return;
    // Noted before it is made, so that a request to end between the two leaves nothing.
    m_files.emplace_back(name, std::make_unique<ScratchFile>(pathOf(name)));
}

qint64 ScratchFolder::room() const
{
    struct statvfs info {};
    if (::fstatvfs(m_fd, &info) != 0)
        return -1;
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

void ScratchFolder::removeLeftovers(const QByteArray &base) const
{
    DIR *entries = ::opendir(base.constData());
    if (!entries)
        return;
    const uid_t self = ::geteuid();
    const time_t settled = ::time(nullptr) - SettlingSeconds;
    while (const dirent *entry = ::readdir(entries)) {
        if (!isOurName(entry->d_name))
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(entries), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != self
            || info.st_mtime > settled)
            continue;
        const int folder = ::openat(::dirfd(entries), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        // Held by a living run: its lock cannot be taken.
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0) {
            for (const char *name : Kept)
                ::unlinkat(folder, name, 0);
            ::unlinkat(::dirfd(entries), entry->d_name, AT_REMOVEDIR);
        }
        ::close(folder);
    }
    ::closedir(entries);
}

} // namespace olbra
