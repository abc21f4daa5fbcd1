// Putting back the copy that --apply --backup made: through the built program, against real files,
// in the states a lab's IT meets, and as root on a user's database.
#include "support/CapturingWindow.h"
#include "support/CaseState.h"
#include "support/DatabaseReader.h"
#include "support/FaultVfs.h"
#include "support/Leftovers.h"
#include "support/PatchTexts.h"
#include "support/ProgramRun.h"
#include "support/RecordingWindow.h"
#include "support/StandInPlatform.h"
#include "support/TestDatabase.h"
#include "patch/RestoreCopy.h"
#include "patch/modPatch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A later update of the product's own: a database or copy that has it differs from one without.
const QString LaterUpdate = QStringLiteral("INSERT INTO updates VALUES ('2009-03-02', 1, 2, 'Another update');");

// The demo database as the patch leaves it: the record becomes "98 4 0.9408", Panels gets its new
// date and version, and an updates row is named by texts::PatchName. aRestoreWritesOneAuditLine
// builds its database from this directly instead of running --apply.
const QString Patched = QStringLiteral("UPDATE NHBASE SET PRO = 98, RES = 4, MLF = 0.9408 WHERE ID = 1;"
                                       "UPDATE Panels SET lastupdated = '2008-01-18', DBVersion = '2.08' WHERE panelcode = 'NH';"
                                       "INSERT INTO updates VALUES ('2008-02-01', 0, 76, '%1');")
                           .arg(texts::PatchName);

// Lowercase hex SHA-256 of the file's bytes. A file that cannot be opened gives an empty array, so
// two unreadable files compare equal.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Reads the program's standard output as one JSON object. Output that is not JSON gives an empty
// object, whose lookups are undefined, so the checks fail instead of crashing.
QJsonObject jsonOf(const ProgramRun &run) { return QJsonDocument::fromJson(run.out.toUtf8()).object(); }

} // namespace

class tst_restore : public QObject {
    Q_OBJECT

private:
    // One temporary folder for the whole class. The config folder, database and copy are reused
    // across rows, which is why each row rebuilds what it uses.
    QTemporaryDir m_dir;

    QString config() const { return m_dir.filePath(QStringLiteral("config")); }
    QString database() const { return m_dir.filePath(QStringLiteral("OLBRAData.mdb")); }
    QString copy() const { return m_dir.filePath(QStringLiteral("before-patch.mdb")); }

    // Runs the built command named by OLBRA_COMMAND with the temporary config folder.
    ProgramRun run(const QStringList &arguments) { return runProgram(QStringLiteral(OLBRA_COMMAND), arguments, config()); }

    // The demo database patched by the program, and the copy it made before the patch; the copy's
    // SHA-256 as the report gave it.
    QString patchWithBackup(const QString &database)
    {
        // Deletes the database and the copy together with any journal, log or shared-memory file
        // beside them. Otherwise a side file from the previous row could be read into this row's
        // fresh files.
        for (const QString &file : {database, copy()})
            for (const char *suffix : {"", "-journal", "-wal", "-shm"})
                QFile::remove(file + QLatin1String(suffix));
        TestDatabase(database, TestDatabase::demoSql());
        const ProgramRun apply = run({QStringLiteral("--apply"), QStringLiteral("--json"), QStringLiteral("--backup"), copy(), QStringLiteral("--database"), database});
        // Only a warning. Callers catch the failure through the returned hash, which is then empty
        // and fails the 64-character check, or through the record they read.
        if (apply.exitCode != 0)
            qWarning("the patch was not applied: %s", qPrintable(apply.err));
        // The backup's SHA-256 from the apply's JSON report; empty when there was no backup
        // object.
        return jsonOf(apply)[QStringLiteral("backup")].toObject()[QStringLiteral("sha256")].toString();
    }

