// The data change itself: the frequency, its rounding, the organism record and panel stamp, and
// the update history, against real database files.
#include "support/CaseState.h"
#include "support/FailureCheck.h"
#include "support/PatchTexts.h"
#include "support/RecordingWindow.h"
#include "support/StandInPlatform.h"
#include "support/TestDatabase.h"
#include "patch/modPatch.h"
#include "support/CapturingWindow.h"
#include "patch/MlfFrequency.h"
#include "patch/VersionRule.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <stdexcept>

using olbra::Failure;
using olbra::Variant;

namespace {

using texts::HistoryContext;
using texts::PatchContext;
// The patch name under which every connection here runs; the history tests compare Reason values
// against it exactly, so a row differing only in case or a trailing blank does not count as the
// patch's own.
const QString &Key = texts::PatchName;

// The day the stand-in desktop gives for today: the history row must carry it.
const QDate Today(2008, 1, 21);

// An organism table with twelve percentages of one declared type at positions 2 to 13, PRO and
// RES at the given positions among them.
QString nhbaseSql(const QString &type, const QList<QVariant> &percentages, int proPosition = 5, int resPosition = 9)
{
    // ID and Organism take positions 0 and 1, so the first percentage lands at position 2, the
    // start of the range ComputeMlf reads.
    QStringList columns{QStringLiteral("ID INTEGER PRIMARY KEY"), QStringLiteral("Organism VARCHAR(60)")};
    // The one row always has ID 1, the record the patch reads and writes.
    QStringList values{QStringLiteral("1"), QStringLiteral("'Neisseria gonorrhoeae'")};
    // Positions run from 2 to one past the last percentage: twelve values fill positions 2 to 13,
    // while eight values fill only 2 to 9.
    for (int position = 2; position < 2 + percentages.size(); ++position) {
        // When a position matches proPosition it is named PRO before RES is tried; any other
        // position is named T plus its number, so a PRO or RES position outside the filled range
        // leaves that column out of the table.
        const QString name = position == proPosition ? QStringLiteral("PRO")
                           : position == resPosition ? QStringLiteral("RES")
                                                     : QStringLiteral("T%1").arg(position);
        // Every percentage column gets the same declared type, which decides the column's affinity
        // and so how ComputeMlf reads the value back.
        columns << name + QLatin1Char(' ') + type;
        // Position 2 reads list index 0, so index 3 is position 5, the default PRO, and index 7 is
        // position 9, the default RES.
        const QVariant value = percentages[position - 2];
        // A null QVariant becomes the SQL NULL, a QString is quoted as a text literal, and
        // anything else is written as its number text, so 50.5 stays a number and
        // QStringLiteral("4") is stored as text.
        values << (value.isNull() ? QStringLiteral("NULL")
                   : value.typeId() == QMetaType::QString ? QLatin1Char('\'') + value.toString() + QLatin1Char('\'')
                                                            : value.toString());
    }
    // MLF comes after all percentages: with twelve it stands at position 14, and with eight at
    // position 10, making the 11 columns behind the "no field at position 11 of 11" failure row.
    columns << QStringLiteral("MLF DOUBLE");
    // The starting frequency 0.5 differs from every result the patch writes, so a stored 0.9408
    // proves it was rewritten.
    values << QStringLiteral("0.5");
    // The table and its single row come back as one SQL text that TestDatabase runs whole.
    return QStringLiteral("CREATE TABLE NHBASE (%1); INSERT INTO NHBASE VALUES (%2);").arg(columns.join(u','), values.join(u','));
}

// The baseline row: twelve zero percentages, each of which the computeMlf rows expect to
// contribute a factor of exactly 1.
QList<QVariant> zeros() { return QList<QVariant>(12, 0); }

// Two panel rows at version 2.07: only the NH row should be stamped, and the NF row lets the tests
// check that it is left alone.
const QString PanelsSql = QStringLiteral(
    "CREATE TABLE Panels (panelcode VARCHAR(4), lastupdated DATE, DBVersion VARCHAR(10));"
    "INSERT INTO Panels VALUES ('NF', '2007-06-12', '2.07'), ('NH', '2007-09-03', '2.07');");
// An empty history table with the four columns WriteUpdateHistory fills: Date, Minor, Build and
// Reason.
const QString UpdatesSql = QStringLiteral("CREATE TABLE updates (Date DATE, Minor SMALLINT, Build SMALLINT, Reason VARCHAR(50));");

} // namespace

// Each test makes its own database file in the temporary folder and opens gConn on it, then calls
// the patch steps directly and checks the rows through a second connection kept by TestDatabase.
class tst_patch : public QObject {
    Q_OBJECT

private:
    // One folder for the whole run; cleanup removes the database file from it after each test.
    QTemporaryDir m_dir;
    // Gives the program path, today's date and the record of message boxes shown; rebuilt in each
    // init.
    std::unique_ptr<StandInPlatform> m_desktop;
    CaseState m_state;
    // Set by capturingWindow when the state begins; the tests read its progress values and status
    // panels.
    RecordingWindow *m_window = nullptr;
    // The Apply the steps under test work in; its change goes before the connection it is on.
    modPatch::ApplyWork m_work;

    // Always the same file name, so cleanup's removal lets the next test build its file from
    // nothing.
    QString databasePath() const { return m_dir.filePath(QStringLiteral("OLBRAData.mdb")); }

    // A fresh patch state with the patch texts and gConn open on the database.
    void connect(const TestDatabase &database)
    {
        (*m_state).gPatchName = Key;
        (*m_state).gConn = std::make_unique<olbra::DataConnection>();
        (*m_state).gConn->setDataFile(database.path());
        (*m_state).gConn->OpenConnection();
        // Every test after connect relies on gConn being open; a failed open would otherwise
        // surface as a confusing error in the step under test.
        QVERIFY((*m_state).gConn->IsConnected());
    }

