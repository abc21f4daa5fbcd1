#include "modPatch.h"

#include "Platform.h"
#include "Settings.h"

#include <QRegularExpression>

#include <optional>
#include <utility>

using olbra::BoxKind;
using olbra::Failure;
using olbra::Recordset;
using olbra::Ref;
using olbra::Variant;
using olbra::platform;
using modERR::ReportError;

namespace modPatch {

QString gPatchName;
QString gPatchTitle;
QString gPatchReason;
QString gDataPath;
Ref<olbra::DataConnection> gConn;
std::int16_t gStartAnswer = 0;

namespace {

std::function<std::unique_ptr<PatchWindow>()> g_windowFactory;
std::unique_ptr<PatchWindow> g_window;
bool g_reportedNotApplied = false;

// Whatever failed, the change is undone before the user hears of it, so that the database holds
// all of the patch or none of it. A failing undo is not reported over the failure that caused it:
// the engine undoes an unfinished change itself when the connection closes or the file is next
// opened.
void AbandonChange() noexcept
{
    try {
        if (!gConn.isNone())
            gConn->RollbackTrans();
    } catch (const Failure &) {
    }
}

// The version as the panel row holds it, as text: a number column gives its shortest form.
QString versionText(const Variant &value)
{
    if (value.kind() == olbra::Kind::Text)
        return value.toText().trimmed();
    return value.isNumber() ? olbra::numberText(value.toDouble()) : QString();
}

// Major and minor of a version: digits, a point, digits; nullopt for anything else.
std::optional<std::pair<QString, QString>> versionNumbers(const QString &text)
{
    static const QRegularExpression version(QStringLiteral(R"(^(\d+)\.(\d+)$)"));
    const QRegularExpressionMatch match = version.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1), match.captured(2));
}

