// The built programs at their edges, as an attacker who may write the database's folder, a disk or
// a machine that stops in the middle of a copy, and a user who interrupts would meet them: which
// files they touch (watched by the system-call tracer), what a kill or a request to end at each
// step of the backup and of the private copy leaves behind, what they refuse, and the modes they
// give. Only the programs' command lines and files are used: no part of them is linked.
#include "support/DatabaseReader.h"
#include "support/Leftovers.h"
#include "support/PlantedFiles.h"
#include "support/ProgramRun.h"
#include "data/Failure.h"
#include "support/TestDatabase.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Only keeps a run that blocks (on a planted FIFO, say) from holding up the suite: nothing is
// measured against it.
constexpr int HangGuardMs = 300000;

constexpr uid_t Nobody = 65534;

using Outcome = ProgramRun;

// One run as a script or a user starts it: no display, no session bus, settings and temporary
// files of the test's own.
Outcome runProgram(const QStringList &command, const QString &temporary, const QString &config, const QString &folder = {}, int umask = -1,
                   bool readerGone = false)
{
    ProgramStart start;
    start.program = QFile::encodeName(command.first());
    for (const QString &argument : command.mid(1))
        start.arguments << QFile::encodeName(argument);
    start.configHome = QFile::encodeName(config);
    start.temporary = QFile::encodeName(temporary);
    start.folder = QFile::encodeName(folder);
    start.umask = umask;
    start.readerGone = readerGone;
    start.hangGuardMs = HangGuardMs;
    return runProgram(start);
}

QJsonObject jsonOf(const Outcome &outcome)
{
    const QJsonDocument document = QJsonDocument::fromJson(outcome.out.toUtf8());
    if (!document.isObject())
        qWarning("not one JSON object: %s", qPrintable(outcome.out));
    return document.object();
}

// Why the system-call tracer cannot be used here; empty when it can.
QString tracerMissing()
{
    static const QString why = [] {
        QProcess probe;
        probe.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
        if (!probe.waitForStarted())
            return QStringLiteral("strace is not installed (tools/install-deps.sh test installs it)");
        probe.waitForFinished(HangGuardMs);
        if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            return QStringLiteral("strace cannot trace here (%1)").arg(QString::fromUtf8(probe.readAllStandardError()).section(u'\n', 0, 0));
        return QString();
    }();
    return why;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGKILL: return QStringLiteral("SIGKILL");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QString::number(signal);
    }
}

// The program under the tracer, a signal delivered as it enters its `when`th call of `call`
// (counted as the tracer counts them, per process). A handled signal comes once the call is done;
// SIGKILL ends the program before the call. The tracer's seccomp filter would be quicker, but with
// it the tracer delivers no signal.
QStringList signalledAt(const QString &call, int when, int signal, const QStringList &command)
{
    return QStringList{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                       QStringLiteral("-e"), QStringLiteral("trace=") + call, QStringLiteral("-e"),
                       QStringLiteral("inject=%1:signal=%2:when=%3").arg(call, signalName(signal)).arg(when), QStringLiteral("--")}
        + command;
}

// One traced call: its name, its number among the first process's calls of that name (from 1, as
// the tracer's when= counts them), and its line.
struct Call {
    QString name;
    int number = 0;
    QString line;
};

QList<Call> callsIn(const QString &trace)
{
    QFile file(trace);
    QList<Call> calls;
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    static const QRegularExpression call(QStringLiteral("^(\\d+)\\s+(\\w+)\\("));
    QString first;
    QHash<QString, int> numbers;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const QRegularExpressionMatch match = call.match(line);
        if (!match.hasMatch())
            continue;
        if (first.isEmpty())
            first = match.captured(1);
        if (match.captured(1) != first)
            continue;
        calls.append({match.captured(2), ++numbers[match.captured(2)], line});
    }
    return calls;
}

// The calls of that name whose line matches the pattern, in order.
QList<Call> callsMatching(const QList<Call> &calls, const QString &name, const QString &pattern)
{
    const QRegularExpression expression(pattern);
    QList<Call> found;
    for (const Call &call : calls)
        if (call.name == name && expression.match(call.line).hasMatch())
            found.append(call);
    return found;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString hashOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QStringLiteral("unreadable");
    return QString::fromLatin1(hash.result().toHex());
}

// Whether two database files hold the same pages, the header's counters blanked (its change
// counter, its schema cookie and the version the counter is valid for): a copy made through the
// engine has counters of its own. A piece at a time into the same two buffers: the files are large.
QString pagesDiffer(const QString &expected, const QString &actual)
{
    QFile a(expected);
    QFile b(actual);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read");
    if (a.size() != b.size())
        return QStringLiteral("%1 bytes, expected %2").arg(b.size()).arg(a.size());
    QByteArray left(1 << 20, '\0');
    QByteArray right(1 << 20, '\0');
    for (qint64 at = 0;; at += left.size()) {
        const qint64 got = a.read(left.data(), left.size());
        if (got <= 0)
            return got == 0 ? QString() : QStringLiteral("cannot be read");
        if (b.read(right.data(), got) != got)
            return QStringLiteral("ends early");
        if (at == 0)
            for (const int offset : {24, 40, 92})
                for (QByteArray *piece : {&left, &right})
                    if (got >= offset + 4)
                        std::memset(piece->data() + offset, 0, 4);
        if (std::memcmp(left.constData(), right.constData(), static_cast<size_t>(got)) != 0)
            return QStringLiteral("differs in the MiB at byte %1").arg(at);
    }
}

QString timeOf(const struct timespec &time) { return QStringLiteral("%1.%2").arg(time.tv_sec).arg(time.tv_nsec, 9, 10, QLatin1Char('0')); }

// Every entry of a folder, hidden ones too, as it stands: its kind, a regular file's bytes (their
// hash), a link's target, and the modification (and, asked for, status-change) time.
QMap<QString, QString> entriesOf(const QString &folder, bool changeTimes = true)
{
    QMap<QString, QString> entries;
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = folder + u'/' + name;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            entries[name] = QStringLiteral("gone");
            continue;
        }
        QString what;
        if (S_ISREG(info.st_mode))
            what = QStringLiteral("file ") + hashOf(path);
        else if (S_ISLNK(info.st_mode))
            what = QStringLiteral("link to ") + QFile::symLinkTarget(path);
        else if (S_ISFIFO(info.st_mode))
            what = QStringLiteral("FIFO");
        else if (S_ISSOCK(info.st_mode))
            what = QStringLiteral("socket");
        else if (S_ISDIR(info.st_mode))
            what = QStringLiteral("folder");
        else
            what = QStringLiteral("other");
        what += QStringLiteral(" modified ") + timeOf(info.st_mtim);
        if (changeTimes)
            what += QStringLiteral(" changed ") + timeOf(info.st_ctim);
        entries[name] = what;
    }
    return entries;
}

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

QString describe(const QMap<QString, QString> &entries)
{
    QStringList lines;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + it.value();
    return lines.join(QStringLiteral("; "));
}

