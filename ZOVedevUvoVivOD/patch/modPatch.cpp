#include "patch/modPatch.h"

#include "data/Settings.h"
#include "data/Transaction.h"
#include "patch/MlfFrequency.h"
#include "patch/PatchPlan.h"
#include "patch/RecordLayout.h"
#include "patch/VersionRule.h"

#include <QLatin1String>

using olbra::BoxKind;
using olbra::Failure;
using olbra::Recordset;
using olbra::Ref;
using olbra::Variant;
using modERR::ReportError;

namespace modPatch {

namespace {

// "Ver: 1.0.76 ": the build's version, as the status bar shows it.
QString versionText() { return QStringLiteral("Ver: %1 ").arg(QLatin1String(olbra::version::Text)); }

} // namespace

void Main(PatchState &run)
{
    struct StartingUp {
        PatchState &run;
        explicit StartingUp(PatchState &started) : run(started) { run.startingUp = true; }
        ~StartingUp() { run.startingUp = false; }
    } const startingUp(run);
    try {
        run.setPatchTexts();

        run.window().Show();
        ReadDataPath(run);
        if (const Opened opened = OpenDataFile(run); opened != Opened::Open) {
            // A database that was there but could not be used has been reported already.
            run.desktop.end.endProgram(opened == Opened::Unusable ? olbra::decide(run.reportedReasons(), olbra::ExitCode::DatabaseUnusable).exit
                                                                  : olbra::ExitCode::NoDatabase);
            return;
        }
        run.window().setCheck1Value(0, 1);
        ShowStatus(run, QStringLiteral("Click Apply to apply the patch."));
    } catch (const Failure &error) {
        ReportError(run, error, QStringLiteral("Main Start Up"));
    }
}

void ReadDataPath(PatchState &run)
{
    run.gDataPath = olbra::GetSetting(QStringLiteral("OLBRA"), QStringLiteral("ZRVData"), QStringLiteral("DataPath"));
}

QStringList DatabasePlaces(const PatchState &run, const std::optional<QString> &file)
{
    if (file)
        return {*file};
    return {run.databaseBesideProgram(), run.gDataPath};
}

Opened OpenDataFile(PatchState &run, const std::optional<QString> &file)
{
    // The result as it stood when a failure came: open once connected, whatever follows.
    bool connected = false;
    try {
        if (run.gConn.isNone())
            run.gConn = run.createConnection();
        // The next place only while none has opened: asked once between two places, once at the end.
        const QStringList places = DatabasePlaces(run, file);
        for (qsizetype i = 0; i < places.size() && (i == 0 || !run.gConn->IsConnected()); ++i) {
            run.gConn->setDataFile(places[i]);
            run.gConn->OpenConnection();
        }
        if (run.gConn->IsConnected()) {
            connected = true;
            run.window().setStatusPanelText(2, versionText());
            return Opened::Open;
        }
        if (file)
            run.desktop.boxes.show(BoxKind::Notice, QStringLiteral("There is no product database at \"%1\".").arg(*file));
        else
            run.desktop.boxes.show(BoxKind::Notice,
                                   QStringLiteral("OLBRA Patch failed to locate the OLBRAData.mdb data file... the patch cannot update OLBRA.")
                                       + QStringLiteral("\r\n")
                                       + QStringLiteral("Please be sure that OLBRA is installed on this computer and the patch EXE is copied to ")
                                       + QStringLiteral("the folder that contains the OLBRA.EXE file. If you continue to experience problems, contact Corvane Technical Service."));
        return Opened::NotFound;
    } catch (const Failure &error) {
        ReportError(run, error, OpenContext);
        return connected ? Opened::Open : Opened::Unusable;
    }
}

void ShowStatus(PatchState &run, const QString &text) { run.window().setStatusPanelText(1, text); }

void SetProgress(PatchState &run, const std::int16_t &value)
{
    // A fixed count, not a timed wait, so that each step of the bar is seen; volatile keeps the
    // compiler from dropping it.
    const bool seen = run.window().isSeen();
    volatile std::int16_t counter = 1;
    while (seen && counter <= 20000)
        counter = static_cast<std::int16_t>(counter + 1);
    run.window().setProgressBarValue(static_cast<float>(value));
}

void CloseRecordset(Ref<Recordset> &recordset)
{
    if (!recordset.isNone() && recordset->State() == Recordset::Open)
        recordset->Close();
    recordset.reset();
}

bool PatchDatabase(PatchState &run, ApplyWork &work)
{
    SetProgress(run, 10);
    try {
        // One change from here to the history row: other programs' writes wait for it, and the
        // NH row cannot change between its reading and its stamp.
        work.change = std::make_unique<olbra::Transaction>(*run.gConn);
        work.result.plan = ReadPlan(*run.gConn, run.historyKey(), work.options.policy, &work.rows);
        const PatchPlan &plan = *work.result.plan;
        if (plan.refusal)
            throw *plan.refusal;
        const PatchWrites &writes = plan.writes;
        if (writes.any() && work.options.backupFile)
            work.result.backup = Backup{*work.options.backupFile, run.gConn->WriteCopy(*work.options.backupFile)};
        if (writes.record) {
            WritePart(plan, Part::Record, work.rows);
            work.pending.record = true;
        }
        CloseRecordset(work.rows.organism);
        SetProgress(run, 50);
        if (writes.stamp) {
            WritePart(plan, Part::Stamp, work.rows);
            work.pending.stamp = true;
        }
        CloseRecordset(work.rows.panel);
        return true;
    } catch (const Failure &error) {
        // The recordsets are dropped unclosed: nothing unsaved is written. The change is undone
        // before the user hears of it, so that the database holds all of the patch or none of it.
        work.rows = PlanRows();
        work.change.reset();
        ReportError(run, error, PatchContext);
        return false;
    }
}

void WriteUpdateHistory(PatchState &run, ApplyWork &work)
{
    try {
        PatchPlan alone;
        if (!work.result.plan) {
            alone.policy = work.options.policy;
            ReadHistoryPart(*run.gConn, run.historyKey(), alone, work.rows.history);
        }
        const PatchPlan &plan = work.result.plan ? *work.result.plan : alone;
        if (plan.historyFailure)
            throw *plan.historyFailure;
        ShowStatus(run, QStringLiteral("Getting Update information...."));
        if (plan.writes.history) {
            work.result.historyRow = HistoryRow(run.desktop.clock.currentDate(), run.historyKey());
            WritePart(plan, Part::History, work.rows, work.result.historyRow);
            work.pending.history = true;
        }
        CloseRecordset(work.rows.history);
    } catch (const Failure &error) {
        work.rows.history.reset();
        work.change.reset();
        ReportError(run, error, HistoryContext);
    }
}

void FinishPatch(PatchState &run, ApplyWork &work)
{
    // Saved only when nothing was reported in the whole run, so that "Patch was not applied."
    // always means that the database is as it was. The outcome tells what the file holds: a
    // failure after the save (the sync that follows it, closing the file) is still reported, but
    // the change is there.
    bool saved = false;
    std::optional<Failure> afterSave;
    work.rows = PlanRows();
    try {
        if (run.gPatchError != -1) {
            if (!work.change)
                throw Failure(olbra::ErrorCode::TransactionState, QStringLiteral("No change is in progress to save"));
            afterSave = work.change->commit();
            saved = true;
            work.result.written = work.pending;
        }
    } catch (const Failure &error) {
        ReportError(run, error, QStringLiteral("Save the Patch to DataFile"));
    }
    if (afterSave)
        ReportError(run, *afterSave, QStringLiteral("Save the Patch to DataFile"));
    try {
        work.change.reset();
        run.gConn->CloseConnection();
        run.gConn.reset();
    } catch (const Failure &error) {
        work.change.reset();
        run.gConn.reset();
        ReportError(run, error, CloseContext);
    }
    PatchWindow &form = run.window();
    work.result.outcome = saved ? Outcome::Applied : Outcome::NotApplied;
    if (!saved) {
        ShowStatus(run, QStringLiteral("Error in Olbra Patch"));
        form.setReasonCaption(form.reasonCaption() + QStringLiteral("\r\n") + SentenceOf(Outcome::NotApplied));
    } else {
        form.setCheck1Value(1, 1);
        form.setReasonCaption(form.reasonCaption() + QStringLiteral("\r\n") + SentenceOf(Outcome::Applied));
        ShowStatus(run, QStringLiteral("Done!"));
    }
}

} // namespace modPatch
