// Start-up and Apply on product databases that are damaged, odd or out of reach: missing tables and
// columns, unexpected column types, Nulls, text where numbers belong, huge values, names with quotes,
// a file that cannot be written and a file another program keeps locked. Each must end in a report
// that names the failure, with nothing written beyond what the patch writes, and a program that
// still finishes and exits as it should.
#include "support/SettingsFolder.h"
#include "support/CaseState.h"
#include "support/AsAnotherUser.h"
#include "support/DatabaseReader.h"
#include "support/FaultVfs.h"
#include "support/PatchTexts.h"
#include "support/StandInPlatform.h"
#include "support/TestDatabase.h"
#include "window/frmUpdateMe.h"
#include "patch/modPatch.h"
#include "support/CapturingWindow.h"

#include <QCheckBox>
#include <QDataStream>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString &Key = texts::PatchName;
using texts::CloseContext;
using texts::SaveContext;
using texts::errorReport;
using texts::HistoryContext;
using texts::OpenContext;
using texts::PatchContext;
// The day the stand-in desktop gives for today: the history row must carry it.
const QDate TestDay(2008, 1, 21);

// A covering index on the history, and statistics that make the engine read the history through
// it, in the order of the reasons rather than the order the rows were added.
const QString CoveringHistoryIndex = QStringLiteral(
    "CREATE INDEX byReason ON updates (Reason DESC, Date, Minor, Build); ANALYZE;"
    "UPDATE sqlite_stat1 SET stat = '1000000 1 1 1 1 sz=1' WHERE idx = 'byReason';"
    "UPDATE sqlite_stat1 SET stat = '1000000 sz=250' WHERE tbl = 'updates' AND idx IS NULL;");

const QString OrganismOld = QStringLiteral("100|100|0.99");
const QString OrganismNew = QStringLiteral("98|4|0.9408");
const QString PanelOld = QStringLiteral("2007-09-03|2.07");
const QString PanelNew = QStringLiteral("2008-01-18|2.08");

// Engine refusals as the program numbers them.
int engine(int code) { return olbra::ErrorCode::fromEngine(code); }

/// How the file is out of the program's reach while it runs.
enum class Reach {
    Open,
    ReadOnlyFile,
    ReadOnlyFolder,
    LockedBeforeStart, // another program holds an exclusive lock from before start-up
    LockedAfterStart,  // ... takes it between start-up and Apply
    WritingAfterStart, // ... is in the middle of a write of its own (reserved lock)
    DiskFull,          // the disk has no room for the file to grow by a page
};

