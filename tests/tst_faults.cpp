// Apply under file-system faults and kills: whatever goes wrong at whichever file operation, the
// product database must stay sound and hold all of the patch or none of it, the outcome must never
// claim a patch that was not saved, and the next run must finish the patch. Each sweep runs on the
// demo database, on one whose history row needs a new page of the file, and on one that keeps a
// write-ahead log. The power-loss sweep goes further than a kill: what was not synced is lost, or
// only partly written, as a disk may leave it.
#include "support/SettingsFolder.h"
#include "support/CaseState.h"
#include "support/DatabaseReader.h"
#include "support/FaultVfs.h"
#include "support/PatchTexts.h"
#include "support/StandInPlatform.h"
#include "support/TestDatabase.h"
#include "window/frmUpdateMe.h"
#include "patch/modPatch.h"
#include "support/CapturingWindow.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using Fault = FaultVfs::Fault;

namespace {

const QString &Key = texts::PatchName;
using texts::Applied;
using texts::NotApplied;
// The day the stand-in desktop gives for today in the runs inside the test: the history row
// carries it whenever the run happens.
const QDate TestDay(2008, 1, 21);
// More operations than Apply could ever make: a sweep that reaches it has not ended.
constexpr int SweepBound = 5000;

/// What the user's next open of the product database finds: read through the default VFS of the
/// system, never the faulty one, and opened for writing so that a hot journal is rolled back first.
struct FileState {
    QString integrity;
    QString organism; // NHBASE row 1
    QString panel;    // the NH row of Panels
    QString history;  // all of updates, in the order of its rows
    QString rest;     // every other row of every table, and the schema

    static FileState read(const QString &path)
    {
        FileState state;
        DatabaseReader::Options options;
        options.vfs = "unix";
        const DatabaseReader db(path, options);
        if (!db.isOpen()) {
            state.integrity = db.openError();
            return state;
        }
        // Each value with its storage class, so that 98 and '98' are told apart.
        const auto rows = [&db](const char *sql) { return db.typedRows(QLatin1String(sql)).join(u'\n'); };
        state.integrity = rows("PRAGMA integrity_check");
        state.organism = rows("SELECT * FROM NHBASE WHERE ID = 1");
        state.panel = rows("SELECT * FROM Panels WHERE panelcode = 'NH'");
        state.history = rows("SELECT * FROM updates ORDER BY rowid");
        state.rest = rows("SELECT type, name, sql FROM sqlite_schema ORDER BY name") + u'\n'
            + rows("SELECT * FROM NHBASE WHERE ID <> 1 ORDER BY rowid") + u'\n'
            + rows("SELECT * FROM Panels WHERE panelcode <> 'NH' ORDER BY rowid");
        return state;
    }
};

/// Which of the three records hold the patch: 'o' old, 'n' new, '?' neither.
QString shapeOf(const FileState &state, const FileState &before, const QList<FileState> &after)
{
    auto mark = [](const QString &value, const QString &old, const QList<QString> &fresh) {
        return QChar(value == old ? u'o' : fresh.contains(value) ? u'n' : u'?');
    };
    QList<QString> organisms, panels, histories;
    for (const FileState &patched : after) {
        organisms << patched.organism;
        panels << patched.panel;
        histories << patched.history;
    }
    return QString(mark(state.organism, before.organism, organisms)) + mark(state.panel, before.panel, panels)
        + mark(state.history, before.history, histories);
}

// The three records are saved in one change: all old or all new.
const QStringList AllowedShapes{QStringLiteral("ooo"), QStringLiteral("nnn")};

/// The product databases the sweeps run on.
enum class Kind { Demo, HistoryFillsItsPage, WriteAheadLog };

QString nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Demo: return QStringLiteral("demo");
    case Kind::HistoryFillsItsPage: return QStringLiteral("full-history");
    case Kind::WriteAheadLog: return QStringLiteral("wal");
    }
    return {};
}

QString sqlOf(Kind kind)
{
    switch (kind) {
    case Kind::Demo: return TestDatabase::demoSql();
    case Kind::HistoryFillsItsPage: return TestDatabase::demoSql() + TestDatabase::historyFillingItsPage();
    case Kind::WriteAheadLog: return TestDatabase::demoSql() + QStringLiteral("PRAGMA journal_mode = WAL;");
    }
    return {};
}

void addKinds(const char *what)
{
    for (Kind kind : {Kind::Demo, Kind::HistoryFillsItsPage, Kind::WriteAheadLog})
        QTest::addRow("%s, %s", what, qPrintable(nameOf(kind))) << kind;
}

