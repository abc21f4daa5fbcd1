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

// Sets a field Apply writes, keeping the value it held for the audit line. Noting reads only the
// row already read and never fails; the setting fails as it always has.
void setNoted(PatchState &run, Recordset &recordset, const PatchValue &value, const Variant &written)
{
    try {
        run.applied.found.append(PatchedFieldOf(recordset, value, written));
    } catch (const Failure &) {
    }
    recordset.Fields().Item(value.column).setValue(written);
}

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
            run.desktop.end.endProgram(opened == Opened::Unusable
                                           ? olbra::exitCodeAfter(run.reportedReasons(), olbra::ExitCode::DatabaseUnusable)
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

Opened OpenDataFile(PatchState &run, const std::optional<QString> &file)
{
    // The result as it stood when a failure came: open once connected, whatever follows.
    bool connected = false;
    try {
        if (run.gConn.isNone())
            run.gConn = run.createConnection();
        run.gConn->setDataFile(file ? *file : run.databaseBesideProgram());
        run.gConn->OpenConnection();
        if (!file && !run.gConn->IsConnected()) {
            run.gConn->setDataFile(run.gDataPath);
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
    // A fixed count, not a timed wait; volatile keeps the compiler from dropping it.
    volatile std::int16_t counter = 1;
    while (counter <= 20000)
        counter = static_cast<std::int16_t>(counter + 1);
    run.window().setProgressBarValue(static_cast<float>(value));
}

void CloseRecordset(Ref<Recordset> &recordset)
{
    if (!recordset.isNone() && recordset->State() == Recordset::Open)
        recordset->Close();
    recordset.reset();
}

bool PatchDatabase(PatchState &run)
{
    SetProgress(run, 10);
    Ref<Recordset> recordset;
    try {
        // One change from here to the history row: other programs' writes wait for it, and the
        // NH row cannot change between its reading and its stamp.
        run.change = std::make_unique<olbra::Transaction>(*run.gConn);
        if (std::optional<Failure> refusal = VersionRefusal(*run.gConn))
            throw *refusal;
        for (const Part part : {Part::Record, Part::Stamp}) {
            recordset = run.gConn->GetRecordset(TargetOf(part).query);
            if (part == Part::Record)
                if (std::optional<Failure> refusal = LayoutRefusal(*recordset))
                    throw *refusal;
            run.gConn->checkTable(TargetOf(part).table);
            // Not yet saved: the frequency counts the values set before it.
            for (const PatchValue &value : ValuesOf(part))
                setNoted(run, *recordset, value, value.isFrequency() ? Variant::ofDouble(RoundMlf(ComputeMlf(*recordset))) : value.value);
            recordset->Update();
            CloseRecordset(recordset);
            (part == Part::Record ? run.applied.pending.record : run.applied.pending.stamp) = true;
            if (part == Part::Record)
                SetProgress(run, 50);
        }
        return true;
    } catch (const Failure &error) {
        // The recordset is dropped unclosed: nothing unsaved is written. The change is undone
        // before the user hears of it, so that the database holds all of the patch or none of it.
        recordset.reset();
        run.change.reset();
        ReportError(run, error, PatchContext);
        return false;
    }
}

void WriteUpdateHistory(PatchState &run)
{
    Ref<Recordset> recordset;
    try {
        recordset = run.gConn->GetRecordset(TargetOf(Part::History).query);
        ShowStatus(run, QStringLiteral("Getting Update information...."));
        const bool bof = recordset->isBOF();
        const bool eof = recordset->isEOF();
        bool addRow = bof && eof;
        if (!addRow) {
            recordset->MoveLast();
            const Variant reason = recordset->Fields().Item("Reason").Value();
            // A last row without a reason is not this patch's entry.
            addRow = reason.kind() != olbra::Kind::Text || reason.toText() != run.historyKey();
        }
        run.applied.historyWasLast = !addRow;
        if (addRow) {
            run.gConn->checkTable(TargetOf(Part::History).table);
            run.applied.historyRow = HistoryRow(run.desktop.clock.currentDate(), run.historyKey());
            AddHistoryRow(*recordset, run.applied.historyRow);
            run.applied.pending.history = true;
        }
        CloseRecordset(recordset);
    } catch (const Failure &error) {
        recordset.reset();
        run.change.reset();
        ReportError(run, error, HistoryContext);
    }
}

void FinishPatch(PatchState &run)
{
    // Saved only when nothing was reported in the whole run, so that "Patch was not applied."
    // always means that the database is as it was. The outcome tells what the file holds: a
    // failure after the save (the sync that follows it, closing the file) is still reported, but
    // the change is there.
    bool saved = false;
    std::optional<Failure> afterSave;
    try {
        if (run.gPatchError != -1) {
            if (!run.change)
                throw Failure(olbra::ErrorCode::TransactionState, QStringLiteral("No change is in progress to save"));
            afterSave = run.change->commit();
            saved = true;
            run.applied.written = run.applied.pending;
        }
    } catch (const Failure &error) {
        ReportError(run, error, QStringLiteral("Save the Patch to DataFile"));
    }
    if (afterSave)
        ReportError(run, *afterSave, QStringLiteral("Save the Patch to DataFile"));
    try {
        run.change.reset();
        run.gConn->CloseConnection();
        run.gConn.reset();
    } catch (const Failure &error) {
        run.change.reset();
        run.gConn.reset();
        ReportError(run, error, CloseContext);
    }
    PatchWindow &form = run.window();
    run.applied.outcome = saved ? Outcome::Applied : Outcome::NotApplied;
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