    // Only the texts are gathered, so a comparison with a one-item list also proves exactly one
    // box was shown.
    QStringList boxTexts() const
    {
        QStringList texts;
        // Boxes appear in the order they were shown.
        for (const auto &box : m_desktop->boxes)
            texts << box.text;
        return texts;
    }

private slots:
    // The desktop must exist before the state begins on it, and the window is shown only after
    // begin has filled m_window.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_desktop = std::make_unique<StandInPlatform>();
        // The program path points into the test folder, next to the database file.
        m_desktop->programFilePath = m_dir.filePath(texts::ProgramName);
        m_desktop->date = Today;
        m_state.begin(*m_desktop, capturingWindow(m_window));
        m_state->window().Show();
    }

    void cleanup()
    {
        // The Apply work is reset before the state ends, so its change is let go while the
        // connection it runs on is still open.
        m_work = modPatch::ApplyWork();
        // Ending the state comes before the desktop is reset, because the state was begun on that
        // desktop.
        m_state.end();
        m_desktop.reset();
        QFile::remove(databasePath());
    }

    // Each row gives the declared type of all twelve percentage columns, the values, and the
    // frequency ComputeMlf must return.
    void computeMlf_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QList<QVariant>>("values");
        QTest::addColumn<double>("expected");

        // Starts from twelve zeros and sets only the listed positions, where position 2 is list
        // index 0.
        auto with = [](std::initializer_list<std::pair<int, QVariant>> set) {
            QList<QVariant> values = zeros();
            for (const auto &[position, value] : set)
                values[position - 2] = value;
            return values;
        };
        // 0.96 rounded to single precision and widened back to a double exactly, the value the
        // 16-bit, 8-bit and single rows expect for a percentage of 4.
        const double single96 = 0.959999978542327880859375;
        // Zeros and hundreds each leave the product at 1, so three hundreds among nine zeros still
        // give 1.0.
        QTest::newRow("all 0 or 100 give exactly 1") << "SMALLINT" << with({{3, 100}, {7, 100}, {13, 100}}) << 1.0;
        // Fifty leaves a factor of one half at each of twelve positions: 0.5 to the twelfth is
        // 1/4096, that is 0.000244140625.
        QTest::newRow("all 50 give two to the minus twelve") << "SMALLINT" << QList<QVariant>(12, 50) << 0.000244140625;
        QTest::newRow("98 then 4, 16-bit: 4 through single precision") << "SMALLINT" << with({{5, 98}, {9, 4}}) << 0.98 * single96;
        QTest::newRow("98 then 4, 8-bit: as 16-bit") << "TINYINT" << with({{5, 98}, {9, 4}}) << 0.98 * single96;
        QTest::newRow("98 then 4, single precision column") << "SINGLE" << with({{5, 98}, {9, 4}}) << 0.98 * single96;
        // REAL is listed apart because SQLite reads it as a double column, so it expects the
        // product of 0.98 and 0.96 in full double precision.
        QTest::newRow("98 then 4, REAL is a double column") << "REAL" << with({{5, 98}, {9, 4}}) << 0.98 * 0.96;
        QTest::newRow("98 then 4, 32-bit: double precision throughout") << "INTEGER" << with({{5, 98}, {9, 4}}) << 0.98 * 0.96;
        QTest::newRow("98 then 4, double column: double precision throughout") << "DOUBLE" << with({{5, 98}, {9, 4}}) << 0.98 * 0.96;
        // With 4 at position 2 and 98 at position 13 the single-precision 0.96 comes first, is
        // multiplied by 98 and only then divided by 100, which differs slightly from 0.98 times
        // 0.96.
        QTest::newRow("4 before 98: the quotient by 100 comes last") << "SMALLINT" << with({{2, 4}, {13, 98}}) << (single96 * 98) / 100;
        // Per the row name, 50 takes the second step, giving 0.5, and 51 the first, giving 51/100;
        // the product is 0.5 times 51 divided by 100, that is 0.255.
        QTest::newRow("50 takes the second step, 51 the first") << "SMALLINT" << with({{2, 50}, {3, 51}}) << 0.5 * 51 / 100;
        // Above 100 no limit applies: 150 yields a factor of 1.5.
        QTest::newRow("150 is not refused") << "SMALLINT" << with({{4, 150}}) << 1.5;
        // A negative 16-bit percentage gives 1.1 rounded to single precision, shown here digit for
        // digit.
        QTest::newRow("-10 in a 16-bit column") << "SMALLINT" << with({{4, -10}}) << 1.10000002384185791015625;
        QTest::newRow("-10 in a double column") << "DOUBLE" << with({{4, -10}}) << 1.1;
        // FLOAT4 holding a fraction is expected to follow the double path: 50.5 gives 0.505
        // exactly as a double, not its single-precision neighbour.
        QTest::newRow("50.5 in a single column goes the double way") << "FLOAT4" << with({{6, 50.5}}) << 0.505;
        // A TEXT column holding the digit 4 is read as a double, so the factor is the double 0.96.
        QTest::newRow("text digits count as a double") << "TEXT" << with({{6, QStringLiteral("4")}}) << 0.96;
    }

    void computeMlf()
    {
        QFETCH(QString, type);
        QFETCH(QList<QVariant>, values);
        QFETCH(double, expected);
        // A fresh file per row, with the row's declared type in every percentage column.
        TestDatabase database(databasePath(), nhbaseSql(type, values));
        connect(database);
        // The recordset stands on record 1, the row ComputeMlf reads by position.
        olbra::Ref<olbra::Recordset> recordset = (*m_state).gConn->GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
        // QCOMPARE on doubles is fuzzy only to about twelve significant digits, so the single- and
        // double-precision products, which differ near the eighth digit, are still told apart.
        QCOMPARE(modPatch::ComputeMlf(*recordset), expected);
        QVERIFY(!recordset->isEOF()); // the row stays current
    }

    // The placements cover both extremes of the range 2 to 13 and two neighbours, so the order in
    // which PRO and RES are met is checked both ways.
    void computeMlfUsesUnsavedValuesWhereverTheyStand_data()
    {
        QTest::addColumn<int>("proPosition");
        QTest::addColumn<int>("resPosition");
        QTest::newRow("PRO first, RES last") << 2 << 13;
        QTest::newRow("RES first, PRO last") << 13 << 2;
        QTest::newRow("side by side") << 7 << 8;
    }

    // Shows that ComputeMlf reads the values held in the recordset, edits included, and that the
    // order the two are met in follows their positions.
    void computeMlfUsesUnsavedValuesWhereverTheyStand()
    {
        QFETCH(int, proPosition);
        QFETCH(int, resPosition);
        // The stored row says PRO 0 and RES 100; the unsaved 98 and 4 must be what counts.
        QList<QVariant> values = zeros();
        // With PRO 0 and RES 100 stored, a read of the stored row would yield exactly 1, far from
        // either expected result.
        values[resPosition - 2] = 100;
        TestDatabase database(databasePath(), nhbaseSql(QStringLiteral("SMALLINT"), values, proPosition, resPosition));
        connect(database);
        olbra::Ref<olbra::Recordset> recordset = (*m_state).gConn->GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
        // Set through the recordset only and not saved, so only a read of the recordset's own
        // values sees 98 and 4.
        recordset->Fields().Item("PRO").setValue(Variant::ofInteger(98));
        recordset->Fields().Item("RES").setValue(Variant::ofInteger(4));
        const double single96 = 0.959999978542327880859375;
        // When PRO comes first the product is 0.98 times the single 0.96; when RES comes first the
        // single 0.96 is multiplied by 98 and divided by 100 last.
        const double expected = proPosition < resPosition ? 0.98 * single96 : (single96 * 98) / 100;
        QCOMPARE(modPatch::ComputeMlf(*recordset), expected);
        // The unsaved edit never reached the file: the second connection still reads PRO 0.
        QCOMPARE(database.scalar(QStringLiteral("SELECT PRO FROM NHBASE")).toInt(), 0);
    }

    // Each row gives the failure number and the start of its description that ComputeMlf must
    // raise.
    void computeMlfFails_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("description");
        QList<QVariant> withNull = zeros();
        // List index 5 is position 7, one of the T columns, neither PRO nor RES.
        withNull[5] = QVariant();
        QList<QVariant> withWord = zeros();
        // A word in a TEXT column, which cannot be turned into a number.
        withWord[5] = QStringLiteral("neg");
        QTest::newRow("a Null percentage") << nhbaseSql(QStringLiteral("SMALLINT"), withNull) << 94 << "Invalid use of Null";
        QTest::newRow("text that is not a number") << nhbaseSql(QStringLiteral("TEXT"), withWord) << 13
                                                   << "Type mismatch: the percentage \"neg\" is not a number";
        // Eight percentages make 11 columns in all, so a read at position 11 finds no column.
        QTest::newRow("fewer than fourteen columns") << nhbaseSql(QStringLiteral("SMALLINT"), QList<QVariant>(8, 0)) << 3265
                                                     << "Item cannot be found: no field at position 11 of 11";
        // The row is deleted after being made, so the query opens with no current row.
        QTest::newRow("no current row") << nhbaseSql(QStringLiteral("SMALLINT"), zeros()) + "DELETE FROM NHBASE;" << 3021
                                        << "Either BOF or EOF is True: there is no current row of table NHBASE";
    }

    void computeMlfFails()
    {
        QFETCH(QString, sql);
        QFETCH(int, number);
        QFETCH(QString, description);
        TestDatabase database(databasePath(), sql);
        connect(database);
        olbra::Ref<olbra::Recordset> recordset = (*m_state).gConn->GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
        // Only the expected olbra::Failure is caught; any other exception escapes to the test
        // runner and fails the row.
        try {
            modPatch::ComputeMlf(*recordset);
            QFAIL("ComputeMlf gave a result");
        } catch (const Failure &failure) {
            // The number and the description prefix are both checked, so a failure with the right
            // text but the wrong number still fails.
            QCOMPARE(failure.number(), number);
            QVERIFY2(failure.description().startsWith(description), qPrintable(failure.description()));
        }
    }

    // Each row gives the input, the text FormatMlf must produce and the double RoundMlf must
    // return, both at six decimals at most.
    void roundMlf_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("rounded");
        // 0.98 times the single-precision 0.96, the frequency the patch computes, which rounds to
        // 0.9408.
        QTest::newRow("the patched frequency") << 0.9407999789714813 << "0.9408" << 0.9408;
        QTest::newRow("twelve at 50") << 0.000244140625 << "0.000244" << 0.000244;
        QTest::newRow("six decimals or fewer stay") << 0.5 << "0.5" << 0.5;
        QTest::newRow("one") << 1.0 << "1" << 1.0;
        QTest::newRow("above one") << 1.5 << "1.5" << 1.5;
        QTest::newRow("well above one") << 150.123456789 << "150.123457" << 150.123457;
        QTest::newRow("zero") << 0.0 << "0" << 0.0;
        // The seventh decimal is 5, which rounds up, so 0.0000015 becomes 0.000002.
        QTest::newRow("half up on the first digit cut") << 0.0000015 << "0.000002" << 0.000002;
        QTest::newRow("below half goes down") << 0.00000149 << "0.000001" << 0.000001;
        // Rounding up the sixth decimal carries through every 9 into the units, giving the text
        // "1" with no decimals left.
        QTest::newRow("the carry runs into the units") << 0.9999995 << "1" << 1.0;
        // The binary values below lie just under the half; their fifteen-digit form ends in 5.
        QTest::newRow("15 digits decide: 0.1234565") << 0.1234565 << "0.123457" << 0.123457;
        // As a double, 5e-7 lies a little under the half, yet its fifteen-digit form ends in 5,
        // which rounds up to 0.000001.
        QTest::newRow("15 digits decide: 5e-7") << 5e-7 << "0.000001" << 0.000001;
        // Anything under half a millionth rounds to 0, written "0".
        QTest::newRow("tiny values vanish") << 1e-9 << "0" << 0.0;
        // Negative values keep their sign and their decimals.
        QTest::newRow("negative") << -0.25 << "-0.25" << -0.25;
    }

    // Both the text and the number are checked, so a routine that rounded correctly but printed a
    // different form still fails.
    void roundMlf()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QFETCH(double, rounded);
        QCOMPARE(modPatch::FormatMlf(value), text);
        QCOMPARE(modPatch::RoundMlf(value), rounded);
    }

    // Both the Qt default locale and the C library locale are switched, since either one could
    // supply a decimal comma.
    void roundMlfIgnoresTheLocale()
    {
        // A decimal comma in the user's locale must not change the stored number.
        const QLocale saved;
        // The default is switched to a German locale, which uses a decimal comma.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // setlocale with a null pointer only asks for the current locale; it can return null,
        // hence the fallback to "C" below.
        const char *before = std::setlocale(LC_ALL, nullptr);
        // The name is copied into a string because the next setlocale call may overwrite the text
        // the returned pointer points to.
        const std::string previous = before ? before : "C";
        // The C library locale is switched to German with UTF-8 for the two calls that follow.
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        const double rounded = modPatch::RoundMlf(0.9407999789714813);
        const QString text = modPatch::FormatMlf(0.9407999789714813);
        // Both locales are restored before any QCOMPARE, because a failing comparison returns at
        // once and would leave the German settings for later tests.
        std::setlocale(LC_ALL, previous.c_str());
        QLocale::setDefault(saved);
        QCOMPARE(text, QStringLiteral("0.9408"));
        QCOMPARE(rounded, 0.9408);
    }

    // Stored PRO 2 at position 5, RES 100 at position 9, and a third 100 at position 10; after the
    // patch sets 98 and 4 the hundred contributes a factor of 1, so MLF becomes 0.98 times the
    // single 0.96, rounded to 0.9408.
    void patchDatabaseSucceeds()
    {
        QList<QVariant> values = zeros();
        values[3] = 2;   // PRO before the patch
        values[7] = 100; // RES before the patch
        values[8] = 100;
        TestDatabase database(databasePath(), nhbaseSql(QStringLiteral("SMALLINT"), values) + PanelsSql);
        connect(database);

        // PatchDatabase returns true with its transaction still open; committing it is up to the
        // caller.
        QVERIFY(modPatch::PatchDatabase(*m_state, m_work));

        // One change, not yet saved: other programs still read the old rows and cannot write.
        QCOMPARE(database.scalar("SELECT PRO FROM NHBASE WHERE ID = 1").toInt(), 2);
        QCOMPARE(database.scalar("SELECT DBVersion FROM Panels WHERE panelcode = 'NH'").toString(), QStringLiteral("2.07"));
        // The patch's connection holds a write lock until the commit, so the second connection's
        // UPDATE throws.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, database.exec(QStringLiteral("UPDATE Panels SET DBVersion = 'x'")));
        (*m_state).gConn->CommitTrans();

        QCOMPARE(database.scalar("SELECT PRO FROM NHBASE WHERE ID = 1").toInt(), 98);
        QCOMPARE(database.scalar("SELECT RES FROM NHBASE WHERE ID = 1").toInt(), 4);
        QCOMPARE(database.scalar("SELECT MLF FROM NHBASE WHERE ID = 1").toDouble(), 0.9408);
        // PRO stored with integer storage class and MLF with real, so the new values were written
        // as numbers, not text.
        QCOMPARE(database.storageClass("SELECT PRO FROM NHBASE"), QStringLiteral("integer"));
        QCOMPARE(database.storageClass("SELECT MLF FROM NHBASE"), QStringLiteral("real"));
        // The stamp date and version go on the NH row only; the NF row keeps 2007-06-12.
        QCOMPARE(database.scalar("SELECT lastupdated FROM Panels WHERE panelcode = 'NH'").toString(), QStringLiteral("2008-01-18"));
        QCOMPARE(database.scalar("SELECT DBVersion FROM Panels WHERE panelcode = 'NH'").toString(), QStringLiteral("2.08"));
        QCOMPARE(database.scalar("SELECT lastupdated FROM Panels WHERE panelcode = 'NF'").toString(), QStringLiteral("2007-06-12"));
        // Progress reaches 10 and 50 and nothing further within PatchDatabase.
        QCOMPARE(m_window->progress, (QList<float>{10, 50}));
        QVERIFY(m_desktop->boxes.isEmpty());
        // Zero in gPatchError marks a run in which no step failed.
        QCOMPARE((*m_state).gPatchError, std::int16_t(0));
    }

    void patchDatabaseStampsAsTheColumnTakesIt_data()
    {
        QTest::addColumn<QString>("declaredType");
        QTest::addColumn<QString>("stored");
        // A DATE column receives the stamp in ISO order.
        QTest::newRow("date column") << "DATE" << "2008-01-18";
        // A TEXT column receives it as month, day and year separated by slashes.
        QTest::newRow("text column") << "TEXT" << "01/18/2008";
    }

    void patchDatabaseStampsAsTheColumnTakesIt()
    {
        QFETCH(QString, declaredType);
        QFETCH(QString, stored);
        // The NH row starts with a NULL version, which the version rule lets through, so only the
        // column's declared type decides the stamp's form.
        TestDatabase database(databasePath(),
                              nhbaseSql(QStringLiteral("SMALLINT"), zeros())
                                  + QStringLiteral("CREATE TABLE Panels (panelcode TEXT, lastupdated %1, DBVersion TEXT);"
                                                   "INSERT INTO Panels VALUES ('NH', NULL, NULL);").arg(declaredType));
        connect(database);
        QVERIFY(modPatch::PatchDatabase(*m_state, m_work));
        (*m_state).gConn->CommitTrans();
        QCOMPARE(database.scalar("SELECT lastupdated FROM Panels").toString(), stored);
    }

    // Each row gives the file, the first line of the one failure box, and the progress values seen
    // before the failure.
    void patchDatabaseFails_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QList<float>>("progress");
        QList<QVariant> withNull = zeros();
        // List index 10 is position 12, a T column.
        withNull[10] = QVariant();
        const QString organism = nhbaseSql(QStringLiteral("SMALLINT"), zeros());

        // The two missing rows are told apart by their tables.
        QTest::newRow("no organism record 1") << organism + "UPDATE NHBASE SET ID = 2;" + PanelsSql
                                              << "Error : 3021 Either BOF or EOF is True: there is no current row of table NHBASE"
                                              << QList<float>{10};
        QTest::newRow("a Null percentage") << nhbaseSql(QStringLiteral("SMALLINT"), withNull) + PanelsSql
                                           << "Error : 94 Invalid use of Null" << QList<float>{10};
        // The NH row is read for its version before anything is written.
        QTest::newRow("no NH panel row") << organism + PanelsSql + "DELETE FROM Panels WHERE panelcode = 'NH';"
                                         << "Error : 3021 Either BOF or EOF is True: table Panels has no row panelcode = 'NH'" << QList<float>{10};
        // The number is shown as the program reports it; these rows only check that the text
        // matches.
        QTest::newRow("no Panels table") << organism << "Error : -2147221503 no such table: Panels (while running the query)"
                                         << QList<float>{10};
        QTest::newRow("no MLF column") << organism + "ALTER TABLE NHBASE DROP COLUMN MLF;" + PanelsSql
                                       << "Error : 3265 Item cannot be found: no field named 'MLF'" << QList<float>{10};
        // Found after the organism record was saved: the save is undone with the rest.
        QTest::newRow("the panel refuses the stamp")
            << organism + PanelsSql + "CREATE TRIGGER keep BEFORE UPDATE ON Panels BEGIN SELECT RAISE(ABORT, 'panels are read-only'); END;"
            << "Error : -2147219693 panels are read-only (while saving the row)" << QList<float>{10, 50};
    }

    void patchDatabaseFails()
    {
        QFETCH(QString, sql);
        QFETCH(QString, firstLine);
        QFETCH(QList<float>, progress);
        TestDatabase database(databasePath(), sql);
        // Returns an empty text when there is no Panels table, so the before-and-after comparison
        // also holds for the row without one.
        auto panels = [&database] {
            if (database.scalar("SELECT count(*) FROM sqlite_schema WHERE name = 'Panels'").toInt() == 0)
                return QString();
            // Date and version of every panel row run together, so any change to either shows up.
            return database.scalar("SELECT group_concat(lastupdated || DBVersion) FROM Panels").toString();
        };
        const QString panelsBefore = panels();
        connect(database);

        // False means a failure was reported; the checks below show what the failure left behind.
        QVERIFY(!modPatch::PatchDatabase(*m_state, m_work));

        // Exactly one box: the failure line, a CR LF break and the patch context text.
        QCOMPARE(boxTexts(), QStringList{firstLine + "\r\n" + PatchContext});
        QCOMPARE(m_desktop->boxes.first().kind, olbra::BoxKind::Failure);
        // Minus one in gPatchError marks a failed step.
        QCOMPARE((*m_state).gPatchError, std::int16_t(-1));
        QCOMPARE(m_window->progress, progress);
        // No row holds the patched PRO 98, including the case where the organism record was saved
        // before the panel refused its stamp.
        QCOMPARE(database.scalar("SELECT count(*) FROM NHBASE WHERE PRO = 98").toInt(), 0);
        QCOMPARE(panels(), panelsBefore);
        // Rolled back before the report: no lock is left, nothing is left to save.
        QCOMPARE(failureOf([&] { database.exec(QStringLiteral("BEGIN IMMEDIATE; ROLLBACK;")); }), QString());
        // A commit now fails with the transaction-state error, so the rollback happened before the
        // box was shown.
        QCOMPARE(failureOf([this] { (*m_state).gConn->CommitTrans(); }),
                 failed(olbra::ErrorCode::TransactionState, QStringLiteral("No transaction is in progress to commit")));
    }

    // Each row gives DBVersion's declared type, the NH version as an SQL literal, any further NH
    // rows, and the expected refusal line, empty when the patch must go through.
    void theVersionFoundDecides_data()
    {
        QTest::addColumn<QString>("type");    // DBVersion's declared type
        QTest::addColumn<QString>("version"); // SQL literal of the NH row's DBVersion
        QTest::addColumn<QString>("more");    // further NH rows' versions, as SQL literals
        QTest::addColumn<QString>("report");  // the refusal's first line; empty: patched

        // The newer-version refusal text, with its own error number and the version as read back
        // from the file.
        const auto newer = [](const char *found) {
            return QStringLiteral("Error : %1 The NH database is at version %2, newer than this patch's 2.08: nothing was changed.")
                .arg(olbra::ErrorCode::NewerDatabase)
                .arg(QLatin1String(found));
        };
        // The unreadable-version refusal text, with its own number, quoting the raw value.
        const auto unreadable = [](const char *found) {
            return QStringLiteral("Error : %1 The NH database's version \"%2\" cannot be read as a version, so it may be newer than "
                                  "this patch's 2.08: nothing was changed.")
                .arg(olbra::ErrorCode::UnreadableVersion)
                .arg(QLatin1String(found));
        };
        const QString text = QStringLiteral("VARCHAR(10)");
        // The rule itself, row by row, is tst_versionrule's; here a text, a Null and each declared
        // kind as the file reads it back.
        QTest::newRow("text 2.09") << text << "'2.09'" << "" << newer("2.09");
        QTest::newRow("text 2.08: this patch's own") << text << "'2.08'" << "" << "";
        QTest::newRow("text v2.09 cannot be read") << text << "'v2.09'" << "" << unreadable("v2.09");
        QTest::newRow("Null: no version") << text << "NULL" << "" << "";
        // Per the row name, the value built here is larger than the 1 MiB the patch reads, so it
        // is refused as unreadable without being quoted.
        QTest::newRow("a text larger than the connection reads cannot be read")
            << text << "printf('%.*c', 2000000, '9')" << ""
            << QStringLiteral("Error : %1 The NH database's version cannot be read: a value of table Panels is larger than the 1 MiB "
                              "this patch reads, so it may be newer than this patch's 2.08: nothing was changed.")
                   .arg(olbra::ErrorCode::UnreadableVersion);
        // Numbers: at their column's precision, written in their shortest form.
        QTest::newRow("REAL 2.07") << "REAL" << "2.07" << "" << "";
        QTest::newRow("REAL 2.1") << "REAL" << "2.1" << "" << newer("2.1");
        QTest::newRow("REAL 3") << "REAL" << "3" << "" << newer("3");
        // 2.08 as single precision stores it; read at the SINGLE column's own precision it is 2.08
        // again, the patch's own version.
        QTest::newRow("SINGLE 2.08 as a single stores it") << "SINGLE" << "2.0799999237060547" << "" << "";
        QTest::newRow("SINGLE 2.09") << "SINGLE" << "2.09" << "" << newer("2.09");
        // The double 3.0 is quoted in its shortest form, "3".
        QTest::newRow("DOUBLE 3.0") << "DOUBLE" << "3.0" << "" << newer("3");
        QTest::newRow("INTEGER 2") << "INTEGER" << "2" << "" << "";
        QTest::newRow("INTEGER holding n/a") << "INTEGER" << "'n/a'" << "" << unreadable("n/a");
        // The largest 64-bit integer is quoted with all its digits, not in a shortened double
        // form.
        QTest::newRow("INTEGER holding the largest integer, told digit for digit")
            << "INTEGER" << "9223372036854775807" << "" << newer("9223372036854775807");
        // 70000 exceeds the 16-bit range but is still read and found newer.
        QTest::newRow("SMALLINT 70000 does not fit, yet is read") << "SMALLINT" << "70000" << "" << newer("70000");
        // A DOUBLE column has numeric affinity in SQLite, so the text '2.09' is stored and read
        // back as the number 2.09.
        QTest::newRow("text 2.09 in a number column") << "DOUBLE" << "'2.09'" << "" << newer("2.09");
        // Every NH row counts.
        QTest::newRow("a second NH row at 2.10") << text << "'2.07'" << "('NH', '2007-09-03', '2.10')" << newer("2.10");
        QTest::newRow("a second NH row unreadable") << text << "'2.07'" << "('NH', '2007-09-03', 'x')" << unreadable("x");
        // An older second row and a row with a NULL version both pass.
        QTest::newRow("a second NH row older") << text << "'2.07'" << "('NH', '2007-09-03', '2.01'), ('NH', NULL, NULL)" << "";
    }

    // The one rule for the version found, through the routine Apply runs: a newer or unreadable
    // version writes nothing and is reported with its own number.
    void theVersionFoundDecides()
    {
        QFETCH(QString, type);
        QFETCH(QString, version);
        QFETCH(QString, more);
        QFETCH(QString, report);
        TestDatabase database(databasePath(),
                              nhbaseSql(QStringLiteral("SMALLINT"), zeros())
                                  + QStringLiteral("CREATE TABLE Panels (panelcode VARCHAR(4), lastupdated DATE, DBVersion %1);"
                                                   "INSERT INTO Panels VALUES ('NF', '2007-06-12', '2.07'), ('NH', '2007-09-03', %2)%3;")
                                        .arg(type, version, more.isEmpty() ? QString() : QLatin1Char(',') + more));
        // quote() writes NULL distinctly from an empty text, so a NULL turned into any value would
        // show.
        const auto panels = [&database] { return database.scalar("SELECT group_concat(quote(lastupdated) || quote(DBVersion), ' ') FROM Panels").toString(); };
        const QString panelsBefore = panels();
        connect(database);

        const bool patched = modPatch::PatchDatabase(*m_state, m_work);
        // The patch goes through exactly when the row expects no refusal.
        QCOMPARE(patched, report.isEmpty());
        if (patched) {
            (*m_state).gConn->CommitTrans();
            QCOMPARE(database.scalar("SELECT lastupdated FROM Panels WHERE panelcode = 'NH'").toString(), QStringLiteral("2008-01-18"));
            QCOMPARE(database.scalar("SELECT PRO FROM NHBASE WHERE ID = 1").toInt(), 98);
            QVERIFY(m_desktop->boxes.isEmpty());
            // Once patched, the version found is the patch's own: a second run goes on.
            (*m_state).gConn->BeginTrans();
            // Once the patch has stamped the row, its 2.08 is the patch's own version, so no
            // refusal comes back.
            QVERIFY(!modPatch::VersionRefusal(*(*m_state).gConn));
            (*m_state).gConn->RollbackTrans();
            return;
        }
        QCOMPARE(boxTexts(), QStringList{report + "\r\n" + PatchContext});
        // The refusal comes before any write, so progress never reaches 50.
        QCOMPARE(m_window->progress, QList<float>{10});
        QCOMPARE(panels(), panelsBefore);
        QCOMPARE(database.scalar("SELECT PRO FROM NHBASE WHERE ID = 1").toInt(), 0);
    }

    // The frequency is read by position: a record whose PRO or RES stands outside the tests, or
    // whose MLF or ID stands among them, is refused before anything is written.
    void theRecordLayoutIsCheckedFirst_data()
    {
        // Each row gives the NHBASE layout and its row, and the expected refusal, empty when the
        // layout is accepted.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("report"); // empty: patched
        // Positions here count from 0, the same count as the quoted range 2 to 13.
        const auto refused = [](const char *column, int position, const char *where) {
            return QStringLiteral("Error : %1 The NHBASE column %2 stands at position %3, %4 the test percentages (positions 2 to 13) "
                                  "from which the frequency is computed: nothing was changed.")
                .arg(olbra::ErrorCode::RecordLayout)
                .arg(QLatin1String(column))
                .arg(position)
                .arg(QLatin1String(where));
        };
        // Ten test columns plus PRO and RES make the twelve percentages of positions 2 to 13.
        const QString tests = QStringLiteral("T2 SMALLINT, T3 SMALLINT, T4 SMALLINT, T5 SMALLINT, T6 SMALLINT, T7 SMALLINT, "
                                             "T8 SMALLINT, T9 SMALLINT, T10 SMALLINT, T11 SMALLINT");
        const QString tenZeros = QStringLiteral("0, 0, 0, 0, 0, 0, 0, 0, 0, 0");
        // ID 0, Organism 1, PRO 2, the ten tests 3 to 12, RES 13, MLF 14: PRO and RES are the ends
        // of the range, so the patch is let through.
        QTest::newRow("PRO and RES first and last of the tests")
            << QStringLiteral("CREATE TABLE NHBASE (ID INTEGER PRIMARY KEY, Organism TEXT, PRO SMALLINT, %1, RES SMALLINT, MLF DOUBLE);"
                              "INSERT INTO NHBASE VALUES (1, 'N. gonorrhoeae', 100, %2, 100, 0.5);").arg(tests, tenZeros)
            << "";
        // ID 0, Organism 1, PRO 2, MLF 3: MLF sits inside the range, at position 3.
        QTest::newRow("MLF among the tests")
            << QStringLiteral("CREATE TABLE NHBASE (ID INTEGER PRIMARY KEY, Organism TEXT, PRO SMALLINT, MLF DOUBLE, RES SMALLINT, %1, X SMALLINT);"
                              "INSERT INTO NHBASE VALUES (1, 'N. gonorrhoeae', 100, 0.5, 100, %2, 0);").arg(tests, tenZeros)
            << refused("MLF", 3, "among");
        // X at 3 pushes the tests to 4 to 13 and MLF to 14, leaving RES at 15, past the range.
        QTest::newRow("RES after the tests")
            << QStringLiteral("CREATE TABLE NHBASE (ID INTEGER PRIMARY KEY, Organism TEXT, PRO SMALLINT, X SMALLINT, %1, MLF DOUBLE, RES SMALLINT);"
                              "INSERT INTO NHBASE VALUES (1, 'N. gonorrhoeae', 100, 0, %2, 0.5, 100);").arg(tests, tenZeros)
            << refused("RES", 15, "outside");
        // PRO comes first, at position 0, before the range begins.
        QTest::newRow("PRO before the tests")
            << QStringLiteral("CREATE TABLE NHBASE (PRO SMALLINT, ID INTEGER PRIMARY KEY, Organism TEXT, X SMALLINT, %1, RES SMALLINT, MLF DOUBLE);"
                              "INSERT INTO NHBASE VALUES (100, 1, 'N. gonorrhoeae', 0, %2, 100, 0.5);").arg(tests, tenZeros)
            << refused("PRO", 0, "outside");
        // Organism 0, X 1, PRO 2, ID 3: the key column sits inside the range.
        QTest::newRow("ID among the tests")
            << QStringLiteral("CREATE TABLE NHBASE (Organism TEXT, X SMALLINT, PRO SMALLINT, ID INTEGER PRIMARY KEY, RES SMALLINT, %1, MLF DOUBLE);"
                              "INSERT INTO NHBASE VALUES ('N. gonorrhoeae', 0, 100, 1, 100, %2, 0.5);").arg(tests, tenZeros)
            << refused("ID", 3, "among");
    }

    void theRecordLayoutIsCheckedFirst()
    {
        QFETCH(QString, sql);
        QFETCH(QString, report);
        TestDatabase database(databasePath(), sql + PanelsSql);
        // PRO, RES and MLF of the one row are joined so one comparison shows whether any of them
        // changed.
        const QString before = database.scalar("SELECT PRO || '|' || RES || '|' || MLF FROM NHBASE").toString();
        connect(database);

        const bool patched = modPatch::PatchDatabase(*m_state, m_work);
        QCOMPARE(patched, report.isEmpty());
        if (patched) {
            (*m_state).gConn->CommitTrans();
            // Ten tests at 0 with 98 and 4: 0.98 x 0.96 in single precision, rounded to six decimals.
            QCOMPARE(database.scalar("SELECT PRO || '|' || RES || '|' || MLF FROM NHBASE").toString(), QStringLiteral("98|4|0.9408"));
            return;
        }
        QCOMPARE(boxTexts(), QStringList{report + "\r\n" + PatchContext});
        // A refusal leaves the three values exactly as they were.
        QCOMPARE(database.scalar("SELECT PRO || '|' || RES || '|' || MLF FROM NHBASE").toString(), before);
        // Both panel rows still carry 2.07, so no stamp was written either.
        QCOMPARE(database.scalar("SELECT group_concat(DBVersion) FROM Panels").toString(), QStringLiteral("2.07,2.07"));
    }

    // PanelsSql brings one NH row and two more are added, so three rows carry the NH code.
    void patchDatabaseStampsOnlyTheFirstNhRow()
    {
        TestDatabase database(databasePath(), nhbaseSql(QStringLiteral("SMALLINT"), zeros()) + PanelsSql
                                                  + "INSERT INTO Panels VALUES ('NH', '2007-09-03', '2.07'), ('NH', '2007-09-03', '2.07');");
        connect(database);
        QVERIFY(modPatch::PatchDatabase(*m_state, m_work));
        (*m_state).gConn->CommitTrans();
        // Ordered by rowid, only the first NH row gets 2.08; the two later ones keep 2.07.
        QCOMPARE(database.scalar("SELECT group_concat(DBVersion, ' ') FROM (SELECT DBVersion FROM Panels WHERE panelcode = 'NH' ORDER BY rowid)").toString(),
                 QStringLiteral("2.08 2.07 2.07"));
    }

    // Each row gives the existing history and whether WriteUpdateHistory must add a row.
    void writeUpdateHistory_data()
    {
        QTest::addColumn<QString>("history");
        QTest::addColumn<bool>("adds");
        // An earlier patch's row, whose Reason never matches the key.
        const QString other = QStringLiteral("('2007-09-03', 0, 68, 'Patch NH0907-NH panel reference data')");
        const QString ours = QStringLiteral("('2008-01-20', 0, 76, '%1')").arg(Key);
        QTest::newRow("empty history") << QString() << true;
        // Only the last row counts: when it holds the key exactly, no row is added.
        QTest::newRow("last row holds the key") << other + ',' + ours << false;
        // The key in an earlier row but not the last still leads to a new row.
        QTest::newRow("key only in an earlier row") << ours + ',' + other << true;
        // Upper case does not match the key.
        QTest::newRow("key in other case") << other + QStringLiteral(",('2008-01-20', 0, 76, '%1')").arg(Key.toUpper()) << true;
        // A trailing blank does not match either, so no trimming is done.
        QTest::newRow("key with a trailing blank") << other + QStringLiteral(",('2008-01-20', 0, 76, '%1 ')").arg(Key) << true;
        // A NULL Reason in the last row matches nothing, so a row is added.
        QTest::newRow("last Reason is Null") << other + ",('2008-01-20', 0, 76, NULL)" << true;
    }

    void writeUpdateHistory()
    {
        QFETCH(QString, history);
        QFETCH(bool, adds);
        // The INSERT is added only when there is history, so the empty row runs CREATE TABLE
        // alone.
        TestDatabase database(databasePath(), UpdatesSql + (history.isEmpty() ? QString() : "INSERT INTO updates VALUES " + history + ';'));
        const int before = database.scalar("SELECT count(*) FROM updates").toInt();
        connect(database);

        // WriteUpdateHistory returns nothing; its outcome is read from the table, the boxes and
        // gPatchError.
        modPatch::WriteUpdateHistory(*m_state, m_work);

        QCOMPARE(database.scalar("SELECT count(*) FROM updates").toInt(), before + (adds ? 1 : 0));
        QVERIFY(m_desktop->boxes.isEmpty());
        QCOMPARE((*m_state).gPatchError, std::int16_t(0));
        // Status panel 0 shows the history step's status text while the step runs.
        QCOMPARE(m_window->panels[0], texts::HistoryStatus);
        if (adds) {
            // The newest row is the one with the highest rowid.
            const QString last = "SELECT %1 FROM updates ORDER BY rowid DESC LIMIT 1";
            QCOMPARE(database.scalar(last.arg("Date")).toString(), Today.toString(Qt::ISODate));
            QCOMPARE(database.scalar(last.arg("Minor")).toInt(), 0);
            QCOMPARE(database.scalar(last.arg("Build")).toInt(), 76);
            QCOMPARE(database.scalar(last.arg("Reason")).toString(), Key);
            // Build is stored with integer storage class, not as text.
            QCOMPARE(database.storageClass(last.arg("Build")), QStringLiteral("integer"));
        }
    }

    // Running the step twice leaves one row for the patch: the second run finds the patch's own
    // row last.
    void twoRunsLeaveOneRow()
    {
        TestDatabase database(databasePath(), UpdatesSql + "INSERT INTO updates VALUES ('2007-09-03', 0, 68, 'older patch');");
        connect(database);
        modPatch::WriteUpdateHistory(*m_state, m_work);
        modPatch::WriteUpdateHistory(*m_state, m_work);
        QCOMPARE(database.scalar("SELECT count(*) FROM updates WHERE Reason = '" + Key + "'").toInt(), 1);
        // Two rows in all: the older patch's and one new.
        QCOMPARE(database.scalar("SELECT count(*) FROM updates").toInt(), 2);
    }

    // The history key is cut to fifty characters counted by code point, not by UTF-16 unit.
    void historyKeyIsTheFirstFiftyCharacters()
    {
        TestDatabase database(databasePath(), UpdatesSql);
        connect(database);
        // Characters outside the basic plane count as one each and are never cut in half.
        const QString longName = QString(49, u'x') + QString::fromUtf8("\xF0\x9F\xA6\xA0") + QStringLiteral(" and more");
        (*m_state).gPatchName = longName;
        // 49 letters plus one character outside the basic plane make fifty characters but 51
        // UTF-16 units, so left(51) is the key and the surrogate pair stays whole.
        QCOMPARE(m_state->historyKey(), longName.left(51));
        modPatch::WriteUpdateHistory(*m_state, m_work);
        modPatch::WriteUpdateHistory(*m_state, m_work);
        // The second run compares against the cut key and finds its own row, so only one row
        // exists.
        QCOMPARE(database.scalar("SELECT count(*) FROM updates").toInt(), 1);
        QCOMPARE(database.scalar("SELECT Reason FROM updates").toString(), longName.left(51));
    }

    // Each row gives a history table that breaks the step and the first line of the box it must
    // show.
    void writeUpdateHistoryFails_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("no updates table") << "CREATE TABLE other (x);" << "Error : -2147221503 no such table: updates (while running the query)";
        QTest::newRow("no Reason column") << "CREATE TABLE updates (Date DATE, Minor SMALLINT, Build SMALLINT, Note TEXT);"
                                             "INSERT INTO updates VALUES ('2007-09-03', 0, 68, 'x');"
                                          << "Error : 3265 Item cannot be found: no field named 'Reason'";
        // The CHECK constraint refuses Build 76, the value the step writes.
        QTest::newRow("Build refuses 76") << "CREATE TABLE updates (Date DATE, Minor SMALLINT, Build SMALLINT CHECK (Build < 70), Reason TEXT);"
                                          << "Error : -2147221229 CHECK constraint failed: Build < 70 (while saving the row)";
    }

    void writeUpdateHistoryFails()
    {
        QFETCH(QString, sql);
        QFETCH(QString, firstLine);
        TestDatabase database(databasePath(), sql);
        // Returns -1 when there is no updates table, so the count comparison also holds when the
        // table is missing.
        auto rows = [&database] {
            if (database.scalar("SELECT count(*) FROM sqlite_schema WHERE name = 'updates'").toInt() == 0)
                return -1;
            return database.scalar("SELECT count(*) FROM updates").toInt();
        };
        const int before = rows();
        connect(database);
        modPatch::WriteUpdateHistory(*m_state, m_work);
        // One box: the failure line, CR LF and the history step's context text.
        QCOMPARE(boxTexts(), QStringList{firstLine + "\r\n" + HistoryContext});
        // The failed write left the table's row count unchanged.
        QCOMPARE(rows(), before);
        QCOMPARE((*m_state).gPatchError, std::int16_t(-1));
        QVERIFY((*m_state).gConn->IsConnected()); // the caller carries on with the connection
    }

    // CloseRecordset takes a reference that may be empty, open or already closed, and leaves it
    // empty in each case.
    void closeRecordset()
    {
        TestDatabase database(databasePath(), UpdatesSql);
        connect(database);
        olbra::Ref<olbra::Recordset> none;
        // An empty reference is accepted and stays empty.
        modPatch::CloseRecordset(none);
        QVERIFY(none.isNone());

        olbra::Ref<olbra::Recordset> open = (*m_state).gConn->GetRecordset(QStringLiteral("Select * from updates"));
        // A field taken before the close outlives the recordset, so it can show that the close
        // really happened.
        olbra::Field field = open->Fields().Item("Reason");
        modPatch::CloseRecordset(open);
        QVERIFY(open.isNone());
        // Reading the field after the close throws a Failure.
        QVERIFY_THROWS_EXCEPTION(Failure, field.Value());

        // A recordset closed already is only released, not closed twice.
        olbra::Ref<olbra::Recordset> closed = (*m_state).gConn->GetRecordset(QStringLiteral("Select * from updates"));
        closed->Close();
        // The recordset is already closed, so CloseRecordset only releases the reference.
        modPatch::CloseRecordset(closed);
        QVERIFY(closed.isNone());
    }
};

QTEST_GUILESS_MAIN(tst_patch)
#include "tst_patch.moc"
