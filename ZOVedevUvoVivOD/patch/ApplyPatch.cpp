#include "patch/ApplyPatch.h"

#include "patch/AuditLine.h"
#include "patch/modPatch.h"

using olbra::Failure;
using olbra::Recordset;
using olbra::Ref;
using modERR::ReportError;

namespace modPatch {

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
        if (writes.record) {
            WritePart(*result.plan, Part::Record, *rows.organism);
            run.applied.pending.record = true;
        }
        if (writes.stamp) {
            WritePart(*result.plan, Part::Stamp, *rows.panel);
            run.applied.pending.stamp = true;
        }
        CloseRecordset(rows.organism);
        CloseRecordset(rows.panel);
    } catch (const Failure &error) {
        rows = PlanRows();
        run.change.reset();
        ReportError(run, error, PatchContext);
    }
    if (run.change && result.plan && result.plan->writes.history) {
        try {
            run.applied.historyRow = HistoryRow(run.desktop.clock.currentDate(), run.historyKey());
            AddHistoryRow(*rows.history, run.applied.historyRow);
            run.applied.pending.history = true;
        } catch (const Failure &error) {
            rows = PlanRows();
            run.change.reset();
            ReportError(run, error, HistoryContext);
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
