#include "data/PrivateCopy.h"

#include "data/DataConnection.h"
#include "data/Failure.h"
#include "data/Sha256.h"
#include "engine/FileGuard.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace olbra {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void fail(int engineCode, const QString &reason) { throw Failure(ErrorCode::fromEngine(engineCode), reason); }

// Opens a file to read it, never blocking on what is not a regular file and never through a link.
// -1 with errno ENOENT when there is none.
int openToRead(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Reads the file whole, a piece at a time, into `copy` when it is a descriptor, and gives the hash
// of what it read: empty when there is no file.
QByteArray readWhole(const QByteArray &path, int copy)
{
    const int fd = openToRead(path);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        fail(SQLITE_IOERR_READ, QStringLiteral("%1: %2").arg(QFile::decodeName(path), systemError(errno)));
    }
    Sha256 hash;
    hash.addData(QByteArrayLiteral("present"));
    std::vector<char> piece(1024 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            fail(SQLITE_IOERR_READ, QStringLiteral("%1: %2").arg(QFile::decodeName(path), systemError(error)));
        }
        if (got == 0)
            break;
        hash.addData(piece.data(), got);
        for (ssize_t written = 0; copy >= 0 && written < got;) {
            const ssize_t n = ::write(copy, piece.data() + written, static_cast<size_t>(got - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = n == 0 ? ENOSPC : errno;
                ::close(fd);
                fail(SQLITE_IOERR_WRITE, QStringLiteral("the copy cannot be written: %1").arg(systemError(error)));
            }
            written += n;
        }
    }
    ::close(fd);
    return hash.result();
}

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

} // namespace

std::optional<QString> PrivateCopy::temporaryFolderRefusal(const QString &folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    char resolved[PATH_MAX];
    if (!::realpath(encoded.constData(), resolved))
        return QStringLiteral("the temporary folder \"%1\" cannot be used (%2)").arg(folder, systemError(errno));
    if (const std::optional<QString> step = unsafeStep(QByteArray(resolved)))
        return QStringLiteral("the temporary folder \"%1\" cannot hold it safely: %2 (set TMPDIR to a folder of your own)")
            .arg(folder, *step);
    return std::nullopt;
}

std::unique_ptr<PrivateCopy> PrivateCopy::make(const QString &path)
{
    const QString temporary = QDir::tempPath();
    if (const std::optional<QString> refusal = temporaryFolderRefusal(temporary))
        fail(SQLITE_CANTOPEN, *refusal);
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(temporary).constData(), resolved))
        fail(SQLITE_CANTOPEN, QStringLiteral("the temporary folder \"%1\" cannot be used (%2)").arg(temporary, systemError(errno)));

    std::unique_ptr<PrivateCopy> copy(new PrivateCopy);
    copy->makeFolder(QByteArray(resolved), temporary);
    const QByteArray name = QFile::encodeName(DataConnection::fileName());
    copy->m_path = QFile::decodeName(copy->m_folder + '/' + name);
    for (std::size_t i = 0; i < Suffixes.size(); ++i)
        copy->m_scratchFiles[i] = std::make_unique<ScratchFile>(copy->m_folder + '/' + name + Suffixes[i]);

    // The file and what lies beside it as they stood at one moment: each is read again after the
    // copy and must not have changed, or the copy is made afresh. A rollback by another program
    // in the meantime does no harm (the copied journal writes back the same pages), and a commit
    // changes the journal or the log.
    const QByteArray original = QFile::encodeName(path);
    // The copy's journal names the original's super-journal, if any: recovering the copy leaves it.
    copy->m_original = std::make_unique<FileGuard>(original, FileGuard::Deletes::Pretended);
    for (int attempt = 0; attempt < 5; ++attempt)
        if (copy->copyOnce(original))
            return copy;
    fail(SQLITE_BUSY, QStringLiteral("another program kept changing it while it was copied to be read"));
}

void PrivateCopy::makeFolder(const QByteArray &base, const QString &temporary)
{
    for (int attempt = 0; attempt < 100 && m_folderFd < 0; ++attempt) {
        const QByteArray folder = base + (base.endsWith('/') ? "" : "/") + "OLBRA-" + ScratchFile::randomName(10);
        // Noted before it is made, so that a request to end between the two leaves nothing.
        m_scratchFolder = std::make_unique<ScratchFile>(folder, ScratchFile::Kind::Folder);
        if (::mkdir(folder.constData(), 0700) != 0) {
            m_scratchFolder.reset();
            if (errno == EEXIST)
                continue;
            fail(SQLITE_CANTOPEN, QStringLiteral("no folder for it could be made in the temporary folder \"%1\" (%2)")
                                      .arg(temporary, systemError(errno)));
        }
        m_folder = folder;
        m_folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_folderFd < 0 || ::fchmod(m_folderFd, 0700) != 0)
            fail(SQLITE_CANTOPEN, QStringLiteral("its folder \"%1\" cannot be used (%2)").arg(QFile::decodeName(folder), systemError(errno)));
    }
    if (m_folderFd < 0)
        fail(SQLITE_CANTOPEN, QStringLiteral("no folder for it could be made in the temporary folder \"%1\"").arg(temporary));
}

bool PrivateCopy::copyOnce(const QByteArray &original)
{
    const QByteArray name = QFile::encodeName(DataConnection::fileName());
    QList<QByteArray> copied, again;
    for (const char *suffix : {"-journal", "-wal", ""}) {
        const QByteArray target = name + suffix;
        ::unlinkat(m_folderFd, target.constData(), 0);
        const int fd = ::openat(m_folderFd, target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            fail(SQLITE_IOERR_WRITE, QStringLiteral("the copy cannot be made (%1)").arg(systemError(errno)));
        try {
            copied << readWhole(original + suffix, fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    for (const char *suffix : {"-journal", "-wal", ""})
        again << readWhole(original + suffix, -1);
    if (copied.last().isEmpty() || again.last().isEmpty())
        fail(SQLITE_CANTOPEN, QStringLiteral("it was removed while it was copied to be read"));
    return copied == again;
}

PrivateCopy::~PrivateCopy()
{
    if (m_folderFd >= 0) {
        const QByteArray name = QFile::encodeName(DataConnection::fileName());
        for (const char *suffix : Suffixes)
            ::unlinkat(m_folderFd, (name + suffix).constData(), 0);
        ::close(m_folderFd);
    }
    if (!m_folder.isEmpty())
        ::rmdir(m_folder.constData());
}

} // namespace olbra
