#include "patch/ApplyPatch.h"

#include "patch/AuditLine.h"
#include "patch/modPatch.h"

using olbra::Failure;
using olbra::Recordset;
using olbra::Ref;
using modERR::ReportError;

namespace modPatch {

namespace {

// Sets the part's fields to the plan's values and saves the row.
void writePart(PatchState &run, const PatchPlan &plan, Part part, Recordset &row)
{
    const QString &table = TargetOf(part).table;
    for (const PatchedField &field : plan.fields)
        if (field.table == table)
            row.Fields().Item(field.column).setValue(field.patched);
    row.Update();
    (part == Part::Record ? run.applied.pending.record : run.applied.pending.stamp) = true;
}

} // namespace

ApplyRecord ApplyPatch(PatchState &run)
{
    const QString database = run.gConn.isNone() ? QString() : run.gConn->openFile();
    // The history row records an applied patch: it is not written after a failed change.
    const bool patched = PatchDatabase(run);
    SetProgress(run, 80);
    if (patched)
        WriteUpdateHistory(run);
    SetProgress(run, 90);
    FinishPatch(run);
    SetProgress(run, 100);
    WriteAuditLine(run, AuditOfApply(run, database));
    return run.applied;
}

PlannedApply ApplyPlan(PatchState &run, const ApplyOptions &options)
{
    PlannedApply result;
    const QString database = run.gConn->openFile();
    PlanRows rows;
    try {
        run.change = std::make_unique<olbra::Transaction>(*run.gConn);
        result.plan = ReadPlan(*run.gConn, run.historyKey(), &rows);
        run.applied.found = result.plan->fields;
        run.applied.historyWasLast = result.plan->history.last;
        if (result.plan->refusal)
            throw *result.plan->refusal;
        const PatchWrites &writes = result.plan->writes;
        if (writes.any() && options.backupFile)
            run.applied.backup = Backup{*options.backupFile, run.gConn->WriteCopy(*options.backupFile)};
        if (writes.record)
            writePart(run, *result.plan, Part::Record, *rows.organism);
        if (writes.stamp)
            writePart(run, *result.plan, Part::Stamp, *rows.panel);
        CloseRecordset(rows.organism);
        CloseRecordset(rows.panel);
    } catch (const Failure &error) {
        rows = PlanRows();
        run.change.reset();
        ReportError(run, error, QStringLiteral("Patch Failed to update OLBRA Belvix NH Database"));
    }
    if (run.change && result.plan && result.plan->writes.history) {
        try {
            AddHistoryRow(run, *rows.history);
        } catch (const Failure &error) {
            rows = PlanRows();
            run.change.reset();
            ReportError(run, error, QStringLiteral("Write to Update"));
        }
    }
    CloseRecordset(rows.history);
    FinishPatch(run);
    AuditFacts facts = AuditOfApply(run, database);
    if (!result.plan)
        facts.found.reset();
    WriteAuditLine(run, facts);
    result.applied = run.applied;
    return result;
}

} // namespace modPatch
