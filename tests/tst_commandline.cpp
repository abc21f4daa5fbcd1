// The command line, as a lab's scripts use it, against real files: what each run decides (its exit
// code, action, reason and writes) in this process, through the run the program makes; what only
// the built program shows (its arguments, JSON on standard output, its streams and real exit code)
// through the program, with no display, no session bus and no window platform named.
#include "support/DatabaseReader.h"
#include "cli/CommandRun.h"
#include "data/Failure.h"
#include "support/PatchTexts.h"
#include "support/ProgramRun.h"
#include "support/TestDatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A database file with the header's counters blanked (its change counter, schema cookie and the
// version the counter is valid for): a copy made through the engine has its own, and the same
// pages otherwise.
QByteArray withoutCounters(QByteArray file)
{
    for (const int offset : {24, 40, 92})
        if (file.size() >= offset + 4)
            file.replace(offset, 4, QByteArray(4, '\0'));
    return file;
}

using Result = ProgramRun;

Result runProgram(const QStringList &arguments, const QString &configHome, const QString &program = QStringLiteral(OLBRA_PROGRAM))
{
    return runProgram(program, arguments, configHome);
}

QJsonObject jsonOf(const Result &result)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not one JSON object: %s", qPrintable(result.out));
    return document.object();
}

// One run of --status or --apply on `database` in this process: the facts the command line renders
// and the exit code it ends with.
olbra::RunFacts runHere(olbra::Mode mode, const QString &database)
{
    olbra::CommandOptions options;
    options.mode = mode;
    options.database = database;
    olbra::CommandRun run(options);
    return run.execute();
}

olbra::Mode modeNamed(const QString &mode) { return mode == QLatin1String("apply") ? olbra::Mode::Apply : olbra::Mode::Status; }

// A file's modification time to the nanosecond.
QString modifiedAt(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("none");
    return QStringLiteral("%1.%2").arg(info.st_mtim.tv_sec).arg(info.st_mtim.tv_nsec);
}

// Sets a file's times two minutes back, so that any write shows in its modification time.
bool backdate(const QString &path)
{
    const struct timespec twoMinutesAgo[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), twoMinutesAgo, 0) == 0;
}

// A state a script meets, for --status or --apply: what the run finds, does and says.
struct StateCase {
    const char *make, *mode;
    int exitCode;
    const char *state, *action, *reason; // "": none
    bool changed;
    int refusal; // 0: none
    bool fieldsRead;
};

const StateCase StateCases[] = {
    {"not applied", "status", 4, "not applied", "write", "", false, 0, true},
    {"applied", "status", 0, "applied", "nothing", "", false, 0, true},
    {"partly", "status", 5, "partly applied", "write", "", false, 0, true},
    {"newer", "status", 8, "not applied", "refuse", "newer", false, olbra::ErrorCode::NewerDatabase, true},
    {"unreadable version", "status", 8, "not applied", "refuse", "unreadable version", false, olbra::ErrorCode::UnreadableVersion, true},
    {"missing", "status", 1, "", "", "missing", false, 0, false},
    {"unusable", "status", 6, "", "fail", "unusable", false, 0, false},
    {"busy", "status", 9, "", "fail", "busy", false, 0, false},
    {"not applied", "apply", 0, "applied", "write", "", true, 0, true},
    {"applied", "apply", 0, "applied", "nothing", "", false, 0, true},
    {"partly", "apply", 0, "applied", "write", "", true, 0, true},
    {"newer", "apply", 8, "not applied", "refuse", "newer", false, olbra::ErrorCode::NewerDatabase, true},
    {"unreadable version", "apply", 8, "not applied", "refuse", "unreadable version", false, olbra::ErrorCode::UnreadableVersion, true},
    {"missing", "apply", 1, "", "", "missing", false, 0, false},
    {"unusable", "apply", 6, "", "fail", "unusable", false, 0, false},
    {"busy", "apply", 9, "", "fail", "busy", false, 0, false},
};

void addStateRows(const QSet<QString> &only = {})
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("state");  // "": none
    QTest::addColumn<QString>("action"); // "": none
    QTest::addColumn<QString>("reason"); // "": none
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("refusal");    // 0: none
    QTest::addColumn<bool>("fieldsRead");
    for (const StateCase &c : StateCases) {
        const QString name = QStringLiteral("%1, --%2").arg(QLatin1String(c.make), QLatin1String(c.mode));
        if (only.isEmpty() || only.contains(name))
            QTest::newRow(qPrintable(name)) << c.make << c.mode << c.exitCode << c.state << c.action << c.reason << c.changed << c.refusal
                                            << c.fieldsRead;
    }
}

} // namespace