    QString recordOf(const QString &path) const
    {
        // The organism record as "PRO RES MLF": "98 4 0.9408" once patched, and "100 100 0.99" as
        // the restore tests expect after the copy goes back.
        return DatabaseReader(path, {true, false, 0, nullptr}).scalar(QStringLiteral("SELECT PRO || ' ' || RES || ' ' || MLF FROM NHBASE WHERE ID = 1")).toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(config()));
    }

    // The copy goes back only when it undoes the patch and nothing else, is whole and is the one
    // named; anything else leaves the database as it was, byte for byte.
    void aCopyGoesBackOnlyWhenItUndoesThePatch_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");

        const QStringList none;
        // An empty setup keeps the database and copy exactly as patchWithBackup left them. Exit 0
        // with an empty reason means the copy was restored.
        QTest::newRow("the copy from before the patch") << "" << none << 0 << "";
        // "SHA" is a placeholder that the test replaces with the copy's real hash before the run.
        QTest::newRow("with its SHA-256") << "" << QStringList{QStringLiteral("--sha256"), QStringLiteral("SHA")} << 0 << "";
        // 64 zeros form a well-shaped SHA-256 that is not the copy's, so the restore is refused
        // with exit 8.
        QTest::newRow("another SHA-256") << "" << QStringList{QStringLiteral("--sha256"), QString(64, u'0')} << 8 << "not restorable";
        QTest::newRow("the database without the patch") << "database not applied" << none << 8 << "not restorable";
        QTest::newRow("the database partly patched") << "database partly" << none << 8 << "not restorable";
        // The database is rebuilt from the demo SQL with nothing added, so it already matches the
        // copy. Exit 0 here means nothing had to change.
        QTest::newRow("the database holds the copy already") << "database as copy" << none << 0 << "";
        QTest::newRow("a copy that carries the patch") << "copy patched" << none << 8 << "not restorable";
        // --force lets a copy that differs by more than the patch go back. The next rows show it
        // does not make a damaged, foreign, missing or self-named copy usable.
        QTest::newRow("forced, a copy that carries the patch") << "copy patched" << QStringList{QStringLiteral("--force")} << 0 << "";
        QTest::newRow("a damaged copy") << "copy damaged" << QStringList{QStringLiteral("--force")} << 6 << "unusable";
        QTest::newRow("a text file") << "copy text" << QStringList{QStringLiteral("--force")} << 6 << "unusable";
        QTest::newRow("no copy there") << "copy missing" << none << 6 << "unusable";
        QTest::newRow("a FIFO under the copy's name") << "copy fifo" << none << 6 << "unusable";
        QTest::newRow("the database itself") << "copy is database" << QStringList{QStringLiteral("--force")} << 6 << "unusable";
        // An exclusive transaction is held on the database while the program runs; exit 9 with
        // reason "busy" is expected.
        QTest::newRow("a database held by another program") << "busy" << none << 9 << "busy";
    }

    void aCopyGoesBackOnlyWhenItUndoesThePatch()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        // Every row starts from a freshly patched database and its copy. The length check catches
        // a failed apply before the row's own checks.
        const QString sha = patchWithBackup(database());
        QCOMPARE(sha.size(), 64);
        QString copyPath = copy();
        // Rows starting "database " rebuild the database unpatched. "partly" adds only the
        // DBVersion change, "not applied" adds LaterUpdate, and "as copy" adds nothing, so it
        // equals the copy.
        if (setup.startsWith(QLatin1String("database "))) {
            QFile::remove(database());
            const QString change = setup == QLatin1String("database partly") ? QStringLiteral("UPDATE Panels SET DBVersion = '2.08';")
                : setup == QLatin1String("database not applied")               ? LaterUpdate
                                                                                : QString();
            TestDatabase(database(), TestDatabase::demoSql() + change);
        } else if (setup == QLatin1String("copy patched")) {
            QVERIFY(QFile::remove(copy()));
            QVERIFY(QFile::copy(database(), copy()));
            DatabaseReader(copy()).exec(LaterUpdate);
        } else if (setup == QLatin1String("copy damaged")) {
            // The NHBASE pages overwritten: the header still reads as the engine's.
            QFile file(copy());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(4096));
            file.write(QByteArray(file.size() - 4096, '\x5a'));
        } else if (setup == QLatin1String("copy text")) {
            QFile file(copy());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("OLBRA reference data, exported as text\n");
        } else if (setup == QLatin1String("copy missing")) {
            QVERIFY(QFile::remove(copy()));
        } else if (setup == QLatin1String("copy fifo")) {
            QVERIFY(QFile::remove(copy()));
            // A named pipe with mode 0600 stands under the copy's name, so the path exists but is
            // not a regular file.
            QCOMPARE(::mkfifo(QFile::encodeName(copy()).constData(), 0600), 0);
        } else if (setup == QLatin1String("copy is database")) {
            // Only the path passed to --restore changes: the copy named is the database itself.
            copyPath = database();
        }
        // Replaces the placeholder with the hash the apply reported.
        for (QString &option : options)
            option.replace(QLatin1String("SHA"), sha);
        // Taken after the setup, so a refusal is checked against the database exactly as this row
        // left it.
        const QByteArray before = sha256Of(database());

        std::unique_ptr<DatabaseReader> holder;
        // Holds the engine's exclusive lock through a write left uncommitted while the program
        // runs. It is rolled back afterwards, so the database is unchanged for the hash check.
        if (setup == QLatin1String("busy")) {
            holder = std::make_unique<DatabaseReader>(database());
            holder->exec(QStringLiteral("BEGIN EXCLUSIVE; UPDATE Panels SET lastupdated = lastupdated;"));
        }
        const ProgramRun restore = run(QStringList{QStringLiteral("--restore"), copyPath, QStringLiteral("--json"), QStringLiteral("--database"), database()} + options);
        if (holder)
            holder->exec(QStringLiteral("ROLLBACK;"));
        const QJsonObject json = jsonOf(restore);

        // The exit code is checked first, printing both output streams on a mismatch.
        QVERIFY2(restore.exitCode == exitCode, qPrintable(restore.out + restore.err));
        QCOMPARE(json[QStringLiteral("mode")].toString(), QStringLiteral("restore"));
        QCOMPARE(json[QStringLiteral("exit")].toInt(), exitCode);
        const bool already = setup == QLatin1String("database as copy");
        // "changed" is true only when the copy went back and the database did not already hold it.
        QCOMPARE(json[QStringLiteral("changed")].toBool(), exitCode == 0 && !already);
        if (already) {
            // A second restore, or one onto a database that never took the patch: nothing to do.
            QCOMPARE(json[QStringLiteral("action")].toString(), QStringLiteral("nothing"));
            QCOMPARE(json[QStringLiteral("outcome")].toString(), QStringLiteral("The database already holds the copy: nothing was changed."));
            QVERIFY(json[QStringLiteral("restored")].isNull());
            QCOMPARE(sha256Of(database()), before);
            return;
        }
        // Every refusal must name the row's reason, report a null "restored" and leave the
        // database's bytes as they were.
        if (exitCode != 0) {
            QCOMPARE(json[QStringLiteral("reason")].toString(), reason);
            QCOMPARE(json[QStringLiteral("outcome")].toString(), QStringLiteral("The copy was not restored."));
            QVERIFY(json[QStringLiteral("restored")].isNull());
            QCOMPARE(sha256Of(database()), before);
            return;
        }
        QVERIFY(json[QStringLiteral("reason")].isNull());
        QCOMPARE(json[QStringLiteral("outcome")].toString(), QStringLiteral("The copy was restored."));
        // The reported path and hash are compared with the copy as it is on disk after the run.
        QCOMPARE(json[QStringLiteral("restored")].toObject()[QStringLiteral("path")].toString(), copyPath);
        QCOMPARE(json[QStringLiteral("restored")].toObject()[QStringLiteral("sha256")].toString(), QString::fromLatin1(sha256Of(copyPath)));
        QCOMPARE(recordOf(database()), recordOf(copyPath));
        // A copy carrying the patch brings it back, so the state reads "applied"; every other
        // restore leaves "not applied". A separate --status run must agree with the restore's own
        // report.
        const QString state = setup == QLatin1String("copy patched") ? QStringLiteral("applied") : QStringLiteral("not applied");
        QCOMPARE(json[QStringLiteral("state")].toString(), state);
        QCOMPARE(jsonOf(run({QStringLiteral("--status"), QStringLiteral("--json"), QStringLiteral("--database"), database()}))[QStringLiteral("state")].toString(),
                 state);
    }

    // A copy as another program left it (a crash's journal, a committed change still in its log,
    // another page size) goes back as the engine would read it after its recovery, without a byte
    // written beside it; the database keeps its journal mode; what cannot be kept is refused by name.
    void aCopyGoesBackAsTheEngineWouldReadIt_data()
    {
        QTest::addColumn<QString>("copyLeft");   // "journal", "log", "page size"
        QTest::addColumn<QString>("databaseMode"); // the database's journal mode
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("record");     // the database's organism record after it; "" as before
        // "100 100 0.99" is the record the copy was made with, before the patch.
        QTest::newRow("a copy with a crash's journal") << "journal" << "delete" << 0 << "100 100 0.99";
        QTest::newRow("a copy with a committed change in its log") << "log" << "delete" << 0 << "100 100 0.99";
        QTest::newRow("a copy with a committed change in its log, onto a database in log mode") << "log" << "wal" << 0 << "100 100 0.99";
        QTest::newRow("a copy in rollback mode, onto a database in log mode") << "" << "wal" << 0 << "100 100 0.99";
        QTest::newRow("a copy with another page size") << "page size" << "delete" << 6 << "";
        QTest::newRow("a copy with another page size, onto a database in log mode") << "page size" << "wal" << 6 << "";
    }

    void aCopyGoesBackAsTheEngineWouldReadIt()
    {
        QFETCH(QString, copyLeft);
        QFETCH(QString, databaseMode);
        QFETCH(int, exitCode);
        QFETCH(QString, record);
        patchWithBackup(database());
        // Only the database is switched to log (WAL) mode. The check after the run wants that mode
        // kept.
        if (databaseMode == QLatin1String("wal"))
            DatabaseReader(database()).exec(QStringLiteral("PRAGMA journal_mode = WAL;"));
        if (copyLeft == QLatin1String("journal")) {
            // Spilled to the file and never committed: the recovery undoes it.
            QVERIFY(dieMidway(QFile::encodeName(copy()), "PRAGMA cache_size = 2; BEGIN; UPDATE NHBASE SET PRO = 1 WHERE ID = 1; CREATE TABLE unfinished (x);"
                                                         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                                                         " INSERT INTO unfinished SELECT printf('%.900d', i) FROM n;"));
            QVERIFY(QFile::exists(copy() + QStringLiteral("-journal")));
        } else if (copyLeft == QLatin1String("log")) {
            // Committed, only in the log: the recovery keeps it.
            QVERIFY(dieMidway(QFile::encodeName(copy()), "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                                         " UPDATE Panels SET lastupdated = '2007-10-01' WHERE panelcode = 'NH';"));
            QVERIFY(QFile::exists(copy() + QStringLiteral("-wal")));
        } else if (copyLeft == QLatin1String("page size")) {
            // Rewrites the copy with 1024-byte pages. The row expects exit 6 and "page size" named
            // on standard error.
            DatabaseReader(copy()).exec(QStringLiteral("PRAGMA page_size = 1024; VACUUM;"));
        }
        const QDir folder(m_dir.path());
        // Hashes the copy and every file starting with its name before the run. Comparing after
        // the run shows the restore neither replayed the journal or log into the copy nor left
        // anything new beside it.
        QMap<QString, QByteArray> besideCopy;
        for (const QString &name : folder.entryList({QFileInfo(copy()).fileName() + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
            besideCopy[name] = sha256Of(folder.filePath(name));
        const QByteArray before = sha256Of(database());

        const ProgramRun restore = run({QStringLiteral("--restore"), copy(), QStringLiteral("--json"), QStringLiteral("--database"), database()});
        QVERIFY2(restore.exitCode == exitCode, qPrintable(restore.out + restore.err));
        QMap<QString, QByteArray> besideCopyAfter;
        for (const QString &name : folder.entryList({QFileInfo(copy()).fileName() + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
            besideCopyAfter[name] = sha256Of(folder.filePath(name));
        QCOMPARE(besideCopyAfter, besideCopy);
        const DatabaseReader reader(database());
        // The database's journal mode after the restore must equal the one it had before.
        QCOMPARE(reader.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), databaseMode);
        if (exitCode != 0) {
            QVERIFY2(restore.err.contains(QStringLiteral("page size")), qPrintable(restore.err));
            QCOMPARE(sha256Of(database()), before);
            return;
        }
        QCOMPARE(recordOf(database()), record);
        // The log row's committed date must arrive with the copy. The other rows keep 2007-09-03.
        QCOMPARE(reader.scalar(QStringLiteral("SELECT lastupdated FROM Panels WHERE panelcode = 'NH'")).toString(),
                 copyLeft == QLatin1String("log") ? QStringLiteral("2007-10-01") : QStringLiteral("2007-09-03"));
        // The table created in the crashed transaction must be gone, because the journal was
        // rolled back.
        QCOMPARE(reader.scalar(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'unfinished'")).toInt(), 0);
        // The restored database must pass the engine's full integrity check.
        QCOMPARE(reader.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }

    // Root restoring a lab user's database hands it back as it was: the same file (its inode and
    // second link), owner, group and mode, and the text says what is lost. The user goes on with it:
    // the next --status says "not applied" and --apply works.
    void theDatabaseFileStaysTheUsers()
    {
        // Only as root does the test give the files to another user and run the command as that
        // user. Otherwise it checks the first half as its own user.
        const bool root = ::geteuid() == 0;
        const QString lab = m_dir.filePath(QStringLiteral("lab"));
        QVERIFY(QDir().mkpath(lab));
        const QString database = lab + QStringLiteral("/OLBRAData.mdb");
        patchWithBackup(database);
        const QByteArray path = QFile::encodeName(database);
        const QByteArray link = QFile::encodeName(lab + QStringLiteral("/second-name.mdb"));
        // link() fails when the name exists, so a second name left by an earlier run is removed
        // first.
        QFile::remove(QFile::decodeName(link));
        QCOMPARE(::link(path.constData(), link.constData()), 0);
        // Mode 0660 makes the later mode comparison meaningful.
        QCOMPARE(::chmod(path.constData(), 0660), 0);
        if (root) {
            // The lab user, nobody here, owns the folder and the file; root may only pass through.
            QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0711), 0);
            QCOMPARE(::chown(QFile::encodeName(lab).constData(), 65534, 65534), 0);
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        }
        // Records inode, link count, mode, owner and group before the restore.
        struct stat before {};
        QCOMPARE(::stat(path.constData(), &before), 0);

        const ProgramRun restore = run({QStringLiteral("--restore"), copy(), QStringLiteral("--database"), database});
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.err));
        QVERIFY2(restore.out.endsWith(QStringLiteral("The copy was restored.\nWhat was written to the database since the copy was made is lost.\n")),
                 qPrintable(restore.out));

        struct stat after {};
        QCOMPARE(::stat(path.constData(), &after), 0);
        // The same inode shows the restore wrote into the existing file instead of replacing it.
        // The link count of 2 and reading the record through the second name confirm both names
        // still reach the restored data.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_nlink, nlink_t(2));
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(recordOf(QFile::decodeName(link)), QStringLiteral("100 100 0.99"));
        // No rollback journal may be left beside the restored database.
        QVERIFY(!QFile::exists(database + QStringLiteral("-journal")));

        if (!root)
            return; // the tests' own user is the lab user already, and the checks above were its
        // The build folder may be closed to other users: the lab user runs a copy of the command.
        const QString programs = m_dir.filePath(QStringLiteral("program"));
        const QString command = programs + QStringLiteral("/olbra-patch-nh0108");
        QVERIFY(QDir().mkpath(programs));
        QCOMPARE(::chmod(QFile::encodeName(programs).constData(), 0755), 0);
        QFile::remove(command);
        // The built program is copied into a 0755 folder, so the other user can reach and run it.
        QVERIFY(QFile::copy(QStringLiteral(OLBRA_COMMAND), command));
        const QStringList asUser{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), command};
        // runuser runs the copied command as nobody. Exit 4 from --status is what this test
        // expects after the restore.
        const ProgramRun status = runProgram(QStringLiteral("runuser"), asUser + QStringList{QStringLiteral("--status"), QStringLiteral("--database"), database}, config());
        QVERIFY2(status.exitCode == 4, qPrintable(status.out + status.err));
        const ProgramRun apply = runProgram(QStringLiteral("runuser"), asUser + QStringList{QStringLiteral("--apply"), QStringLiteral("--database"), database}, config());
        QVERIFY2(apply.exitCode == 0, qPrintable(apply.out + apply.err));
        // The user's own apply wrote the patched record into the restored file.
        QCOMPARE(recordOf(database), QStringLiteral("98 4 0.9408"));
    }

    // The system log learns of a restore as of an Apply: what was found, the copy and its SHA-256,
    // the outcome and, when refused, the error that decided it.
    void aRestoreWritesOneAuditLine_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("folderSyncFails"); // after the save: the change is in the file
        QTest::addColumn<QString>("ending");
        QTest::newRow("restored") << true << false << "outcome=\"The copy was restored.\" exit=0";
        QTest::newRow("refused") << false << false << "outcome=\"The copy was not restored.\" exit=8 error=1006 reason=\"not restorable\" errors=1";
        QTest::newRow("restored, its folder's sync failed after the save")
            << true << true
            << QStringLiteral("outcome=\"The copy was restored.\" exit=0 error=%1 reason=\"failed\" errors=1").arg(olbra::ErrorCode::fromEngine(SQLITE_IOERR_DIR_FSYNC));
    }

    void aRestoreWritesOneAuditLine()
    {
        QFETCH(bool, force);
        QFETCH(bool, folderSyncFails);
        QFETCH(QString, ending);
        // A fault-injecting disk is set up only for the sync-failure row; other rows use the
        // normal one.
        std::optional<FaultVfs> disk;
        if (folderSyncFails)
            disk.emplace();
        // The database is patched directly by SQL, and its copy gets LaterUpdate. That copy is
        // refused as not restorable with exit 8 unless forced.
        TestDatabase patched(database(), TestDatabase::demoSql() + Patched);
        QFile::remove(copy());
        QVERIFY(QFile::copy(database(), copy()));
        DatabaseReader(copy()).exec(LaterUpdate);
        StandInPlatform desktop;
        CaseState state;
        RecordingWindow *window = nullptr;
        state.begin(desktop, capturingWindow(window));
        state->setPatchTexts();
        state->window().Show();
        QCOMPARE(modPatch::OpenDataFile(*state, database()), modPatch::Opened::Open);

        // One fault is armed just around RestoreCopy and disarmed right after, so the later reads
        // use a normal disk.
        if (disk)
            disk->arm(FaultVfs::Fault::FolderSyncFailsAfterDelete, 1);
        const modPatch::RestoreResult result = modPatch::RestoreCopy(*state, {copy(), std::nullopt, force});
        if (disk)
            disk->disarm();

        // Even when the folder sync fails after the save, the restore counts as done with exit
        // Normal. The audit line still carries the error.
        QCOMPARE(result.restored, force);
        QCOMPARE(result.decision.exit, force ? olbra::ExitCode::Normal : olbra::ExitCode::Refused);
        // What the file holds is what the outcome says.
        QCOMPARE(recordOf(database()), force ? recordOf(copy()) : QStringLiteral("98 4 0.9408"));
        // Exactly one audit line is written per restore, whatever the outcome.
        QCOMPARE(desktop.auditLines.size(), 1);
        const QString line = desktop.auditLines.first();
        QVERIFY2(line.startsWith(QStringLiteral("Restore of \"%1\" version=1.0.76 database=\"%2\" ").arg(texts::ReportName, database())), qPrintable(line));
        // The value found in the database before the restore: the patched 98.
        QVERIFY2(line.contains(QStringLiteral(" found.NHBASE.PRO=98 ")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral(" copy=\"%1\" copy_sha256=%2 ").arg(copy(), QString::fromLatin1(sha256Of(copy())))), qPrintable(line));
        QVERIFY2(line.endsWith(ending), qPrintable(line));
        // The journal's fields beside the line say the same.
        const QList<std::pair<QByteArray, QString>> fields = desktop.auditEntries.first().fields;
        // A missing field returns "(none)", so its absence is compared like a value.
        const auto field = [&fields](const QByteArray &name) {
            for (const auto &[key, value] : fields)
                if (key == name)
                    return value;
            return QStringLiteral("(none)");
        };
        QCOMPARE(field("OLBRA_ACTION"), QStringLiteral("Restore"));
        QCOMPARE(field("OLBRA_DATABASE"), database());
        QCOMPARE(field("OLBRA_EXIT"), force ? QStringLiteral("0") : QStringLiteral("8"));
        QCOMPARE(field("OLBRA_OUTCOME"), force ? QStringLiteral("The copy was restored.") : QStringLiteral("The copy was not restored."));
        // No error for a clean forced restore. For the sync failure, the engine's directory-sync
        // code is mapped by ErrorCode::fromEngine. For the refusal, it is 1006.
        QCOMPARE(field("OLBRA_ERROR"), force && !folderSyncFails ? QStringLiteral("(none)")
                                       : folderSyncFails        ? QString::number(olbra::ErrorCode::fromEngine(SQLITE_IOERR_DIR_FSYNC))
                                                                : QStringLiteral("1006"));
        // Closes the case state opened with begin.
        state.end();
    }
};

QTEST_GUILESS_MAIN(tst_restore)
#include "tst_restore.moc"
