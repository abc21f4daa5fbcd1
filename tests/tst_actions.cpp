// Apply and Exit, driven through the real window offscreen: the outcome report in every case,
// the history rule, the start question and the hand-over to the main program.
#include "support/SettingsFolder.h"
#include "support/CaseState.h"
#include "support/FaultVfs.h"
#include "support/PatchTexts.h"
#include "support/StandInPlatform.h"
#include "support/TestDatabase.h"
#include "window/frmUpdateMe.h"
#include "patch/modPatch.h"
#include "support/CapturingWindow.h"
#include "patch/ApplyPatch.h"

#include <QCheckBox>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using olbra::BoxKind;
using olbra::Failure;

namespace {

// The patch's name is also the Reason of its history row, which historyRows counts.
const QString &Key = texts::PatchName;

/// A connection whose closing fails, as a broken component's would.
class FailingCloseConnection : public olbra::DataConnection {
public:
    olbra::Variant CloseConnection() override
    {
        // The real close runs first, so the connection is closed for real and only the thrown
        // failure differs from a normal close.
        olbra::DataConnection::CloseConnection();
        throw Failure(-2147467259, QStringLiteral("Unspecified error"));
    }
};

/// A connection whose save of the change is refused, as when the disk fills at the last moment.
class FailingCommitConnection : public olbra::DataConnection {
public:
    // Throws instead of returning a failure, with the engine's SQLITE_FULL turned into the
    // program's error code.
    std::optional<Failure> CommitTrans() override { throw Failure(olbra::ErrorCode::fromEngine(SQLITE_FULL), QStringLiteral("database or disk is full (while saving the change)")); }
};

} // namespace

class tst_actions : public QObject {
    Q_OBJECT

private:
    // One temporary folder serves the whole test object; cleanup empties and recreates it between
    // test functions.
    QTemporaryDir m_dir;
    std::unique_ptr<StandInPlatform> m_desktop;
    CaseState m_state;
    std::unique_ptr<TestDatabase> m_database;
    // Filled in by capturingWindow when the program creates its window; cleared in cleanup.
    frmUpdateMe *m_window = nullptr;
    // The values the progress bar took, from the end of start-up on.
    QList<int> m_progress;

    QString programFolder() const { return m_dir.filePath(QStringLiteral("program")); }

    // Starts the program as a user would, on a product database in the program folder made from
    // the demo data and the given changes.
    void startUp(const QString &changes = {})
    {
        m_database = std::make_unique<TestDatabase>(programFolder() + QStringLiteral("/OLBRAData.mdb"),
                                                    TestDatabase::demoSql() + changes);
        modPatch::Main(*m_state);
        QVERIFY(m_state->windowIsLoaded());
        QCOMPARE(m_window->StatusBar->panel(1)->text(), texts::ReadyStatus);
        m_progress.clear();
        // valueChanged fires only when the value changes, so a value set twice in a row is
        // recorded once.
        QObject::connect(m_window->ProgressBar1, &QProgressBar::valueChanged, m_window, [this](int value) { m_progress << value; });
    }

    void apply() { QTest::mouseClick(m_window->cmdOK, Qt::LeftButton); }

    int historyRows() const { return m_database->scalar(QStringLiteral("SELECT count(*) FROM updates WHERE Reason = '%1'").arg(Key)).toInt(); }

    // Checks the end state every finished Apply shares: the reason caption is the patch reason, CR
    // LF and the outcome sentence. The first check is always ticked, the second only when applied,
    // Apply is disabled, the other button reads Exit, the connection is released and the bar ends
    // at 100.
    void verifyFinished(const QString &status, const QString &sentence, bool ticked)
    {
        QCOMPARE(m_window->StatusBar->panel(1)->text(), status);
        QCOMPARE(m_window->lblreason->caption(), (*m_state).gPatchReason + QStringLiteral("\r\n") + sentence);
        QCOMPARE(m_window->Check1(1)->isChecked(), ticked);
        QVERIFY(m_window->Check1(0)->isChecked());
        QVERIFY(!m_window->cmdOK->isEnabled());
        QCOMPARE(m_window->Command1->text(), QStringLiteral("&Exit"));
        QCOMPARE(m_window->Command1->toolTip(), QStringLiteral("Exit Patch"));
        QVERIFY((*m_state).gConn.isNone());
        QCOMPARE(m_progress.last(), 100);
    }

