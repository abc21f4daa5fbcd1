/*
 * Runs one Apply from start to finish: PatchDatabase, then WriteUpdateHistory only if that change
 * succeeded, then FinishPatch, with progress set to 80, 90 and 100 between them. It then gathers
 * this run's reports, decides the ending from them and the outcome, and writes the audit line
 * before handing the result back.
 */
#include "patch/ApplyPatch.h"

#include "patch/AuditLine.h"
#include "patch/modPatch.h"

namespace modPatch {

ApplyResult ApplyPatch(PatchState &run, const ApplyOptions &options)
{
    ApplyWork work{options, {}, {}, {}, {}};
    work.result.database = run.gConn.isNone() ? QString() : run.gConn->openFile();
    // Counted before any step runs, so that mid(before) keeps only the failures this Apply
    // reported, not earlier ones.
    const qsizetype before = run.reported().size();
    // The history row records an applied patch: it is not written after a failed change.
    const bool patched = PatchDatabase(run, work);
    SetProgress(run, 80);
    if (patched)
        WriteUpdateHistory(run, work);
    SetProgress(run, 90);
    FinishPatch(run, work);
    SetProgress(run, 100);
    work.result.reports = run.reported().mid(before);
    work.result.decision = DecisionOf(work.result.reports, work.result.outcome);
    WriteAuditLine(run, AuditOf(work.result));
    return std::move(work.result);
}

olbra::Decision DecisionOf(const QList<olbra::Report> &reports, Outcome outcome)
{
    QList<olbra::Reason> reasons;
    for (const olbra::Report &report : reports)
        reasons << report.reason;
    const bool done = outcome == Outcome::Applied || outcome == Outcome::Restored || outcome == Outcome::AlreadyRestored;
    return olbra::decide(reasons, done ? olbra::ExitCode::Normal : olbra::ExitCode::NotApplied);
}

} // namespace modPatch
