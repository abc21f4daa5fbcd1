#include "patch/RestoreCopy.h"

#include "errors/modERR.h"
#include "patch/AuditLine.h"
#include "patch/modPatch.h"

using olbra::DataConnection;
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

// The copy, read once into a snapshot that nobody else can change, its journal or log recovered
// there as the engine recovers a file; whole, the one named, of the database's page size, and in
// rollback mode so that the database keeps its own journal mode.
void openCopy(DataConnection &copy, const RestoreOptions &options, DataConnection &database, RestoreResult &result)
{
    copy.setAccess(DataConnection::Access::Snapshot);
    copy.setDataFile(options.copy);
    try {
        copy.OpenConnection();
    } catch (const Failure &failure) {
        if (failure.reason() == Reason::RefusedLink)
            throw;
        unusable(options.copy, failure.description());
    }
    if (!copy.IsConnected())
        unusable(options.copy, QStringLiteral("there is no such file"));
    if (copy.isSameFile(database))
        unusable(options.copy, QStringLiteral("it is the database itself"));
    result.sha256 = copy.snapshotSha256();
    if (options.sha256 && *options.sha256 != result.sha256)
        refuse(QStringLiteral("The copy \"%1\" is not the one named: its SHA-256 is %2, not the %3 given")
                   .arg(options.copy, QString::fromLatin1(result.sha256.toHex()), QString::fromLatin1(options.sha256->toHex())));
    try {
        if (const std::optional<QString> damage = copy.damage())
            unusable(options.copy, QStringLiteral("it is damaged (%1)").arg(*damage));
        const qint64 copied = copy.pageSize();
        const qint64 own = database.pageSize();
        if (copied != own)
            unusable(options.copy, QStringLiteral("its pages are of %1 bytes and the database's of %2; the database keeps its own page size, "
                                                  "so only a copy of it can be restored")
                                       .arg(copied)
                                       .arg(own));
        copy.setJournalMode(QStringLiteral("delete"));
    } catch (const Failure &failure) {
        if (failure.number() == olbra::ErrorCode::CopyUnusable)
            throw;
        unusable(options.copy, failure.description());
    }
}

// The whole plan, the history's part included: a database or copy whose history cannot be read
// is not one to restore from or into.
PatchPlan readWhole(DataConnection &connection, const QString &historyKey)
{
    PatchPlan plan = ReadPlan(connection, historyKey, WritePolicy::OnlyMissing);
    if (plan.historyFailure)
        throw *plan.historyFailure;
    return plan;
}

} // namespace

RestoreResult RestoreCopy(PatchState &run, const RestoreOptions &options)
{
    RestoreResult result;
    result.databasePath = run.gConn.isNone() ? QString() : run.gConn->openFile();
    const qsizetype before = run.reported().size();
    // The patch's tables first: a database that carries the patch differs from the copy there.
    const QStringList patchTables{TargetOf(Part::Record).table, TargetOf(Part::Stamp).table, TargetOf(Part::History).table};
    try {
        DataConnection copy;
        openCopy(copy, options, *run.gConn, result);
        try {
            result.copy = readWhole(copy, run.historyKey());
        } catch (const Failure &failure) {
            unusable(options.copy, failure.description());
        }
        // Checked under the lock the restore writes under: no other program's change, and no
        // other restore, comes between the checks and the write.
        const std::optional<Failure> afterSave = run.gConn->RestoreFrom(copy, [&](DataConnection &now) {
            result.database = readWhole(now, run.historyKey());
            if (now.sameContents(copy, patchTables)) {
                result.alreadyThere = true;
                return false;
            }
            if (!options.force && result.database->state() != PatchedState::Applied)
                refuse(QStringLiteral("The database does not carry the patch, so there is nothing of it to undo"));
            if (!options.force && result.copy->state() == PatchedState::Applied)
                refuse(QStringLiteral("The copy \"%1\" carries the patch: it is not the copy from before the patch").arg(options.copy));
            result.restored = true;
            return !options.dryRun;
        });
        if (afterSave)
            modERR::ReportError(run, *afterSave, RestoreContext);
    } catch (const Failure &error) {
        result.restored = false;
        modERR::ReportError(run, error, RestoreContext);
    }
    try {
        run.gConn->CloseConnection();
        run.gConn.reset();
    } catch (const Failure &error) {
        run.gConn.reset();
        modERR::ReportError(run, error, CloseContext);
    }
    result.reports = run.reported().mid(before);
    if (!options.dryRun)
        result.outcome = result.alreadyThere ? Outcome::AlreadyRestored : result.restored ? Outcome::Restored : Outcome::NotRestored;
    result.decision = DecisionOf(result.reports, result.outcome);
    if (!options.dryRun)
        WriteAuditLine(run, AuditOf(result, options));
    return result;
}

} // namespace modPatch
