#include "data/PrivateCopy.h"

#include "data/DatabaseHeader.h"
#include "data/EngineCause.h"
#include "data/Failure.h"
#include "data/FileCopy.h"
#include "data/HeldFile.h"
#include "data/ScratchFolder.h"
#include "data/Sha256.h"
#include "engine/FileGuard.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace olbra {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// What went wrong with the copy, numbered as the engine numbers it.
[[noreturn]] void fail(EngineCause cause, const QString &reason, Reason why = Reason::Failed)
{
    throw Failure(engineNumber(cause), reason, why);
}

// The file beside the held one (or the held one itself), read without following a link and
// never blocking on what is not a regular file; -1 with errno ENOENT when there is none.
int openBeside(const HeldFile &held, const char *suffix)
{
    if (!*suffix)
        return held.openFile(O_RDONLY);
    const int fd = ::openat(held.folder(), (held.name() + suffix).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

constexpr const char *Suffixes[] = {"-journal", "-wal", ""};

} // namespace

std::unique_ptr<PrivateCopy> PrivateCopy::make(std::shared_ptr<const HeldFile> held)
{
    std::unique_ptr<PrivateCopy> copy(new PrivateCopy);
    copy->m_folder = ScratchFolder::make();
    copy->m_path = copy->m_folder->pathOf("copy");
    // What the engine may make beside the copy goes with it too.
    for (const char *name : {"copy", "copy-journal", "copy-wal", "copy-shm"})
        copy->m_folder->expect(name);
    // The copy's journal names the original's super-journal, if any: recovering the copy leaves it.
    copy->m_original = std::make_unique<FileGuard>(held->engineName(), FileGuard::Deletes::Pretended, held);

    // The file and what lies beside it as they stood at one moment: each is read again after the
    // copy and must not have changed, or the copy is made afresh. A rollback by another program
    // in the meantime does no harm (the copied journal writes back the same pages), and a commit
    // changes the journal or the log.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (copy->copyOnce(*held))
            return copy;
    fail(EngineCause::Busy, QStringLiteral("another program kept changing it while it was copied to be read"), Reason::Busy);
}

PrivateCopy::~PrivateCopy() = default;

bool PrivateCopy::copyOnce(const HeldFile &held)
{
    QList<QByteArray> copied, again;
    m_hadJournal = false;
    for (const char *suffix : Suffixes) {
        const QByteArray target = QByteArray("copy") + suffix;
        ::unlinkat(m_folder->fd(), target.constData(), 0);
        const int from = openBeside(held, suffix);
        if (from < 0) {
            if (errno == ENOENT) {
                copied << QByteArray();
                continue;
            }
            fail(*suffix ? EngineCause::ReadFailed : EngineCause::CannotOpen,
                 errno == ESTALE ? QStringLiteral("it was replaced by another file while it was opened")
                                 : QStringLiteral("%1 cannot be read (%2)").arg(QFile::decodeName(held.name() + suffix), systemError(errno)),
                 *suffix ? Reason::Failed : Reason::Unusable);
        }
        if (!*suffix) {
            struct stat info {};
            ::fstat(from, &info);
            if (const std::optional<QString> refusal = DatabaseHeader::read(from).sizeRefusal(info.st_size)) {
                ::close(from);
                fail(EngineCause::TooBig, *refusal, Reason::Unusable);
            }
        } else {
            m_hadJournal = true;
        }
        const int to = m_folder->create(target);
        Sha256 hash;
        const std::optional<QString> refusal = to < 0 ? std::optional<QString>(systemError(errno)) : copyExtents(from, to, m_folder->room(), &hash);
        ::close(from);
        if (to >= 0)
            ::close(to);
        if (refusal)
            fail(EngineCause::TooBig, QStringLiteral("a copy of it to read could not be made: %1").arg(*refusal));
        copied << hash.result();
    }
    m_sha256 = copied.last();
    for (const char *suffix : Suffixes) {
        const int from = openBeside(held, suffix);
        if (from < 0) {
            again << QByteArray();
            continue;
        }
        Sha256 hash;
        copyExtents(from, -1, -1, &hash);
        ::close(from);
        again << hash.result();
    }
    if (again.last().isEmpty())
        fail(EngineCause::CannotOpen, QStringLiteral("it was removed while it was copied to be read"), Reason::Unusable);
    return copied == again;
}

} // namespace olbra
