// The statement class: every prepare, bind and step is checked, and a refusal, an interrupt or a
// busy database is a failure with the engine's number, never a quiet end of the rows.
#include "support/FailureCheck.h"
#include "engine/Statement.h"

#include <sqlite3.h>

#include <QDate>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>
#include <QTest>

#include <functional>

using olbra::Statement;
using olbra::Variant;
namespace ErrorCode = olbra::ErrorCode;

// Registers Variant with Qt's meta-type system, which QTest::addColumn and QFETCH need before a
// QList<Variant> can be a column of test data.
Q_DECLARE_METATYPE(olbra::Variant)

namespace {

// An in-memory database of its own for each case, with a small limit on values and a progress
// handler that interrupts any statement once it has run long enough to be endless.
class Engine {
public:
    // Each case gets its own ":memory:" database, so tables and the progress handler of one case
    // never reach another.
    Engine()
    {
        sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Extended codes make the engine report, for example, SQLITE_CONSTRAINT_NOTNULL rather
        // than plain SQLITE_CONSTRAINT, which the NOT NULL case expects.
        sqlite3_extended_result_codes(db, 1);
        // Caps any string or blob at 1000 bytes, so the 2000-character texts bound in failures and
        // bindAll exceed it and the bind is refused with SQLITE_TOOBIG.
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1000);
        // The three rows give rowsAndValues its results: with 1 bound to "x > ?", the rows with x
        // 2 and 3.
        sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);", nullptr, nullptr, nullptr);
    }
    // sqlite3_close_v2 waits until every statement on the handle is finalized before it really
    // closes.
    ~Engine() { sqlite3_close_v2(db); }
    // A copy would close the same handle a second time in its destructor.
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // The engine calls the handler about every steps virtual-machine instructions and a nonzero
    // return stops the running statement with SQLITE_INTERRUPT; the handler stays on the
    // connection, so every later long statement on db is interrupted too.
    void interruptAfter(int steps)
    {
        sqlite3_progress_handler(
            db, steps, [](void *) { return 1; }, nullptr);
    }

    // Opened by the constructor and closed by the destructor.
    sqlite3 *db = nullptr;
};

// A refusal of the engine as the statement class numbers it.
QString refused(int engineCode, const QString &description) { return failed(ErrorCode::fromEngine(engineCode), description); }

// A wrong number of values for a statement's parameters.
QString wrongCount(const char *counts, const char *sql)
{
    // Builds the bindAll refusal, naming the counts in words, e.g. "2 parameters, but 1 value
    // was", and the statement's text trimmed of outer blanks: "  SELECT ?\n" is reported as
    // "SELECT ?", while a trailing ";" stays.
    return failed(ErrorCode::TypeMismatch, QStringLiteral("The query has %1 given to bind: %2").arg(QLatin1String(counts), QLatin1String(sql)));
}

// The statement's first row, its columns' texts joined by '|'.
QString firstRow(Statement &statement)
{
    // A statement with no row reads as "(no row)" rather than failing, so bindAll can compare an
    // outcome for any statement.
    if (!statement.step())
        return QStringLiteral("(no row)");
    QStringList columns;
    // Every column is read as text, so quote(7) gives "7" and quote('a') gives "'a'".
    for (int i = 0; i < statement.columnCount(); ++i)
        columns << statement.text(i);
    return columns.join(u'|');
}

} // namespace

