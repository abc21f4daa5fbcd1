// The command line's two renderings of one run's facts, in-process: what the text says and what
// the JSON holds, for the same facts.
#include "cli/JsonReport.h"
#include "cli/TextReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace olbra;

Q_DECLARE_METATYPE(olbra::RunFacts)

namespace {

// Path given to each row's facts. The "missing" row clears it, so the text must then not open with
// "Product database: ", as the test checks.
const QString Database = QStringLiteral("/srv/olbra/OLBRAData.mdb");

// Builds the facts every row shares. The time is a fixed instant at an offset of 3600 seconds, so
// the JSON "time" must read 2026-12-13T01:02:03+01:00 in every row. Fields, history, outcome and
// exit stay at RunFacts' defaults for each row to fill.
RunFacts facts(Mode mode)
{
    RunFacts run;
    run.mode = mode;
    run.time = QDateTime(QDate(2026, 12, 13), QTime(1, 2, 3), Qt::OffsetFromUTC, 3600);
    run.host = QStringLiteral("ws-1");
    run.user = QStringLiteral("lab");
    run.database = Database;
    return run;
}

// One field, PRO of NHBASE row ID = 1, stored as 100 and to become 98. The value read afterwards
// stays empty unless the caller passes one, as the restore row does with 100.
FieldFacts proField(std::optional<Variant> after = std::nullopt)
{
    return {QStringLiteral("NHBASE"), QStringLiteral("ID = 1"), QStringLiteral("PRO"), Variant::ofLong(100), Variant::ofLong(98), after, false};
}

} // namespace