/// What the window showed when Apply was done.
struct Outcome {
    QStringList failureBoxes;
    QStringList otherBoxes;
    QString reason;
    QString status;
    bool ticked = false;
    bool finished = false;
    int uncaught = 0;
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class tst_faults : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FaultVfs> m_vfs;
    QMap<Kind, FileState> m_before;
    QMap<Kind, QList<FileState>> m_after; // the patched file, dated as the history row may be dated
    QMap<Kind, QList<QDate>> m_afterDays;

    QString programFolder() const { return m_dir.filePath(QStringLiteral("program")); }
    QString databasePath() const { return programFolder() + QLatin1Char('/') + modPatch::DataFileName; }
    QString templatePath(Kind kind) const { return m_dir.filePath(nameOf(kind) + QStringLiteral(".sqlite")); }

    void freshDatabase(Kind kind)
    {
        for (const char *leftover : {"", "-journal", "-wal", "-shm"})
            QFile::remove(databasePath() + QLatin1String(leftover));
        QVERIFY(QFile::copy(templatePath(kind), databasePath()));
    }

    // The file as a successful Apply leaves it on a given day, written with plain SQL.
    FileState patchedBy(Kind kind, const QDate &day)
    {
        const QString path = m_dir.filePath(QStringLiteral("patched.sqlite"));
        {
            TestDatabase patched(path, sqlOf(kind));
            patched.exec(QStringLiteral("UPDATE NHBASE SET PRO = 98, RES = 4, MLF = 0.9408 WHERE ID = 1;"
                                        "UPDATE Panels SET lastupdated = '2008-01-18', DBVersion = '2.08' WHERE panelcode = 'NH';"
                                        "INSERT INTO updates (Date, Minor, Build, Reason) VALUES ('%1', 0, 76, '%2');")
                             .arg(day.toString(Qt::ISODate), Key));
        }
        return FileState::read(path);
    }

    // A run's start-up: its patch state made in `state`, the window it shows in `window`.
    void startUp(StandInPlatform &desktop, frmUpdateMe *&window, std::optional<modPatch::PatchState> &state)
    {
        desktop.programFilePath = programFolder() + QLatin1Char('/') + texts::ProgramName;
        desktop.date = TestDay;
        state.emplace(desktop.desktop(), capturingWindow(window));
        modPatch::Main(*state);
    }

    static Outcome outcomeOf(const StandInPlatform &desktop, const frmUpdateMe &window)
    {
        Outcome outcome;
        for (const auto &box : desktop.boxes)
            (box.kind == olbra::BoxKind::Failure ? outcome.failureBoxes : outcome.otherBoxes) << box.text;
        outcome.reason = window.lblreason->caption();
        outcome.status = window.StatusBar->panel(1)->text();
        outcome.ticked = window.Check1(1)->isChecked();
        outcome.finished = !window.cmdOK->isEnabled() && window.Command1->text() == QLatin1String("&Exit");
        outcome.uncaught = static_cast<int>(desktop.uncaught.size());
        return outcome;
    }

    // The checks that hold for every file the patch leaves, however it was stopped.
    void verifyFileSound(Kind kind, const FileState &state, const QString &where)
    {
        QVERIFY2(state.integrity == QLatin1String("ok:text"), qPrintable(where + QStringLiteral(": integrity ") + state.integrity));
        QVERIFY2(state.rest == m_before[kind].rest, qPrintable(where + QStringLiteral(": rows the patch does not write changed:\n") + state.rest));
        const QString shape = shapeOf(state, m_before[kind], m_after[kind]);
        QVERIFY2(AllowedShapes.contains(shape),
                 qPrintable(QStringLiteral("%1: organism, panel, history = %2\norganism: %3\npanel: %4\nhistory:\n%5")
                                .arg(where, shape, state.organism, state.panel, state.history)));
    }

    // The next run after a fault or a kill, with nothing going wrong: it opens the file, applies
    // and leaves it wholly patched, with the patch's history row once.
    void verifyTheNextRunFinishes(Kind kind, const QString &where)
    {
        Outcome outcome;
        {
            StandInPlatform desktop;
            frmUpdateMe *window = nullptr;
            std::optional<modPatch::PatchState> state;
            startUp(desktop, window, state);
            QVERIFY2(window && desktop.boxes.isEmpty() && desktop.endCount == 0,
                     qPrintable(where + QStringLiteral(": the next run did not start: ")
                                + (desktop.boxes.isEmpty() ? QString() : desktop.boxes.first().text)));
            QTest::mouseClick(window->cmdOK, Qt::LeftButton);
            outcome = outcomeOf(desktop, *window);
            state.reset();
        }
        QVERIFY2(outcome.reason.endsWith(Applied) && outcome.failureBoxes.isEmpty(),
                 qPrintable(where + QStringLiteral(": the next run did not apply: ") + outcome.failureBoxes.join(QStringLiteral(" // "))));
        verifyPatchedOnce(kind, {TestDay}, where + QStringLiteral(", then the next run"));
    }