QStringList columns(const DatabaseReader &reader, const QString &table)
{
    return reader.rows(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
}

/// The written columns of the first row a query of the patch selects; "-" for a column the table
/// lacks, "no table" when there is none.
QString written(const DatabaseReader &reader, const QString &table, const QString &where, const QStringList &names)
{
    const QStringList present = columns(reader, table);
    if (present.isEmpty())
        return QStringLiteral("no table");
    QStringList values;
    for (const QString &name : names) {
        const bool has = present.contains(name, Qt::CaseInsensitive);
        const QStringList found = has ? reader.rows(QStringLiteral("SELECT \"%1\" FROM \"%2\" WHERE %3 LIMIT 1").arg(name, table, where))
                                      : QStringList{QStringLiteral("-")};
        values << found.value(0, QStringLiteral("no row"));
    }
    return values.join(u'|');
}

/// Every table's rows, in their stored order, each value with its declared type; the rows and
/// columns the patch may write are masked, and updates is left to the caller.
QMap<QString, QStringList> dump(const DatabaseReader &reader)
{
    QMap<QString, QStringList> tables;
    tables[QStringLiteral("(schema)")] = reader.rows(QStringLiteral("SELECT type, name, sql FROM sqlite_schema ORDER BY name"));
    for (const QString &table : reader.rows(QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"))) {
        QString quoted = table;
        quoted.replace(u'"', QStringLiteral("\"\""));
        // A table without rowids is read in the order of its key.
        DatabaseReader::Result result = reader.query(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(quoted));
        if (!result.prepared)
            result = reader.query(QStringLiteral("SELECT * FROM \"%1\"").arg(quoted));
        for (const QList<DatabaseReader::Value> &values : std::as_const(result.rows)) {
            QMap<QString, QString> row;
            for (qsizetype i = 0; i < values.size(); ++i)
                row[result.names[i].toUpper()] = (values[i].isNull() ? QStringLiteral("NULL") : values[i].text) + u':' + result.declaredTypes[i];
            QStringList masked;
            if (table.compare(QLatin1String("NHBASE"), Qt::CaseInsensitive) == 0 && row.value(QStringLiteral("ID")).startsWith(QLatin1String("1:")))
                masked = {QStringLiteral("PRO"), QStringLiteral("RES"), QStringLiteral("MLF")};
            if (table.compare(QLatin1String("Panels"), Qt::CaseInsensitive) == 0 && row.value(QStringLiteral("PANELCODE")).startsWith(QLatin1String("NH:")))
                masked = {QStringLiteral("LASTUPDATED"), QStringLiteral("DBVERSION")};
            QStringList line;
            for (auto column = row.cbegin(); column != row.cend(); ++column)
                line << column.key() + u'=' + (masked.contains(column.key()) ? QStringLiteral("(written)") : column.value());
            tables[table] << line.join(u'|');
        }
        if (!result.ok())
            tables[table] << QStringLiteral("error: ") + result.error;
    }
    return tables;
}

/// What one run of the program showed and did, from start-up to Exit.
struct Run {
    QStringList failures; // failure boxes
    QStringList others;   // notices and questions
    int ends = 0;
    QStringList uncaught;
    bool finished = false; // Apply disabled, "&Exit"
    QString reason;
    bool gone = false; // the window unloaded after Exit
    int exitCode = -1;

    friend QDataStream &operator<<(QDataStream &out, const Run &run)
    {
        return out << run.failures << run.others << run.ends << run.uncaught << run.finished << run.reason << run.gone << run.exitCode;
    }
    friend QDataStream &operator>>(QDataStream &in, Run &run)
    {
        return in >> run.failures >> run.others >> run.ends >> run.uncaught >> run.finished >> run.reason >> run.gone >> run.exitCode;
    }
};

/// A child process that works up to a point, says so, and waits there until it is let go.
class HeldChild {
public:
    /// `work` runs in the child and returns its exit code; at the point it calls the hold it is
    /// given, which tells the parent and waits.
    explicit HeldChild(const std::function<int(const std::function<void()> &hold)> &work)
    {
        int held[2], release[2];
        if (pipe(held) != 0 || pipe(release) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            ::close(held[0]);
            ::close(release[1]);
            const auto hold = [&] {
                const char byte = 1;
                [[maybe_unused]] const auto told = ::write(held[1], &byte, 1);
                char ignored;
                [[maybe_unused]] const auto waited = ::read(release[0], &ignored, 1);
            };
            _exit(work(hold));
        }
        ::close(held[1]);
        ::close(release[0]);
        m_release = release[1];
        char byte = 0;
        // Nothing to read: the child ended without reaching its point.
        m_held = m_pid > 0 && ::read(held[0], &byte, 1) == 1;
        ::close(held[0]);
    }
    ~HeldChild()
    {
        release();
        exitCode();
    }
    HeldChild(const HeldChild &) = delete;
    HeldChild &operator=(const HeldChild &) = delete;

    bool isHeld() const { return m_held; }
    void release()
    {
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
    }
    /// Waits for the child's end.
    int exitCode()
    {
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
    int m_status = -1;
};

/// Another program holding the product database: a connection of its own that takes the lock and
/// keeps it until it is let go.
std::unique_ptr<HeldChild> holdLock(const QString &path, const char *begin)
{
    return std::make_unique<HeldChild>([path, begin](const std::function<void()> &hold) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK
            || sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK)
            return 1;
        hold();
        return 0;
    });
}

} // namespace

Q_DECLARE_METATYPE(Reach)