class tst_report : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a run's facts with the exact ending its text must have and with one JSON key
    // whose value, written compactly, must match. So each row checks one fact in both renderings.
    void theTextAndTheJsonTellTheSameRun_data()
    {
        QTest::addColumn<RunFacts>("run");
        QTest::addColumn<QString>("textEnds");
        QTest::addColumn<QString>("jsonKey");
        QTest::addColumn<QString>("jsonValue");

        RunFacts write = facts(Mode::Status);
        write.fields = {proField()};
        write.history = HistoryFacts{false, false, std::nullopt};
        write.state = modPatch::PatchedState::NotApplied;
        write.action = Action::Write;
        write.writes = {true, true, true};
        write.exit = ExitCode::NotApplied;
        QTest::newRow("status: would write") << write << "State: not applied\nApply would write the record, the stamp and a history row.\n"
                                             << "action" << "\"write\"";

        // Starts from the "would write" facts, so only the action, the cleared writes, the reason,
        // the refusal and the exit differ. The JSON "refusal" object lists its keys in sorted
        // order, as QJsonObject writes them.
        RunFacts refuse = write;
        refuse.action = Action::Refuse;
        refuse.writes = {};
        refuse.reason = Reason::RefusedNewer;
        refuse.refusal = Report{1001, QStringLiteral("The database is newer"), QString(), Reason::RefusedNewer};
        refuse.exit = ExitCode::Refused;
        QTest::newRow("status: would refuse") << refuse << "Apply would refuse: error 1001: The database is newer\n" << "refusal"
                                              << "{\"description\":\"The database is newer\",\"number\":1001}";

        RunFacts nul = facts(Mode::Apply);
        nul.fields = {{QStringLiteral("Panels"), QStringLiteral("panelcode = 'NH'"), QStringLiteral("lastupdated"),
                       Variant::ofText(QString::fromUtf16(u"2007\0\u202E", 6)), Variant::ofText(QStringLiteral("2008-01-18")),
                       Variant::ofText(QStringLiteral("2008-01-18")), false}};
        nul.outcome = modPatch::Outcome::Applied;
        nul.action = Action::Write;
        nul.changed = true;
        // 32 bytes of 0x11 give 64 hex digits of '1', the "Backup SHA-256:" line the row expects.
        nul.backup = modPatch::Backup{QStringLiteral("/b/OLBRAData-before.mdb"), QByteArray(32, '\x11')};
        nul.exit = ExitCode::Normal;
        QTest::newRow("apply: a NUL in a value, escaped, not cut")
            << nul << "Panels panelcode = 'NH': lastupdated \"2007\\x00\\u202e\" -> \"2008-01-18\"\nBackup: /b/OLBRAData-before.mdb\nBackup SHA-256: "
                      + QString(64, u'1') + "\nPatch successfully applied.\n"
            << "changed" << "true";

        RunFacts restored = facts(Mode::Restore);
        restored.fields = {proField(Variant::ofLong(100))};
        restored.outcome = modPatch::Outcome::Restored;
        restored.restored = modPatch::Backup{QStringLiteral("/b/copy.mdb"), QByteArray(32, '\xab')};
        restored.action = Action::Write;
        restored.changed = true;
        restored.exit = ExitCode::Normal;
        QTest::newRow("restore: the copy named, what is lost said")
            << restored << "Restored from: /b/copy.mdb\nCopy SHA-256: " + QString::fromLatin1(QByteArray(32, '\xab').toHex())
                               + "\nThe copy was restored.\nWhat was written to the database since the copy was made is lost.\n"
            << "restored" << "{\"path\":\"/b/copy.mdb\",\"sha256\":\"" + QString::fromLatin1(QByteArray(32, '\xab').toHex()) + "\"}";

        // Nothing was found, so no path, no fields and no history are set. The JSON's "history"
        // must then be null rather than absent or empty.
        RunFacts missing = facts(Mode::Status);
        missing.database.clear();
        missing.exit = ExitCode::NoDatabase;
        missing.reason = Reason::Missing;
        missing.errors = {Report{1004, QStringLiteral("No product database was found."), QStringLiteral("Find the product database"), Reason::Missing}};
        QTest::newRow("status: nothing found, nothing read") << missing << "Apply would fail: error 1004: No product database was found.\n" << "history"
                                                             << "null";
    }

    void theTextAndTheJsonTellTheSameRun()
    {
        QFETCH(RunFacts, run);
        QFETCH(QString, textEnds);
        QFETCH(QString, jsonKey);
        QFETCH(QString, jsonValue);

        // Only the ending is compared, with the whole text printed on failure. The opening line is
        // checked separately against whether a database path was given.
        const QString text = TextReport(run);
        QVERIFY2(text.endsWith(textEnds), qPrintable(text));
        QCOMPARE(text.startsWith(QStringLiteral("Product database: ")), !run.database.isEmpty());

        const QString json = JsonReport(run, false);
        // With false as its second argument, the JSON report must be exactly one line with a
        // single trailing newline.
        QVERIFY2(json.endsWith(QLatin1Char('\n')) && json.count(QLatin1Char('\n')) == 1, qPrintable(json));
        const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
        QCOMPARE(object.value(QStringLiteral("mode")).toString(), modeName(run.mode));
        QCOMPARE(object.value(QStringLiteral("exit")).toInt(), toInt(run.exit));
        QCOMPARE(object.value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-13T01:02:03+01:00"));
        const QJsonValue value = object.value(jsonKey);
        // An object is written compactly as it is. Any other value is wrapped in a one-element
        // array, written, and has its brackets cut off by mid(1).chopped(1). So true becomes
        // "true", null becomes "null" and a string keeps its quotes.
        const QByteArray told = value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                                 : QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        QCOMPARE(QString::fromUtf8(told), jsonValue);
        // The value the text escapes is the JSON's as it is.
        for (qsizetype i = 0; i < run.fields.size(); ++i)
            if (run.fields[i].stored && run.fields[i].stored->kind() == Kind::Text)
                QCOMPARE(object.value(QStringLiteral("fields")).toArray().at(i).toObject().value(QStringLiteral("stored")).toString(),
                         run.fields[i].stored->toText());
    }
};

QTEST_GUILESS_MAIN(tst_report)
#include "tst_report.moc"
