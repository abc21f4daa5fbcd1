/*
 * Predicts, before a connection tries to write, whether the database engine would refuse the file.
 * It checks the file's own write permission, the folder that must take the engine's journal, and,
 * in write-ahead-log mode, the log and index beside the file. All checks go through the HeldFile's
 * open folder, so they apply to the file that was walked to, not to whatever the path names later.
 * The refusals carry the engine's read-only numbers and Reason::CannotWrite.
 */
#include "data/WriteChecks.h"

#include "data/DatabaseHeader.h"
#include "data/EngineCause.h"
#include "data/HeldFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olbra {

namespace {

// AT_EACCESS tests the effective user and group, as an open would, and the name is resolved
// relative to the held folder's descriptor.
bool allowed(const HeldFile &held, const QByteArray &suffix, int mode)
{
    return ::faccessat(held.folder(), (held.name() + suffix).constData(), mode, AT_EACCESS) == 0;
}

} // namespace

bool writeAheadLogHeader(const QByteArray &header) { return DatabaseHeader(header).isWriteAheadLog(); }

bool folderTakesJournal(const HeldFile &held, bool writeAheadLog)
{
    if (::faccessat(held.folder(), ".", W_OK | X_OK, AT_EACCESS) == 0)
        return true;
    // Creating the journal needs write and search on the folder. Failing that, a write-ahead-log
    // file can still do without creating anything, but only if both companion files exist:
    // faccessat fails on a missing one.
    return writeAheadLog && allowed(held, "-wal", R_OK | W_OK) && allowed(held, "-shm", R_OK | W_OK);
}

Failure notWritable(const QString &path)
{
    return Failure(engineNumber(EngineCause::ReadOnly), QStringLiteral("The data file \"%1\" cannot be used: no permission to write it").arg(path),
                   Reason::CannotWrite);
}

Failure folderNotWritable(const QString &path)
{
    // For a file directly under the root the slash is at index 0, so the folder shown is "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return Failure(engineNumber(EngineCause::ReadOnlyFolder),
                   QStringLiteral("The data file \"%1\" cannot be used: the folder \"%2\" that holds it cannot be written (the "
                                  "database engine keeps its journal there)")
                       .arg(path, slash > 0 ? path.left(slash) : QStringLiteral("/")),
                   Reason::CannotWrite);
}

std::optional<Failure> writeRefusal(const HeldFile &held)
{
    // A missing target is not refused here; there is nothing to refuse yet.
    if (held.found() != HeldFile::Found::File)
        return std::nullopt;
    const QString file = held.resolvedPath();
    if (!allowed(held, {}, W_OK))
        return notWritable(file);
    bool writeAheadLog = false;
    // A header that cannot be opened or read counts as not write-ahead-log, which leads to the
    // stricter folder check.
    if (const int fd = held.openFile(O_RDONLY); fd >= 0) {
        writeAheadLog = DatabaseHeader::read(fd).isWriteAheadLog();
        ::close(fd);
    }
    if (!folderTakesJournal(held, writeAheadLog))
        return folderNotWritable(file);
    // A log and its index that are there already are written in place: another user's, which this
    // one may not write, leave the engine only reading.
    if (writeAheadLog)
        for (const char *suffix : {"-wal", "-shm"}) {
            struct stat beside {};
            // A companion that is absent is passed over here: the folder check above has already
            // allowed it to be created.
            if (held.statBeside(suffix, beside) && !allowed(held, suffix, R_OK | W_OK))
                return Failure(engineNumber(EngineCause::ReadOnly),
                               QStringLiteral("The data file \"%1\" cannot be used: no permission to write \"%2\" beside it (the "
                                              "database engine's log)")
                                   .arg(file, file + QLatin1String(suffix)),
                               Reason::CannotWrite);
        }
    return std::nullopt;
}

std::optional<Failure> writeRefusal(const QString &path)
{
    try {
        return writeRefusal(*HeldFile::walk(path));
    } catch (const Failure &) {
        // A refused walk is not reported here; the connection's own open will report it.
        return std::nullopt;
    }
}

} // namespace olbra