class tst_hostile : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString programFolder() const { return m_dir->filePath(QStringLiteral("program")); }
    QString databasePath() const { return programFolder() + QLatin1Char('/') + modPatch::DataFileName; }

    // Start-up, Apply when start-up left the window ready, then Exit answered No; reach says what
    // happens to the file between the steps.
    Run runProgram(Reach reach, int busyTimeout = 250)
    {
        Run run;
        // The program's connection goes through the file system it finds when it opens the file.
        std::optional<FaultVfs> disk;
        if (reach == Reach::DiskFull)
            disk.emplace();
        std::unique_ptr<HeldChild> holder;
        if (reach == Reach::LockedBeforeStart)
            holder = holdLock(databasePath(), "BEGIN EXCLUSIVE");

        StandInPlatform desktop;
        desktop.programFilePath = programFolder() + QLatin1Char('/') + texts::ProgramName;
        desktop.questionAnswers = {olbra::Answer::No};
        desktop.date = TestDay;
        frmUpdateMe *window = nullptr;
        // A lock that outlasts the wait: the wait itself need not be long for that.
        modPatch::PatchState state(desktop.desktop(), capturingWindow(window), [busyTimeout] {
            auto connection = std::make_unique<olbra::DataConnection>();
            connection->setBusyTimeout(busyTimeout);
            return connection;
        });

        modPatch::Main(state);
        if (reach == Reach::LockedAfterStart)
            holder = holdLock(databasePath(), "BEGIN EXCLUSIVE");
        if (reach == Reach::WritingAfterStart)
            holder = holdLock(databasePath(), "BEGIN IMMEDIATE");
        if (holder && !holder->isHeld())
            run.uncaught << QStringLiteral("the other program could not take its lock");
        if (disk)
            disk->arm(FaultVfs::Fault::FullWhenTheDatabaseGrows, 1);
        if (desktop.endCount == 0 && window) {
            QTest::mouseClick(window->cmdOK, Qt::LeftButton);
            run.finished = !window->cmdOK->isEnabled() && window->Command1->text() == QLatin1String("&Exit");
            run.reason = window->lblreason->caption();
            QTest::mouseClick(window->Command1, Qt::LeftButton);
            run.gone = !state.windowIsLoaded();
        }
        run.exitCode = desktop.exitCodes.isEmpty() ? olbra::toInt(window ? window->exitCode() : olbra::ExitCode::Normal) : desktop.exitCodes.first();
        holder.reset();
        for (const auto &box : desktop.boxes)
            (box.kind == olbra::BoxKind::Failure ? run.failures : run.others) << box.text;
        run.ends = desktop.endCount;
        for (const olbra::Failure &failure : desktop.uncaught)
            run.uncaught << QString::number(failure.number()) + u' ' + failure.description();
        return run;
    }

    // A user without the right to write: root writes whatever the modes say.
    Run runProgramAsUser(Reach reach)
    {
        QString why;
        const std::optional<Run> run = asAnotherUser<Run>([this, reach] { return runProgram(reach); }, &why);
        if (run)
            return *run;
        Run failed;
        failed.uncaught << QStringLiteral("the run as another user: ") + why;
        return failed;
    }

    // In the held copy's process: the history's date is asked for between the check of its last
    // row and the save of the new one; the desktop answers it only once the test lets it go.
    int applyHeld(const std::function<void()> &hold)
    {
        StandInPlatform desktop;
        desktop.whenDateAsked = hold;
        desktop.programFilePath = programFolder() + QLatin1Char('/') + texts::ProgramName;
        frmUpdateMe *window = nullptr;
        modPatch::PatchState state(desktop.desktop(), capturingWindow(window));
        modPatch::Main(state);
        if (!window || !desktop.boxes.isEmpty())
            return 20;
        QTest::mouseClick(window->cmdOK, Qt::LeftButton);
        return desktop.boxes.isEmpty() ? olbra::toInt(window->exitCode()) : 21;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(programFolder()));
        useSettingsFolder(m_dir->filePath(QStringLiteral("config")));
    }

    void cleanup()
    {
        // Give the folders back to the owner, so that they can be removed.
        QFile::setPermissions(programFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_dir.reset();
    }

    void hostileDatabase_data()
    {
        QTest::addColumn<QString>("edit");    // "old text|new text" in the demo SQL, or empty
        QTest::addColumn<QString>("changes"); // SQL run after the demo SQL
        QTest::addColumn<Reach>("reach");
        QTest::addColumn<QString>("failure"); // the one failure box, %path% for the file's path; empty: none
        QTest::addColumn<QString>("organism"); // PRO|RES|MLF of NHBASE row 1 afterwards
        QTest::addColumn<QString>("panel");    // lastupdated|DBVersion of the NH panel afterwards
        QTest::addColumn<QString>("history");  // the row added to updates, empty for none

        const Reach open = Reach::Open;
        // The row the patch adds to the history; %today% is the day it ran.
        const QString HistoryRow = QStringLiteral("%today%|0|76|") + Key;
        auto missingTable = [](const char *table) { return QStringLiteral("no such table: %1 (while running the query)").arg(QLatin1String(table)); };
        auto noField = [](const char *field) { return QStringLiteral("Item cannot be found: no field named '%1'").arg(QLatin1String(field)); };
        const int sqlError = engine(SQLITE_ERROR);

        QTest::newRow("no NHBASE table") << "" << "DROP TABLE NHBASE;" << open
                                         << errorReport(sqlError, missingTable("NHBASE"), PatchContext) << "no table" << PanelOld << "";
        QTest::newRow("no Panels table") << "" << "DROP TABLE Panels;" << open
                                         << errorReport(sqlError, missingTable("Panels"), PatchContext) << OrganismOld << "no table" << "";
        QTest::newRow("no updates table") << "" << "DROP TABLE updates;" << open
                                          << errorReport(sqlError, missingTable("updates"), HistoryContext) << OrganismOld << PanelOld << "";

        QTest::newRow("no PRO column") << "" << "ALTER TABLE NHBASE DROP COLUMN PRO;" << open
                                       << errorReport(3265, noField("PRO"), PatchContext) << "-|100|0.99" << PanelOld << "";
        QTest::newRow("no RES column") << "" << "ALTER TABLE NHBASE DROP COLUMN RES;" << open
                                       << errorReport(3265, noField("RES"), PatchContext) << "100|-|0.99" << PanelOld << "";
        QTest::newRow("no MLF column") << "" << "ALTER TABLE NHBASE DROP COLUMN MLF;" << open
                                       << errorReport(3265, noField("MLF"), PatchContext) << "100|100|-" << PanelOld << "";
        QTest::newRow("no lastupdated column") << "" << "ALTER TABLE Panels DROP COLUMN lastupdated;" << open
                                               << errorReport(3265, noField("lastupdated"), PatchContext) << OrganismOld << "-|2.07" << "";
        QTest::newRow("no DBVersion column") << "" << "ALTER TABLE Panels DROP COLUMN DBVersion;" << open
                                             << errorReport(3265, noField("DBVersion"), PatchContext) << OrganismOld << "2007-09-03|-" << "";
        for (const char *column : {"Date", "Minor", "Build", "Reason"})
            QTest::addRow("no %s column", column) << "" << QStringLiteral("ALTER TABLE updates DROP COLUMN %1;").arg(QLatin1String(column)) << open
                                                  << errorReport(3265, noField(column), HistoryContext) << OrganismOld << PanelOld << "";

        QTest::newRow("PRO declared TINYINT holding 300: overwritten")
            << "PRO      SMALLINT|PRO      TINYINT" << "UPDATE NHBASE SET PRO = 300 WHERE ID = 1;" << open << "" << OrganismNew << PanelNew << HistoryRow;
        QTest::newRow("another percentage declared TINYINT holding 300")
            << "GGT      SMALLINT|GGT      TINYINT" << "UPDATE NHBASE SET GGT = 300 WHERE ID = 1;" << open
            << errorReport(6, QStringLiteral("Overflow: 300 is out of the range of Byte (0 to 255) (field 'GGT')"), PatchContext) << OrganismOld << PanelOld << "";
        QTest::newRow("MLF declared DATE")
            << "MLF      DOUBLE|MLF      DATE" << "" << open
            << errorReport(13, QStringLiteral("Type mismatch: Double cannot be stored as Date (field 'MLF')"), PatchContext) << OrganismOld << PanelOld << "";
        QTest::newRow("lastupdated declared INTEGER")
            << "lastupdated DATE|lastupdated INTEGER" << "" << open
            << errorReport(13, QStringLiteral("Type mismatch: Text \"01/18/2008\" is not a number and cannot be stored as Long (field 'lastupdated')"), PatchContext)
            << OrganismOld << PanelOld << "";
        QTest::newRow("DBVersion declared DOUBLE: stored as a number")
            << "DBVersion   VARCHAR(10)|DBVersion   DOUBLE" << "" << open << "" << OrganismNew << PanelNew << HistoryRow;
        QTest::newRow("Minor declared BIT: 0 is false")
            << "Minor  SMALLINT|Minor  BIT" << "" << open << "" << OrganismNew << PanelNew << HistoryRow;
        QTest::newRow("Build declared BIT: 76 is true")
            << "Build  SMALLINT|Build  BIT" << "" << open << "" << OrganismNew << PanelNew << QString(HistoryRow).replace(QStringLiteral("|76|"), QStringLiteral("|-1|"));
        QTest::newRow("Date declared SMALLINT")
            << "Date   DATE|Date   SMALLINT" << "" << open
            << errorReport(13, QStringLiteral("Type mismatch: Date cannot be stored as Integer (field 'Date')"), HistoryContext) << OrganismOld << PanelOld << "";
        QTest::newRow("Reason declared INTEGER")
            << "Reason VARCHAR(50)|Reason INTEGER" << "" << open
            << errorReport(13, QStringLiteral("Type mismatch: Text \"Patch NH0907-NH panel reference data\" is not a number and cannot be stored as Long (field 'Reason')"),
                      HistoryContext)
            << OrganismOld << PanelOld << "";

        QTest::newRow("a Null percentage") << "" << "UPDATE NHBASE SET URE = NULL WHERE ID = 1;" << open
                                           << errorReport(94, QStringLiteral("Invalid use of Null"), PatchContext) << OrganismOld << PanelOld << "";
        QTest::newRow("Null in the columns the patch writes") << "" << "UPDATE NHBASE SET PRO = NULL, RES = NULL, MLF = NULL WHERE ID = 1;"
                                                                       "UPDATE Panels SET lastupdated = NULL, DBVersion = NULL WHERE panelcode = 'NH';"
                                                              << open << "" << OrganismNew << PanelNew << HistoryRow;
        // A last row without a reason is not this patch's entry.
        QTest::newRow("the last history row's Reason is Null")
            << "" << "UPDATE updates SET Reason = NULL WHERE rowid = (SELECT max(rowid) FROM updates);" << open << "" << OrganismNew << PanelNew << HistoryRow;

        QTest::newRow("text in a percentage") << "" << "UPDATE NHBASE SET GGT = 'n/a' WHERE ID = 1;" << open
                                              << errorReport(13, QStringLiteral("Type mismatch: Text \"n/a\" is not a number and cannot be stored as Integer (field 'GGT')"),
                                                        PatchContext)
                                              << OrganismOld << PanelOld << "";
        QTest::newRow("a percentage as the text '0' counts as 0") << "" << "UPDATE NHBASE SET GGT = '0' WHERE ID = 1;" << open << ""
                                                                   << OrganismNew << PanelNew << HistoryRow;
        QTest::newRow("text in PRO: overwritten") << "" << "UPDATE NHBASE SET PRO = 'neg' WHERE ID = 1;" << open << ""
                                                  << OrganismNew << PanelNew << HistoryRow;

        QTest::newRow("a last Reason of 10 000 characters")
            << "" << QStringLiteral("UPDATE updates SET Reason = '%1' WHERE rowid = (SELECT max(rowid) FROM updates);").arg(QString(10000, u'R')) << open
            << "" << OrganismNew << PanelNew << HistoryRow;
        QTest::newRow("a last Reason that is the key and 10 000 characters more")
            << "" << QStringLiteral("UPDATE updates SET Reason = '%1' WHERE rowid = (SELECT max(rowid) FROM updates);").arg(Key + QString(10000, u'R')) << open
            << "" << OrganismNew << PanelNew << HistoryRow;

        QTest::newRow("an extra column named x\"y;z in each table")
            << "" << "ALTER TABLE NHBASE ADD COLUMN \"x\"\"y;z\" TEXT DEFAULT 'q';"
                     "ALTER TABLE Panels ADD COLUMN \"x\"\"y;z\" TEXT DEFAULT 'q';"
                     "ALTER TABLE updates ADD COLUMN \"x\"\"y;z\" TEXT DEFAULT 'q';"
            << open << "" << OrganismNew << PanelNew << HistoryRow + QStringLiteral("|q");
        QTest::newRow("percentage columns named with quotes")
            << "" << "ALTER TABLE NHBASE RENAME COLUMN GGT TO \"G\"\"G'T\"; ALTER TABLE NHBASE RENAME COLUMN IND TO \"[IND]\";"
            << open << "" << OrganismNew << PanelNew << HistoryRow;
        QTest::newRow("a table named with quotes beside them")
            << "" << "CREATE TABLE \"we\"\"ird'; table\" (\"a\"\"b\" TEXT); INSERT INTO \"we\"\"ird'; table\" VALUES ('x\"y');"
            << open << "" << OrganismNew << PanelNew << HistoryRow;
        QTest::newRow("a column of the history named rowid")
            << "" << "ALTER TABLE updates ADD COLUMN rowid INTEGER DEFAULT 7;" << open << "" << OrganismNew << PanelNew << HistoryRow + QStringLiteral("|7");

        const QString NotUpdatable = QStringLiteral("The recordset cannot be changed: its rows are not rows of one table that can be saved");
        QTest::newRow("Panels without rowids")
            << "" << "CREATE TABLE P2 (panelcode VARCHAR(4) PRIMARY KEY, lastupdated DATE, DBVersion VARCHAR(10)) WITHOUT ROWID;"
                     "INSERT INTO P2 SELECT * FROM Panels; DROP TABLE Panels; ALTER TABLE P2 RENAME TO Panels;"
            << open << errorReport(3251, NotUpdatable, PatchContext) << OrganismOld << PanelOld << "";
        QTest::newRow("NHBASE a view")
            << "" << "ALTER TABLE NHBASE RENAME TO NHBASE_; CREATE VIEW NHBASE AS SELECT * FROM NHBASE_;"
            << open << errorReport(3251, NotUpdatable, PatchContext) << OrganismOld << PanelOld << "";
        QTest::newRow("a read-only file")
            << "" << "" << Reach::ReadOnlyFile
            << errorReport(engine(SQLITE_READONLY), QStringLiteral("The data file \"%path%\" cannot be used: no permission to write it"), OpenContext)
            << OrganismOld << PanelOld << "";
        QTest::newRow("a folder where no journal can be made")
            << "" << "" << Reach::ReadOnlyFolder
            << errorReport(engine(SQLITE_READONLY_DIRECTORY),
                           QStringLiteral("The data file \"%path%\" cannot be used: the folder \"%folder%\" that holds it cannot be written "
                                          "(the database engine keeps its journal there)"),
                           OpenContext)
            << OrganismOld << PanelOld << "";
        QTest::newRow("locked by another program from before start-up")
            << "" << "" << Reach::LockedBeforeStart
            << errorReport(engine(SQLITE_BUSY),
                      QStringLiteral("The data file \"%path%\" cannot be used: The database is in use by another program (database is locked) "
                                     "while reading the schema"),
                      OpenContext)
            << OrganismOld << PanelOld << "";
        QTest::newRow("locked by another program after start-up")
            << "" << "" << Reach::LockedAfterStart
            << errorReport(engine(SQLITE_BUSY), QStringLiteral("The database is in use by another program (database is locked) while starting the change"), PatchContext)
            << OrganismOld << PanelOld << "";
        QTest::newRow("another program writing after start-up")
            << "" << "" << Reach::WritingAfterStart
            << errorReport(engine(SQLITE_BUSY), QStringLiteral("The database is in use by another program (database is locked) while starting the change"), PatchContext)
            << OrganismOld << PanelOld << "";

        // Found only once part of the change is written: the whole change is undone.
        QTest::newRow("no NH row") << "" << "DELETE FROM Panels WHERE panelcode = 'NH';" << open
                                   << errorReport(3021, QStringLiteral("Either BOF or EOF is True: table Panels has no row panelcode = 'NH'"), PatchContext)
                                   << OrganismOld << "no row|no row" << "";
        QTest::newRow("updates a view")
            << "" << "ALTER TABLE updates RENAME TO updates_; CREATE VIEW updates AS SELECT * FROM updates_;" << open
            << errorReport(3251, NotUpdatable, HistoryContext) << OrganismOld << PanelOld << "";
        QTest::newRow("a trigger on updates that raises")
            << "" << "CREATE TRIGGER closed BEFORE INSERT ON updates BEGIN SELECT RAISE(ABORT, 'the history is closed'); END;" << open
            << errorReport(engine(SQLITE_CONSTRAINT_TRIGGER), QStringLiteral("the history is closed (while saving the row)"), HistoryContext)
            << OrganismOld << PanelOld << "";
        QTest::newRow("a trigger on Panels that raises")
            << "" << "CREATE TRIGGER frozen BEFORE UPDATE ON Panels BEGIN SELECT RAISE(ABORT, 'panels are frozen'); END;" << open
            << errorReport(engine(SQLITE_CONSTRAINT_TRIGGER), QStringLiteral("panels are frozen (while saving the row)"), PatchContext)
            << OrganismOld << PanelOld << "";
        QTest::newRow("lastupdated refusing the text")
            << "lastupdated DATE,|lastupdated DATE CHECK (lastupdated <> '2008-01-18'),"
            << "" << open
            << errorReport(engine(SQLITE_CONSTRAINT_CHECK), QStringLiteral("CHECK constraint failed: lastupdated <> '2008-01-18' (while saving the row)"), PatchContext)
            << OrganismOld << PanelOld << "";
        QTest::newRow("a full disk when the history needs a new page")
            << "" << TestDatabase::historyFillingItsPage() << Reach::DiskFull
            << errorReport(engine(SQLITE_FULL), QStringLiteral("database or disk is full (while saving the change)"), SaveContext)
            << OrganismOld << PanelOld << "";
        QTest::newRow("a database at a newer version")
            << "" << "UPDATE Panels SET DBVersion = '2.09', lastupdated = '2008-06-30' WHERE panelcode = 'NH'; UPDATE NHBASE SET PRO = 97 WHERE ID = 1;" << open
            << errorReport(olbra::ErrorCode::NewerDatabase, QStringLiteral("The NH database is at version 2.09, newer than this patch's 2.08: nothing was changed."), PatchContext)
            << "97|100|0.99" << "2008-06-30|2.09" << "";
        QTest::newRow("a database at this patch's version, its history row there: patched again, no second row")
            << "" << QStringLiteral("UPDATE Panels SET DBVersion = '2.08' WHERE panelcode = 'NH';"
                                    "INSERT INTO updates VALUES ('2008-01-20', 0, 76, '%1');").arg(Key) << open
            << "" << OrganismNew << PanelNew << "";
    }

    // The history's rows read through a covering index in the order of their reasons, as the
    // statistics make the engine prefer: the last row delivered is still the one added last, so
    // that runs after the first add nothing.
    void threeRunsThroughACoveringIndexAddOneRow()
    {
        { TestDatabase made(databasePath(), TestDatabase::demoSql() + CoveringHistoryIndex); }
        for (int run = 1; run <= 3; ++run) {
            const Run done = runProgram(Reach::Open);
            QVERIFY2(done.failures.isEmpty() && done.uncaught.isEmpty(), qPrintable(done.failures.join(u'\n') + done.uncaught.join(u'\n')));
            QCOMPARE(done.exitCode, olbra::toInt(olbra::ExitCode::Normal));
        }
        const DatabaseReader reader(databasePath());
        QCOMPARE(reader.rows(QStringLiteral("SELECT count(*) FROM updates WHERE Reason = '%1'").arg(Key)), QStringList{QStringLiteral("1")});
        QCOMPARE(reader.rows(QStringLiteral("SELECT count(*) FROM updates")), QStringList{QStringLiteral("3")});
        // The premise: read plainly, the engine delivers the history through the index, and the
        // patch's row is not the last it delivers.
        QCOMPARE(reader.rows(QStringLiteral("SELECT Reason FROM updates")).last(), QStringLiteral("Patch NF0607-NF panel reference data"));
    }

    void twoCopiesMeet_data()
    {
        QTest::addColumn<bool>("secondWaits");
        QTest::newRow("the second waits for the first, then finds the patch applied") << true;
        QTest::newRow("the second finds the database in use") << false;
    }

    // Two copies of the patch on one database: the first is held between its check of the history
    // and its save, and the second runs meanwhile.
    void twoCopiesMeet()
    {
        QFETCH(bool, secondWaits);
        { TestDatabase made(databasePath(), TestDatabase::demoSql()); }
        // The first copy, in a process of its own, held just after it found that the history's
        // last row is not its own and before it saves its row.
        HeldChild first([this](const std::function<void()> &hold) { return applyHeld(hold); });
        QVERIFY2(first.isHeld(), "the first copy did not reach its history row");

        // The second goes through a file system that lets the first go as soon as it waits for
        // the first one's lock, so that the two meet the same way every time.
        FaultVfs disk;
        if (secondWaits)
            disk.onWaitForLock = [&first] { first.release(); };
        const Run second = runProgram(Reach::Open, secondWaits ? 30000 : 250);
        first.release();
        QCOMPARE(first.exitCode(), olbra::toInt(olbra::ExitCode::Normal));

        QVERIFY2(second.uncaught.isEmpty(), qPrintable(second.uncaught.join(u'\n')));
        if (secondWaits) {
            QCOMPARE(second.failures, QStringList());
            QCOMPARE(second.exitCode, olbra::toInt(olbra::ExitCode::Normal));
        } else {
            QCOMPARE(second.failures,
                     QStringList{errorReport(engine(SQLITE_BUSY), QStringLiteral("The database is in use by another program (database is locked) while starting the change"),
                                        PatchContext)});
            // Nothing saved, worth trying again later.
            QCOMPARE(second.exitCode, olbra::toInt(olbra::ExitCode::Busy));
        }
        const DatabaseReader reader(databasePath());
        QCOMPARE(reader.rows(QStringLiteral("SELECT count(*) FROM updates WHERE Reason = '%1'").arg(Key)), QStringList{QStringLiteral("1")});
        QCOMPARE(written(reader, QStringLiteral("NHBASE"), QStringLiteral("ID = 1"), {QStringLiteral("PRO"), QStringLiteral("RES"), QStringLiteral("MLF")}),
                 OrganismNew);
        QCOMPARE(written(reader, QStringLiteral("Panels"), QStringLiteral("panelcode = 'NH'"), {QStringLiteral("lastupdated"), QStringLiteral("DBVersion")}),
                 PanelNew);
        QCOMPARE(reader.rows(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
    }

    void hostileDatabase()
    {
        QFETCH(QString, edit);
        QFETCH(QString, changes);
        QFETCH(Reach, reach);
        QFETCH(QString, failure);
        QFETCH(QString, organism);
        QFETCH(QString, panel);
        QFETCH(QString, history);

        QString sql = TestDatabase::demoSql();
        if (!edit.isEmpty()) {
            const QString from = edit.section(u'|', 0, 0);
            QVERIFY2(sql.contains(from), qPrintable(QStringLiteral("the demo SQL no longer holds \"%1\"").arg(from)));
            sql.replace(from, edit.section(u'|', 1));
        }
        { TestDatabase made(databasePath(), sql + changes); }
        QMap<QString, QStringList> before;
        {
            const DatabaseReader reader(databasePath());
            before = dump(reader);
        }
        const QStringList historyBefore = before.take(QStringLiteral("updates"));

        if (reach == Reach::ReadOnlyFile || reach == Reach::ReadOnlyFolder) {
            const bool fileWritable = reach == Reach::ReadOnlyFolder;
            QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
            QVERIFY(QFile::setPermissions(databasePath(), QFile::ReadOwner | QFile::ReadOther
                                                              | (fileWritable ? QFile::WriteOwner | QFile::WriteOther : QFile::Permissions())));
            QVERIFY(QFile::setPermissions(programFolder(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                                               | (fileWritable ? QFile::Permissions() : QFile::WriteOwner | QFile::WriteOther)));
        }
        const Run run = (reach == Reach::ReadOnlyFile || reach == Reach::ReadOnlyFolder) ? runProgramAsUser(reach) : runProgram(reach);

        // The report.
        QVERIFY2(run.uncaught.isEmpty(), qPrintable(run.uncaught.join(u'\n')));
        failure.replace(QStringLiteral("%path%"), QFileInfo(databasePath()).absoluteFilePath());
        failure.replace(QStringLiteral("%folder%"), QFileInfo(databasePath()).absolutePath());
        QCOMPARE(run.failures, failure.isEmpty() ? QStringList() : QStringList{failure});

        // The exit code says what to do next: a refusal (a newer version) will not change by
        // running again, another program's lock may; anything else is a failure of its own.
        const bool refused = failure.startsWith(QStringLiteral("Error : 1001 "));
        const bool busy = failure.startsWith(QStringLiteral("Error : %1 ").arg(engine(SQLITE_BUSY)));
        // The program stays usable: a refused database ends it at start-up; otherwise Apply
        // finishes, tells the outcome, and Exit asks its question and closes the window.
        if (failure.endsWith(QStringLiteral("\r\n") + OpenContext)) {
            QCOMPARE(run.ends, 1);
            QVERIFY(run.others.isEmpty());
            QCOMPARE(run.exitCode, olbra::toInt(busy ? olbra::ExitCode::Busy : olbra::ExitCode::DatabaseUnusable));
        } else {
            QCOMPARE(run.exitCode, olbra::toInt(failure.isEmpty() ? olbra::ExitCode::Normal
                                                : refused         ? olbra::ExitCode::Refused
                                                : busy            ? olbra::ExitCode::Busy
                                                                  : olbra::ExitCode::NotApplied));
            QCOMPARE(run.ends, 0);
            QVERIFY(run.finished);
            QVERIFY(run.reason.endsWith(QStringLiteral("\r\n") + (failure.isEmpty() ? texts::Applied : texts::NotApplied)));
            QCOMPARE(run.others, QStringList{texts::StartQuestion});
            QVERIFY(run.gone);
        }

        // What the file holds.
        const DatabaseReader reader(databasePath());
        QCOMPARE(reader.rows(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        QCOMPARE(written(reader, QStringLiteral("NHBASE"), QStringLiteral("ID = 1"),
                                {QStringLiteral("PRO"), QStringLiteral("RES"), QStringLiteral("MLF")}),
                 organism);
        QCOMPARE(written(reader, QStringLiteral("Panels"), QStringLiteral("panelcode = 'NH'"), {QStringLiteral("lastupdated"), QStringLiteral("DBVersion")}),
                 panel);
        QMap<QString, QStringList> after = dump(reader);
        QStringList historyAfter = after.take(QStringLiteral("updates"));
        QCOMPARE(after, before);
        QCOMPARE(historyAfter.mid(0, historyBefore.size()), historyBefore);
        QStringList added;
        if (!reader.rows(QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = 'updates'")).isEmpty())
            added = reader.rows(QStringLiteral("SELECT * FROM updates ORDER BY rowid")).mid(historyBefore.size());
        if (history.isEmpty()) {
            QCOMPARE(added, QStringList());
        } else {
            QCOMPARE(added.size(), 1);
            QCOMPARE(added.first(), QString(history).replace(QStringLiteral("%today%"), TestDay.toString(Qt::ISODate)));
        }
    }
};

QTEST_MAIN(tst_hostile)
#include "tst_hostile.moc"
