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

AuditFacts auditOf(PatchState &run, const QString &database, const RestoreOptions &options, const RestoreResult &result)
{
    AuditFacts facts = AuditOfApply(run, database);
    facts.action = QStringLiteral("Restore");
    facts.outcome = run.applied.outcome.value_or(Outcome::NotRestored);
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
    facts.copy = RestoredCopy{options.copy, result.sha256, options.force};
    return facts;
}

} // namespace

RestoreResult RestoreCopy(PatchState &run, const RestoreOptions &options)
{
    RestoreResult result;
    const QString database = run.gConn.isNone() ? QString() : run.gConn->openFile();
    // The patch's tables first: a database that carries the patch differs from the copy there.
    const QStringList patchTables{TargetOf(Part::Record).table, TargetOf(Part::Stamp).table, TargetOf(Part::History).table};
    try {
        DataConnection copy;
        openCopy(copy, options, *run.gConn, result);
        try {
            result.copy = ReadPlan(copy, run.historyKey());
        } catch (const Failure &failure) {
            unusable(options.copy, failure.description());
        }
        // Checked under the lock the restore writes under: no other program's change, and no
        // other restore, comes between the checks and the write.
        const std::optional<Failure> afterSave = run.gConn->RestoreFrom(copy, [&](DataConnection &now) {
            result.database = ReadPlan(now, run.historyKey());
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
    if (options.dryRun)
        return result;
    run.applied.outcome = result.alreadyThere ? Outcome::AlreadyRestored : result.restored ? Outcome::Restored : Outcome::NotRestored;
    WriteAuditLine(run, auditOf(run, database, options, result));
    return result;
}

} // namespace modPatch