// The patch's fields and the history's length, read by a connection that first recovers what a
// crash left beside the file, as the next program to open it would.
QString productState(const QString &database)
{
    const DatabaseReader reader(database);
    const QStringList rows = reader.rows(QStringLiteral(
        "SELECT (SELECT PRO || ' ' || RES || ' ' || MLF FROM NHBASE WHERE ID = 1), (SELECT lastupdated || ' ' || DBVersion FROM Panels"
        " WHERE panelcode = 'NH'), (SELECT count(*) FROM updates)"));
    return rows.join(u'\n');
}

// How another program leaves the database when it dies in the middle of its work.
enum class Crash {
    Journal, // an unfinished change (organism 1's PRO set to 1 and a table filled) spilled to the file
    Log,     // in write-ahead-log mode: a committed change in the log, never copied back, its index beside it
};

bool crashIn(const QString &path, Crash crash)
{
    const char *work = crash == Crash::Journal
        ? "PRAGMA cache_size = 2; BEGIN; UPDATE NHBASE SET PRO = 1 WHERE ID = 1; CREATE TABLE unfinished (x);"
          " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
          " INSERT INTO unfinished SELECT printf('%.900d', i) FROM n;"
        : "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
          " UPDATE Panels SET lastupdated = '2007-10-01' WHERE panelcode = 'NH';";
    return dieMidway(QFile::encodeName(path), work);
}