    // days: the days the history row may carry.
    void verifyPatchedOnce(Kind kind, const QList<QDate> &days, const QString &where)
    {
        updateExpectedFiles(kind, days);
        const FileState state = FileState::read(databasePath());
        verifyFileSound(kind, state, where);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(shapeOf(state, m_before[kind], m_after[kind]) == QLatin1String("nnn"), qPrintable(where + QStringLiteral(": not wholly patched")));
        QVERIFY2(state.history.count(Key) == 1, qPrintable(where + QStringLiteral(": the patch's history row %1 times").arg(state.history.count(Key))));
    }

    // The sweeps' one loop: for target 1, 2, ... a fresh database of the kind; `run(target, where)`
    // puts the fault at the target and says where it fell; the file it left must be sound; then
    // `judge(shape, where, last)` checks the run's own account of it and the next run, and sets
    // `last` once the fault point lay past the run's end. The states left must be `shapes`.
    template <class Run, class Judge>
    void sweep(Kind kind, int bound, const QString &shapes, const Run &run, const Judge &judge)
    {
        QSet<QString> shapesSeen;
        int target = 1;
        for (;; ++target) {
            QVERIFY2(target < bound, "the run never ran out of such operations");
            freshDatabase(kind);
            QString where;
            run(target, where);
            if (QTest::currentTestFailed())
                return;
            const FileState state = FileState::read(databasePath());
            const QString shape = shapeOf(state, m_before[kind], m_after[kind]);
            verifyFileSound(kind, state, where);
            if (QTest::currentTestFailed())
                return;
            shapesSeen << shape;
            bool last = false;
            judge(shape, where, last);
            if (QTest::currentTestFailed() || last)
                break;
        }
        qInfo("%d runs; states the faults left: %s", target, qPrintable(sorted(shapesSeen)));
        QCOMPARE(sorted(shapesSeen), shapes);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        useSettingsFolder(m_dir.filePath(QStringLiteral("config")));
        QDir().mkpath(programFolder());
        for (Kind kind : {Kind::Demo, Kind::HistoryFillsItsPage, Kind::WriteAheadLog}) {
            { TestDatabase made(templatePath(kind), sqlOf(kind)); }
            m_before[kind] = FileState::read(templatePath(kind));
            QCOMPARE(m_before[kind].integrity, QStringLiteral("ok:text"));
        }
        // The premises of the two other databases: the history row needs a new page, and the log
        // is in use.
        const FileState patched = patchedBy(Kind::HistoryFillsItsPage, TestDay);
        QVERIFY(pageCount(m_dir.filePath(QStringLiteral("patched.sqlite"))) > pageCount(templatePath(Kind::HistoryFillsItsPage)));
        QCOMPARE(TestDatabase(m_dir.filePath(QStringLiteral("probe.sqlite")), sqlOf(Kind::WriteAheadLog)).scalar(QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));
        m_vfs = std::make_unique<FaultVfs>();
        QCOMPARE(sqlite3_vfs_find(nullptr)->zName, FaultVfs::name());
    }

    void cleanupTestCase()
    {
        m_display.reset();
        m_vfs.reset();
        QCOMPARE(sqlite3_vfs_find(nullptr)->zName, "unix");
    }