// Whole numbers written in decimal, compared by value however long they are.
int compareWhole(QString a, QString b)
{
    while (a.size() > 1 && a.startsWith(u'0'))
        a.remove(0, 1);
    while (b.size() > 1 && b.startsWith(u'0'))
        b.remove(0, 1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// A database already carrying a later version of the NH data would be set back by this patch.
void RefuseNewerDatabase()
{
    Ref<Recordset> recordset = gConn->GetRecordset(QStringLiteral("Select * from Panels where panelcode='NH'"));
    const QString found = versionText(recordset->Fields().Item("DBVersion").Value());
    CloseRecordset(recordset);
    const auto numbers = versionNumbers(found);
    const auto ours = versionNumbers(Patched::DBVersion);
    if (!numbers)
        return;
    const int major = compareWhole(numbers->first, ours->first);
    if (major > 0 || (major == 0 && compareWhole(numbers->second, ours->second) > 0))
        throw Failure(olbra::ErrorCode::NewerDatabase,
                      QStringLiteral("The NH database is at version %1, newer than this patch's %2: nothing was changed.").arg(found, Patched::DBVersion));
}

} // namespace

void setWindowFactory(std::function<std::unique_ptr<PatchWindow>()> factory) { g_windowFactory = std::move(factory); }

PatchWindow &window()
{
    if (!g_window) {
        if (!g_windowFactory)
            throw Failure(olbra::ErrorCode::ObjectNotSet, QStringLiteral("Object variable not set: the patch window cannot be created"));
        g_window = g_windowFactory();
    }
    return *g_window;
}

bool windowIsLoaded() { return g_window && g_window->isLoaded(); }

void ResetPatchState()
{
    gPatchName.clear();
    gPatchTitle.clear();
    gPatchReason.clear();
    gDataPath.clear();
    gConn.reset();
    gPatchError = 0;
    gStartAnswer = 0;
    modERR::gErrAnswer = 0;
    g_window.reset();
    g_reportedNotApplied = false;
}

void Main()
{
    try {
        SetPatchTexts();

        window().Show();
        ReadDataPath();
        if (!OpenDataFile()) {
            // A database that was there but could not be used has been reported already.
            platform().endProgram(gPatchError == -1 ? olbra::ExitCode::DatabaseUnusable : olbra::ExitCode::NoDatabase);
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
    gPatchName = QStringLiteral("Patch NH0108-NH PRO-Negative N. gonorrhoeae Update");
    gPatchTitle = QStringLiteral("OLBRA Patch NH 0108");
    gPatchReason = QStringLiteral("The patch will modify percentages for N. gonorrhoeae in the Belvix NH System ");
    gPatchReason += QStringLiteral("to better support identification of PRO-negative strains. ") + QStringLiteral("\r\n");
}

void ReadDataPath()
{
    gDataPath = olbra::GetSetting(QStringLiteral("OLBRA"), QStringLiteral("ZRVData"), QStringLiteral("DataPath"));
}

QString VersionText()
{
    const olbra::ProgramVersion version = olbra::programVersion();
    return QStringLiteral("Ver: %1.%2.%3 ").arg(version.major).arg(version.minor).arg(version.revision);
}

bool OpenDataFile()
{
    bool result = false;
    try {
        if (gConn.isNone())
            gConn = platform().createDataConnection();
        gConn->setDataFile(platform().programFolder() + QLatin1Char('/') + olbra::DataConnection::fileName());
        gConn->OpenConnection();
        if (!gConn->IsConnected()) {
            gConn->setDataFile(gDataPath);
            gConn->OpenConnection();
        }
        if (gConn->IsConnected()) {
            result = true;
            window().setStatusPanelText(2, VersionText());
            return result;
        }
        olbra::MsgBox(BoxKind::Notice,
                      QStringLiteral("OLBRA Patch failed to locate the OLBRAData.mdb data file... the patch cannot update OLBRA.")
                          + QStringLiteral("\r\n")
                          + QStringLiteral("Please be sure that OLBRA is installed on this computer and the patch EXE is copied to ")
                          + QStringLiteral("the folder that contains the OLBRA.EXE file. If you continue to experience problems, contact Corvane Technical Service."));
        return result;
    } catch (const Failure &error) {
        ReportError(error, QStringLiteral("Initization Connection to DataFile"));
        return result;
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

bool PatchDatabase()
{
    SetProgress(10);
    Ref<Recordset> recordset;
    try {
        // One change from here to the history row: other programs' writes wait for it, and the
        // NH row cannot change between its reading and its stamp.
        gConn->BeginTrans();
        RefuseNewerDatabase();
        recordset = gConn->GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
        recordset->Fields().Item("PRO").setValue(Variant::ofInteger(Patched::PRO));
        recordset->Fields().Item("RES").setValue(Variant::ofInteger(Patched::RES));
        // Not yet saved: the frequency counts the two new percentages.
        double frequency = ComputeMlf(*recordset);
        frequency = RoundMlf(frequency);
        recordset->Fields().Item("MLF").setValue(Variant::ofDouble(frequency));
        recordset->Update();
        CloseRecordset(recordset);
        SetProgress(50);

        recordset = gConn->GetRecordset(QStringLiteral("Select * from Panels where panelcode='NH'"));
        recordset->Fields().Item("lastupdated").setValue(Variant::ofText(Patched::Stamp));
        recordset->Fields().Item("DBVersion").setValue(Variant::ofText(Patched::DBVersion));
        recordset->Update();
        CloseRecordset(recordset);
        return true;
    } catch (const Failure &error) {
        // The recordset is dropped unclosed: nothing unsaved is written.
        recordset.reset();
        AbandonChange();
        ReportError(error, QStringLiteral("Patch Failed to update OLBRA Belvix NH Database"));
        return false;
    }
}

QString HistoryKey()
{
    // Characters, not UTF-16 units: a character outside the basic plane is never cut in half.
    qsizetype end = 0;
    for (int characters = 0; characters < 50 && end < gPatchName.size(); ++characters)
        end += (gPatchName[end].isHighSurrogate() && end + 1 < gPatchName.size()) ? 2 : 1;
    return gPatchName.left(end);
}

void WriteUpdateHistory()
{
    Ref<Recordset> recordset;
    try {
        recordset = gConn->GetRecordset(QStringLiteral("Select * from updates"));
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
        if (addRow) {
            const olbra::ProgramVersion version = olbra::programVersion();
            recordset->AddNew();
            recordset->Fields().Item("Date").setValue(Variant::ofDate(platform().currentDate()));
            recordset->Fields().Item("Minor").setValue(Variant::ofInteger(static_cast<std::int16_t>(version.minor)));
            recordset->Fields().Item("Build").setValue(Variant::ofInteger(static_cast<std::int16_t>(version.revision)));
            recordset->Fields().Item("Reason").setValue(Variant::ofText(HistoryKey()));
            recordset->Update();
        }
        CloseRecordset(recordset);
    } catch (const Failure &error) {
        recordset.reset();
        AbandonChange();
        ReportError(error, QStringLiteral("Write to Update"));
    }
}

bool ApplyPatch()
{
    // The history row records an applied patch: it is not written after a failed change.
    const bool patched = PatchDatabase();
    SetProgress(80);
    if (patched)
        WriteUpdateHistory();
    SetProgress(90);
    FinishPatch();
    SetProgress(100);
    return !g_reportedNotApplied;
}

int RunExitCode() { return g_reportedNotApplied ? olbra::ExitCode::NotApplied : olbra::ExitCode::Normal; }

void FinishPatch()
{
    try {
        // Saved only when nothing was reported in the whole run, so that "Patch was not applied."
        // always means that the database is as it was; the success is told only once the save
        // has returned.
        if (gPatchError == -1)
            gConn->RollbackTrans();
        else
            gConn->CommitTrans();
        gConn->CloseConnection();
        gConn.reset();
    } catch (const Failure &error) {
        AbandonChange();
        gConn.reset();
        ReportError(error, QStringLiteral("Close Connection to DataFile"));
    }
    PatchWindow &form = window();
    g_reportedNotApplied = gPatchError == -1;
    if (gPatchError == -1) {
        ShowStatus(QStringLiteral("Error in Olbra Patch"));
        form.setReasonCaption(form.reasonCaption() + QStringLiteral("\r\n") + QStringLiteral("Patch was not applied."));
    } else {
        form.setCheck1Value(1, 1);
        form.setReasonCaption(form.reasonCaption() + QStringLiteral("\r\n") + QStringLiteral("Patch successfully applied."));
        ShowStatus(QStringLiteral("Done!"));
    }
}

} // namespace modPatch