class tst_commandline : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString config() const { return m_dir.filePath(QStringLiteral("config")); }
    QString database() const { return m_dir.filePath(QStringLiteral("OLBRAData.mdb")); }

    std::unique_ptr<TestDatabase> makeDatabase(const QString &changes = {})
    {
        for (const char *leftover : {"", "-journal", "-wal", "-shm"})
            QFile::remove(database() + QLatin1String(leftover));
        return std::make_unique<TestDatabase>(database(), TestDatabase::demoSql() + changes);
    }

    Result run(const QStringList &arguments) { return runProgram(arguments, config()); }

    // The database in one of the states a script meets: "not applied" (the demo data), "applied",
    // "partly", "newer", "unreadable version", "unusable" (a text file), "busy" (the demo data, for
    // another program to hold), "missing".
    std::unique_ptr<TestDatabase> makeState(const QString &state)
    {
        if (state == QLatin1String("applied"))
            return makeDatabase(QStringLiteral("UPDATE NHBASE SET PRO = 98, RES = 4, MLF = 0.9408 WHERE ID = 1;"
                                               "UPDATE Panels SET lastupdated = '2008-01-18', DBVersion = '2.08' WHERE panelcode = 'NH';"
                                               "INSERT INTO updates VALUES ('2008-02-01', 0, 76, '%1');")
                                    .arg(texts::PatchName));
        if (state == QLatin1String("partly"))
            return makeDatabase(QStringLiteral("UPDATE Panels SET DBVersion = '2.08' WHERE panelcode = 'NH';"));
        if (state == QLatin1String("newer"))
            return makeDatabase(QStringLiteral("UPDATE Panels SET DBVersion = '2.09' WHERE panelcode = 'NH';"));
        if (state == QLatin1String("unreadable version"))
            return makeDatabase(QStringLiteral("UPDATE Panels SET DBVersion = 'v2.09' WHERE panelcode = 'NH';"));
        if (state == QLatin1String("missing") || state == QLatin1String("unusable")) {
            makeDatabase().reset();
            QFile::remove(database());
            if (state == QLatin1String("unusable")) {
                QFile file(database());
                if (file.open(QIODevice::WriteOnly))
                    file.write("OLBRA reference data, exported as text\n");
            }
            return nullptr;
        }
        return makeDatabase();
    }

    // Panels rebuilt with DBVersion declared `type`, the NH row's holding `literal` (SQL).
    static QString versionIn(const QString &type, const QString &literal)
    {
        return QStringLiteral("ALTER TABLE Panels RENAME TO OldPanels;"
                              "CREATE TABLE Panels (panelcode VARCHAR(4) NOT NULL, lastupdated DATE, DBVersion %1);"
                              "INSERT INTO Panels SELECT panelcode, lastupdated, DBVersion FROM OldPanels; DROP TABLE OldPanels;"
                              "UPDATE Panels SET DBVersion = %2 WHERE panelcode = 'NH';")
            .arg(type, literal);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(config()));
        QVERIFY2(QFileInfo(QStringLiteral(OLBRA_PROGRAM)).isExecutable(), OLBRA_PROGRAM);
        // The runs made in this process read no settings of the user's.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config()));
    }

    // The round a script makes: ask, apply, ask again, apply again.
    void statusApplyStatusApply()
    {
        auto db = makeDatabase();
        const QStringList at{QStringLiteral("--database"), database()};

        Result status = run(QStringList{QStringLiteral("--status")} + at);
        QCOMPARE(status.exitCode, 4);
        QVERIFY2(status.out.contains(QStringLiteral("State: not applied\n")), qPrintable(status.out));
        QVERIFY2(status.out.contains(QStringLiteral("NHBASE ID = 1: PRO 100 (the patch's: 98), not the patch's\n")), qPrintable(status.out));
        QCOMPARE(status.err, QString());

        Result apply = run(QStringList{QStringLiteral("--apply")} + at);
        QCOMPARE(apply.exitCode, 0);
        for (const char *line : {"NHBASE ID = 1: PRO 100 -> 98\n", "NHBASE ID = 1: RES 100 -> 4\n", "NHBASE ID = 1: MLF 0.99 -> 0.9408\n",
                                 "Panels panelcode = 'NH': lastupdated 2007-09-03 -> 2008-01-18\n",
                                 "Panels panelcode = 'NH': DBVersion \"2.07\" -> \"2.08\"\n"})
            QVERIFY2(apply.out.contains(QLatin1String(line)), qPrintable(apply.out));
        QVERIFY2(apply.out.contains(QStringLiteral("updates, a new row: Date ")), qPrintable(apply.out));
        QVERIFY2(apply.out.endsWith(texts::Applied + QLatin1Char('\n')), qPrintable(apply.out));
        QCOMPARE(db->scalar(QStringLiteral("SELECT PRO || '|' || RES || '|' || MLF FROM NHBASE WHERE ID = 1")).toString(), QStringLiteral("98|4|0.9408"));

        status = run(QStringList{QStringLiteral("--status")} + at);
        QCOMPARE(status.exitCode, 0);
        QVERIFY2(status.out.contains(QStringLiteral("State: applied\n")), qPrintable(status.out));

        apply = run(QStringList{QStringLiteral("--apply")} + at);
        QCOMPARE(apply.exitCode, 0);
        QVERIFY2(!apply.out.contains(QStringLiteral("a new row")), qPrintable(apply.out));
        QVERIFY2(apply.out.endsWith(texts::Applied + QStringLiteral("\nNothing was changed: the database already carries the patch.\n")),
                 qPrintable(apply.out));
        QCOMPARE(db->scalar(QStringLiteral("SELECT count(*) FROM updates WHERE Reason = '%1'").arg(texts::PatchName)).toInt(), 1);
        QCOMPARE(db->scalar(QStringLiteral("SELECT count(*) FROM updates")).toInt(), 3);
    }

    // Every key of the JSON object, for --status and --apply, with the states that show each kind
    // of value: the same keys each time, each of its type, null only where the table says. What
    // each state decides is theRunDecidesInEveryState's.
    void theJsonKeysInEveryState_data()
    {
        addStateRows({QStringLiteral("not applied, --status"), QStringLiteral("not applied, --apply"), QStringLiteral("newer, --status"),
                      QStringLiteral("unreadable version, --apply"), QStringLiteral("missing, --apply"), QStringLiteral("unusable, --status")});
    }

    void theJsonKeysInEveryState()
    {
        QFETCH(QString, make);
        QFETCH(QString, mode);
        QFETCH(int, exitCode);
        QFETCH(QString, state);
        QFETCH(QString, action);
        QFETCH(QString, reason);
        QFETCH(bool, changed);
        QFETCH(int, refusal);
        QFETCH(bool, fieldsRead);
        std::unique_ptr<TestDatabase> db = makeState(make);
        std::unique_ptr<DatabaseReader> holder;
        if (make == QLatin1String("busy")) {
            holder = std::make_unique<DatabaseReader>(database());
            holder->exec(QStringLiteral("BEGIN EXCLUSIVE; UPDATE Panels SET lastupdated = lastupdated;"));
        }
        const QDateTime started = QDateTime::currentDateTime();
        const Result result = runProgram({QStringLiteral("--") + mode, QStringLiteral("--json"), QStringLiteral("--database"), database()},
                                         config(), QStringLiteral(OLBRA_COMMAND));
        if (holder)
            holder->exec(QStringLiteral("ROLLBACK;"));
        QCOMPARE(result.exitCode, exitCode);
        const QJsonObject report = jsonOf(result);

        const QStringList keys{"action", "audit", "backup", "changed", "database", "errors", "exit", "fields", "history", "host", "mode",
                               "outcome", "program", "reason", "refusal", "restored", "schema", "state", "time", "user", "version", "writes"};
        QCOMPARE(report.keys(), keys);
        // The line the system log got, for an Apply whatever its end; none for a question.
        if (mode == QLatin1String("status")) {
            QVERIFY(report.value("audit").isNull());
        } else {
            const QString audit = report.value("audit").toString();
            QVERIFY2(audit.startsWith(QStringLiteral("Apply of \"OLBRA Patch NH0108\" version=1.0.76 database=\"%1\" ").arg(database())), qPrintable(audit));
            QVERIFY2(audit.endsWith(QStringLiteral(" exit=%1").arg(exitCode)) || audit.contains(QStringLiteral(" exit=%1 ").arg(exitCode)), qPrintable(audit));
        }
        QVERIFY(report.value("restored").isNull());
        QCOMPARE(report.value("schema"), QJsonValue(1));
        QCOMPARE(report.value("program"), QJsonValue("OLBRA Patch NH0108"));
        QCOMPARE(report.value("version"), QJsonValue("1.0.76"));
        QCOMPARE(report.value("mode"), QJsonValue(mode));
        QCOMPARE(report.value("host"), QJsonValue(QSysInfo::machineHostName()));
        QVERIFY(!report.value("host").toString().isEmpty());
        QVERIFY(!report.value("user").toString().isEmpty());
        // Local time with its offset, to the second, taken as the run started.
        const QString time = report.value("time").toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$")).match(time).hasMatch(), qPrintable(time));
        const QDateTime when = QDateTime::fromString(time, Qt::ISODate);
        QVERIFY2(when.isValid() && std::abs(when.secsTo(started)) <= 60, qPrintable(time));
        QCOMPARE(when.offsetFromUtc(), started.offsetFromUtc());
        QCOMPARE(report.value("database"), QJsonValue(database()));
        const auto textOrNull = [](const QString &text) { return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text); };
        QCOMPARE(report.value("state"), textOrNull(state));
        QCOMPARE(report.value("action"), textOrNull(action));
        QCOMPARE(report.value("reason"), textOrNull(reason));
        QCOMPARE(report.value("changed"), QJsonValue(changed));
        QCOMPARE(report.value("exit"), QJsonValue(exitCode));
        QCOMPARE(report.value("backup"), QJsonValue(QJsonValue::Null));
        QCOMPARE(report.value("outcome"), mode == QLatin1String("status") ? QJsonValue(QJsonValue::Null)
                                          : QJsonValue(exitCode == 0 ? texts::Applied : texts::NotApplied));

        const QJsonObject writes = report.value("writes").toObject();
        QCOMPARE(writes.keys(), (QStringList{"history", "record", "stamp"}));
        for (const QJsonValue &part : writes)
            QVERIFY(part.isBool());
        // What --status says Apply writes, and what Apply wrote.
        const bool writing = action == QLatin1String("write");
        QCOMPARE(writes.value("record").toBool(), writing);
        QCOMPARE(writes.value("stamp").toBool(), writing);

        const QJsonValue refused = report.value("refusal");
        if (refusal == 0) {
            QVERIFY(refused.isNull());
        } else {
            QCOMPARE(refused.toObject().keys(), (QStringList{"description", "number"}));
            QCOMPARE(refused.toObject().value("number"), QJsonValue(refusal));
        }

        const QJsonArray fields = report.value("fields").toArray();
        QCOMPARE(fields.size(), fieldsRead ? 5 : 0);
        for (const QJsonValue &field : fields) {
            const QJsonObject entry = field.toObject();
            QCOMPARE(entry.keys(), (QStringList{"after", "column", "key", "patch", "stored", "table"}));
            QVERIFY(!entry.value("stored").isNull() && !entry.value("patch").isNull());
            QCOMPARE(entry.value("after").isNull(), mode == QLatin1String("status"));
        }
        // Nothing said of the history where nothing could be read.
        QCOMPARE(report.value("history").isNull(), !fieldsRead);
        const QJsonObject history = report.value("history").toObject();
        if (fieldsRead)
            QCOMPARE(history.keys(), (QStringList{"added", "last", "present"}));
        QVERIFY(!fieldsRead || (history.value("present").isBool() && history.value("last").isBool()));
        QCOMPARE(history.value("added").isObject(), changed);
        if (history.value("added").isObject())
            QCOMPARE(history.value("added").toObject().keys(), (QStringList{"Build", "Date", "Minor", "Reason"}));

        // The reason whenever the run failed; --status's 4 and 5 tell a state, not a failure.
        const QJsonArray errors = report.value("errors").toArray();
        const bool failed = exitCode != 0 && !(mode == QLatin1String("status") && (exitCode == 4 || exitCode == 5));
        QCOMPARE(!errors.isEmpty(), failed);
        for (const QJsonValue &error : errors) {
            QCOMPARE(error.toObject().keys(), (QStringList{"context", "description", "number"}));
            QVERIFY(error.toObject().value("number").isDouble());
        }
        if (make == QLatin1String("missing"))
            QCOMPARE(errors.first().toObject().value("number"), QJsonValue(olbra::ErrorCode::DatabaseNotFound));
    }

    // What every state a script meets decides, for --status and --apply, in this process: the
    // exit code, what the run found, what it does or would do and why, and what it wrote. A run
    // that changes nothing leaves the file's bytes as they were.
    void theRunDecidesInEveryState_data() { addStateRows(); }

    void theRunDecidesInEveryState()
    {
        QFETCH(QString, make);
        QFETCH(QString, mode);
        QFETCH(int, exitCode);
        QFETCH(QString, state);
        QFETCH(QString, action);
        QFETCH(QString, reason);
        QFETCH(bool, changed);
        QFETCH(int, refusal);
        QFETCH(bool, fieldsRead);
        std::unique_ptr<TestDatabase> db = makeState(make);
        std::unique_ptr<DatabaseReader> holder;
        if (make == QLatin1String("busy")) {
            holder = std::make_unique<DatabaseReader>(database());
            holder->exec(QStringLiteral("BEGIN EXCLUSIVE; UPDATE Panels SET lastupdated = lastupdated;"));
        }
        const auto bytes = [this] {
            QFile file(database());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = bytes();
        const olbra::Mode asked = modeNamed(mode);

        const olbra::RunFacts facts = runHere(asked, database());
        if (holder)
            holder->exec(QStringLiteral("ROLLBACK;"));
        QCOMPARE(olbra::toInt(facts.exit), exitCode);
        QCOMPARE(int(facts.mode), int(asked));
        QCOMPARE(facts.database, database());
        QCOMPARE(facts.state ? olbra::stateName(*facts.state) : QString(), state);
        QCOMPARE(facts.action ? olbra::actionName(*facts.action) : QString(), action);
        QCOMPARE(facts.reason ? olbra::reasonName(*facts.reason) : QString(), reason);
        QCOMPARE(facts.changed, changed);
        QCOMPARE(facts.refusal ? facts.refusal->number : 0, refusal);
        // What --status says Apply writes, and what Apply wrote.
        const bool writing = action == QLatin1String("write");
        QCOMPARE(facts.writes.record, writing);
        QCOMPARE(facts.writes.stamp, writing);
        if (!changed)
            QVERIFY(bytes() == before);

        QCOMPARE(facts.fields.size(), fieldsRead ? 5 : 0);
        for (const olbra::FieldFacts &field : facts.fields) {
            QVERIFY(field.stored && !field.stored->isNull());
            QVERIFY(!field.patch.isNull());
            // As the file holds it after an Apply; a question tells none.
            QCOMPARE(field.after.has_value(), asked == olbra::Mode::Apply);
        }
        // Nothing said of the history where nothing could be read.
        QCOMPARE(facts.history.has_value(), fieldsRead);
        const bool added = facts.history && facts.history->added;
        QCOMPARE(added, changed);
        if (added) {
            QStringList columns;
            for (const auto &entry : *facts.history->added)
                columns << entry.first;
            columns.sort();
            QCOMPARE(columns, (QStringList{"Build", "Date", "Minor", "Reason"}));
        }

        // The reason whenever the run failed; --status's 4 and 5 tell a state, not a failure.
        const bool failed = exitCode != 0 && !(asked == olbra::Mode::Status && (exitCode == 4 || exitCode == 5));
        QCOMPARE(!facts.errors.isEmpty(), failed);
        if (make == QLatin1String("missing"))
            QCOMPARE(facts.errors.first().number, olbra::ErrorCode::DatabaseNotFound);
        if (refusal != 0)
            QVERIFY(std::any_of(facts.errors.cbegin(), facts.errors.cend(), [refusal](const olbra::Report &error) { return error.number == refusal; }));

        // The line the system log got, for an Apply whatever its end; none for a question.
        QVERIFY(!facts.backup && !facts.restored);
        if (asked == olbra::Mode::Status) {
            QVERIFY(!facts.audit);
            QVERIFY(!facts.outcome);
            return;
        }
        QVERIFY(facts.audit);
        QVERIFY2(facts.audit->startsWith(QStringLiteral("Apply of \"OLBRA Patch NH0108\" version=1.0.76 database=\"%1\" ").arg(database())),
                 qPrintable(*facts.audit));
        QVERIFY2(facts.audit->endsWith(QStringLiteral(" exit=%1").arg(exitCode)) || facts.audit->contains(QStringLiteral(" exit=%1 ").arg(exitCode)),
                 qPrintable(*facts.audit));
        QVERIFY(facts.outcome);
        QCOMPARE(modPatch::SentenceOf(*facts.outcome), exitCode == 0 ? texts::Applied : texts::NotApplied);
    }

    // What the run says of a file that stands in the way, in its errors (or its state).
    void whatTheRunSaysOfTheFile_data()
    {
        QTest::addColumn<QString>("make"); // "partly", "text", "nothing", "folder", "no organism"
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("partly patched") << "partly" << "status" << 5 << "State: partly applied";
        QTest::newRow("status of a file that is no database") << "text" << "status" << 6 << "file is not a database";
        QTest::newRow("apply to a file that is no database") << "text" << "apply" << 6 << "file is not a database";
        QTest::newRow("status of a missing file") << "nothing" << "status" << 1 << "There is no product database";
        QTest::newRow("apply to a missing file") << "nothing" << "apply" << 1 << "There is no product database";
        QTest::newRow("status of a folder") << "folder" << "status" << 1 << "is a folder, not a product database file: give --database the file itself.";
        QTest::newRow("status of a database without organism 1") << "no organism" << "status" << 11 << "there is no current row of table NHBASE";
        QTest::newRow("apply to a database without organism 1") << "no organism" << "apply" << 4 << "there is no current row of table NHBASE";
    }

    void whatTheRunSaysOfTheFile()
    {
        QFETCH(QString, make);
        QFETCH(QString, mode);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        std::unique_ptr<TestDatabase> db;
        if (make == QLatin1String("no organism"))
            db = makeDatabase(QStringLiteral("DELETE FROM NHBASE WHERE ID = 1;"));
        else if (make != QLatin1String("folder"))
            db = makeState(make == QLatin1String("text") ? QStringLiteral("unusable") : make == QLatin1String("nothing") ? QStringLiteral("missing") : make);
        const olbra::RunFacts facts = runHere(modeNamed(mode), make == QLatin1String("folder") ? m_dir.path() : database());
        QCOMPARE(olbra::toInt(facts.exit), exitCode);
        QString told = facts.state ? QStringLiteral("State: ") + olbra::stateName(*facts.state) + QLatin1Char('\n') : QString();
        for (const olbra::Report &error : facts.errors)
            told += error.description + QLatin1Char('\n');
        QVERIFY2(told.contains(said), qPrintable(told));
    }

    // --status says what --apply will do, by the same rule, and --apply then does it: the parts
    // it writes, or nothing at all (not a byte, not the file's time), or the refusal or failure
    // with the same exit code. --status itself writes nothing; after a write it finds the patch.
    // Both run in this process.
    void statusTellsWhatApplyWillDo_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("history"); // a history row to write
        QTest::addColumn<int>("applyCode");

        QTest::newRow("not applied") << "not applied" << 4 << "write" << true << 0;
        QTest::newRow("partly applied") << "partly" << 5 << "write" << true << 0;
        QTest::newRow("applied, the history's last row the patch's") << "applied" << 0 << "nothing" << false << 0;
        // Done means done: a later update's row after the patch's changes nothing.
        QTest::newRow("applied, another row added since") << "applied, then another" << 0 << "nothing" << false << 0;
        QTest::newRow("the values, the patch's row last: applied by hand") << "values and row" << 0 << "nothing" << false << 0;
        QTest::newRow("newer") << "newer" << 8 << "refuse" << false << 8;
        QTest::newRow("unreadable version") << "unreadable version" << 8 << "refuse" << false << 8;
        QTest::newRow("missing") << "missing" << 1 << "" << false << 1;
        QTest::newRow("unusable") << "unusable" << 6 << "fail" << false << 6;
        // What the file lacks or holds that only Apply would meet, foretold by --status with the
        // same action and reason, and an exit code of its own: Apply would fail (4).
        for (const char *state : {"no updates table", "no organism 1", "no NH row", "only a lower-case nh", "no RES column",
                                  "lastupdated INTEGER", "updates WITHOUT ROWID", "updates a view", "a CHECK on PRO",
                                  "a trigger on PRO that raises"})
            QTest::newRow(state) << state << 11 << "fail" << false << 4;
        for (const char *state : {"2.09, no updates table", "2.09, no organism 1", "2.09 in a DATE column"})
            QTest::newRow(state) << state << 8 << "refuse" << false << 8;
        // The version in a column of each kind: a number holding the patch's 2.08 is one of its
        // values, at its column's precision.
        for (const char *state : {"REAL 2.07", "SINGLE 2.07"})
            QTest::newRow(state) << state << 4 << "write" << true << 0;
        for (const char *state : {"REAL 2.08", "SINGLE 2.08"})
            QTest::newRow(state) << state << 5 << "write" << true << 0;
        for (const char *state : {"text 2.1", "DOUBLE 3.0", "SMALLINT 70000", "INTEGER holding n/a"})
            QTest::newRow(state) << state << 8 << "refuse" << false << 8;
    }

    void statusTellsWhatApplyWillDo()
    {
        QFETCH(QString, make);
        QFETCH(int, statusCode);
        QFETCH(QString, action);
        QFETCH(bool, history);
        QFETCH(int, applyCode);
        static const QMap<QString, QString> changes{
            {"no updates table", "DROP TABLE updates;"},
            {"no organism 1", "DELETE FROM NHBASE WHERE ID = 1;"},
            {"no NH row", "DELETE FROM Panels WHERE panelcode = 'NH';"},
            {"only a lower-case nh", "UPDATE Panels SET panelcode = 'nh' WHERE panelcode = 'NH';"},
            {"no RES column", "ALTER TABLE NHBASE DROP COLUMN RES;"},
            {"lastupdated INTEGER", "ALTER TABLE Panels RENAME TO OldPanels; CREATE TABLE Panels (panelcode VARCHAR(4) NOT NULL, "
                                    "lastupdated INTEGER, DBVersion VARCHAR(10)); INSERT INTO Panels SELECT panelcode, 20070903, DBVersion "
                                    "FROM OldPanels; DROP TABLE OldPanels;"},
            {"updates WITHOUT ROWID", "DROP TABLE updates; CREATE TABLE updates (Date DATE, Minor SMALLINT, Build SMALLINT, "
                                      "Reason VARCHAR(50) PRIMARY KEY) WITHOUT ROWID;"},
            {"updates a view", "ALTER TABLE updates RENAME TO updates_; CREATE VIEW updates AS SELECT * FROM updates_;"},
            {"a CHECK on PRO", "ALTER TABLE NHBASE RENAME TO Old; CREATE TABLE NHBASE (ID INTEGER PRIMARY KEY, Organism VARCHAR(60), "
                               "PEN SMALLINT, GGT SMALLINT, IND SMALLINT, PRO SMALLINT CHECK (PRO <> 98), PHS SMALLINT, URE SMALLINT, "
                               "ONPG SMALLINT, RES SMALLINT, GLU SMALLINT, MAL SMALLINT, SUC SMALLINT, FRU SMALLINT, MLF DOUBLE); "
                               "INSERT INTO NHBASE SELECT * FROM Old; DROP TABLE Old;"},
            {"a trigger on PRO that raises", "CREATE TRIGGER guard BEFORE UPDATE OF PRO ON NHBASE BEGIN "
                                             "SELECT RAISE(ABORT, 'PRO is locked'); END;"},
            {"2.09, no updates table", "UPDATE Panels SET DBVersion = '2.09' WHERE panelcode = 'NH'; DROP TABLE updates;"},
            {"2.09, no organism 1", "UPDATE Panels SET DBVersion = '2.09' WHERE panelcode = 'NH'; DELETE FROM NHBASE WHERE ID = 1;"},
            {"2.09 in a DATE column", "ALTER TABLE Panels RENAME TO OldPanels; CREATE TABLE Panels (panelcode VARCHAR(4) NOT NULL, "
                                      "lastupdated DATE, DBVersion DATE); INSERT INTO Panels SELECT * FROM OldPanels; DROP TABLE OldPanels; "
                                      "UPDATE Panels SET DBVersion = '2.09' WHERE panelcode = 'NH';"},
        };
        // DBVersion declared of the kind named, holding the value named (an SQL literal).
        static const QMap<QString, std::pair<QString, QString>> versions{
            {"text 2.1", {"VARCHAR(10)", "'2.1'"}},   {"REAL 2.07", {"REAL", "2.07"}},          {"REAL 2.08", {"REAL", "2.08"}},
            {"SINGLE 2.07", {"SINGLE", "2.07"}},      {"SINGLE 2.08", {"SINGLE", "2.08"}},      {"DOUBLE 3.0", {"DOUBLE", "3.0"}},
            {"SMALLINT 70000", {"SMALLINT", "70000"}}, {"INTEGER holding n/a", {"INTEGER", "'n/a'"}},
        };
        std::unique_ptr<TestDatabase> db;
        if (changes.contains(make)) {
            db = makeDatabase(changes.value(make));
        } else if (versions.contains(make)) {
            db = makeDatabase(versionIn(versions.value(make).first, versions.value(make).second));
        } else if (make == QLatin1String("applied, then another")) {
            db = makeState(QStringLiteral("applied"));
            db->exec(QStringLiteral("INSERT INTO updates VALUES ('2009-01-01', 0, 80, 'Patch NF0109');"));
        } else if (make == QLatin1String("values and row")) {
            db = makeState(QStringLiteral("applied"));
        } else {
            db = makeState(make);
        }
        db.reset();
        const auto filesBeside = [this] { return QDir(m_dir.path()).entryList({QStringLiteral("OLBRAData.mdb*")}, QDir::Files); };
        const auto bytes = [this] {
            QFile file(database());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // Any write shows in the file's time, without waiting for the clock to move on.
        if (QFileInfo::exists(database()))
            QVERIFY(backdate(database()));
        const QByteArray before = bytes();
        const QStringList besideBefore = filesBeside();
        const QString modified = modifiedAt(database());

        const olbra::RunFacts status = runHere(olbra::Mode::Status, database());
        QCOMPARE(olbra::toInt(status.exit), statusCode);
        QCOMPARE(bytes(), before);
        QCOMPARE(modifiedAt(database()), modified);
        QCOMPARE(status.action ? olbra::actionName(*status.action) : QString(), action);
        QCOMPARE(status.writes.history, history);

        const olbra::RunFacts apply = runHere(olbra::Mode::Apply, database());
        QCOMPARE(olbra::toInt(apply.exit), applyCode);
        QCOMPARE(apply.action.has_value(), status.action.has_value());
        if (apply.action)
            QCOMPARE(olbra::actionName(*apply.action), olbra::actionName(*status.action));
        QVERIFY(apply.writes == status.writes);
        QCOMPARE(apply.changed, action == QLatin1String("write"));
        QCOMPARE(apply.reason.has_value(), status.reason.has_value());
        if (apply.reason)
            QCOMPARE(olbra::reasonName(*apply.reason), olbra::reasonName(*status.reason));
        QCOMPARE(apply.refusal.has_value(), status.refusal.has_value());
        if (apply.refusal) {
            QCOMPARE(apply.refusal->number, status.refusal->number);
            QCOMPARE(apply.refusal->description, status.refusal->description);
        }
        if (action != QLatin1String("write")) {
            // Nothing written: the same bytes, the same time, nothing made beside it.
            QCOMPARE(bytes(), before);
            QCOMPARE(modifiedAt(database()), modified);
            QCOMPARE(filesBeside(), besideBefore);
        }
        if (action == QLatin1String("nothing")) {
            QVERIFY(apply.outcome);
            QCOMPARE(modPatch::SentenceOf(*apply.outcome), texts::Applied);
        }
        if (action == QLatin1String("write")) {
            // Once written, the version found is the patch's own: asked again, nothing is left to do.
            const olbra::RunFacts after = runHere(olbra::Mode::Status, database());
            QCOMPARE(olbra::toInt(after.exit), 0);
            QVERIFY(after.state && *after.state == modPatch::PatchedState::Applied);
            QVERIFY(after.action && *after.action == olbra::Action::Nothing);
            QVERIFY(!after.refusal);
        }
    }

    void aBackupBeforeTheChange_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<QString>("planted"); // what stands at the backup's path: "", "file" or "link"
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("copied");

        QTest::newRow("not applied: the database as it was") << "not applied" << "" << 0 << true;
        QTest::newRow("partly applied: the database as it was") << "partly" << "" << 0 << true;
        QTest::newRow("nothing to change: no copy") << "applied" << "" << 0 << false;
        QTest::newRow("refused: no copy") << "newer" << "" << 8 << false;
        QTest::newRow("a file at its path: refused, left alone, nothing written") << "not applied" << "file" << 4 << false;
        QTest::newRow("a link at its path: not followed, nothing written") << "not applied" << "link" << 4 << false;
    }

    // The copy --apply takes under its lock before its first write equals the database before the
    // change; its SHA-256 is reported; restoring it as the README says gives the database back.
    void aBackupBeforeTheChange()
    {
        QFETCH(QString, make);
        QFETCH(QString, planted);
        QFETCH(int, exitCode);
        QFETCH(bool, copied);
        makeState(make).reset();
        QVERIFY(QFile::setPermissions(database(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const auto bytesOf = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = bytesOf(database());
        const QString backup = m_dir.filePath(QStringLiteral("backup/OLBRAData-before.mdb"));
        const QString target = m_dir.filePath(QStringLiteral("backup/target"));
        QDir(m_dir.filePath(QStringLiteral("backup"))).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("backup"))));
        if (planted == QLatin1String("file")) {
            QFile file(backup);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept");
        } else if (planted == QLatin1String("link")) {
            QVERIFY(QFile::link(target, backup));
        }

        const Result result = runProgram({QStringLiteral("--apply"), QStringLiteral("--json"), QStringLiteral("--backup"), backup,
                                          QStringLiteral("--database"), database()},
                                         config(), QStringLiteral(OLBRA_COMMAND));
        QCOMPARE(result.exitCode, exitCode);
        const QJsonObject report = jsonOf(result);
        if (!copied) {
            QCOMPARE(report.value("backup"), QJsonValue(QJsonValue::Null));
            if (planted.isEmpty())
                QVERIFY(!QFileInfo::exists(backup));
            if (planted == QLatin1String("file"))
                QCOMPARE(bytesOf(backup), QByteArray("kept"));
            if (planted == QLatin1String("link"))
                QVERIFY(!QFileInfo::exists(target) && QFileInfo(backup).isSymLink());
            if (!planted.isEmpty()) {
                QCOMPARE(report.value("reason"), QJsonValue("backup"));
                QCOMPARE(report.value("errors").toArray().first().toObject().value("number"), QJsonValue(olbra::ErrorCode::BackupFailed));
                QCOMPARE(bytesOf(database()), before);
            }
            return;
        }
        QCOMPARE(withoutCounters(bytesOf(backup)), withoutCounters(before));
        QCOMPARE(report.value("backup").toObject().value("path"), QJsonValue(backup));
        QCOMPARE(report.value("backup").toObject().value("sha256"),
                 QJsonValue(QString::fromLatin1(QCryptographicHash::hash(bytesOf(backup), QCryptographicHash::Sha256).toHex())));
        // No wider than the database it copies.
        QCOMPARE(QFileInfo(backup).permissions() & ~QFileInfo(database()).permissions(), QFileDevice::Permissions());
        QVERIFY(bytesOf(database()) != before);

        // The README's way back: with nothing else using it, the copy goes over the database.
        QVERIFY(QFile::remove(database()));
        QVERIFY(QFile::copy(backup, database()));
        QCOMPARE(withoutCounters(bytesOf(database())), withoutCounters(before));
        QCOMPARE(runProgram({QStringLiteral("--status"), QStringLiteral("--database"), database()}, config(), QStringLiteral(OLBRA_COMMAND)).exitCode,
                 make == QLatin1String("partly") ? 5 : 4);
    }

    void applyAsJson_data()
    {
        QTest::addColumn<QString>("changes");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QJsonArray>("errors");
        QTest::addColumn<QString>("stateAfter");

        QTest::newRow("applied") << QString() << 0 << texts::Applied << QJsonArray() << "applied";
        // Told as the window tells it: at the history step, after the record and the stamp.
        QTest::newRow("no history table: reported, nothing saved")
            << "DROP TABLE updates;" << 4 << texts::NotApplied
            << QJsonArray{QJsonObject{{"number", -2147221503},
                                      {"description", "no such table: updates (while running the query)"},
                                      {"context", texts::HistoryContext}}}
            << "not applied";
        QTest::newRow("a newer database: refused, nothing written")
            << "UPDATE Panels SET DBVersion = '2.09' WHERE panelcode = 'NH';" << 8 << texts::NotApplied
            << QJsonArray{QJsonObject{{"number", 1001},
                                      {"description", "The NH database is at version 2.09, newer than this patch's 2.08: nothing was changed."},
                                      {"context", texts::PatchContext}}}
            << "not applied";
    }

    void applyAsJson()
    {
        QFETCH(QString, changes);
        QFETCH(int, exitCode);
        QFETCH(QString, outcome);
        QFETCH(QJsonArray, errors);
        QFETCH(QString, stateAfter);
        auto db = makeDatabase(changes);
        const QString dumpBefore = db->scalar(QStringLiteral("SELECT group_concat(PRO || RES || MLF) FROM NHBASE")).toString();

        const Result result = run({QStringLiteral("--apply"), QStringLiteral("--json"), QStringLiteral("--database"), database()});
        QCOMPARE(result.exitCode, exitCode);
        const QJsonObject report = jsonOf(result);
        QCOMPARE(report.value(QStringLiteral("outcome")).toString(), outcome);
        QCOMPARE(report.value(QStringLiteral("errors")).toArray(), errors);
        // A history that could not be read is not told as found.
        QCOMPARE(report.value(QStringLiteral("history")).isNull(), changes.contains(QLatin1String("DROP TABLE updates")));
        // Each report also went to standard error, as its box would read.
        for (const QJsonValue &error : errors) {
            const QJsonObject e = error.toObject();
            QVERIFY2(result.err.contains(QStringLiteral("Error : %1 %2\nOLBRADURADIRURI: %3\n")
                                             .arg(e.value(QStringLiteral("number")).toInt())
                                             .arg(e.value(QStringLiteral("description")).toString(), e.value(QStringLiteral("context")).toString())),
                     qPrintable(result.err));
        }
        if (stateAfter.isEmpty()) {
            QCOMPARE(report.value(QStringLiteral("state")), QJsonValue(QJsonValue::Null));
        } else {
            QCOMPARE(report.value(QStringLiteral("state")).toString(), stateAfter);
            const QJsonArray fields = report.value(QStringLiteral("fields")).toArray();
            QVERIFY(fields.size() >= 5);
            const QJsonObject pro = fields[0].toObject();
            QCOMPARE(pro.value(QStringLiteral("column")).toString(), QStringLiteral("PRO"));
            QCOMPARE(pro.value(QStringLiteral("stored")).toInt(), 100);
            QCOMPARE(pro.value(QStringLiteral("after")).toInt(), exitCode == 0 ? 98 : 100);
        }
        if (exitCode != 0)
            QCOMPARE(db->scalar(QStringLiteral("SELECT group_concat(PRO || RES || MLF) FROM NHBASE")).toString(), dumpBefore);
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // on standard output (status) or standard error (the rest)

        const QStringList status{QStringLiteral("--status"), QStringLiteral("--database"), QStringLiteral("@db")};
        // The demo database at @db. What the run says of the file itself is whatTheRunSaysOfTheFile's.
        QTest::newRow("an unknown option") << QStringList{QStringLiteral("--status"), QStringLiteral("--statuz")} << 2
                                           << "Unknown option 'statuz'";
        QTest::newRow("both --status and --apply") << QStringList{QStringLiteral("--status"), QStringLiteral("--apply")} << 2 << "give one of";
        QTest::newRow("--json alone") << QStringList{QStringLiteral("--json")} << 2 << "give one of";
        QTest::newRow("a word that is no option") << QStringList{QStringLiteral("--status"), QStringLiteral("now")} << 2 << "unexpected argument";
        QTest::newRow("--database without its file") << QStringList{QStringLiteral("--status"), QStringLiteral("--database")} << 2
                                                     << "Missing value after '--database'";
        QTest::newRow("--json=pretty, indented") << (status + QStringList{QStringLiteral("--json=pretty")}) << 4
                                                 << "{\n    \"action\": \"write\",\n";
        QTest::newRow("--json with another value") << (status + QStringList{QStringLiteral("--json=yaml")}) << 2
                                                   << "--json takes no value but pretty";
        for (const char *limit : {"0", "86401", "2m", ""})
            QTest::addRow("--time-limit %s", limit) << (status + QStringList{QStringLiteral("--time-limit"), QString::fromLatin1(limit)}) << 2
                                                    << "with a number of seconds from 1 to 86400";
        // Arguments that are not the command line's own (a file from a file manager, Qt's own
        // options) leave the window's program to open its window: here it has no display to do so.
        QTest::newRow("a file as the only argument") << QStringList{QStringLiteral("@db")} << 7 << "no display to show the patch window on";
        QTest::newRow("Qt's -style") << QStringList{QStringLiteral("-style"), QStringLiteral("fusion")} << 7
                                     << "no display to show the patch window on";
        // Any other --word is a mistyped option of the command line's, not Qt's: a usage error.
        QTest::newRow("the window program with --frobnicate") << QStringList{QStringLiteral("--frobnicate")} << 2
                                                              << "Unknown option 'frobnicate'";
        QTest::newRow("-V beside --status") << QStringList{QStringLiteral("-V"), QStringLiteral("--status")} << 2 << "give one of";
        QTest::newRow("--help beside --apply") << QStringList{QStringLiteral("--help"), QStringLiteral("--apply")} << 2 << "give one of";
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << "--apply";
        QTest::newRow("-V") << QStringList{QStringLiteral("-V")} << 0 << QStringLiteral("OLBRA Patch NH0108 1.0.76\n%1\n").arg(texts::PatchName);
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                                   << QStringLiteral("OLBRA Patch NH0108 1.0.76\n%1\n").arg(texts::PatchName);
    }


    // The help reads in an 80-column terminal, under either program's name.
    void theHelpFitsEightyColumns_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("the command") << QStringLiteral(OLBRA_COMMAND);
        QTest::newRow("the window program") << QStringLiteral(OLBRA_PROGRAM);
    }

    void theHelpFitsEightyColumns()
    {
        QFETCH(QString, program);
        const Result result = runProgram({QStringLiteral("--help")}, config(), program);
        QCOMPARE(result.exitCode, 0);
        const QStringList lines = result.out.split(u'\n');
        QVERIFY(lines.size() > 20);
        for (const QString &line : lines)
            QVERIFY2(line.size() <= 80, qPrintable(QStringLiteral("%1 characters: %2").arg(line.size()).arg(line)));
        QVERIFY2(result.out.startsWith(QStringLiteral("Usage: %1 --status").arg(QFileInfo(program).fileName())), qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral(" --restore FILE [--sha256 HEX] [--force]")), qPrintable(result.out));
    }
    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        auto db = makeDatabase();
        arguments.replaceInStrings(QStringLiteral("@db"), database());
        const Result result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.out.contains(said) || result.err.contains(said), qPrintable(result.out + result.err));
        // A wrong command line is told in one line, naming the program and where the help is.
        if (exitCode == 2)
            QVERIFY2(result.err.count(u'\n') == 1 && result.err.startsWith(QStringLiteral("OLBRADURADIRURI: "))
                         && result.err.endsWith(QStringLiteral(" (try OLBRADURADIRURI --help)\n")),
                     qPrintable(result.err));
    }

    // A wrong command line with --json still gives a script one JSON object to read: the error,
    // its reason and the exit code, beside the one line on standard error.
    void aUsageErrorIsJsonToo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("an unknown option") << QStringList{QStringLiteral("--status"), QStringLiteral("--json"), QStringLiteral("--bogus")} << "status"
                                           << "Unknown option 'bogus'";
        QTest::newRow("two modes") << QStringList{QStringLiteral("--json=pretty"), QStringLiteral("--apply"), QStringLiteral("--status")} << "apply"
                                   << "give one of";
        QTest::newRow("--json with another value") << QStringList{QStringLiteral("--restore"), QStringLiteral("copy"), QStringLiteral("--json=yaml")}
                                                   << "restore" << "--json takes no value but pretty";
    }

    void aUsageErrorIsJsonToo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, mode);
        QFETCH(QString, error);
        const Result result = runProgram(arguments, config(), QStringLiteral(OLBRA_COMMAND));
        QCOMPARE(result.exitCode, 2);
        const QJsonObject report = jsonOf(result);
        QCOMPARE(report.value("exit").toInt(), 2);
        QCOMPARE(report.value("reason").toString(), QStringLiteral("usage"));
        QCOMPARE(report.value("mode").toString(), mode);
        QCOMPARE(report.value("changed").toBool(true), false);
        const QJsonObject first = report.value("errors").toArray().first().toObject();
        QCOMPARE(first.value("number").toInt(), 1010);
        QVERIFY2(first.value("description").toString().startsWith(error), qPrintable(result.out));
        QCOMPARE(result.err.count(u'\n'), 1);
    }

    // The version rule as the built program's --status tells it, and the same database through its
    // --apply: a refusal writes nothing; a number column holding the patch's 2.08 reads as applied
    // afterwards. The rule's rows are tst_versionrule's; each kind through both modes is
    // statusTellsWhatApplyWillDo's.
    void theVersionFoundThroughStatusAndApply_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("version"); // SQL literal
        QTest::addColumn<int>("refusal");     // the error number --status names; 0: none

        QTest::newRow("text 2.1") << "VARCHAR(10)" << "'2.1'" << olbra::ErrorCode::NewerDatabase;
        QTest::newRow("SINGLE 2.08") << "SINGLE" << "2.08" << 0;
        QTest::newRow("INTEGER holding n/a") << "INTEGER" << "'n/a'" << olbra::ErrorCode::UnreadableVersion;
    }

    void theVersionFoundThroughStatusAndApply()
    {
        QFETCH(QString, type);
        QFETCH(QString, version);
        QFETCH(int, refusal);
        auto db = makeDatabase(versionIn(type, version));
        const QStringList at{QStringLiteral("--database"), database()};
        const auto contents = [&db] {
            return db->scalar(QStringLiteral("SELECT (SELECT group_concat(quote(DBVersion)) FROM Panels) || (SELECT group_concat(PRO) FROM NHBASE)"
                                             " || (SELECT count(*) FROM updates)")).toString();
        };
        const QString before = contents();

        const Result status = run(QStringList{QStringLiteral("--status"), QStringLiteral("--json")} + at);
        const QJsonValue named = jsonOf(status).value(QStringLiteral("refusal"));
        QCOMPARE(named.isNull() ? 0 : named.toObject().value(QStringLiteral("number")).toInt(), refusal);
        // A version already at 2.08 is one of the patch's values.
        QCOMPARE(jsonOf(status).value(QStringLiteral("state")).toString(),
                 version.startsWith(QLatin1String("2.08")) ? QStringLiteral("partly applied") : QStringLiteral("not applied"));

        const Result apply = run(QStringList{QStringLiteral("--apply")} + at);
        if (refusal != 0) {
            // Refused: nothing saved, and running again will not help; --status said so first.
            QCOMPARE(status.exitCode, 8);
            QCOMPARE(apply.exitCode, 8);
            QVERIFY2(apply.err.startsWith(QStringLiteral("OLBRADURADIRURI: Error : %1 ").arg(refusal)), qPrintable(apply.err));
            QVERIFY2(apply.err.contains(named.toObject().value(QStringLiteral("description")).toString()), qPrintable(apply.err));
            QCOMPARE(contents(), before);
            return;
        }
        QCOMPARE(apply.exitCode, 0);
        const Result after = run(QStringList{QStringLiteral("--status")} + at);
        QCOMPARE(after.exitCode, 0);
        QVERIFY2(after.out.contains(QStringLiteral("State: applied\n")), qPrintable(after.out));
        QVERIFY2(!after.out.contains(QStringLiteral("Apply would refuse")), qPrintable(after.out));
        QCOMPARE(run(QStringList{QStringLiteral("--apply")} + at).exitCode, 0);
    }

    // A record whose MLF stands among the tests: refused by --apply before any write, and named
    // by --status, which does not compute a frequency from it.
    void aRecordLayoutThePatchCannotUse()
    {
        auto db = makeDatabase(QStringLiteral(
            "CREATE TABLE Moved AS SELECT ID, Organism, PEN, MLF, IND, PRO, PHS, URE, ONPG, RES, GLU, MAL, SUC, FRU, GGT FROM NHBASE;"
            "DROP TABLE NHBASE; ALTER TABLE Moved RENAME TO NHBASE;"));
        const QStringList at{QStringLiteral("--database"), database()};
        const QString dump = QStringLiteral("SELECT group_concat(PRO || RES || MLF) || (SELECT group_concat(DBVersion) FROM Panels)"
                                            " || (SELECT count(*) FROM updates) FROM NHBASE");
        const QString before = db->scalar(dump).toString();
        const QString description = QStringLiteral("The NHBASE column MLF stands at position 3, among the test percentages (positions 2 to 13) "
                                                   "from which the frequency is computed: nothing was changed.");

        const Result apply = run(QStringList{QStringLiteral("--apply")} + at);
        QCOMPARE(apply.exitCode, 8);
        QCOMPARE(apply.err, QStringLiteral("OLBRADURADIRURI: Error : %1 %2\nOLBRADURADIRURI: %3\n").arg(olbra::ErrorCode::RecordLayout).arg(description, texts::PatchContext));
        QVERIFY2(apply.out.endsWith(texts::NotApplied + QLatin1Char('\n')), qPrintable(apply.out));
        QVERIFY2(apply.out.contains(QStringLiteral("State: not applied\n")), qPrintable(apply.out));
        QCOMPARE(db->scalar(dump).toString(), before);

        const Result status = run(QStringList{QStringLiteral("--status")} + at);
        QCOMPARE(status.exitCode, 8);
        QVERIFY2(status.out.contains(QStringLiteral("Apply would refuse: error %1: %2\n").arg(olbra::ErrorCode::RecordLayout).arg(description)),
                 qPrintable(status.out));
        QVERIFY2(status.out.contains(QStringLiteral("MLF 0.99 (the patch's: Null)")), qPrintable(status.out));
    }

    // Another program holding the database past the wait: nothing saved, exit 9 (try again later),
    // for --apply and for --status alike.
    void aDatabaseHeldByAnotherProgramIsBusy_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--apply") << "--apply";
        QTest::newRow("--status") << "--status";
    }

    void aDatabaseHeldByAnotherProgramIsBusy()
    {
        QFETCH(QString, option);
        auto db = makeDatabase();
        const QString before = db->scalar(QStringLiteral("SELECT group_concat(PRO || RES || MLF) FROM NHBASE")).toString();
        DatabaseReader holder(database());
        holder.exec(QStringLiteral("BEGIN EXCLUSIVE; UPDATE Panels SET lastupdated = lastupdated;"));
        const Result result = run({option, QStringLiteral("--database"), database()});
        holder.exec(QStringLiteral("ROLLBACK;"));
        QCOMPARE(result.exitCode, 9);
        QVERIFY2(result.err.contains(QStringLiteral("in use by another program")), qPrintable(result.err));
        QCOMPARE(db->scalar(QStringLiteral("SELECT group_concat(PRO || RES || MLF) FROM NHBASE")).toString(), before);
    }

    // What killed backups left beside the target (".NAME.partial-" and eight letters or digits) is
    // removed by the next backup to that name, once unlocked and a minute old; nothing else is.
    void leftoversOfKilledBackupsGo()
    {
        auto db = makeDatabase();
        db.reset();
        const QString folder = m_dir.filePath(QStringLiteral("leftovers"));
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QStringList old{QStringLiteral(".before.mdb.partial-abcd1234"), QStringLiteral(".before.mdb.partial-locked00"),
                              QStringLiteral(".other.mdb.partial-abcd1234"), QStringLiteral(".before.mdb.partial-abcd12345"),
                              QStringLiteral("before.mdb.partial-abcd1234"), QStringLiteral("notes.txt")};
        const QString fresh = QStringLiteral(".before.mdb.partial-fresh000");
        for (const QString &name : old + QStringList{fresh}) {
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("part of a copy") > 0);
            file.close();
            if (name != fresh) {
                const struct timespec twoMinutesAgo[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file.fileName()).constData(), twoMinutesAgo, 0), 0);
            }
        }
        // A backup under way in another run holds its lock.
        QFile locked(folder + QStringLiteral("/.before.mdb.partial-locked00"));
        QVERIFY(locked.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(locked.handle(), LOCK_EX), 0);

        const Result result = run({QStringLiteral("--apply"), QStringLiteral("--backup"), folder + QStringLiteral("/before.mdb"), QStringLiteral("--database"),
                                   database()});
        QCOMPARE(result.exitCode, 0);
        QStringList expected = old + QStringList{fresh, QStringLiteral("before.mdb")};
        expected.removeOne(QStringLiteral(".before.mdb.partial-abcd1234"));
        expected.sort();
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), expected);
    }

    // Run as root on a database of another account (lab B's, in its 0700 folder), through a path
    // that a third account (lab A) controls: a link of lab A's for the database, for a folder on
    // its way, or for the journal beside lab A's own database. Nothing of lab B's is read or
    // written, in any mode, and the message names the link.
    void aLinkAnotherUserPlantedIsRefused_data()
    {
        QTest::addColumn<QString>("planted"); // "database", "folder", "journal"
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        for (const QString &planted : {QStringLiteral("database"), QStringLiteral("folder"), QStringLiteral("journal")}) {
            const int exitCode = planted == QLatin1String("journal") ? 6 : 8;
            const QByteArray name = planted.toLatin1();
            QTest::addRow("a link for the %s, --status", name.constData()) << planted << QStringList{QStringLiteral("--status")} << exitCode;
            QTest::addRow("a link for the %s, --apply", name.constData()) << planted << QStringList{QStringLiteral("--apply")} << exitCode;
            QTest::addRow("a link for the %s, --apply --backup", name.constData())
                << planted << QStringList{QStringLiteral("--apply"), QStringLiteral("--backup"), QStringLiteral("@labA/before.mdb")} << exitCode;
            QTest::addRow("a link for the %s, --restore", name.constData())
                << planted << QStringList{QStringLiteral("--restore"), QStringLiteral("@copy")} << exitCode;
        }
        // Lab B's own database, its backup sent by lab A's link into a folder of root's.
        QTest::newRow("a link for the backup's folder, --apply --backup")
            << "backup folder" << QStringList{QStringLiteral("--apply"), QStringLiteral("--backup"), QStringLiteral("@labA/out/before.mdb")} << 8;
    }

    void aLinkAnotherUserPlantedIsRefused()
    {
        QFETCH(QString, planted);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        if (::geteuid() != 0)
            QSKIP("needs root: the run must have more rights than the database's owner");
        constexpr uid_t LabA = 4242, LabB = 65534;
        const QString root = m_dir.filePath(QStringLiteral("labs"));
        QDir(root).removeRecursively();
        const QString labA = root + QStringLiteral("/labA"), labB = root + QStringLiteral("/labB");
        QVERIFY(QDir().mkpath(labA) && QDir().mkpath(labB));
        // Lab B's database carries the patch: a restore would write it as much as an Apply would.
        const QString victim = labB + QStringLiteral("/OLBRAData.mdb");
        TestDatabase(victim, TestDatabase::demoSql()
                                 + QStringLiteral("UPDATE NHBASE SET PRO = 98, RES = 4, MLF = 0.9408 WHERE ID = 1;"
                                                  "UPDATE Panels SET lastupdated = '2008-01-18', DBVersion = '2.08' WHERE panelcode = 'NH';"
                                                  "INSERT INTO updates VALUES ('2008-02-01', 0, 76, '%1');")
                                       .arg(texts::PatchName));
        const QString copy = root + QStringLiteral("/copy.mdb");
        TestDatabase(copy, TestDatabase::demoSql());
        QVERIFY(::chown(QFile::encodeName(victim).constData(), LabB, 0) == 0 && ::chmod(QFile::encodeName(victim).constData(), 0600) == 0);
        QVERIFY(::chown(QFile::encodeName(labB).constData(), LabB, 0) == 0 && ::chmod(QFile::encodeName(labB).constData(), 0700) == 0);
        QVERIFY(::chown(QFile::encodeName(labA).constData(), LabA, 0) == 0);

        QString database = labA + QStringLiteral("/OLBRAData.mdb");
        QString link = database;
        QString target = victim;
        if (planted == QLatin1String("folder")) {
            link = labA + QStringLiteral("/data");
            target = labB;
            database = link + QStringLiteral("/OLBRAData.mdb");
        } else if (planted == QLatin1String("backup folder")) {
            link = labA + QStringLiteral("/out");
            target = root + QStringLiteral("/roots");
            QVERIFY(QDir().mkpath(target));
            database = victim;
            // Not yet patched: the backup comes before the first write.
            DatabaseReader(victim).exec(QStringLiteral("UPDATE NHBASE SET PRO = 100 WHERE ID = 1;"));
        } else if (planted == QLatin1String("journal")) {
            TestDatabase(database, TestDatabase::demoSql());
            QVERIFY(::chown(QFile::encodeName(database).constData(), LabA, 0) == 0);
            link = database + QStringLiteral("-journal");
        }
        QVERIFY(QFile::link(target, link));
        QVERIFY(::lchown(QFile::encodeName(link).constData(), LabA, 0) == 0);
        const auto bytesOf = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray victimBefore = bytesOf(victim);
        const QByteArray labABefore = planted == QLatin1String("journal") ? bytesOf(database) : QByteArray();

        arguments.replaceInStrings(QStringLiteral("@labA"), labA);
        arguments.replaceInStrings(QStringLiteral("@copy"), copy);
        const Result result = run(arguments + QStringList{QStringLiteral("--database"), database, QStringLiteral("--json")});
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.contains(QStringLiteral("\"%1\"").arg(link)), qPrintable(result.err));
        QCOMPARE(jsonOf(result).value(QStringLiteral("reason")).toString(), exitCode == 8 ? QStringLiteral("link") : QStringLiteral("unusable"));
        QCOMPARE(jsonOf(result).value(QStringLiteral("changed")).toBool(true), false);
        QVERIFY(bytesOf(victim) == victimBefore);
        QVERIFY(QDir(labB).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) == QStringList{QStringLiteral("OLBRAData.mdb")});
        if (planted == QLatin1String("journal"))
            QVERIFY(bytesOf(database) == labABefore);
        QVERIFY(!QFile::exists(labA + QStringLiteral("/before.mdb")));
        QVERIFY(!QFile::exists(root + QStringLiteral("/roots/before.mdb")));
    }

    // A table the patch writes whose pages the engine's own check finds damaged, though the rows
    // the patch reads can still be read: nothing is written, and --status says so first.
    void aDamagedTableIsNotWritten_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("damage"); // "index page", "NULL under NOT NULL"
        for (const char *damage : {"index page", "NULL under NOT NULL"})
            for (const char *option : {"--status", "--apply"})
                QTest::addRow("%s, %s", option, damage) << option << damage;
    }

    void aDamagedTableIsNotWritten()
    {
        QFETCH(QString, option);
        QFETCH(QString, damage);
        const bool index = damage == QLatin1String("index page");
        auto db = makeDatabase(index ? QStringLiteral("CREATE INDEX byName ON NHBASE (Organism);")
                                     : QStringLiteral("UPDATE NHBASE SET PEN = NULL WHERE ID = 2; PRAGMA writable_schema = ON;"
                                                      "UPDATE sqlite_schema SET sql = replace(sql, 'PEN      SMALLINT', 'PEN SMALLINT NOT NULL') "
                                                      "WHERE name = 'NHBASE';"));
        const qint64 root = db->scalar(QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = 'byName'")).toLongLong();
        const qint64 pageSize = db->scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
        db.reset();
        if (index) {
            // An index page of a type that does not exist: only the index is unreadable.
            QFile file(database());
            QVERIFY(file.open(QIODevice::ReadWrite) && file.seek((root - 1) * pageSize) && file.write("\x07", 1) == 1);
        }
        QFile file(database());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        const Result result = run({option, QStringLiteral("--database"), database()});
        QCOMPARE(result.exitCode, 6);
        QVERIFY2(result.err.contains(QStringLiteral("is damaged: the check of table NHBASE found: ")), qPrintable(result.err));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == before);
        QVERIFY(!QFile::exists(database() + QStringLiteral("-journal")));
    }

    // Code of the database's own that runs for minutes, in many small steps or in one long one, and
    // another program's lock held past the bound: --status and --apply end at the run's bound with
    // error 1008, the file as it was, and another program can write at once.
    void theRunEndsAtItsTimeBound_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("make"); // "one step", "many steps", "held"
        QTest::addColumn<int>("exitCode");
        for (const char *make : {"one step", "many steps", "held"}) {
            QTest::addRow("--status, %s", make) << "--status" << make << 11;
            QTest::addRow("--apply, %s", make) << "--apply" << make << 4;
        }
    }

    void theRunEndsAtItsTimeBound()
    {
        QFETCH(QString, option);
        QFETCH(QString, make);
        QFETCH(int, exitCode);
        // One instr() over two long values is one step of the engine's, which takes minutes; the
        // recursive count is millions of short ones.
        const QString slow = make == QLatin1String("one step")
            ? QStringLiteral("CREATE TABLE Notes (a TEXT, b TEXT);"
                             "INSERT INTO Notes VALUES (replace(hex(zeroblob(500000)), '0', 'a'), replace(hex(zeroblob(250000)), '0', 'a') || 'b');"
                             "INSERT INTO Notes SELECT * FROM Notes; INSERT INTO Notes SELECT * FROM Notes; INSERT INTO Notes SELECT * FROM Notes;"
                             "CREATE TRIGGER slow AFTER UPDATE ON NHBASE BEGIN SELECT instr(a, b) FROM Notes; END;")
            : make == QLatin1String("many steps")
            ? QStringLiteral("CREATE TRIGGER slow AFTER UPDATE ON NHBASE BEGIN "
                             "SELECT count(*) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n); END;")
            : QString();
        auto db = makeDatabase(slow);
        const QString before = db->scalar(QStringLiteral("SELECT group_concat(PRO || RES || MLF) FROM NHBASE")).toString();
        std::optional<DatabaseReader> holder;
        if (make == QLatin1String("held")) {
            holder.emplace(database());
            holder->exec(QStringLiteral("BEGIN EXCLUSIVE; UPDATE Panels SET lastupdated = lastupdated;"));
        }
        const Result result = run({option, QStringLiteral("--database"), database(), QStringLiteral("--time-limit"), QStringLiteral("1"), QStringLiteral("--json")});
        if (holder)
            holder->exec(QStringLiteral("ROLLBACK;"));
        holder.reset();
        QCOMPARE(result.exitCode, exitCode);
        const QJsonObject json = jsonOf(result);
        QCOMPARE(json.value(QStringLiteral("reason")).toString(), QStringLiteral("timed out"));
        QCOMPARE(json.value(QStringLiteral("action")).toString(), QStringLiteral("fail"));
        QCOMPARE(json.value(QStringLiteral("changed")).toBool(true), false);
        QCOMPARE(json.value(QStringLiteral("errors")).toArray().first().toObject().value(QStringLiteral("number")).toInt(), 1008);
        QVERIFY2(result.err.contains(QStringLiteral("went past its time bound of 1 s")), qPrintable(result.err));
        // The system log learns of a stopped Apply too; a question writes none.
        const QString audit = json.value(QStringLiteral("audit")).toString();
        if (option == QLatin1String("--apply"))
            QVERIFY2(audit.endsWith(QStringLiteral("exit=4 error=1008 reason=\"timed out\" errors=1")), qPrintable(audit));
        else
            QVERIFY(json.value(QStringLiteral("audit")).isNull());
        // The next program finds the file as it was, and writes to it without waiting.
        DatabaseReader next(database());
        QCOMPARE(next.scalar(QStringLiteral("SELECT group_concat(PRO || RES || MLF) FROM NHBASE")).toString(), before);
        next.exec(QStringLiteral("BEGIN IMMEDIATE; UPDATE Panels SET DBVersion = DBVersion; COMMIT;"));
        QCOMPARE(DatabaseReader::integrity(database()), QStringLiteral("ok"));
    }

    // A database converted with the usual free tools declares whole numbers INTEGER and reals
    // REAL: the frequency goes the double way and is stored with its six decimals, not through a
    // 4-byte Single.
    void aConvertedDatabaseKeepsSixDecimals()
    {
        auto db = makeDatabase(QStringLiteral(
            "DROP TABLE NHBASE;"
            "CREATE TABLE NHBASE (ID INTEGER, Organism TEXT, PEN INTEGER, GGT INTEGER, IND INTEGER, PRO INTEGER, PHS INTEGER,"
            " URE INTEGER, ONPG INTEGER, RES INTEGER, GLU INTEGER, MAL INTEGER, SUC INTEGER, FRU INTEGER, MLF REAL);"
            "INSERT INTO NHBASE VALUES (1, 'Neisseria gonorrhoeae', 0, 50, 0, 100, 75, 0, 0, 100, 100, 0, 13, 0, 0.99);"));
        const Result apply = run({QStringLiteral("--apply"), QStringLiteral("--database"), database()});
        QCOMPARE(apply.exitCode, 0);
        // 0.5 x 0.98 x 0.75 x 0.96 x 0.87, all in doubles.
        QCOMPARE(db->scalar(QStringLiteral("SELECT quote(MLF) FROM NHBASE WHERE ID = 1")).toString(), QStringLiteral("0.306936"));
        QCOMPARE(run({QStringLiteral("--status"), QStringLiteral("--database"), database()}).exitCode, 0);
    }

    // A report that cannot be written is no silent success: exit 10 and one line on standard
    // error, whether the output is full or closed; --apply has still done its work.
    void aLostReportIsNoSuccess_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output"); // "full" or "closed"
        QTest::addColumn<QString>("reason");
        QTest::newRow("--status to a full disk") << QStringList{QStringLiteral("--status")} << "full" << "No space left on device";
        QTest::newRow("--apply --json to a full disk") << QStringList{QStringLiteral("--apply"), QStringLiteral("--json")} << "full"
                                                        << "No space left on device";
        QTest::newRow("--status, output closed") << QStringList{QStringLiteral("--status")} << "closed" << "Bad file descriptor";
        QTest::newRow("--apply, output closed") << QStringList{QStringLiteral("--apply")} << "closed" << "Bad file descriptor";
        QTest::newRow("--version to a full disk") << QStringList{QStringLiteral("--version")} << "full" << "No space left on device";
    }

    void aLostReportIsNoSuccess()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(QString, reason);
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        auto db = makeDatabase();
        // The shell redirects or closes the program's standard output; its standard error is ours.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        process.setProcessEnvironment(environment);
        QStringList command{QStringLiteral(OLBRA_PROGRAM)};
        command << arguments << QStringLiteral("--database") << database();
        if (arguments.contains(QStringLiteral("--version")))
            command = QStringList{QStringLiteral(OLBRA_PROGRAM), QStringLiteral("--version")};
        const QString redirect = output == QLatin1String("full") ? QStringLiteral(">/dev/full") : QStringLiteral(">&-");
        process.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$@\" ") + redirect, QStringLiteral("sh")} + command);
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 10);
        const QString err = QString::fromUtf8(withoutAuditLines(process.readAllStandardError()));
        QCOMPARE(err, QStringLiteral("OLBRADURADIRURI: the report could not be written to standard output (%1): exit 10\n").arg(reason));
        const int patched = db->scalar(QStringLiteral("SELECT count(*) FROM NHBASE WHERE ID = 1 AND PRO = 98")).toInt();
        QCOMPARE(patched, arguments.contains(QStringLiteral("--apply")) ? 1 : 0);
    }

    // Without --database the database is looked for as the window's start-up does: beside the
    // program, then where the settings say.
    void theDatabaseIsLookedForAsAtStartUp()
    {
        const QString folder = m_dir.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/OLBRADURADIRURI");
        QFile::remove(program);
        QVERIFY(QFile::copy(QStringLiteral(OLBRA_PROGRAM), program));
        const QString settings = config() + QStringLiteral("/OLBRA.ini");
        QFile::remove(settings);

        Result result = runProgram({QStringLiteral("--status")}, config(), program);
        QCOMPARE(result.exitCode, 1);
        // Every line of it names the program.
        QVERIFY2(result.err.contains(QString(texts::NoDatabase).replace(QStringLiteral("\r\n"), QStringLiteral("\n") + program.section(u'/', -1) + QStringLiteral(": "))),
                 qPrintable(result.err));
        QVERIFY2(result.err.endsWith(QStringLiteral("Looked for \"%1/OLBRAData.mdb\" beside the program; the settings file \"%2\" names no "
                                                    "DataPath under [ZRVData].\n").arg(folder, settings)),
                 qPrintable(result.err));
        // The report's last line keeps the notice's line breaks: no escape where a break was meant.
        QVERIFY2(!result.out.contains(QStringLiteral("\\x0a")) && result.out.contains(QStringLiteral("\nLooked for \"%1/OLBRAData.mdb\"").arg(folder)),
                 qPrintable(result.out));

        // Not found where the settings point: the report names the place and the settings file.
        const auto pointTo = [&settings](const QString &path) {
            QFile file(settings);
            return file.open(QIODevice::WriteOnly) && file.write("[ZRVData]\nDataPath=" + QFile::encodeName(path) + "\n") > 0;
        };
        QVERIFY(pointTo(database()));
        QFile::remove(database());
        result = runProgram({QStringLiteral("--status"), QStringLiteral("--json")}, config(), program);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(jsonOf(result).value(QStringLiteral("database")).toString(), database());
        QVERIFY2(jsonOf(result).value(QStringLiteral("errors")).toArray().last()[QStringLiteral("description")].toString().endsWith(
                     QStringLiteral("then for \"%1\", the DataPath under [ZRVData] in the settings file \"%2\".").arg(database(), settings)),
                 qPrintable(result.out));

        auto db = makeDatabase();
        result = runProgram({QStringLiteral("--status"), QStringLiteral("--json")}, config(), program);
        QCOMPARE(result.exitCode, 4);
        QCOMPARE(jsonOf(result).value(QStringLiteral("database")).toString(), database());

        { TestDatabase beside(folder + QStringLiteral("/OLBRAData.mdb"), TestDatabase::demoSql() + QStringLiteral("UPDATE Panels SET DBVersion = '2.08' WHERE panelcode = 'NH';")); }
        result = runProgram({QStringLiteral("--status"), QStringLiteral("--json")}, config(), program);
        QCOMPARE(result.exitCode, 5);
        QCOMPARE(jsonOf(result).value(QStringLiteral("database")).toString(), folder + QStringLiteral("/OLBRAData.mdb"));
        QFile::remove(settings);
    }

    // Asking changes nothing: not the file's bytes, not its time, and no journal is made beside it.
    void statusWritesNothing()
    {
        auto db = makeDatabase();
        db.reset();
        QFile file(database());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        const QDateTime modified = QFileInfo(database()).lastModified();

        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(m_dir.path()).constData(), IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_DELETE) >= 0);
        const Result result = run({QStringLiteral("--status"), QStringLiteral("--database"), database()});
        QCOMPARE(result.exitCode, 4);
        char events[4096];
        QStringList seen;
        for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
            for (char *at = events; at < events + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                seen << QString::fromUtf8(event->len ? event->name : "");
                at += sizeof(inotify_event) + event->len;
            }
        ::close(watch);
        QCOMPARE(seen, QStringList());

        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == bytes);
        QCOMPARE(QFileInfo(database()).lastModified(), modified);
    }
};

QTEST_GUILESS_MAIN(tst_commandline)
#include "tst_commandline.moc"
