#include "patch/modPatch.h"

#include "desktop/Desktop.h"
#include "data/Settings.h"
#include "data/Transaction.h"

#include <algorithm>
#include <optional>
#include <utility>

using olbra::BoxKind;
using olbra::Failure;
using olbra::Recordset;
using olbra::Ref;
using olbra::Variant;
using olbra::desktopInUse;
using modERR::ReportError;

namespace modPatch {

PatchWindow &window() { return State().window(); }

bool windowIsLoaded() { return State().windowIsLoaded(); }

void Main()
{
    try {
        SetPatchTexts();

        window().Show();
        ReadDataPath();
        if (const Opened opened = OpenDataFile(); opened != Opened::Open) {
            // A database that was there but could not be used has been reported already.
            desktopInUse().endProgram(opened == Opened::Unusable ? FailureExitCode(olbra::ExitCode::DatabaseUnusable)
                                                                 : olbra::ExitCode::NoDatabase);
            return;
        }
        window().setCheck1Value(0, 1);
        ShowStatus(QStringLiteral("Click Apply to apply the patch."));
    } catch (const Failure &error) {
        ReportError(error, QStringLiteral("Main Start Up"));
    }
}

void SetPatchTexts()
{
    PatchState &state = State();
    state.gPatchName = QStringLiteral("Patch NH0108-NH PRO-Negative N. gonorrhoeae Update");
    state.gPatchTitle = QStringLiteral("OLBRA Patch NH 0108");
    state.gPatchReason = QStringLiteral("The patch will modify percentages for N. gonorrhoeae in the Belvix NH System ");
    state.gPatchReason += QStringLiteral("to better support identification of PRO-negative strains. ") + QStringLiteral("\r\n");
}

void ReadDataPath()
{
    PatchState &state = State();
    state.gDataPath = olbra::GetSetting(QStringLiteral("OLBRA"), QStringLiteral("ZRVData"), QStringLiteral("DataPath"));
}

QString VersionText()
{
    return QStringLiteral("Ver: %1 ").arg(QLatin1String(olbra::version::Text));
}

Opened OpenDataFile(const std::optional<QString> &file)
{
    PatchState &state = State();
    // The result as it stood when a failure came: open once connected, whatever follows.
    bool connected = false;
    try {
        if (state.gConn.isNone())
            state.gConn = desktopInUse().createDataConnection();
        // The folder, a separator and the name, joined as they stand: at the root the name the
        // connection is given (and the reports show) has two separators, as the product's has.
        state.gConn->setDataFile(file ? *file : desktopInUse().programFolder() + QLatin1Char('/') + olbra::DataConnection::fileName());
        state.gConn->OpenConnection();
        if (!file && !state.gConn->IsConnected()) {
            state.gConn->setDataFile(state.gDataPath);
            state.gConn->OpenConnection();
        }
        if (state.gConn->IsConnected()) {
            connected = true;
            window().setStatusPanelText(2, VersionText());
            return Opened::Open;
        }
        if (file)
            olbra::MsgBox(BoxKind::Notice, QStringLiteral("There is no product database at \"%1\".").arg(*file));
        else
            olbra::MsgBox(BoxKind::Notice,
                          QStringLiteral("OLBRA Patch failed to locate the OLBRAData.mdb data file... the patch cannot update OLBRA.")
                              + QStringLiteral("\r\n")
                              + QStringLiteral("Please be sure that OLBRA is installed on this computer and the patch EXE is copied to ")
                              + QStringLiteral("the folder that contains the OLBRA.EXE file. If you continue to experience problems, contact Corvane Technical Service."));
        return Opened::NotFound;
    } catch (const Failure &error) {
        ReportError(error, QStringLiteral("Initization Connection to DataFile"));
        return connected ? Opened::Open : Opened::Unusable;
    }
}

void ShowStatus(const QString &text) { window().setStatusPanelText(1, text); }

void SetProgress(const std::int16_t &value)
{
    // A fixed count, not a timed wait; volatile keeps the compiler from dropping it.
    volatile std::int16_t counter = 1;
    while (counter <= 20000)
        counter = static_cast<std::int16_t>(counter + 1);
    window().setProgressBarValue(static_cast<float>(value));
}

void CloseRecordset(Ref<Recordset> &recordset)
{
    if (!recordset.isNone() && recordset->State() == Recordset::Open)
        recordset->Close();
    recordset.reset();
}

namespace {

// Sets a field Apply writes, keeping the value it held for the audit line. Noting reads only the
// row already read and never fails; the setting fails as it always has.
void setNoted(Recordset &recordset, const QString &table, const QString &key, const char *column, const Variant &value)
{
    try {
        State().overwritten.append(PatchedFieldOf(recordset, table, key, column, value));
    } catch (const Failure &) {
    }
    recordset.Fields().Item(column).setValue(value);
}

} // namespace

bool PatchDatabase()
{
    PatchState &state = State();
    SetProgress(10);
    Ref<Recordset> recordset;
    try {
        // One change from here to the history row: other programs' writes wait for it, and the
        // NH row cannot change between its reading and its stamp.
        state.change = std::make_unique<olbra::Transaction>(*state.gConn);
        RefuseNewerDatabase();
        recordset = state.gConn->GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
        CheckRecordLayout(*recordset);
        // The command line's Apply reads what the database holds under the change's lock, and
        // writes nothing when every value and the history row are the patch's already.
        if (state.writeOnlyWhatIsMissing) {
            state.found = InspectPatch(*state.gConn);
            if (!PlannedWrites(*state.found).any()) {
                CloseRecordset(recordset);
                return true;
            }
        }
        if (state.backupFile)
            state.backup = PatchState::Backup{*state.backupFile, state.gConn->WriteCopy(*state.backupFile)};
        state.pending.record = state.pending.stamp = true;
        const QString organism = QStringLiteral("ID = 1");
        setNoted(*recordset, QStringLiteral("NHBASE"), organism, "PRO", Variant::ofInteger(Patched::PRO));
        setNoted(*recordset, QStringLiteral("NHBASE"), organism, "RES", Variant::ofInteger(Patched::RES));
        // Not yet saved: the frequency counts the two new percentages.
        double frequency = ComputeMlf(*recordset);
        frequency = RoundMlf(frequency);
        setNoted(*recordset, QStringLiteral("NHBASE"), organism, "MLF", Variant::ofDouble(frequency));
        recordset->Update();
        CloseRecordset(recordset);
        SetProgress(50);

        const QString panel = QStringLiteral("panelcode = 'NH'");
        recordset = state.gConn->GetRecordset(QStringLiteral("Select * from Panels where panelcode='NH'"));
        setNoted(*recordset, QStringLiteral("Panels"), panel, "lastupdated", Variant::ofText(Patched::Stamp));
        setNoted(*recordset, QStringLiteral("Panels"), panel, "DBVersion", Variant::ofText(Patched::DBVersion));
        recordset->Update();
        CloseRecordset(recordset);
        return true;
    } catch (const Failure &error) {
        // The recordset is dropped unclosed: nothing unsaved is written. The change is undone
        // before the user hears of it, so that the database holds all of the patch or none of it.
        recordset.reset();
        state.change.reset();
        ReportError(error, QStringLiteral("Patch Failed to update OLBRA Belvix NH Database"));
        return false;
    }
}

QString HistoryKey()
{
    PatchState &state = State();
    // Characters, not UTF-16 units: a character outside the basic plane is never cut in half.
    qsizetype end = 0;
    for (int characters = 0; characters < 50 && end < state.gPatchName.size(); ++characters)
        end += (state.gPatchName[end].isHighSurrogate() && end + 1 < state.gPatchName.size()) ? 2 : 1;
    return state.gPatchName.left(end);
}

void WriteUpdateHistory()
{
    PatchState &state = State();
    Ref<Recordset> recordset;
    try {
        recordset = state.gConn->GetRecordset(QStringLiteral("Select * from updates"));
        ShowStatus(QStringLiteral("Getting Update information...."));
        const bool bof = recordset->isBOF();
        const bool eof = recordset->isEOF();
        bool addRow = bof && eof;
        if (!addRow) {
            recordset->MoveLast();
            const Variant reason = recordset->Fields().Item("Reason").Value();
            // A last row without a reason is not this patch's entry.
            addRow = reason.kind() != olbra::Kind::Text || reason.toText() != HistoryKey();
        }
        state.historyWasLast = !addRow;
        if (addRow) {
            const olbra::ProgramVersion version = olbra::programVersion();
            recordset->AddNew();
            state.historyRow = {{QStringLiteral("Date"), Variant::ofDate(desktopInUse().currentDate())},
                                {QStringLiteral("Minor"), Variant::ofInteger(static_cast<std::int16_t>(version.minor))},
                                {QStringLiteral("Build"), Variant::ofInteger(static_cast<std::int16_t>(version.revision))},
                                {QStringLiteral("Reason"), Variant::ofText(HistoryKey())}};
            for (const auto &[column, value] : std::as_const(state.historyRow))
                recordset->Fields().Item(column).setValue(value);
            recordset->Update();
            state.pending.history = true;
        }
        CloseRecordset(recordset);
    } catch (const Failure &error) {
        recordset.reset();
        state.change.reset();
        ReportError(error, QStringLiteral("Write to Update"));
    }
}

bool ApplyPatch()
{
    PatchState &state = State();
    const QString database = state.gConn.isNone() ? QString() : state.gConn->openFile();
    // The history row records an applied patch: it is not written after a failed change.
    const bool patched = PatchDatabase();
    SetProgress(80);
    if (patched)
        WriteUpdateHistory();
    SetProgress(90);
    FinishPatch();
    SetProgress(100);
    WriteAuditLine(database);
    return !state.reportedNotApplied;
}

int RunExitCode() { return State().reportedNotApplied ? FailureExitCode(olbra::ExitCode::NotApplied) : olbra::ExitCode::Normal; }

bool IsRefusal(std::int32_t number)
{
    return number == olbra::ErrorCode::NewerDatabase || number == olbra::ErrorCode::UnreadableVersion
        || number == olbra::ErrorCode::RecordLayout;
}

int FailureExitCode(int otherwise)
{
    const QList<std::int32_t> &numbers = State().reportedNumbers;
    if (std::any_of(numbers.cbegin(), numbers.cend(), IsRefusal))
        return olbra::ExitCode::Refused;
    if (std::any_of(numbers.cbegin(), numbers.cend(), olbra::ErrorCode::isBusy))
        return olbra::ExitCode::Busy;
    return otherwise;
}

void FinishPatch()
{
    PatchState &state = State();
    // Saved only when nothing was reported in the whole run, so that "Patch was not applied."
    // always means that the database is as it was. The outcome tells what the file holds: a
    // failure after the save (closing the file) is still reported, but the change is there.
    bool saved = false;
    try {
        if (state.gPatchError != -1) {
            if (!state.change)
                throw Failure(olbra::ErrorCode::TransactionState, QStringLiteral("No change is in progress to save"));
            state.change->commit();
            saved = true;
            state.written = state.pending;
        }
        state.change.reset();
        state.gConn->CloseConnection();
        state.gConn.reset();
    } catch (const Failure &error) {
        state.change.reset();
        state.gConn.reset();
        ReportError(error, QStringLiteral("Close Connection to DataFile"));
    }
    PatchWindow &form = window();
    state.reportedNotApplied = !saved;
    if (!saved) {
        ShowStatus(QStringLiteral("Error in Olbra Patch"));
        form.setReasonCaption(form.reasonCaption() + QStringLiteral("\r\n") + Outcome::NotApplied);
    } else {
        form.setCheck1Value(1, 1);
        form.setReasonCaption(form.reasonCaption() + QStringLiteral("\r\n") + Outcome::Applied);
        ShowStatus(QStringLiteral("Done!"));
    }
}

} // namespace modPatch