// A folder for the program's temporary files, this user's alone, as a fresh TMPDIR is.
QString freshFolder(const QString &path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Where a kill or a request to end lands, relative to the save (the journal's deletion).
enum class Save { NotYet, ThisCall, Done };

} // namespace

Q_DECLARE_METATYPE(Save)

class tst_edges : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_bigDatabase;    // some 100 MB: the product's tables beside a table of random blobs
    QString m_oldState;       // productState() of the database before the patch
    QString m_newState;       // ... and after it
    QString m_statusDatabase; // a smaller one, with a crash's journal beside it

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString config() const { return path(QStringLiteral("config")); }

    Outcome runCommand(const QStringList &command, const QString &temporary, const QString &folder = {})
    {
        return runProgram(command, temporary, config(), folder);
    }

    static QStringList command(const QStringList &arguments) { return QStringList{QStringLiteral(OLBRA_COMMAND)} + arguments; }

    // The demo product database beside some 100 MB of random blobs, made once and copied for each
    // run. Its pages of 64 KiB keep the tracer's stops in the copy to some 1,600 instead of 25,000.
    const QString &bigDatabase()
    {
        if (m_bigDatabase.isEmpty()) {
            const QString made = path(QStringLiteral("big/OLBRAData.mdb"));
            QDir().mkpath(path(QStringLiteral("big")));
            {
                TestDatabase db(made, QStringLiteral("PRAGMA page_size = 65536;") + TestDatabase::demoSql()
                                          + QStringLiteral("CREATE TABLE Blobs (id INTEGER PRIMARY KEY, b BLOB);"
                                                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000)"
                                                           " INSERT INTO Blobs SELECT i, randomblob(4000) FROM n;"));
            }
            m_oldState = productState(made);
            m_bigDatabase = made;
        }
        return m_bigDatabase;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(config()));
        QVERIFY2(QFileInfo(QStringLiteral(OLBRA_COMMAND)).isExecutable(), OLBRA_COMMAND);
        QVERIFY2(QFileInfo(QStringLiteral(OLBRA_PROGRAM)).isExecutable(), OLBRA_PROGRAM);
    }

    void plantedFilesAreRefused_data()
    {
        QTest::addColumn<PlantCase>("plantCase");
        QTest::addColumn<QString>("mode");

        for (const char *mode : {"status", "apply"})
            for (const PlantCase &c : plantCases())
                if (!c.refusal.isEmpty())
                    QTest::addRow("--%s: %s", mode, c.name) << c << mode;
    }

    // Whoever may write the database's folder plants a file where the engine looks: the run ends
    // (nothing blocks on a FIFO), refuses the database with exit 6 and an error that names the
    // database and the planted file, and touches nothing: the victim, the planted file, the
    // database and its journal keep their bytes and their times, and nothing new appears.
    void plantedFilesAreRefused()
    {
        QFETCH(PlantCase, plantCase);
        QFETCH(QString, mode);
        const Plant plant = plantCase.plant;

        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QString database = folder.filePath(QStringLiteral("OLBRAData.mdb"));
        { TestDatabase db(database, TestDatabase::demoSql()); }
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, "kept"));
        const QString planted = plantedPath(plant, database, victim);
        if (needsCrashJournal(plant))
            QVERIFY(crashIn(database, Crash::Journal));
        if (needsLog(plant))
            QVERIFY(crashIn(database, Crash::Log));
        QVERIFY(plantBeside(plant, database, victim));
        const QMap<QString, QString> before = entriesOf(folder.path());
        const QMap<QString, QString> victimBefore = entriesOf(elsewhere.path());
        QTemporaryDir temporaryFolder;
        const QString temporary = temporaryFolder.path();

        const Outcome outcome = runCommand(command({QStringLiteral("--") + mode, QStringLiteral("--json"), QStringLiteral("--database"), database}), temporary);
        QVERIFY2(outcome.ended, qPrintable(outcome.told()));
        QCOMPARE(outcome.exitCode, 6);
        const QJsonArray errors = jsonOf(outcome).value(QStringLiteral("errors")).toArray();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().toObject().value(QStringLiteral("number")).toInt(), olbra::ErrorCode::fromEngine(SQLITE_CANTOPEN));
        QCOMPARE(errors.first().toObject().value(QStringLiteral("description")).toString(),
                 QStringLiteral("The data file \"%1\" cannot be used: ").arg(database) + refusalFor(plantCase, database, planted));
        QCOMPARE(bytesOf(victim), QByteArray("kept"));
        QCOMPARE(entriesOf(elsewhere.path()), victimBefore);
        QCOMPARE(entriesOf(folder.path()), before);
        QCOMPARE(namesIn(temporary), QStringList());
    }

    void onlyItsOwnFilesChange_data()
    {
        QTest::addColumn<QString>("kind");   // "normal", "crash journal", "log"
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("seen"); // changes the trace must show: %1 the database, %2 the backup, %3 the temporary folder

        const QStringList status{QStringLiteral("--status")};
        const QStringList apply{QStringLiteral("--apply")};
        const QStringList backup{QStringLiteral("--apply"), QStringLiteral("--backup"), QStringLiteral("@backup")};
        // Forced: the log's unfinished change leaves the stamp neither the patch's nor the copy's.
        const QStringList restore{QStringLiteral("--restore"), QStringLiteral("@copy"), QStringLiteral("--force")};
        const QString write = QStringLiteral("open-for-writing %1");
        const QString named = QStringLiteral("rename-to %2");
        const QString privateFolder = QStringLiteral("mkdir %3/OLBRA-[a-z0-9]{10}");
        for (const char *kind : {"normal", "crash journal", "log"}) {
            const bool copied = qstrcmp(kind, "normal") != 0;
            const QStringList throughCopy = copied ? QStringList{privateFolder} : QStringList();
            // --apply reads the database once, under its lock, through its own connection.
            QTest::addRow("%s database, --status", kind) << kind << status << 4 << throughCopy;
            QTest::addRow("%s database, --apply", kind) << kind << apply << 0 << QStringList{write};
            QTest::addRow("%s database, --apply --backup", kind) << kind << backup << 0 << QStringList{write, named};
            // Of a patched database, the copy from before the patch put back.
            QTest::addRow("%s database, --restore", kind) << kind << restore << 0 << QStringList{write};
        }
        // Run as root through a link that another user put where the database was, to a third
        // user's database: refused before anything is opened to write.
        QTest::newRow("a swapped link, --apply --backup") << "swapped link" << backup << 8 << QStringList();
        QTest::newRow("a swapped link, --restore") << "swapped link" << restore << 8 << QStringList();
    }

    // Every file the command creates, opens to write, renames, truncates, links or deletes, and
    // every folder it makes or removes, as the system-call tracer sees them, is the database or one
    // of the engine's files beside it, the backup asked for or its temporary name beside it, or the
    // private copy in a folder of its own in TMPDIR: nothing else, not even tried. --status writes
    // none of the database's files, and leaves the temporary folder as it found it.
    void onlyItsOwnFilesChange()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, seen);
        if (const QString missing = tracerMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));

        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("db/OLBRAData.mdb"));
        const QString backup = dir.filePath(QStringLiteral("backups/OLBRAData-before.mdb"));
        const QString temporary = freshFolder(dir.filePath(QStringLiteral("tmp")));
        const QString trace = dir.filePath(QStringLiteral("trace"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("db"))) && QDir().mkpath(dir.filePath(QStringLiteral("backups")))
                && QDir().mkpath(dir.filePath(QStringLiteral("before"))));
        const QString copy = dir.filePath(QStringLiteral("before/copy.mdb"));
        {
            TestDatabase db(database, TestDatabase::demoSql());
            if (arguments.contains(QStringLiteral("--restore"))) {
                QVERIFY(QFile::copy(database, copy));
                db.exec(QStringLiteral("UPDATE NHBASE SET PRO = 98, RES = 4, MLF = 0.9408 WHERE ID = 1;"
                                       "UPDATE Panels SET lastupdated = '2008-01-18', DBVersion = '2.08' WHERE panelcode = 'NH';"
                                       "INSERT INTO updates VALUES ('2008-02-01', 0, 76, 'Patch NH0108-NH PRO-Negative N. gonorrhoeae Update');"));
            }
        }
        const QString victimFolder = dir.filePath(QStringLiteral("victim"));
        const QString victim = victimFolder + QStringLiteral("/OLBRAData.mdb");
        if (kind == QLatin1String("swapped link")) {
            if (::geteuid() != 0)
                QSKIP("needs root: the run must have more rights than the database's owner");
            constexpr uid_t Planter = 4242, Owner = 65534;
            QVERIFY(QDir().mkpath(victimFolder) && QFile::rename(database, victim));
            QVERIFY(::chown(QFile::encodeName(victim).constData(), Owner, 0) == 0 && ::chmod(QFile::encodeName(victim).constData(), 0600) == 0);
            QVERIFY(::chown(QFile::encodeName(victimFolder).constData(), Owner, 0) == 0 && ::chmod(QFile::encodeName(victimFolder).constData(), 0700) == 0);
            QVERIFY(QFile::link(victim, database) && ::lchown(QFile::encodeName(database).constData(), Planter, 0) == 0);
        }
        const QByteArray victimBefore = QFile::exists(victim) ? productState(victim).toUtf8() : QByteArray();
        if (kind == QLatin1String("crash journal"))
            QVERIFY(crashIn(database, Crash::Journal));
        if (kind == QLatin1String("log")) {
            QVERIFY(crashIn(database, Crash::Log));
            QVERIFY(QFileInfo::exists(database + QStringLiteral("-wal")) && QFileInfo::exists(database + QStringLiteral("-shm")));
        }
        arguments.replaceInStrings(QStringLiteral("@backup"), backup);
        arguments.replaceInStrings(QStringLiteral("@copy"), copy);
        // The database as the next program would read it before the run: what a backup must hold.
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            if (QFileInfo::exists(database + QLatin1String(suffix)))
                QVERIFY(QFile::copy(database + QLatin1String(suffix), dir.filePath(QStringLiteral("before/OLBRAData.mdb")) + QLatin1String(suffix)));
        const QString before = productState(dir.filePath(QStringLiteral("before/OLBRAData.mdb")));

        const QStringList tracer{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-e"),
                                 QStringLiteral("trace=%file,%desc"), QStringLiteral("-o"), trace, QStringLiteral("--")};
        const Outcome outcome = runCommand(tracer + command(arguments + QStringList{QStringLiteral("--database"), database}), temporary, dir.path());
        QVERIFY2(outcome.ended && outcome.exitCode == exitCode, qPrintable(outcome.told()));

        QProcess check;
        check.start(QStringLiteral("python3"), {QStringLiteral(OLBRA_TRACE_CHECK), trace, QStringLiteral("--database"), database, QStringLiteral("--backup"),
                                                backup, QStringLiteral("--tmpdir"), temporary, QStringLiteral("--cwd"), dir.path()});
        if (!check.waitForStarted())
            QSKIP("python3 is not installed (tools/install-deps.sh test installs it)");
        QVERIFY(check.waitForFinished(HangGuardMs));
        const QStringList changes = QString::fromUtf8(check.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(check.exitCode() == 0, qPrintable(QString::fromUtf8(check.readAllStandardError())));
        // The trace saw the run's own work, so that a trace of nothing cannot pass.
        for (const QString &pattern : std::as_const(seen)) {
            const QRegularExpression expected(QStringLiteral("^")
                                              + QString(pattern)
                                                    .replace(QStringLiteral("%1"), QRegularExpression::escape(database))
                                                    .replace(QStringLiteral("%2"), QRegularExpression::escape(backup))
                                                    .replace(QStringLiteral("%3"), QRegularExpression::escape(temporary))
                                              + QStringLiteral("$"));
            QVERIFY2(!changes.filter(expected).isEmpty(), qPrintable(pattern + QStringLiteral(" not among: ") + changes.join(u'\n')));
        }
        if (arguments.contains(QStringLiteral("--status"))) {
            // Not one write, creation, rename or deletion beside the database.
            const QRegularExpression written(QStringLiteral("^(open-for-writing|create|mkdir|rmdir|unlink|rename-from|rename-to|link|symlink|"
                                                            "truncate|ftruncate|mknod) ")
                                             + QRegularExpression::escape(database));
            QCOMPARE(changes.filter(written), QStringList());
        }
        if (kind == QLatin1String("swapped link")) {
            // Nothing written outside the run's own temporary folder: not the victim, not a
            // backup, not beside the link.
            for (const QString &change : changes)
                QVERIFY2(change.section(u' ', 1).startsWith(temporary + QLatin1Char('/')), qPrintable(change));
            QCOMPARE(productState(victim).toUtf8(), victimBefore);
            QVERIFY2(outcome.err.contains("is a symbolic link"), qPrintable(outcome.told()));
            QCOMPARE(namesIn(temporary), QStringList());
            return;
        }
        if (arguments.contains(QStringLiteral("--restore")))
            QCOMPARE(productState(database), productState(copy));
        if (arguments.contains(QStringLiteral("--backup"))) {
            QCOMPARE(productState(backup), before);
            QCOMPARE(DatabaseReader::integrity(backup), QStringLiteral("ok"));
        }
        QCOMPARE(namesIn(temporary), QStringList());
    }

    void killedDuringTheBackup_data()
    {
        QTest::addColumn<QString>("call"); // with `when` 0, why the tracer cannot be used; -1, what went wrong
        QTest::addColumn<int>("when");
        QTest::addColumn<int>("signal");
        QTest::addColumn<Save>("save");
        QTest::addColumn<bool>("named");        // the backup has its final name by then

        if (const QString missing = tracerMissing(); !missing.isEmpty()) {
            QTest::newRow("no tracer") << missing << 0 << 0 << Save::NotYet << false;
            return;
        }
        // One run under the tracer tells where each step of the copy and of the change falls.
        const QString folder = path(QStringLiteral("sweep-reference"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder + QStringLiteral("/backups"));
        const QString database = folder + QStringLiteral("/OLBRAData.mdb");
        QFile::copy(bigDatabase(), database);
        const QString trace = folder + QStringLiteral("/trace");
        const QStringList tracer{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
                                 QStringLiteral("trace=openat,pwrite64,fsync,fdatasync,renameat2,unlinkat"), QStringLiteral("--")};
        const Outcome reference = runCommand(tracer
                                                 + command({QStringLiteral("--apply"), QStringLiteral("--backup"),
                                                            folder + QStringLiteral("/backups/OLBRAData-before.mdb"), QStringLiteral("--database"), database}),
                                             freshFolder(folder + QStringLiteral("/tmp")));
        m_newState = productState(database);
        const QList<Call> calls = callsIn(trace);
        const QList<Call> partialOpen = callsMatching(calls, QStringLiteral("openat"), QStringLiteral("\\.partial-.*O_CREAT"));
        const QList<Call> pages = callsMatching(calls, QStringLiteral("pwrite64"), QStringLiteral("^\\d+\\s+pwrite64\\(\\d+<[^>]*\\.partial-"));
        const QList<Call> copySync = callsMatching(calls, QStringLiteral("fsync"), QStringLiteral("\\.partial-"));
        const QList<Call> naming = callsMatching(calls, QStringLiteral("renameat2"), QStringLiteral("\\.partial-"));
        const QList<Call> folderSync = callsMatching(calls, QStringLiteral("fsync"), QStringLiteral("fsync\\(\\d+<[^>]*/backups>"));
        const QList<Call> journalOpen = callsMatching(calls, QStringLiteral("openat"), QStringLiteral("OLBRAData\\.mdb-journal.*O_CREAT"));
        const QList<Call> inPlace = callsMatching(calls, QStringLiteral("pwrite64"), QStringLiteral("^\\d+\\s+pwrite64\\(\\d+<[^>]*/OLBRAData\\.mdb>"));
        const QList<Call> databaseSync = callsMatching(calls, QStringLiteral("fdatasync"), QStringLiteral("fdatasync\\(\\d+<[^>]*/OLBRAData\\.mdb>"));
        const QList<Call> journalDelete = callsMatching(calls, QStringLiteral("unlinkat"), QStringLiteral("OLBRAData\\.mdb-journal"));
        const QList<Call> folderSyncAfter = callsMatching(calls, QStringLiteral("fdatasync"),
                                                          QStringLiteral("fdatasync\\(\\d+<") + QRegularExpression::escape(folder) + QStringLiteral(">"));
        if (reference.exitCode != 0 || partialOpen.size() != 1 || pages.size() < 1000 || copySync.size() != 1 || naming.size() != 1
            || folderSync.isEmpty() || journalOpen.isEmpty() || inPlace.isEmpty() || databaseSync.isEmpty() || journalDelete.size() != 1
            || folderSyncAfter.isEmpty()) {
            QTest::newRow("the reference run") << QStringLiteral("the reference run did not show the steps: ") + reference.told() << -1 << 0
                                               << Save::NotYet << false;
            return;
        }

        struct Point {
            const char *what;
            Call call;
            Save save;
            bool named;
            bool interrupted; // SIGINT too: it goes the way of SIGTERM, and a few of its points are enough
        };
        const Point points[] = {
            {"the backup's temporary file is made", partialOpen.first(), Save::NotYet, false, true},
            {"the copy's first page", pages.first(), Save::NotYet, false, false},
            {"a page halfway through the copy", pages.at(pages.size() / 2), Save::NotYet, false, true},
            {"the copy's last page", pages.last(), Save::NotYet, false, false},
            {"the copy is synced", copySync.first(), Save::NotYet, false, false},
            {"the copy is given its name", naming.first(), Save::NotYet, false, true},
            {"the backup's folder is synced", folderSync.first(), Save::NotYet, true, false},
            {"the change's journal is made", journalOpen.last(), Save::NotYet, true, false},
            {"the change's first page written in place", inPlace.first(), Save::NotYet, true, false},
            {"the database is synced", databaseSync.last(), Save::NotYet, true, false},
            {"the journal is deleted (the save)", journalDelete.first(), Save::ThisCall, true, false},
            {"the folder is synced after the save", folderSyncAfter.last(), Save::Done, true, false},
        };
        for (const Point &point : points) {
            for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
                if (signal == SIGINT && !point.interrupted)
                    continue;
                QTest::addRow("%s at %s #%d: %s", qPrintable(signalName(signal)), qPrintable(point.call.name), point.call.number, point.what)
                    << point.call.name << point.call.number << signal << point.save
                    // A handled signal at the naming comes once the copy has its name.
                    << (point.named || (signal != SIGKILL && point.call.name == QLatin1String("renameat2")));
            }
        }
    }

    // A kill (SIGKILL: no chance to clean up) or a request to end (SIGTERM, SIGINT) at each step
    // of `--apply --backup` on a database of some 100 MB, each step found by its system call so
    // that the sweep does not depend on timing: the backup's name is absent or holds a complete
    // copy of the database as it was; a request to end leaves no temporary file; the database is
    // as it was before the save, or as the patch leaves it after, never between.
    void killedDuringTheBackup()
    {
        QFETCH(QString, call);
        QFETCH(int, when);
        QFETCH(int, signal);
        QFETCH(Save, save);
        QFETCH(bool, named);
        if (when == 0)
            QSKIP(qPrintable(call));
        if (when < 0)
            QFAIL(qPrintable(call));

        const QString folder = path(QStringLiteral("sweep"));
        QDir(folder).removeRecursively();
        const QString backups = folder + QStringLiteral("/backups");
        QVERIFY(QDir().mkpath(backups));
        const QString database = folder + QStringLiteral("/OLBRAData.mdb");
        QVERIFY(QFile::copy(bigDatabase(), database));
        const QString backup = backups + QStringLiteral("/OLBRAData-before.mdb");

        const QStringList apply = command({QStringLiteral("--apply"), QStringLiteral("--backup"), backup, QStringLiteral("--database"), database});
        const Outcome outcome = runCommand(signalledAt(call, when, signal, apply), freshFolder(folder + QStringLiteral("/tmp")));
        QVERIFY2(outcome.ended && outcome.signal == signal, qPrintable(outcome.told()));

        QStringList partial;
        for (const QString &name : namesIn(backups)) {
            if (name.startsWith(QStringLiteral(".OLBRAData-before.mdb.partial-")))
                partial << name;
            else
                QCOMPARE(name, QFileInfo(backup).fileName());
        }
        if (QFileInfo::exists(backup) || named)
            QCOMPARE(pagesDiffer(bigDatabase(), backup), QString());
        // A kill gives the program no chance: its temporary file may stay, never under the final
        // name. A request to end is the program's to clean up after.
        if (signal != SIGKILL) {
            QCOMPARE(partial, QStringList());
        }
        const QString state = productState(database);
        switch (save) {
        case Save::NotYet: QCOMPARE(state, m_oldState); break;
        case Save::Done: QCOMPARE(state, m_newState); break;
        case Save::ThisCall: QVERIFY2(state == m_oldState || state == m_newState, qPrintable(state)); break;
        }
        QCOMPARE(DatabaseReader::integrity(database), QStringLiteral("ok"));
    }

    void requestsToEndDuringThePrivateView_data()
    {
        QTest::addColumn<QString>("call"); // with `when` 0, why the tracer cannot be used; -1, what went wrong
        QTest::addColumn<int>("when");
        QTest::addColumn<int>("signal");

        if (const QString missing = tracerMissing(); !missing.isEmpty()) {
            QTest::newRow("no tracer") << missing << 0 << 0;
            return;
        }
        // Some 20 MB with a crash's journal that --status must not roll back in place: it reads
        // through a private view of the database, rolled back in memory.
        m_statusDatabase = path(QStringLiteral("status/OLBRAData.mdb"));
        QDir().mkpath(path(QStringLiteral("status")));
        {
            TestDatabase db(m_statusDatabase, TestDatabase::demoSql()
                                                  + QStringLiteral("CREATE TABLE Blobs (id INTEGER PRIMARY KEY, b BLOB);"
                                                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
                                                                   " INSERT INTO Blobs SELECT i, randomblob(4000) FROM n;"));
        }
        const bool crashed = crashIn(m_statusDatabase, Crash::Journal);

        const QString temporary = freshFolder(path(QStringLiteral("status-reference-tmp")));
        const QString trace = path(QStringLiteral("status-reference.trace"));
        const QStringList tracer{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
                                 QStringLiteral("trace=mkdir,openat,write,pwrite64,unlink,unlinkat,rmdir"), QStringLiteral("--")};
        const Outcome reference = runCommand(tracer + command({QStringLiteral("--status"), QStringLiteral("--database"), m_statusDatabase}), temporary);
        const QList<Call> calls = callsIn(trace);
        const QString inFolder = QRegularExpression::escape(temporary) + QStringLiteral("/OLBRA-");
        const QList<Call> made = callsMatching(calls, QStringLiteral("mkdir"), inFolder);
        const QList<Call> created = callsMatching(calls, QStringLiteral("openat"), inFolder + QStringLiteral(".*O_CREAT"));
        // The crash's journal is copied into the folder: the engine rolls the view back from there,
        // and the database's pages are read from the database itself, never written.
        const QList<Call> journalCopy = callsMatching(calls, QStringLiteral("pwrite64"), inFolder + QStringLiteral("[a-z0-9]+/view-journal>"));
        const QList<Call> engineDeletes = callsMatching(calls, QStringLiteral("unlink"), inFolder);
        const QList<Call> removed = callsMatching(calls, QStringLiteral("unlinkat"), inFolder + QStringLiteral("[a-z0-9]+>, \"view\", 0\\) += 0"));
        const QList<Call> folderRemoved = callsMatching(calls, QStringLiteral("rmdir"), inFolder);
        const QList<Call> written = callsMatching(calls, QStringLiteral("pwrite64"), QStringLiteral("OLBRAData\\.mdb"));
        if (!crashed || reference.exitCode != 4 || made.size() != 1 || created.size() != 2 || journalCopy.isEmpty() || engineDeletes.isEmpty()
            || removed.size() != 1 || folderRemoved.size() != 1 || !written.isEmpty()) {
            QString seen;
            for (const Call &call : calls)
                if (call.line.contains(QStringLiteral("/OLBRA-")) || call.line.contains(QStringLiteral("OLBRAData.mdb")))
                    seen += call.line + QLatin1Char('\n');
            QTest::newRow("the reference run") << QStringLiteral("the reference run did not show the steps: ") + reference.told() + seen << -1 << 0;
            return;
        }
        QDir(temporary).removeRecursively();

        const QList<std::pair<const char *, Call>> points{
            {"the private folder is made", made.first()},
            {"the view's placeholder is made", created.first()},
            {"the view's journal is made", created.last()},
            {"the crash's journal is copied", journalCopy.first()},
            {"the engine deletes the view's journal", engineDeletes.first()},
            {"the view's placeholder is removed", removed.first()},
            {"its folder is removed", folderRemoved.first()},
        };
        for (const auto &[what, call] : points)
            for (const int signal : {SIGINT, SIGTERM, SIGHUP})
                QTest::addRow("%s at %s #%d: %s", qPrintable(signalName(signal)), qPrintable(call.name), call.number, what)
                    << call.name << call.number << signal;
    }

    // A user presses Ctrl+C, a session ends (SIGHUP) or an administrator asks the program to end
    // (SIGTERM) at each step of --status's private view of a database with a crash's journal: the
    // run ends by that signal, the temporary folder is left empty, and the database and its journal
    // are as they were.
    void requestsToEndDuringThePrivateView()
    {
        QFETCH(QString, call);
        QFETCH(int, when);
        QFETCH(int, signal);
        if (when == 0)
            QSKIP(qPrintable(call));
        if (when < 0)
            QFAIL(qPrintable(call));

        const QString folder = QFileInfo(m_statusDatabase).path();
        // Run as root, the engine sets the crash journal's owner again when it looks at it, which
        // changes its status time (statusLeavesTheLogAndItsIndex shows it): bytes and modification
        // times are compared here.
        const QMap<QString, QString> before = entriesOf(folder, false);
        const QString temporary = freshFolder(path(QStringLiteral("status-tmp")));
        const QStringList status = command({QStringLiteral("--status"), QStringLiteral("--database"), m_statusDatabase});
        const Outcome outcome = runCommand(signalledAt(call, when, signal, status), temporary);
        QVERIFY2(outcome.ended && outcome.signal == signal, qPrintable(outcome.told()));
        QCOMPARE(namesIn(temporary), QStringList());
        QCOMPARE(entriesOf(folder, false), before);
    }

    void backupPathsRefused_data()
    {
        QTest::addColumn<QString>("backup"); // @db the database, @folder its folder
        QTest::addColumn<QString>("planted"); // what stands at the backup's path first: "", "file", "link", "dangling link"
        QTest::addColumn<QString>("reason");

        const QString engines = QStringLiteral("it is the database or a file the database engine keeps beside it");
        const QString there = QStringLiteral("a file or a link is already there, and is left as it is");
        QTest::newRow("the database itself") << "@db" << "" << engines;
        QTest::newRow("its journal") << "@db-journal" << "" << engines;
        QTest::newRow("its log") << "@db-wal" << "" << engines;
        QTest::newRow("its log's index") << "@db-shm" << "" << engines;
        QTest::newRow("a super-journal by the engine's naming") << "@db-mjABCDEF9AB" << "" << engines;
        QTest::newRow("its journal through a link to its folder") << "@folder-link/OLBRAData.mdb-journal" << "" << engines;
        QTest::newRow("the database through a link to its folder") << "@folder-link/OLBRAData.mdb" << "" << engines;
        QTest::newRow("a file already there") << "@backups/before.mdb" << "file" << there;
        QTest::newRow("a link to a file already there") << "@backups/before.mdb" << "link" << there;
        QTest::newRow("a link to nothing already there") << "@backups/before.mdb" << "dangling link" << there;
        QTest::newRow("a folder that does not exist") << "@backups/none/before.mdb" << ""
                                                      << "its folder cannot be used (No such file or directory)";
    }

    // A backup that would overwrite the database or one of the engine's files, or anything already
    // there, or that has no folder, is refused with error 1005 before anything is written: the
    // database and everything beside it and in the backups' folder stay as they were.
    void backupPathsRefused()
    {
        QFETCH(QString, backup);
        QFETCH(QString, planted);
        QFETCH(QString, reason);

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("db"));
        const QString backups = dir.filePath(QStringLiteral("backups"));
        const QString database = folder + QStringLiteral("/OLBRAData.mdb");
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(backups));
        QVERIFY(QFile::link(folder, dir.filePath(QStringLiteral("folder-link"))));
        { TestDatabase db(database, TestDatabase::demoSql()); }
        backup.replace(QStringLiteral("@db"), database).replace(QStringLiteral("@folder-link"), dir.filePath(QStringLiteral("folder-link")))
            .replace(QStringLiteral("@backups"), backups);
        const QString target = backups + QStringLiteral("/target");
        if (planted == QLatin1String("file") || planted == QLatin1String("link"))
            QVERIFY(writeFile(planted == QLatin1String("file") ? backup : target, "kept"));
        if (planted.endsWith(QLatin1String("link")))
            QVERIFY(QFile::link(target, backup));
        const QMap<QString, QString> besideBefore = entriesOf(folder);
        const QMap<QString, QString> backupsBefore = entriesOf(backups);
        QTemporaryDir temporaryFolder;

        const Outcome outcome = runCommand(
            command({QStringLiteral("--apply"), QStringLiteral("--json"), QStringLiteral("--backup"), backup, QStringLiteral("--database"), database}),
            temporaryFolder.path());
        QVERIFY2(outcome.ended, qPrintable(outcome.told()));
        QCOMPARE(outcome.exitCode, 4);
        const QJsonObject report = jsonOf(outcome);
        QCOMPARE(report.value(QStringLiteral("reason")).toString(), QStringLiteral("backup"));
        QCOMPARE(report.value(QStringLiteral("backup")), QJsonValue(QJsonValue::Null));
        const QJsonArray errors = report.value(QStringLiteral("errors")).toArray();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().toObject().value(QStringLiteral("number")).toInt(), olbra::ErrorCode::BackupFailed);
        QCOMPARE(errors.first().toObject().value(QStringLiteral("description")).toString(),
                 QStringLiteral("The backup \"%1\" could not be written: %2").arg(backup, reason));
        QCOMPARE(entriesOf(folder), besideBefore);
        QCOMPARE(entriesOf(backups), backupsBefore);
        QCOMPARE(namesIn(temporaryFolder.path()), QStringList());
    }

    void backupMode_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("databaseMode");
        QTest::addColumn<QString>("group");       // the database's: "own" (the user's), "given" (another the user may give), "not given"
        QTest::addColumn<bool>("setgidFolder");   // the backups' folder hands its own group (another) to what is made in it
        QTest::addColumn<int>("mode");            // the backup's
        QTest::addColumn<bool>("databaseGroup");  // the backup is in the database's group; else in the user's, without group bits

        QTest::newRow("umask 022, the user's group") << 022 << 0660 << "own" << false << 0640 << true;
        QTest::newRow("umask 077, the user's group") << 077 << 0660 << "own" << false << 0600 << true;
        QTest::newRow("umask 022, a group the user may give") << 022 << 0660 << "given" << false << 0640 << true;
        QTest::newRow("umask 002, a group the user may give, open to all") << 002 << 0666 << "given" << false << 0664 << true;
        QTest::newRow("umask 077, a group the user may give") << 077 << 0666 << "given" << false << 0600 << true;
        QTest::newRow("umask 022, read-only to the group") << 022 << 0640 << "given" << false << 0640 << true;
        QTest::newRow("umask 022, a group the user may not give") << 022 << 0666 << "not given" << false << 0604 << false;
        QTest::newRow("umask 002, a group the user may not give") << 002 << 0666 << "not given" << false << 0604 << false;
        QTest::newRow("umask 077, a group the user may not give") << 077 << 0666 << "not given" << false << 0600 << false;
        QTest::newRow("umask 022, the user's group, a folder handing out another")
            << 022 << 0660 << "own" << true << 0640 << true;
    }

    // The backup is never wider than the database: at most its read and write bits, narrowed by
    // the umask, in the database's group where the user may give it that group, else in the user's
    // own without group bits. A set-group-ID folder must not hand the copy to its group either.
    void backupMode()
    {
        QFETCH(int, umask);
        QFETCH(int, databaseMode);
        QFETCH(QString, group);
        QFETCH(bool, setgidFolder);
        QFETCH(int, mode);
        QFETCH(bool, databaseGroup);

        const bool root = ::geteuid() == 0;
        // Another group than the user's own: root may give any; another user one of its own.
        gid_t other = 54321;
        if (!root) {
            QList<gid_t> groups(::getgroups(0, nullptr));
            groups.resize(::getgroups(static_cast<int>(groups.size()), groups.data()));
            groups.removeAll(::getegid());
            if ((group == QLatin1String("given") || setgidFolder) && groups.isEmpty())
                QSKIP("this user is in no group but its own");
            if (group == QLatin1String("not given"))
                QSKIP("a database in a group its user may not give is made as root, run as user nobody");
            if (!groups.isEmpty())
                other = groups.first();
        }
        const gid_t folderGroup = root ? other + 1 : other;

        QTemporaryDir dir;
        // User nobody reaches the files through folders open to all.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                                        | QFile::ReadGroup | QFile::ExeGroup));
        const QString folder = dir.filePath(QStringLiteral("db"));
        const QString backups = dir.filePath(QStringLiteral("backups"));
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(backups));
        for (const QString &open : {folder, backups})
            QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        const QString database = folder + QStringLiteral("/OLBRAData.mdb");
        { TestDatabase db(database, TestDatabase::demoSql()); }
        const QByteArray file = QFile::encodeName(database);
        const gid_t databaseGid = group == QLatin1String("own") ? ::getegid() : group == QLatin1String("given") ? other : 0;
        QCOMPARE(::chown(file.constData(), static_cast<uid_t>(-1), databaseGid), 0);
        QCOMPARE(::chmod(file.constData(), static_cast<mode_t>(databaseMode)), 0);
        if (setgidFolder) {
            QCOMPARE(::chown(QFile::encodeName(backups).constData(), static_cast<uid_t>(-1), folderGroup), 0);
            QCOMPARE(::chmod(QFile::encodeName(backups).constData(), 02777), 0);
        }

        const QString backup = backups + QStringLiteral("/before.mdb");
        QStringList arguments = command({QStringLiteral("--apply"), QStringLiteral("--backup"), backup, QStringLiteral("--database"), database});
        gid_t userGroup = ::getegid();
        if (group == QLatin1String("not given")) {
            // User nobody, in no group of its own but nogroup: not in the database's (root's).
            arguments = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(Nobody), QStringLiteral("--regid=%1").arg(Nobody),
                                    QStringLiteral("--clear-groups"), QStringLiteral("--")}
                + arguments;
            userGroup = Nobody;
        }
        const QString temporary = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        QCOMPARE(::chmod(QFile::encodeName(temporary).constData(), 01777), 0);
        const Outcome outcome = runProgram(arguments, temporary, config(), QString(), umask);
        QVERIFY2(outcome.ended && outcome.exitCode == 0, qPrintable(outcome.told()));

        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(backup).constData(), &info), 0);
        QCOMPARE(QString::number(info.st_mode & 07777, 8), QString::number(mode, 8));
        QCOMPARE(info.st_gid, databaseGroup ? databaseGid : userGroup);
        QCOMPARE(namesIn(backups), QStringList{QStringLiteral("before.mdb")});
    }

    void statusLeavesTheLogAndItsIndex_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("said"); // a line --status shows: what it read

        // The committed change in the log is what the next program reads, and what --status shows.
        const QString replayed = QStringLiteral("Panels panelcode = 'NH': lastupdated 2007-10-01 (the patch's: 2008-01-18), not the patch's\n");
        QTest::newRow("the log and its index, left by a writer that died") << "log and index" << replayed;
        QTest::newRow("the log and an index of zeros") << "log and zeroed index" << replayed;
        QTest::newRow("the log without its index") << "log without index" << replayed;
        QTest::newRow("a crash journal") << "journal" << QStringLiteral("NHBASE ID = 1: PRO 100 (the patch's: 98), not the patch's\n");
    }

    // --status on a database that another program left in the middle of its work reads it as
    // the next writer would recover it (through a private copy), and writes nothing beside it:
    // not a stale index of the log, not the log, not the journal, not even their times.
    void statusLeavesTheLogAndItsIndex()
    {
        QFETCH(QString, left);
        QFETCH(QString, said);

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("db"));
        const QString database = folder + QStringLiteral("/OLBRAData.mdb");
        QVERIFY(QDir().mkpath(folder));
        { TestDatabase db(database, TestDatabase::demoSql()); }
        QVERIFY(crashIn(database, left == QLatin1String("journal") ? Crash::Journal : Crash::Log));
        const QString index = database + QStringLiteral("-shm");
        if (left == QLatin1String("log and zeroed index"))
            QVERIFY(writeFile(index, QByteArray(static_cast<int>(QFileInfo(index).size()), '\0')));
        if (left == QLatin1String("log without index"))
            QVERIFY(QFile::remove(index));
        // A second to pass, so that a write shows in the times even on a coarse clock.
        QTest::qWait(1100);
        const QMap<QString, QString> before = entriesOf(folder);
        const QMap<QString, QString> bytesBefore = entriesOf(folder, false);

        QTemporaryDir temporaryFolder;
        const QString temporary = temporaryFolder.path();
        const Outcome outcome = runCommand(command({QStringLiteral("--status"), QStringLiteral("--database"), database}), temporary);
        QVERIFY2(outcome.ended && outcome.exitCode == 4, qPrintable(outcome.told()));
        QVERIFY2(outcome.out.contains(said), qPrintable(outcome.out));
        QCOMPARE(describe(entriesOf(folder)), describe(before));
        QCOMPARE(entriesOf(folder, false), bytesBefore);
        QCOMPARE(namesIn(temporary), QStringList());
    }

    // The copy is read once: replaced by another database after the run opened it, held at the
    // moment the restore is about to write (its journal made), the database still gets the copy the
    // run checked, and the report names that copy's SHA-256.
    void theCopyCheckedIsTheCopyRestored()
    {
        if (const QString missing = tracerMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("OLBRAData.mdb"));
        const QString copy = dir.filePath(QStringLiteral("copy.mdb"));
        const QString other = dir.filePath(QStringLiteral("other.mdb"));
        const QString patched = QStringLiteral("UPDATE NHBASE SET PRO = 98, RES = 4, MLF = 0.9408 WHERE ID = 1;"
                                               "UPDATE Panels SET lastupdated = '2008-01-18', DBVersion = '2.08' WHERE panelcode = 'NH';"
                                               "INSERT INTO updates VALUES ('2008-02-01', 0, 76, 'Patch NH0108-NH PRO-Negative N. gonorrhoeae Update');");
        const auto freshDatabase = [&] {
            for (const char *suffix : {"", "-journal"})
                QFile::remove(database + QLatin1String(suffix));
            TestDatabase(database, TestDatabase::demoSql() + patched);
        };
        TestDatabase(copy, TestDatabase::demoSql());
        TestDatabase(other, TestDatabase::demoSql() + QStringLiteral("UPDATE NHBASE SET PRO = 55 WHERE ID = 1;"));
        QFile copyFile(copy);
        QVERIFY(copyFile.open(QIODevice::ReadOnly));
        const QByteArray copySha = QCryptographicHash::hash(copyFile.readAll(), QCryptographicHash::Sha256).toHex();
        copyFile.close();
        const QStringList restore = command({QStringLiteral("--restore"), copy, QStringLiteral("--json"), QStringLiteral("--database"), database});

        // Where the restore makes the database's journal, among the run's openat calls.
        freshDatabase();
        const QString trace = dir.filePath(QStringLiteral("trace"));
        const QStringList tracer{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-o"), trace,
                                 QStringLiteral("-e"), QStringLiteral("trace=openat"), QStringLiteral("--")};
        const Outcome reference = runCommand(tracer + restore, freshFolder(dir.filePath(QStringLiteral("tmp-reference"))));
        const QList<Call> journal = callsMatching(callsIn(trace), QStringLiteral("openat"), QStringLiteral("OLBRAData\\.mdb-journal\", .*O_CREAT"));
        QVERIFY2(reference.ended && reference.exitCode == 0 && !journal.isEmpty(), qPrintable(reference.told()));

        freshDatabase();
        const QString temporary = freshFolder(dir.filePath(QStringLiteral("tmp")));
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        // The tracer holds the program's thread, so a leak checker could not stop it at exit.
        if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        run.setProcessEnvironment(environment);
        run.start(QStringLiteral("strace"), QStringList{QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                                                        QStringLiteral("trace=openat"), QStringLiteral("-e"),
                                                        QStringLiteral("inject=openat:delay_enter=3000000:when=%1").arg(journal.first().number),
                                                        QStringLiteral("--")}
                                                + restore);
        QVERIFY(run.waitForStarted());
        // Once the run waits at the journal's creation (its snapshot of the copy taken and checked
        // long before), the copy's name is given to another database. The wait is told by the run
        // staying stopped in openat for a tenth of a second: the tracer's other stops take
        // microseconds.
        const auto stoppedInOpenat = [&run] {
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(run.processId()));
            if (!children.open(QIODevice::ReadOnly))
                return false;
            const QByteArray pid = children.readAll().trimmed().split(' ').value(0);
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
            QFile syscall(QStringLiteral("/proc/%1/syscall").arg(QString::fromLatin1(pid)));
            if (pid.isEmpty() || !stat.open(QIODevice::ReadOnly) || !syscall.open(QIODevice::ReadOnly))
                return false;
            const QByteArray state = stat.readAll().split(')').value(1).trimmed().left(1);
            return state == "t" && syscall.readAll().startsWith(QByteArray::number(SYS_openat) + ' ');
        };
        QDeadlineTimer patience(HangGuardMs);
        QElapsedTimer stopped;
        while (!stopped.isValid() || stopped.elapsed() < 100) {
            QVERIFY2(!patience.hasExpired() && run.state() == QProcess::Running, "the run never waited at the journal's creation");
            if (!stoppedInOpenat())
                stopped.invalidate();
            else if (!stopped.isValid())
                stopped.start();
            QThread::msleep(1);
        }
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(copy).constData()) == 0);
        QVERIFY(run.waitForFinished(HangGuardMs));
        QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
        const QJsonObject json = QJsonDocument::fromJson(run.readAllStandardOutput()).object();
        QCOMPARE(json.value(QStringLiteral("restored")).toObject().value(QStringLiteral("sha256")).toString().toLatin1(), copySha);
        QCOMPARE(DatabaseReader(database).scalar(QStringLiteral("SELECT PRO FROM NHBASE WHERE ID = 1")).toInt(), 100);
        QCOMPARE(namesIn(temporary), QStringList());
    }

    // A few kilobytes of pages that claim gigabytes (a sparse tail of 3 GiB) with what a crash
    // left beside them: --status reads none of the tail and copies none of it, under a limit of
    // 16 MiB on any file it writes, and says why it will not use the file.
    void aFileFarLargerThanItsPagesIsNotCopied_data()
    {
        QTest::addColumn<bool>("journal"); // a crash journal, else a log
        QTest::newRow("with a crash journal") << true;
        QTest::newRow("with a log") << false;
    }

    void aFileFarLargerThanItsPagesIsNotCopied()
    {
        QFETCH(bool, journal);
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("OLBRAData.mdb"));
        { TestDatabase db(database, TestDatabase::demoSql()); }
        QVERIFY(crashIn(database, journal ? Crash::Journal : Crash::Log));
        QVERIFY(QFile(database).resize(qint64(3) << 30));
        // Each file's size, time and first MiB: reading 3 GiB of zeros would show nothing more.
        const auto entries = [&dir] {
            QStringList seen;
            for (const QFileInfo &file : QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
                QFile bytes(file.filePath());
                seen << QStringLiteral("%1 %2 %3 %4")
                            .arg(file.fileName())
                            .arg(file.size())
                            .arg(file.lastModified().toMSecsSinceEpoch())
                            .arg(bytes.open(QIODevice::ReadOnly) ? QString::fromLatin1(QCryptographicHash::hash(bytes.read(1 << 20), QCryptographicHash::Sha256).toHex())
                                                                 : QStringLiteral("unreadable"));
            }
            return seen;
        };
        const QStringList before = entries();
        const QString temporary = freshFolder(dir.filePath(QStringLiteral("tmp")));

        // ulimit -f counts blocks of 512 bytes: a larger write ends the run with SIGXFSZ.
        const QStringList limited{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("ulimit -f 32768 && exec \"$0\" \"$@\"")};
        const Outcome outcome = runCommand(limited + command({QStringLiteral("--status"), QStringLiteral("--database"), database}), temporary);
        QVERIFY2(outcome.ended && outcome.exitCode == 6, qPrintable(outcome.told()));
        QVERIFY2(outcome.err.contains("far more than the"), qPrintable(outcome.told()));
        QCOMPARE(namesIn(temporary), QStringList());
        QDir(temporary).removeRecursively();
        QCOMPARE(entries(), before);
    }

    void aReaderThatWentAway_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("patched");

        for (const char *program : {OLBRA_COMMAND, OLBRA_PROGRAM}) {
            const QString name = QFileInfo(QString::fromUtf8(program)).fileName();
            QTest::addRow("%s --apply", qPrintable(name)) << program << QStringList{QStringLiteral("--apply")} << true;
            QTest::addRow("%s --apply --json", qPrintable(name)) << program << QStringList{QStringLiteral("--apply"), QStringLiteral("--json")} << true;
            QTest::addRow("%s --status", qPrintable(name)) << program << QStringList{QStringLiteral("--status")} << false;
        }
    }

    // `--apply | true`: the reader is gone before the report comes. The run ends with exit 10 and
    // one line on standard error, never by SIGPIPE with nothing said; --apply has done its work.
    void aReaderThatWentAway()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, patched);

        QTemporaryDir dir;
        QTemporaryDir temporaryFolder;
        const QString database = dir.filePath(QStringLiteral("OLBRAData.mdb"));
        { TestDatabase db(database, TestDatabase::demoSql()); }
        const Outcome outcome = runProgram(QStringList{program} + arguments + QStringList{QStringLiteral("--database"), database},
                                           temporaryFolder.path(), config(), QString(), -1, true);
        QVERIFY2(outcome.ended, qPrintable(outcome.told()));
        QCOMPARE(outcome.signal, 0);
        QCOMPARE(outcome.exitCode, 10);
        QCOMPARE(outcome.err,
                 QStringLiteral("%1: the report could not be written to standard output (Broken pipe): exit 10\n").arg(QFileInfo(program).fileName()));
        QCOMPARE(productState(database).startsWith(QStringLiteral("98 4 0.9408")), patched);
    }

    // Until start-up has left the window to the user, a request to end (SIGTERM) ends the window's
    // program at once, by that signal, with nothing written; no box is left without its window.
    void aRequestToEndDuringStartUp()
    {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("data/OLBRAData.mdb"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("data"))) && QDir().mkpath(dir.filePath(QStringLiteral("config"))));
        TestDatabase db(database, TestDatabase::demoSql());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("config/OLBRA.ini")), "[ZRVData]\nDataPath=" + QFile::encodeName(database) + "\n"));
        // Read before the lock is taken: closing any other descriptor of the file would let it go.
        const QByteArray before = bytesOf(database);
        db.exec(QStringLiteral("BEGIN EXCLUSIVE;"));

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(OLBRA_PROGRAM), {});
        QVERIFY(program.waitForStarted());
        // Start-up has reached the database (it holds it open) and waits for the lock: the request
        // comes in the middle.
        const auto reached = [&program, &database] {
            const QString fds = QStringLiteral("/proc/%1/fd").arg(program.processId());
            for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                if (fd.symLinkTarget() == database)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reached() || program.state() == QProcess::NotRunning, 60000);
        QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        // Only a guard against a program that does not end.
        QVERIFY(program.waitForFinished(60000));
        QVERIFY2(program.exitStatus() == QProcess::CrashExit,
                 qPrintable(QStringLiteral("exit %1: %2").arg(program.exitCode()).arg(QString::fromUtf8(program.readAllStandardError()))));
        // Qt keeps the signal that ended a process as its exit code.
        QCOMPARE(program.exitCode(), SIGTERM);
        db.exec(QStringLiteral("ROLLBACK;"));
        QCOMPARE(bytesOf(database), before);
        QVERIFY(!QFileInfo::exists(database + QStringLiteral("-journal")));
    }
};

QTEST_GUILESS_MAIN(tst_edges)
#include "tst_edges.moc"
