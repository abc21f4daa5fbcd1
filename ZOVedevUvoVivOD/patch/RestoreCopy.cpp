#include "patch/RestoreCopy.h"

#include "data/Sha256.h"
#include "data/Transaction.h"
#include "errors/modERR.h"
#include "patch/AuditLine.h"
#include "patch/modPatch.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using olbra::Failure;
using olbra::Reason;

namespace modPatch {

namespace {

[[noreturn]] void unusable(const QString &copy, const QString &why)
{
    throw Failure(olbra::ErrorCode::CopyUnusable, QStringLiteral("The copy \"%1\" cannot be restored: %2").arg(copy, why), Reason::Unusable);
}

[[noreturn]] void refuse(const QString &why)
{
    throw Failure(olbra::ErrorCode::RestoreRefused, why + QStringLiteral(": nothing was changed."), Reason::RefusedRestore);
}

// The copy's SHA-256, read from a regular file that is not the database itself.
QByteArray sha256Of(const QString &copy, const QString &database)
{
    // Not blocking: a FIFO under the copy's name must not hold the run.
    const int fd = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        unusable(copy, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat copyFile {};
    struct stat databaseFile {};
    const bool regular = ::fstat(fd, &copyFile) == 0 && S_ISREG(copyFile.st_mode);
    const bool itself = regular && ::stat(QFile::encodeName(database).constData(), &databaseFile) == 0
        && copyFile.st_dev == databaseFile.st_dev && copyFile.st_ino == databaseFile.st_ino;
    const QByteArray digest = regular && !itself ? olbra::Sha256::ofFile(fd) : QByteArray();
    const int error = errno;
    ::close(fd);
    if (!regular)
        unusable(copy, QStringLiteral("it is not a regular file"));
    if (itself)
        unusable(copy, QStringLiteral("it is the database itself"));
    if (digest.isEmpty())
        unusable(copy, QString::fromLocal8Bit(std::strerror(error)));
    return digest;
}

// The copy, whole and as its checksum names it, and what it holds of the patch.
PatchPlan readCopy(const PatchState &run, const QString &database, const RestoreOptions &options, RestoreResult &result)
{
    result.sha256 = sha256Of(options.copy, database);
    if (options.sha256 && *options.sha256 != result.sha256)
        refuse(QStringLiteral("The copy \"%1\" is not the one named: its SHA-256 is %2, not the %3 given").arg(options.copy, QString::fromLatin1(result.sha256.toHex()),
                                                                                          QString::fromLatin1(options.sha256->toHex())));
    olbra::DataConnection copy;
    copy.setImmutable(true);
    copy.setDataFile(options.copy);
    try {
        copy.OpenConnection();
        if (!copy.IsConnected())
            unusable(options.copy, QStringLiteral("there is no such file"));
        if (const std::optional<QString> damage = copy.damage())
            unusable(options.copy, QStringLiteral("it is damaged (%1)").arg(*damage));
        return ReadPlan(copy, run.historyKey());
    } catch (const Failure &failure) {
        if (failure.number() == olbra::ErrorCode::CopyUnusable)
            throw;
        unusable(options.copy, failure.description());
    }
}

AuditFacts auditOf(PatchState &run, const QString &database, const RestoreOptions &options, const RestoreResult &result)
{
    AuditFacts facts = AuditOfApply(run, database);
    facts.action = QStringLiteral("Restore");
    facts.outcome = result.restored ? Outcome::Restored : Outcome::NotRestored;
    if (result.database) {
        QList<PatchedField> fields = result.database->fields;
        // What the restore wrote is what the copy holds.
        for (qsizetype i = 0; result.copy && i < fields.size() && i < result.copy->fields.size(); ++i)
            fields[i].patched = result.copy->fields[i].stored;
        facts.found = fields;
        facts.historyLast = result.database->history.last;
    }
    if (result.restored)
        facts.written = {true, true, false};
    if (!result.sha256.isEmpty())
        facts.restoredFrom = Backup{options.copy, result.sha256};
    return facts;
}

} // namespace

RestoreResult RestoreCopy(PatchState &run, const RestoreOptions &options)
{
    RestoreResult result;
    const QString database = run.gConn.isNone() ? QString() : run.gConn->openFile();
    try {
        result.copy = readCopy(run, database, options, result);
        {
            // Checked under the patch's lock, which the engine's own exclusive lock takes over for
            // the restore itself.
            const olbra::Transaction checking(*run.gConn);
            result.database = ReadPlan(*run.gConn, run.historyKey());
        }
        if (!options.force && result.database->state() != PatchedState::Applied)
            refuse(QStringLiteral("The database does not carry the patch, so there is nothing of it to undo"));
        if (!options.force && result.copy->state() == PatchedState::Applied)
            refuse(QStringLiteral("The copy \"%1\" carries the patch: it is not the copy from before the patch").arg(options.copy));
        run.gConn->RestoreFrom(options.copy);
        result.restored = true;
    } catch (const Failure &error) {
        modERR::ReportError(run, error, RestoreContext);
    }
    try {
        run.gConn->CloseConnection();
        run.gConn.reset();
    } catch (const Failure &error) {
        run.gConn.reset();
        modERR::ReportError(run, error, CloseContext);
    }
    run.applied.outcome = result.restored ? Outcome::Restored : Outcome::NotRestored;
    WriteAuditLine(run, auditOf(run, database, options, result));
    return result;
}

} // namespace modPatch