// Every test builds its own Engine and compares a failure's text with failureOf, which gives an
// empty text when nothing escapes.
class tst_statement : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs an action on a fresh Engine with the exact failure it must raise; an action
    // that ends without a failure gives an empty text and fails the row.
    void failures_data()
    {
        QTest::addColumn<std::function<void(Engine &)>>("action");
        QTest::addColumn<QString>("failure");

        // The constructor alone prepares, so a temporary Statement is enough to meet the refusal.
        QTest::newRow("a prepare the engine refuses")
            << std::function<void(Engine &)>([](Engine &e) { Statement(e.db, "selec 1", QStringLiteral("testing")); })
            << refused(SQLITE_ERROR, "near \"selec\": syntax error (while testing)");
        QTest::newRow("a bind beyond the parameters") << std::function<void(Engine &)>([](Engine &e) {
            Statement statement(e.db, "SELECT ?", QStringLiteral("testing"));
            // Parameters are numbered from 1 and "SELECT ?" has one, so 2 is out of range.
            statement.bind(2, Variant::ofLong(1));
        }) << refused(SQLITE_RANGE, "column index out of range (while binding a value)");
        QTest::newRow("a bind of a whole number beyond the parameters") << std::function<void(Engine &)>([](Engine &e) {
            Statement statement(e.db, "SELECT ?", QStringLiteral("testing"));
            // 0 is below the first number, and the int64 overload must report it the same way as
            // the Variant one.
            statement.bind(0, std::int64_t(7));
        }) << refused(SQLITE_RANGE, "column index out of range (while binding a value)");
        QTest::newRow("a bind of a text too long for the database") << std::function<void(Engine &)>([](Engine &e) {
            Statement statement(e.db, "SELECT ?", QStringLiteral("testing"));
            // 2000 characters exceed the 1000-byte limit the Engine set.
            statement.bind(1, Variant::ofText(QString(2000, u'x')));
        }) << refused(SQLITE_TOOBIG, "string or blob too big (while binding a value)");
        QTest::newRow("a step that is interrupted") << std::function<void(Engine &)>([](Engine &e) {
            // The recursive query never ends on its own; after 100 instructions the handler stops
            // it, and the text then has its own form, naming the context "counting".
            e.interruptAfter(100);
            Statement endless(e.db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n",
                              QStringLiteral("counting"));
            endless.step();
        }) << refused(SQLITE_INTERRUPT, "The database did not finish in time and was interrupted (interrupted) while counting");
        // The handler is set only after a first row is read, so the interrupt comes mid-stream; if
        // an interrupted step returned false like the end of the rows, the loop would end quietly
        // and the row would fail.
        QTest::newRow("an interrupt after rows were read, not the end of the rows") << std::function<void(Engine &)>([](Engine &e) {
            Statement rows(e.db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n", QStringLiteral("reading"));
            QVERIFY(rows.step());
            e.interruptAfter(100);
            while (rows.step()) {
            }
        }) << refused(SQLITE_INTERRUPT, "The database did not finish in time and was interrupted (interrupted) while reading");
        QTest::newRow("a step that breaks a rule of the table") << std::function<void(Engine &)>([](Engine &e) {
            // Created straight through the engine, since only the insert's step is under test.
            sqlite3_exec(e.db, "CREATE TABLE u (x NOT NULL)", nullptr, nullptr, nullptr);
            Statement insert(e.db, "INSERT INTO u VALUES (?)", QStringLiteral("saving"));
            insert.bind(1, Variant::ofNull());
            insert.exec();
        }) << refused(SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed: u.x (while saving)");
        QTest::newRow("an empty statement asked for a row") << std::function<void(Engine &)>([](Engine &e) {
            // A text holding only a comment prepares to no statement, and step must refuse it with
            // TypeMismatch rather than report that there are no rows.
            Statement nothing(e.db, "-- only a comment", QStringLiteral("testing"));
            nothing.step();
        }) << QStringLiteral("#%1 The statement is empty").arg(ErrorCode::TypeMismatch);
        QTest::newRow("a connection that holds none") << std::function<void(Engine &)>([](Engine &) {
            // A null connection is refused with ObjectClosed by the constructor.
            Statement(nullptr, "SELECT 1", QStringLiteral("testing"));
        }) << QStringLiteral("#%1 Operation is not allowed when the connection is closed").arg(ErrorCode::ObjectClosed);
    }

    // A fresh Engine per row, so a progress handler or table u set up by one row is gone in the
    // next.
    void failures()
    {
        QFETCH(std::function<void(Engine &)>, action);
        QFETCH(QString, failure);
        Engine engine;
        QCOMPARE(failureOf([&] { action(engine); }), failure);
    }

    // Each row gives a statement, the parameter count the engine must report, the values for
    // bindAll, and the first row or the failure.
    void bindAll_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<int>("parameters");
        QTest::addColumn<QList<Variant>>("values");
        QTest::addColumn<QString>("outcome"); // the first row, as quote() shows each value, or the failure

        // Eleven values, one per kind: a default Variant and Null both bind as NULL, true binds as
        // -1, dates bind as ISO text, and the text comes back from quote() with its single quotes
        // doubled, showing it was bound as a value.
        QTest::newRow("each kind as the engine takes it")
            << QByteArray("SELECT quote(?), quote(?), quote(?), quote(?), quote(?), quote(?), quote(?), quote(?), quote(?), quote(?), quote(?)") << 11
            << QList<Variant>{Variant(), Variant::ofNull(), Variant::ofByte(7), Variant::ofInteger(-3), Variant::ofLong(70000),
                              Variant::ofBoolean(true), Variant::ofSingle(0.5f), Variant::ofDouble(2.25),
                              Variant::ofDate(QDate(2008, 1, 18)), Variant::ofDate(QDate(2008, 1, 18), QTime(13, 45, 7)),
                              Variant::ofText(QStringLiteral("O'Brien's \"patch\"; --"))}
            << "NULL|NULL|7|-3|70000|-1|0.5|2.25|'2008-01-18'|'2008-01-18 13:45:07'|'O''Brien''s \"patch\"; --'";
        QTest::newRow("in the order of the parameters") << QByteArray("SELECT ? || '<' || ?") << 2
                                                        << QList<Variant>{Variant::ofText(QStringLiteral("a")), Variant::ofText(QStringLiteral("b"))}
                                                        << "a<b";
        // Each ?N takes the value at place N of the list, so ?2 gets "b" and the result is "b<a".
        QTest::newRow("numbered parameters, each value to its number")
            << QByteArray("SELECT ?2 || '<' || ?1") << 2 << QList<Variant>{Variant::ofText(QStringLiteral("a")), Variant::ofText(QStringLiteral("b"))}
            << "b<a";
        // ?1 used twice counts as one parameter, so one value fills both places: 4 || 4 gives
        // "44".
        QTest::newRow("one numbered parameter used twice") << QByteArray("SELECT ?1 || ?1") << 1 << QList<Variant>{Variant::ofLong(4)} << "44";
        QTest::newRow("no parameters, no values") << QByteArray("SELECT 1") << 0 << QList<Variant>{} << "1";

        // A wrong count is refused before anything is bound.
        QTest::newRow("a parameter and no value")
            << QByteArray("SELECT ? AS x") << 1 << QList<Variant>{} << wrongCount("1 parameter, but no value was", "SELECT ? AS x");
        QTest::newRow("two parameters and one value")
            << QByteArray("SELECT ?, ?;") << 2 << QList<Variant>{Variant::ofLong(1)} << wrongCount("2 parameters, but 1 value was", "SELECT ?, ?;");
        QTest::newRow("one parameter and two values") << QByteArray("  SELECT ?\n") << 1 << QList<Variant>{Variant::ofLong(1), Variant::ofLong(2)}
                                                      << wrongCount("1 parameter, but 2 values were", "SELECT ?");
        QTest::newRow("no parameters and a value")
            << QByteArray("SELECT 1") << 0 << QList<Variant>{Variant::ofNull()} << wrongCount("no parameters, but 1 value was", "SELECT 1");
        // The count matches, so this refusal comes from the engine's length limit instead.
        QTest::newRow("a value too long for the database")
            << QByteArray("SELECT ?") << 1 << QList<Variant>{Variant::ofText(QString(2000, u'x'))}
            << refused(SQLITE_TOOBIG, "string or blob too big (while binding a value)");
    }

    // The parameter count is compared first, so a row whose count disagrees with the engine fails
    // before binding.
    void bindAll()
    {
        QFETCH(QByteArray, sql);
        QFETCH(int, parameters);
        QFETCH(QList<Variant>, values);
        QFETCH(QString, outcome);

        Engine engine;
        Statement statement(engine.db, sql, QStringLiteral("reading"));
        QCOMPARE(statement.parameterCount(), parameters);
        // With no failure the bound statement is stepped, so the outcome holds either the first
        // row or the refusal.
        QString seen = failureOf([&] { statement.bindAll(values); });
        if (seen.isEmpty())
            seen = firstRow(statement);
        QCOMPARE(seen, outcome);
    }

    // A refused number of values leaves the values bound before as they were: none is replaced,
    // and none is left over from the refused ones.
    void aRefusedBindingBindsNothing()
    {
        Engine engine;
        Statement statement(engine.db, "SELECT quote(?), quote(?)", QStringLiteral("reading"));
        // A first, valid binding: 'a' and 1.
        statement.bindAll({Variant::ofText(QStringLiteral("a")), Variant::ofLong(1)});
        // Too few values, and then too many, are both refused.
        QVERIFY(!failureOf([&] { statement.bindAll({Variant::ofText(QStringLiteral("b"))}); }).isEmpty());
        QVERIFY(!failureOf([&] { statement.bindAll({Variant::ofText(QStringLiteral("c")), Variant::ofLong(2), Variant::ofLong(3)}); }).isEmpty());
        // quote() shows text quoted and a number bare, so "'a'|1" is exactly the first binding.
        QCOMPARE(firstRow(statement), QStringLiteral("'a'|1"));
    }

    // Two connections to one file; the holder locks it so the reader's step meets a busy database.
    void aBusyDatabaseIsAFailureNotTheEndOfTheRows()
    {
        QTemporaryDir dir;
        // The file sits in the temporary directory and goes away with it.
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("t.sqlite")));
        sqlite3 *holder = nullptr;
        sqlite3 *reader = nullptr;
        QCOMPARE(sqlite3_open(path.constData(), &holder), SQLITE_OK);
        QCOMPARE(sqlite3_exec(holder, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_open(path.constData(), &reader), SQLITE_OK);
        sqlite3_extended_result_codes(reader, 1);

        // Prepared before the lock, so only the step meets it.
        Statement rows(reader, "SELECT x FROM t", QStringLiteral("reading"));
        // BEGIN EXCLUSIVE keeps other connections from reading, and reader has no busy timeout, so
        // its step returns SQLITE_BUSY at once.
        QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        QCOMPARE(failureOf([&] { rows.step(); }), refused(SQLITE_BUSY, "The database is in use by another program (database is locked) while reading"));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
        // After the commit the same statement steps again and reads 1, so the busy failure left it
        // usable.
        QVERIFY(rows.step());
        QCOMPARE(rows.value(0), Variant::ofLong(1));
        // t holds one row here, so the second step is the end of the rows.
        QVERIFY(!rows.step());
        // close_v2 lets the reader close while rows still holds its statement; the close completes
        // when rows is destroyed.
        sqlite3_close_v2(reader);
        sqlite3_close_v2(holder);
    }

    void rowsAndValues()
    {
        Engine engine;
        // The text holds two statements; only the first is prepared, and the rest is kept as the
        // tail.
        Statement rows(engine.db, "SELECT NULL, 7, 3000000000, 2.5, 'text', x FROM t WHERE x > ?; SELECT 2", QStringLiteral("reading"));
        // text() keeps the first statement's semicolon, and the tail starts with the blank after
        // it.
        QCOMPARE(rows.text(), QByteArray("SELECT NULL, 7, 3000000000, 2.5, 'text', x FROM t WHERE x > ?;"));
        QCOMPARE(rows.tail(), QByteArray(" SELECT 2"));
        QVERIFY(rows.isReadOnly());
        // With 1 bound, "x > 1" yields the rows where x is 2 and 3.
        rows.bind(1, std::int64_t(1));
        QVERIFY(rows.step());
        QCOMPARE(rows.value(0), Variant::ofNull());
        QCOMPARE(rows.value(1), Variant::ofLong(7));
        // Beyond 32 bits a whole number is read as a double.
        QCOMPARE(rows.value(2), Variant::ofBigInt(3000000000));
        QCOMPARE(rows.value(3), Variant::ofDouble(2.5));
        QCOMPARE(rows.value(4), Variant::ofText(QStringLiteral("text")));
        // int64 reads column 5 directly; the first row is x = 2.
        QCOMPARE(rows.int64(5), std::int64_t(2));
        // Table and origin names come from the column's source; a literal such as 7 has none and
        // reads as a null QString.
        QCOMPARE(rows.tableName(5), QStringLiteral("t"));
        QCOMPARE(rows.originName(5), QStringLiteral("x"));
        QCOMPARE(rows.tableName(1), QString());
        // The second row, then the end of the rows.
        QVERIFY(rows.step());
        QVERIFY(!rows.step());
        // After its end the statement starts again, with the same values bound.
        QVERIFY(rows.step());
        // The restart yields x = 2 again, showing the binding of 1 was kept.
        QCOMPARE(rows.int64(5), std::int64_t(2));

        // Only a comment, so the prepared statement is empty; it is never stepped, since a step
        // would fail as in failures.
        Statement comment(engine.db, "  -- nothing to run\n", QStringLiteral("reading"));
        QVERIFY(comment.isEmpty());
    }
};

// A QCoreApplication with no GUI is enough, as no test here shows a widget.
QTEST_GUILESS_MAIN(tst_statement)
#include "tst_statement.moc"