    void eachFileOperationFails_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Kind>("kind");
        for (Kind kind : {Kind::Demo, Kind::HistoryFillsItsPage, Kind::WriteAheadLog}) {
            QTest::addRow("one operation fails, the next succeed, %s", qPrintable(nameOf(kind))) << Fault::FailOnce << kind;
            QTest::addRow("the disk fails for good, %s", qPrintable(nameOf(kind))) << Fault::FailFromThen << kind;
            QTest::addRow("another program takes the lock and keeps it, %s", qPrintable(nameOf(kind))) << Fault::BusyFromThen << kind;
        }
    }

    void eachFileOperationFails()
    {
        QFETCH(Fault, fault);
        QFETCH(Kind, kind);
        Outcome outcome;
        std::optional<FaultVfs::Injection> injection;
        QList<int> codes;
        const auto run = [&](int target, QString &where) {
            {
                StandInPlatform desktop;
                frmUpdateMe *window = nullptr;
                std::optional<modPatch::PatchState> state;
                startUp(desktop, window, state);
                QVERIFY2(window && desktop.boxes.isEmpty(), "start-up failed before any fault");
                m_vfs->arm(fault, target);
                QTest::mouseClick(window->cmdOK, Qt::LeftButton);
                m_vfs->disarm();
                injection = m_vfs->firstInjection();
                codes = m_vfs->injectedCodes();
                outcome = outcomeOf(desktop, *window);
                state.reset();
            }
            updateExpectedFiles(kind, {TestDay});
            where = QStringLiteral("fault at operation %1 (%2 of the %3)")
                        .arg(target)
                        .arg(injection ? injection->operation : QStringLiteral("nothing"), injection ? injection->file : QString());
        };
        const auto judge = [&](const QString &shape, const QString &where, bool &last) {
            const QString said = QStringLiteral("%1: left %2, reported \"%3\" %4")
                                     .arg(where, shape, outcome.reason.section(QStringLiteral("\r\n"), -1), outcome.failureBoxes.join(QStringLiteral(" // ")));
            QVERIFY2(outcome.finished, qPrintable(said + QStringLiteral(": the window did not reach its finished state")));
            QVERIFY2(outcome.uncaught == 0, qPrintable(said + QStringLiteral(": an uncaught failure")));
            QVERIFY2(outcome.otherBoxes.isEmpty(), qPrintable(said));
            const bool claimsSuccess = outcome.reason.endsWith(Applied);
            QVERIFY2(claimsSuccess || outcome.reason.endsWith(NotApplied), qPrintable(said));
            QCOMPARE(outcome.ticked, claimsSuccess);
            QCOMPARE(outcome.status, claimsSuccess ? texts::DoneStatus : texts::ErrorStatus);
            // A success is in the file; what the file lacks was reported. (A fault after the
            // change was saved may still be reported: "not applied" then errs on the safe side,
            // and the next run finds the patch there.)
            if (claimsSuccess)
                QVERIFY2(shape == QLatin1String("nnn") && outcome.failureBoxes.isEmpty(), qPrintable(said));
            else
                QVERIFY2(!outcome.failureBoxes.isEmpty(), qPrintable(said + QStringLiteral(": not applied, and nothing was reported")));
            if (!outcome.failureBoxes.isEmpty()) {
                QVERIFY2(outcome.failureBoxes.size() == 1, qPrintable(said));
                verifyReport(outcome.failureBoxes.first(), codes, said);
                if (QTest::currentTestFailed())
                    return;
            }
            verifyTheNextRunFinishes(kind, said);
            // The first run that the fault never reached is a plain, successful Apply.
            last = !injection;
            if (last)
                QVERIFY2(claimsSuccess && shape == QLatin1String("nnn"), qPrintable(said));
        };
        sweep(kind, SweepBound, QStringLiteral("nnn ooo"), run, judge);
    }

    void aKillAtEachFileOperation_data()
    {
        QTest::addColumn<Kind>("kind");
        addKinds("killed");
    }

    void aKillAtEachFileOperation()
    {
        QFETCH(Kind, kind);
        int status = 0;
        const auto run = [&](int target, QString &where) {
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0)
                applyAndKillAt(target); // never returns
            where = QStringLiteral("kill at operation %1").arg(target);
            QVERIFY2(waitFor(child, status), qPrintable(where + QStringLiteral(": the program hung")));
            updateExpectedFiles(kind, {TestDay});
        };
        const auto judge = [&](const QString &, const QString &where, bool &last) {
            const bool killed = WIFSIGNALED(status);
            if (killed)
                QVERIFY2(WTERMSIG(status) == SIGKILL, qPrintable(where + QStringLiteral(": died of signal %1").arg(WTERMSIG(status))));
            else
                // Not killed: the fault point lay beyond Apply's last file operation.
                QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == ChildApplied,
                         qPrintable(where + QStringLiteral(": the program ran to its end with exit status %1").arg(status)));
            verifyTheNextRunFinishes(kind, where);
            last = !killed;
        };
        sweep(kind, SweepBound, QStringLiteral("nnn ooo"), run, judge);
    }

    // The power goes at each write, truncation, sync and delete that Apply makes to the database,
    // its journal or its log, and once more after Apply has ended. The disk then holds what was
    // synced; of the rest nothing, or some of its sectors; and the creations and deletions of
    // files either all or only those the directory was synced after. The next start must find the
    // file sound, untouched or wholly patched, and its Apply must finish the patch. On the disks
    // the engine counts on (every directory change kept), the patch once there stays there, and
    // is there after an Apply that said so.
    void powerLossAtEachWrite_data()
    {
        QTest::addColumn<Kind>("kind");
        addKinds("power lost");
    }

    void powerLossAtEachWrite()
    {
        QFETCH(Kind, kind);
        using Tear = FaultVfs::Tear;
        using Directory = FaultVfs::DirectoryChanges;
        static const struct {
            Tear tear;
            Directory directory;
            const char *name;
        } disks[] = {
            {Tear::Dropped, Directory::Kept, "unsynced writes lost"},
            {Tear::FrontHalves, Directory::Kept, "first halves of unsynced writes kept"},
            {Tear::BackHalves, Directory::Kept, "second halves of unsynced writes kept"},
            {Tear::Dropped, Directory::LostUnlessSynced, "unsynced writes and directory changes lost"},
            {Tear::FrontHalves, Directory::LostUnlessSynced, "first halves kept, unsynced directory changes lost"},
            {Tear::BackHalves, Directory::LostUnlessSynced, "second halves kept, unsynced directory changes lost"},
        };
        constexpr int diskCount = int(std::size(disks));
        updateExpectedFiles(kind, {TestDay});

        // With the power on throughout, Apply counts the points where it could go.
        freshDatabase(kind);
        Outcome outcome;
        applyUnderPowerLoss(0, outcome);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(outcome.reason.endsWith(Applied), "Apply failed with the power on");
        QVERIFY(!m_vfs->powerLost());
        const int points = m_vfs->counted();
        const QMap<QString, int> pointsByOperation = m_vfs->powerLossPoints();
        QVERIFY2(points > 0, "Apply wrote nothing");

        QHash<QByteArray, QString> shapeOfDisk; // each state of the disk is checked once
        QList<QMap<QString, int>> seen(diskCount); // of each disk: how often it was left in each shape
        int durableFrom = 0;
        QString durableWhen;
        QStringList lostAfterSuccess; // the disks on which the power going after Apply took the patch away
        for (int target = 1; target <= points + 1; ++target) {
            freshDatabase(kind);
            applyUnderPowerLoss(target, outcome);
            if (QTest::currentTestFailed())
                return;
            // The same Apply makes the same operations: the power goes at each of them in turn,
            // then after the last.
            const bool duringApply = target <= points;
            QCOMPARE(m_vfs->powerLost(), duringApply);
            QString when = QStringLiteral("after Apply ended");
            if (duringApply) {
                const FaultVfs::Injection &point = *m_vfs->firstInjection();
                when = QStringLiteral("%1 of the %2").arg(point.operation, point.file);
            } else {
                QVERIFY2(outcome.reason.endsWith(Applied) && outcome.failureBoxes.isEmpty(), "Apply failed with the power on");
                m_vfs->loseThePower();
            }
            bool patchedHere = false;
            for (int d = 0; d < diskCount; ++d) {
                const FaultVfs::DiskImage disk = m_vfs->diskAfterPowerLoss(disks[d].tear, disks[d].directory);
                const QString where = QStringLiteral("power lost at point %1 (%2), %3").arg(target).arg(when, QLatin1String(disks[d].name));
                const QByteArray key = digestOf(disk);
                QString shape = shapeOfDisk.value(key);
                if (shape.isEmpty()) {
                    const QString error = FaultVfs::putOnDisk(disk);
                    QVERIFY2(error.isEmpty(), qPrintable(where + QStringLiteral(": ") + error));
                    const FileState state = FileState::read(databasePath());
                    verifyFileSound(kind, state, where);
                    if (QTest::currentTestFailed())
                        return;
                    shape = shapeOf(state, m_before[kind], m_after[kind]);
                    verifyTheNextRunFinishes(kind, where);
                    if (QTest::currentTestFailed())
                        return;
                    shapeOfDisk.insert(key, shape);
                }
                ++seen[d][shape];
                if (!duringApply && shape != QLatin1String("nnn"))
                    lostAfterSuccess << QLatin1String(disks[d].name);
                // Nothing was synced before the first write: the disk is as it was.
                if (target == 1 && disks[d].tear == Tear::Dropped)
                    QVERIFY2(shape == QLatin1String("ooo"), qPrintable(where + QStringLiteral(": left ") + shape));
                // On every disk, that of a folder that forgets unsynced changes included: the
                // program syncs the folder after the journal's deletion.
                QVERIFY2(!durableFrom || shape == QLatin1String("nnn"),
                         qPrintable(where + QStringLiteral(": the patch, on the disk from point %1 on, is gone").arg(durableFrom)));
                QVERIFY2(duringApply || shape == QLatin1String("nnn"), qPrintable(where + QStringLiteral(": Apply said applied, and the patch is gone")));
                patchedHere = patchedHere || (disks[d].directory == Directory::Kept && shape == QLatin1String("nnn"));
            }
            if (patchedHere && !durableFrom) {
                durableFrom = target;
                durableWhen = when;
            }
        }
        QVERIFY2(durableFrom > 0, "the patch never reached the disk");

        QStringList operations;
        for (auto it = pointsByOperation.cbegin(); it != pointsByOperation.cend(); ++it)
            operations << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
        const DatabaseReader settings(templatePath(kind), {true, false, 0, "unix"});
        // The journal mode is the file's own, as the program takes it.
        qInfo("%s: the power lost at %d points of Apply (%s) and after it; journal_mode %s; "
              "the patch on the disk from point %d (%s) on; %d states of the disk checked",
              qPrintable(nameOf(kind)), points, qPrintable(operations.join(QStringLiteral(", "))),
              qPrintable(settings.scalar(QStringLiteral("PRAGMA journal_mode")).toString()), durableFrom, qPrintable(durableWhen),
              int(shapeOfDisk.size()));
        for (int d = 0; d < diskCount; ++d) {
            QStringList counts;
            for (auto it = seen[d].cbegin(); it != seen[d].cend(); ++it)
                counts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
            qInfo("  %s: %s", disks[d].name, qPrintable(counts.join(QStringLiteral(", "))));
        }
        qInfo("  the power lost after Apply said applied took the patch away with: %s",
              lostAfterSuccess.isEmpty() ? "none of the disks" : qPrintable(lostAfterSuccess.join(QStringLiteral("; "))));
    }

    // The built program itself, on a display of its own, Apply pressed from the keyboard, killed
    // by the system-call tracer at the Nth write, sync or delete it makes; then run again.
    void theBuiltProgramKilledAtEachWrite_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("shapes"); // the states the kills leave
        for (Kind kind : {Kind::Demo, Kind::HistoryFillsItsPage, Kind::WriteAheadLog}) {
            QTest::addRow("a write, %s", qPrintable(nameOf(kind))) << "pwrite64" << kind << "nnn ooo";
            QTest::addRow("a sync, %s", qPrintable(nameOf(kind))) << "fdatasync" << kind << "nnn ooo";
            // With a log, a file is deleted only at the end, once the change is in the log.
            QTest::addRow("a delete, %s", qPrintable(nameOf(kind))) << "unlinkat" << kind
                                                                   << (kind == Kind::WriteAheadLog ? "nnn" : "nnn ooo");
        }
    }

    void theBuiltProgramKilledAtEachWrite()
    {
        QFETCH(QString, call);
        QFETCH(Kind, kind);
        QFETCH(QString, shapes);
        const QString built = QCoreApplication::applicationDirPath() + QStringLiteral("/../ZOVedevUvoVivOD/OLBRADURADIRURI");
        if (!QFileInfo(built).isExecutable())
            QSKIP("the program is not built beside the tests");
        for (const char *tool : {"Xvfb", "xdotool", "strace"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        if (!m_display)
            m_display = std::make_unique<Display>(m_dir.filePath(QStringLiteral("runtime")));
        QVERIFY2(m_display->isUp(), "Xvfb did not start");
        const QString program = programFolder() + QLatin1Char('/') + texts::ProgramName;
        QFile::remove(program);
        QVERIFY(QFile::copy(built, program));

        RunResult traced;
        const auto run = [&](int target, QString &where) {
            where = QStringLiteral("kill at %1 number %2").arg(call).arg(target);
            const QDate dayBefore = QDate::currentDate();
            // Only the program's own thread is traced, the one that works on the file: the tracer
            // then ends with the program, whatever helpers the desktop libraries start.
            traced = runBuiltProgram(program, {QStringLiteral("strace"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                               QStringLiteral("-e"), QStringLiteral("trace=") + call, QStringLiteral("-e"),
                                               QStringLiteral("inject=%1:signal=KILL:when=%2").arg(call).arg(target)});
            QVERIFY2(traced.error.isEmpty(), qPrintable(where + QStringLiteral(": ") + traced.error));
            // The built program dates its row by the clock: a run across midnight may give either day.
            updateExpectedFiles(kind, {dayBefore, QDate::currentDate()});
        };
        const auto judge = [&](const QString &shape, const QString &where, bool &last) {
            if (!traced.crashed) {
                // Not killed: the program made fewer such calls, applied the patch and left.
                QVERIFY2(traced.exitCode == 0, qPrintable(where + QStringLiteral(": exit code %1").arg(traced.exitCode)));
                QCOMPARE(shape, QStringLiteral("nnn"));
            }
            const QDate rerunDay = QDate::currentDate();
            const RunResult rerun = runBuiltProgram(program, {});
            QVERIFY2(rerun.error.isEmpty() && !rerun.crashed && rerun.exitCode == 0,
                     qPrintable(where + QStringLiteral(", then the next run: exit code %1 %2").arg(rerun.exitCode).arg(rerun.error)));
            verifyPatchedOnce(kind, {rerunDay, QDate::currentDate()}, where + QStringLiteral(", then the next run"));
            last = !traced.crashed;
        };
        sweep(kind, 200, shapes, run, judge);
    }

private:
    /// A display server of the test's own, for the program's real window.
    class Display {
    public:
        explicit Display(const QString &runtime)
        {
            QDir().mkpath(runtime);
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            m_server.setProcessChannelMode(QProcess::SeparateChannels);
            // It picks a free display and writes its number once it listens.
            m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                   QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                   // A killed client must not send the server through a reset that the next
                                                   // start of the program would run into.
                                                   QStringLiteral("-noreset")});
            QDeadlineTimer deadline(30000);
            while (m_name.isEmpty() && !deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
                m_server.waitForReadyRead(100);
                const QByteArray number = m_server.readAllStandardOutput().trimmed();
                if (!number.isEmpty())
                    m_name = QLatin1Char(':') + QString::fromLatin1(number);
            }
        }
        ~Display()
        {
            m_server.terminate();
            if (!m_server.waitForFinished(10000))
                m_server.kill();
            m_server.waitForFinished();
        }
        bool isUp() const { return !m_name.isEmpty(); }
        const QString &name() const { return m_name; }

        QString xdotool(const QStringList &arguments, int milliseconds = 30000) const
        {
            QProcess tool;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), m_name);
            tool.setProcessEnvironment(environment);
            tool.start(QStringLiteral("xdotool"), arguments);
            if (!tool.waitForFinished(milliseconds)) {
                tool.kill();
                tool.waitForFinished();
                return {};
            }
            return QString::fromLatin1(tool.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
        }

        // The first visible window whose title matches, or nothing once the program has ended.
        QString waitForWindow(const QString &title, QProcess &program) const
        {
            QDeadlineTimer deadline(30000);
            while (!deadline.hasExpired()) {
                const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title});
                if (!found.isEmpty())
                    return found;
                if (program.waitForFinished(50))
                    return {};
            }
            return {};
        }

    private:
        QProcess m_server;
        QString m_name;
    };
    std::unique_ptr<Display> m_display;

    // Start-up, then Apply in power-loss mode with the power going at the target'th point (0: never).
    void applyUnderPowerLoss(int target, Outcome &outcome)
    {
        StandInPlatform desktop;
        frmUpdateMe *window = nullptr;
        std::optional<modPatch::PatchState> state;
        startUp(desktop, window, state);
        QVERIFY2(window && desktop.boxes.isEmpty(), "start-up failed before any fault");
        m_vfs->arm(Fault::PowerLoss, target);
        QTest::mouseClick(window->cmdOK, Qt::LeftButton);
        outcome = outcomeOf(desktop, *window);
        // The program lets go of the file while the power is still on, or with every operation
        // refused once it has gone.
        state.reset();
        m_vfs->disarm();
    }

    static QByteArray digestOf(const FaultVfs::DiskImage &disk)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (auto it = disk.cbegin(); it != disk.cend(); ++it) {
            hash.addData(it.key().toUtf8());
            hash.addData(it.value() ? QByteArrayView("\1") : QByteArrayView("\0", 1));
            if (it.value()) {
                hash.addData(QByteArray::number(it.value()->size()));
                hash.addData(*it.value());
            }
        }
        return hash.result();
    }

    // What a child that was not killed tells its parent.
    enum ChildStatus { ChildApplied = 0, ChildNotApplied = 10, ChildStartUpFailed = 11 };

    // In the child: the program's start-up and Apply, killed at the target'th file operation.
    [[noreturn]] void applyAndKillAt(int target)
    {
        int status = ChildNotApplied;
        {
            StandInPlatform desktop;
            frmUpdateMe *window = nullptr;
            std::optional<modPatch::PatchState> state;
            startUp(desktop, window, state);
            if (!window || !desktop.boxes.isEmpty())
                _exit(ChildStartUpFailed);
            m_vfs->arm(Fault::Kill, target);
            QTest::mouseClick(window->cmdOK, Qt::LeftButton);
            m_vfs->disarm();
            const Outcome outcome = outcomeOf(desktop, *window);
            if (outcome.finished && outcome.reason.endsWith(Applied) && outcome.failureBoxes.isEmpty() && outcome.uncaught == 0)
                status = ChildApplied;
        }
        // Straight out: nothing of the test's own may run twice.
        _exit(status);
    }

    // Waits for the child to end; a child still running after a minute has hung and is ended.
    static bool waitFor(pid_t child, int &status)
    {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            const pid_t ended = waitpid(child, &status, WNOHANG);
            if (ended == child)
                return true;
            if (ended < 0)
                return false;
            QThread::msleep(2);
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }

    // The patched files for each day the history row may carry, made again only when the days change.
    void updateExpectedFiles(Kind kind, const QList<QDate> &days)
    {
        if (!m_after.contains(kind) || m_afterDays[kind] != days) {
            m_after[kind].clear();
            for (const QDate &day : days)
                m_after[kind] << patchedBy(kind, day);
            m_afterDays[kind] = days;
        }
    }

    static qint64 pageCount(const QString &path)
    {
        return TestDatabase(path + QStringLiteral(".copy"), QStringLiteral("ATTACH '%1' AS original;").arg(path))
            .scalar(QStringLiteral("PRAGMA original.page_count"))
            .toLongLong();
    }

    struct RunResult {
        bool crashed = false;
        int exitCode = -1;
        QString error;
    };

    // Starts the built program on the test's display (after the tracer's words, when given),
    // presses Enter to apply, Esc for the start question and Esc again to answer No, and waits
    // for the program's end.
    RunResult runBuiltProgram(const QString &program, QStringList tracer)
    {
        RunResult result;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display->name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        // No session bus to look for: the patch needs none, and one started for it would outlive it.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        // The tracer holds the program's thread, so a leak checker could not stop it at exit.
        if (!tracer.isEmpty() && environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString command = tracer.isEmpty() ? program : tracer.takeFirst();
        if (command != program)
            tracer << program;
        process.start(command, tracer);
        if (!process.waitForStarted()) {
            result.error = QStringLiteral("did not start");
            return result;
        }
        const QString window = m_display->waitForWindow(QStringLiteral("^OLBRA\\(tm\\) - Pandexion $"), process);
        if (!window.isEmpty()) {
            m_display->xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            m_display->xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return"), QStringLiteral("Escape")});
            if (!m_display->waitForWindow(QStringLiteral("^OLBRA Update$"), process).isEmpty())
                m_display->xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Escape")});
            // A key sent before its box was up (a slow build, the tracer) is lost: a box still
            // open is answered again.
            for (int again = 0; again < 3 && process.state() != QProcess::NotRunning && !process.waitForFinished(20000); ++again)
                if (!m_display->waitForWindow(QStringLiteral("^OLBRA Update$"), process).isEmpty())
                    m_display->xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Escape")});
        }
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(60000)) {
            // The tracer's end would leave the program it traced running, with its window and its
            // lock, for the next run to meet: it goes first.
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId()));
            if (children.open(QIODevice::ReadOnly))
                for (const QByteArray &pid : children.readAll().split(' '))
                    if (pid.trimmed().toInt() > 0)
                        ::kill(pid.trimmed().toInt(), SIGKILL);
            process.kill();
            process.waitForFinished();
            result.error = QStringLiteral("the program did not end");
            return result;
        }
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exitCode = process.exitCode();
        return result;
    }

    static QString sorted(const QSet<QString> &shapes)
    {
        QStringList list(shapes.begin(), shapes.end());
        list.sort();
        return list.join(u' ');
    }

    // The report names the engine's refusal of an operation that was made to fail, what the
    // program was doing, and the step of the patch.
    static void verifyReport(const QString &text, const QList<int> &codes, const QString &said)
    {
        static const QRegularExpression form(QStringLiteral("^Error : (-?\\d+) (.*)\r\n(.*)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = form.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(said));
        const int number = match.captured(1).toInt();
        const QString description = match.captured(2);
        const QString context = match.captured(3);

        // A lock of a log's shared memory refused over and over is told as a broken locking
        // protocol by the engine once its retries run out.
        const auto code = std::find_if(codes.begin(), codes.end(), [number](int injected) {
            return olbra::ErrorCode::fromEngine(injected) == number
                || (injected == SQLITE_BUSY && number == olbra::ErrorCode::fromEngine(SQLITE_PROTOCOL));
        });
        QVERIFY2(code != codes.end(), qPrintable(said + QStringLiteral(": the number is not that of an injected fault")));
        static const QRegularExpression doing(QStringLiteral(
            "^(.*) (?:\\(while|while) (reading a row|saving the row|reading the saved row|running the query|moving to the last row"
            "|starting the change|saving the change|undoing the change)\\)?$"));
        const QRegularExpressionMatch what = doing.match(description);
        QVERIFY2(what.hasMatch(), qPrintable(said + QStringLiteral(": the description does not say what failed")));
        const QString engine = number == olbra::ErrorCode::fromEngine(SQLITE_BUSY)
            ? QStringLiteral("The database is in use by another program (database is locked)")
            : QString::fromUtf8(sqlite3_errstr(number & 0xFFFF));
        QVERIFY2(what.captured(1) == engine, qPrintable(said));
        static const QStringList steps{texts::PatchContext, texts::HistoryContext, texts::SaveContext,
                                       texts::CloseContext};
        QVERIFY2(steps.contains(context), qPrintable(said));
    }
};

QTEST_MAIN(tst_faults)
#include "tst_faults.moc"