    QStringList boxTexts() const
    {
        QStringList texts;
        for (const auto &box : m_desktop->boxes)
            texts << box.text;
        return texts;
    }

    // An executable stand-in for the main program that leaves a mark when it runs.
    QString plantProgram(const QString &folder)
    {
        // The planted script writes OLBRA_SHOW_STATE into the mark file, so a test can tell that
        // it ran and with which show state; only its owner may run it.
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + texts::MainProgram;
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly))
            return {};
        script.write(QStringLiteral("#!/bin/sh\necho \"$OLBRA_SHOW_STATE\" > '%1'\n").arg(markFile()).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QString markFile() const { return m_dir.filePath(QStringLiteral("started")); }

private slots:
    void init()
    {
        // Each test gets a fresh platform, a settings folder inside the temporary folder, and a
        // program file in the program folder.
        QVERIFY(m_dir.isValid());
        QDir().mkpath(programFolder());
        useSettingsFolder(m_dir.filePath(QStringLiteral("config")));
        m_desktop = std::make_unique<StandInPlatform>();
        m_desktop->programFilePath = programFolder() + QLatin1Char('/') + texts::ProgramName;
        m_state.begin(*m_desktop, capturingWindow(m_window));
    }

    void cleanup()
    {
        // The case state is ended before the platform it was begun with is destroyed, and the
        // folder is rebuilt because QTemporaryDir outlives each test.
        m_state.end();
        m_window = nullptr;
        m_desktop.reset();
        m_database.reset();
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void everythingSucceeds()
    {
        startUp();
        apply();
        // A full success passes through 10, 50, 80 and 90 to 100.
        QCOMPARE(m_progress, (QList<int>{10, 50, 80, 90, 100}));
        verifyFinished(texts::DoneStatus, texts::Applied, true);
        QVERIFY(m_desktop->boxes.isEmpty());
        // From the demo's 100, 100 and 0.99 to the patch's 98, 4 and 0.9408.
        QCOMPARE(m_database->scalar("SELECT PRO || ' ' || RES || ' ' || MLF FROM NHBASE WHERE ID = 1").toString(), QStringLiteral("98 4 0.9408"));
        QCOMPARE(historyRows(), 1);
        QCOMPARE(m_window->exitCode(), olbra::ExitCode::Normal);
    }

    // Every Apply leaves one line in the system log: the version, the database, the user, the
    // values found and written under keys of their own, the outcome, the exit code and the failure
    // that decided it.
    void eachApplyWritesOneAuditLine_data()
    {
        QTest::addColumn<QString>("changes");
        QTest::addColumn<bool>("planned"); // the command line's Apply, from the plan it reads once
        QTest::addColumn<QString>("told"); // after the user

        // A database that already holds every value and the history row of this patch.
        const QString patched = QStringLiteral("UPDATE NHBASE SET PRO = 98, RES = 4, MLF = 0.9408 WHERE ID = 1;"
                                               "UPDATE Panels SET lastupdated = '2008-01-18', DBVersion = '2.08' WHERE panelcode = 'NH';"
                                               "INSERT INTO updates VALUES ('2008-02-01', 0, 76, '%1');")
                                    .arg(Key);
        const QString found = QStringLiteral("found.NHBASE.PRO=100 found.NHBASE.RES=100 found.NHBASE.MLF=0.99 found.Panels.lastupdated=2007-09-03 "
                                             "found.Panels.DBVersion=\"2.07\" ");
        const QString foundPatched = QStringLiteral("found.NHBASE.PRO=98 found.NHBASE.RES=4 found.NHBASE.MLF=0.9408 "
                                                    "found.Panels.lastupdated=2008-01-18 found.Panels.DBVersion=\"2.08\" found.updates.last=this-patch ");
        const QString writtenValues = QStringLiteral("written.NHBASE.PRO=98 written.NHBASE.RES=4 written.NHBASE.MLF=0.9408 "
                                                     "written.Panels.lastupdated=2008-01-18 written.Panels.DBVersion=\"2.08\" ");
        const QString history = QStringLiteral("written.updates.Date=2026-12-12 written.updates.Minor=0 written.updates.Build=76 "
                                               "written.updates.Reason=\"%1\" ").arg(Key);
        const QString applied = QStringLiteral("outcome=\"Patch successfully applied.\" exit=0");
        // Each path gets an applied row and a refused one: DBVersion 2.09 is newer than the
        // patch's 2.08, so nothing is written, with exit 8 and error 1001.
        for (const bool planned : {false, true}) {
            const char *by = planned ? "command line" : "window";
            QTest::addRow("%s: applied", by) << QString() << planned
                                             << found + QStringLiteral("found.updates.last=other ") + writtenValues + history + applied;
            QTest::addRow("%s: refused, written nothing, exit 8", by)
                << QStringLiteral("UPDATE Panels SET DBVersion = '2.09' WHERE panelcode = 'NH';") << planned
                << QStringLiteral("found.NHBASE.PRO=100 found.NHBASE.RES=100 found.NHBASE.MLF=0.99 found.Panels.lastupdated=2007-09-03 "
                                  "found.Panels.DBVersion=\"2.09\" found.updates.last=other ")
                       + QStringLiteral("written=nothing outcome=\"Patch was not applied.\" exit=8 error=1001 reason=\"newer\" errors=1");
        }
        // Without the updates table the line has no found.updates.last field, and the history
        // failure leaves nothing written, with exit 4.
        QTest::newRow("window: the history fails, nothing saved, exit 4")
            << QStringLiteral("DROP TABLE updates;") << false
            << found + QStringLiteral("written=nothing outcome=\"Patch was not applied.\" exit=4 error=-2147221503 reason=\"failed\" errors=1");
        // The window writes every value again on a patched database, while the command line's
        // OnlyMissing policy finds nothing to write; both end as applied with exit 0.
        QTest::newRow("window: writes a patched database again") << patched << false << foundPatched + writtenValues + applied;
        QTest::newRow("command line: finds nothing to write") << patched << true << foundPatched + QStringLiteral("written=nothing ") + applied;
    }

    void eachApplyWritesOneAuditLine()
    {
        QFETCH(QString, changes);
        QFETCH(bool, planned);
        QFETCH(QString, told);
        // A fixed date so the history row's written.updates.Date matches 2026-12-12.
        m_desktop->date = QDate(2026, 12, 12);
        startUp(changes);
        QVERIFY(m_desktop->auditLines.isEmpty());
        // The command-line path calls ApplyPatch directly with the OnlyMissing policy instead of
        // clicking Apply.
        if (planned)
            modPatch::ApplyPatch(*m_state, {modPatch::WritePolicy::OnlyMissing, std::nullopt});
        else
            apply();
        const QString database = QDir(programFolder()).absoluteFilePath(QStringLiteral("OLBRAData.mdb"));
        // Exactly one line per Apply, holding the absolute database path.
        QCOMPARE(m_desktop->auditLines,
                 QStringList{QStringLiteral("Apply of \"%1\" version=1.0.76 database=\"%2\" user=\"lab-user\" uid=1000 login_user=\"lab-user\" "
                                            "login_uid=1000 %3")
                                 .arg(texts::ReportName, database, told)});
    }

    // A path is data, never the log's syntax: a line break or a quote in a folder's name is
    // written as an escape, and the line stays one line with the fields it should have.
    void anAuditLineCannotBeForgedByAPath()
    {
        // The folder's name holds a line break, quotes, a tab and a trailing backslash, laid out
        // like the line's own fields.
        const QString folder = m_dir.filePath(QStringLiteral("lab\noutcome=\"forged\" exit=0\tx\\"));
        QVERIFY(QDir().mkpath(folder));
        m_desktop->programFilePath = folder + QLatin1Char('/') + texts::ProgramName;
        m_database = std::make_unique<TestDatabase>(folder + QStringLiteral("/OLBRAData.mdb"), TestDatabase::demoSql());
        modPatch::Main(*m_state);
        QVERIFY(m_state->windowIsLoaded());
        apply();
        QCOMPARE(m_desktop->auditLines.size(), 1);
        const QString line = m_desktop->auditLines.first();
        QVERIFY2(!line.contains(u'\n') && !line.contains(u'\t'), qPrintable(line));
        // A line break is written as \x0a, a quote as \", a tab as \x09 and a backslash as \\.
        QVERIFY2(line.contains(QStringLiteral("lab\\x0aoutcome=\\\"forged\\\" exit=0\\x09x\\\\/OLBRAData.mdb\" user=")), qPrintable(line));
        QCOMPARE(line.count(QStringLiteral(" outcome=\"")), 1);
        QVERIFY2(line.endsWith(QStringLiteral(" outcome=\"Patch successfully applied.\" exit=0")), qPrintable(line));
    }

    void organismRecordCannotBePatched()
    {
        startUp(QStringLiteral("DELETE FROM NHBASE WHERE ID = 1;"));
        apply();
        // With the NHBASE row gone, the 50 step is skipped: 10, 80, 90, 100.
        QCOMPARE(m_progress, (QList<int>{10, 80, 90, 100}));
        verifyFinished(texts::ErrorStatus, texts::NotApplied, false);
        QCOMPARE(boxTexts(), QStringList{texts::errorReport(3021, QStringLiteral("Either BOF or EOF is True: there is no current row of table NHBASE"), texts::PatchContext)});
        // A failed patch is not recorded as applied.
        QCOMPARE(historyRows(), 0);
        QCOMPARE(m_window->exitCode(), olbra::ExitCode::NotApplied);
    }

    void onlyTheHistoryFailsAndNothingIsSaved()
    {
        // Dropping updates lets the value changes succeed while the history insert fails.
        startUp(QStringLiteral("DROP TABLE updates;"));
        apply();
        QCOMPARE(m_progress, (QList<int>{10, 50, 80, 90, 100}));
        verifyFinished(texts::ErrorStatus, texts::NotApplied, false);
        QCOMPARE(boxTexts(), QStringList{texts::errorReport(-2147221503, QStringLiteral("no such table: updates (while running the query)"), texts::HistoryContext)});
        // The earlier writes are rolled back too: PRO stays 100 and DBVersion 2.07.
        QCOMPARE(m_database->scalar("SELECT PRO FROM NHBASE WHERE ID = 1").toInt(), 100);
        QCOMPARE(m_database->scalar("SELECT DBVersion FROM Panels WHERE panelcode = 'NH'").toString(), QStringLiteral("2.07"));
        QCOMPARE(m_window->exitCode(), olbra::ExitCode::NotApplied);
    }

    void theSaveIsMadeButItsFolderFailsToSync_data()
    {
        QTest::addColumn<bool>("planned"); // the command line's Apply, from its plan
        QTest::newRow("the window's Apply") << false;
        QTest::newRow("the command line's Apply") << true;
    }

    // The journal's deletion is the save: when the sync of its folder fails after it, the change is
    // in the file, and the outcome says so, with the failure told beside it.
    void theSaveIsMadeButItsFolderFailsToSync()
    {
        QFETCH(bool, planned);
        // Lives to the end of the test, so the reader's guard, declared after it, is destroyed
        // before it.
        FaultVfs disk;
        // The test's reader is opened through this file system: it closes before the file system goes.
        const auto closeReaderFirst = qScopeGuard([this] { m_database.reset(); });
        startUp();
        // Armed only after start-up, so that start-up's own file operations are not affected.
        disk.arm(FaultVfs::Fault::FolderSyncFailsAfterDelete, 1);
        if (planned)
            modPatch::ApplyPatch(*m_state, {modPatch::WritePolicy::OnlyMissing, std::nullopt});
        else
            apply();
        // Disarmed before the checks read the database back.
        disk.disarm();
        QCOMPARE(boxTexts(), QStringList{texts::errorReport(olbra::ErrorCode::fromEngine(SQLITE_IOERR_DIR_FSYNC),
                                                            QStringLiteral("disk I/O error (while saving the change)"), texts::SaveContext)});
        // The change is in the file, so the outcome is applied with a Normal exit, while the sync
        // failure is still reported.
        QCOMPARE(m_window->lblreason->caption(), m_state->gPatchReason + QStringLiteral("\r\n") + texts::Applied);
        QVERIFY(m_window->Check1(1)->isChecked());
        QCOMPARE(m_window->exitCode(), olbra::ExitCode::Normal);
        QCOMPARE(m_database->scalar("SELECT PRO FROM NHBASE WHERE ID = 1").toInt(), 98);
        QCOMPARE(historyRows(), 1);
        QVERIFY2(m_desktop->auditLines.value(0).endsWith(QStringLiteral("outcome=\"Patch successfully applied.\" exit=0 error=%1 reason=\"failed\" errors=1")
                                                             .arg(olbra::ErrorCode::fromEngine(SQLITE_IOERR_DIR_FSYNC))),
                 qPrintable(m_desktop->auditLines.value(0)));
    }

    void savingTheChangeFails()
    {
        // Set before startUp so the connection opened at start-up is the failing one.
        m_state->setConnectionFactory([] { return std::make_unique<FailingCommitConnection>(); });
        startUp();
        apply();
        QCOMPARE(boxTexts(), QStringList{texts::errorReport(-2147221491, QStringLiteral("database or disk is full (while saving the change)"), texts::SaveContext)});
        verifyFinished(texts::ErrorStatus, texts::NotApplied, false);
        // The change was undone, and the connection closed all the same.
        QCOMPARE(m_database->scalar("SELECT PRO FROM NHBASE WHERE ID = 1").toInt(), 100);
        QCOMPARE(historyRows(), 0);
        // The demo's own two history rows remain and the patch's row was rolled back.
        QCOMPARE(m_database->scalar("SELECT count(*) FROM updates").toInt(), 2);
        // An exclusive transaction can begin only if no lock is left, so this shows the failing
        // connection let go of the file.
        m_database->exec(QStringLiteral("BEGIN EXCLUSIVE; COMMIT;"));
        QCOMPARE(m_window->exitCode(), olbra::ExitCode::NotApplied);
    }

    void closingTheConnectionFails()
    {
        m_state->setConnectionFactory([] { return std::make_unique<FailingCloseConnection>(); });
        startUp();
        apply();
        // The close failure is reported under its own context and caught, so uncaught stays empty.
        QCOMPARE(boxTexts(), QStringList{texts::errorReport(-2147467259, QStringLiteral("Unspecified error"), texts::CloseContext)});
        QVERIFY(m_desktop->uncaught.isEmpty());
        // The save went through before the close failed: the outcome says what the file holds.
        verifyFinished(texts::DoneStatus, texts::Applied, true);
        QCOMPARE(historyRows(), 1);
        QCOMPARE(m_database->scalar("SELECT PRO FROM NHBASE WHERE ID = 1").toInt(), 98);
        QCOMPARE(m_window->exitCode(), olbra::ExitCode::Normal);
    }

    void theConnectionIsGoneBeforeApply()
    {
        startUp();
        (*m_state).gConn.reset();
        apply();
        // With no connection, both the patch step and the close step report error 91.
        QCOMPARE(boxTexts(), (QStringList{texts::errorReport(91, QStringLiteral("Object variable not set"), texts::PatchContext),
                                          texts::errorReport(91, QStringLiteral("Object variable not set"), texts::CloseContext)}));
        QVERIFY(m_desktop->uncaught.isEmpty());
        verifyFinished(texts::ErrorStatus, texts::NotApplied, false);
    }

    void anErrorAtStartUpMakesTheOutcomeAFailure()
    {
        startUp();
        // A failure reported at start-up marks the run as failed; clearing its box leaves only
        // what Apply shows.
        modERR::ReportError(*m_state, Failure(5, QStringLiteral("Invalid procedure call")), texts::StartUpContext);
        m_desktop->boxes.clear();
        apply();
        // Apply shows no box and runs every progress step, yet ends as not applied and saves
        // nothing.
        QVERIFY(m_desktop->boxes.isEmpty());
        QCOMPARE(m_progress, (QList<int>{10, 50, 80, 90, 100}));
        verifyFinished(texts::ErrorStatus, texts::NotApplied, false);
        // "Not applied" means what it says: nothing of the change is saved.
        QCOMPARE(historyRows(), 0);
        QCOMPARE(m_database->scalar("SELECT PRO FROM NHBASE WHERE ID = 1").toInt(), 100);
    }

    void cancelBeforeApply_data()
    {
        // Whatever the button's caption, in any case and with or without its access key, a click
        // before Apply closes without asking the start question.
        QTest::addColumn<QString>("caption");
        QTest::newRow("as designed") << "&Cancel";
        QTest::newRow("exit in other case") << "&exit";
        QTest::newRow("exit without its access key") << "Exit";
    }

    void cancelBeforeApply()
    {
        QFETCH(QString, caption);
        startUp();
        m_window->Command1->setText(caption);
        QTest::mouseClick(m_window->Command1, Qt::LeftButton);
        QVERIFY(!m_state->windowIsLoaded());
        QVERIFY(m_desktop->boxes.isEmpty());
        QVERIFY(m_desktop->starts.isEmpty());
        QCOMPARE(historyRows(), 0);
        // Leaving before Apply is no failure.
        QCOMPARE(m_window->exitCode(), olbra::ExitCode::Normal);
    }

    void exitAfterApply_data()
    {
        QTest::addColumn<std::int16_t>("answer");
        QTest::addColumn<bool>("starts");
        QTest::newRow("Yes starts the main program") << olbra::Answer::Yes << true;
        QTest::newRow("No starts nothing") << olbra::Answer::No << false;
    }

    void exitAfterApply()
    {
        QFETCH(std::int16_t, answer);
        QFETCH(bool, starts);
        startUp();
        apply();
        // Scripted only now, since the question comes from Exit, not Apply.
        m_desktop->questionAnswers = {answer};
        QTest::mouseClick(m_window->Command1, Qt::LeftButton);
        QCOMPARE(m_desktop->boxes.size(), 1);
        QCOMPARE(m_desktop->boxes[0].kind, BoxKind::Question);
        QCOMPARE(m_desktop->boxes[0].title, texts::StartQuestionTitle);
        QCOMPARE(m_desktop->boxes[0].text, texts::StartQuestion);
        QCOMPARE((*m_state).gStartAnswer, answer);
        QCOMPARE(m_desktop->starts.size(), starts ? 1 : 0);
        if (starts) {
            QCOMPARE(m_desktop->starts[0].name, texts::MainProgram);
            // The main program is asked for with show state 2.
            QCOMPARE(m_desktop->starts[0].showState, 2);
        }
        QVERIFY(!m_state->windowIsLoaded());
    }

    void escapeAfterApplyAsksTheQuestion()
    {
        // Apply fails on the empty NHBASE; its box is cleared so that only Escape's question is
        // counted.
        startUp(QStringLiteral("DELETE FROM NHBASE;"));
        apply();
        m_desktop->boxes.clear();
        m_desktop->questionAnswers = {olbra::Answer::No};
        QTest::keyClick(m_window, Qt::Key_Escape);
        QCOMPARE(boxTexts(), QStringList{texts::StartQuestion});
        QVERIFY(!m_state->windowIsLoaded());
    }

    void theMainProgramIsStartedFromTheProgramFolder()
    {
        // The real starter looks up the script planted in the program folder.
        m_desktop->startForReal = true;
        plantProgram(programFolder());
        startUp();
        apply();
        QTest::mouseClick(m_window->Command1, Qt::LeftButton);
        // The started program runs apart from the patch; its mark says it came with show state 2.
        auto mark = [this] {
            QFile file(markFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        };
        // The started program runs separately, so the mark is polled for up to 10000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(mark(), QByteArray("2"), 10000);
        QCOMPARE(boxTexts(), QStringList{texts::StartQuestion});
        QVERIFY(!m_state->windowIsLoaded());
    }

    // Where the lookup looks is findProgram's own table (and the built program's, end to end);
    // here, what the user sees when it finds nothing.
    void theMainProgramIsNotFound()
    {
        m_desktop->startForReal = true;
        const QString work = m_dir.filePath(QStringLiteral("work"));
        QDir().mkpath(work);
        const QString savedPath = qEnvironmentVariable("PATH");
        const QString savedFolder = QDir::currentPath();
        // PATH names a folder never created and the working folder is emptied of the program, so
        // no lookup finds it, nor does the program folder, where none was planted.
        qputenv("PATH", m_dir.filePath(QStringLiteral("empty")).toUtf8());
        QDir::setCurrent(work);

        startUp();
        apply();
        QTest::mouseClick(m_window->Command1, Qt::LeftButton);

        // Restored before any check, since a failing QCOMPARE returns at once and would leave them
        // changed.
        QDir::setCurrent(savedFolder);
        qputenv("PATH", savedPath.toUtf8());
        QCOMPARE(m_desktop->boxes.size(), 2);
        QCOMPARE(m_desktop->boxes[1].kind, BoxKind::Notice);
        QCOMPARE(m_desktop->boxes[1].title, texts::BoxTitle);
        QCOMPARE(m_desktop->boxes[1].text, texts::MainProgramNotFound);
        // No answer was scripted, so the question took the default Yes, and the lookup then found
        // nothing.
        QCOMPARE((*m_state).gStartAnswer, olbra::Answer::Yes);
        QVERIFY(!m_state->windowIsLoaded());
        // No mark file, so nothing was started.
        QVERIFY(!QFile::exists(markFile()));
    }
};

QTEST_MAIN(tst_actions)
#include "tst_actions.moc"
