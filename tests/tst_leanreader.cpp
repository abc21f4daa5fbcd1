// The reader of a connection that only reads: its recordsets prepare their query alone (no look at
// the table's columns, no rewrite in rowid order), and give the same rows, BOF and EOF, last row,
// fields and updatability as the ordered reader of a connection that writes. Writing through it is
// refused, and nothing reaches the file.
#include "data/DataConnection.h"
#include "data/Failure.h"
#include "data/Recordset.h"
#include "engine/Statement.h"
#include "support/FailureCheck.h"
#include "support/TestDatabase.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using olbra::DataConnection;
using olbra::Failure;
using olbra::Kind;
using olbra::Recordset;
using olbra::Ref;
using olbra::Variant;
namespace ErrorCode = olbra::ErrorCode;

Q_DECLARE_METATYPE(olbra::Variant)

namespace {

// Rows stored out of rowid order, an index that covers every column and statistics that make the
// engine read the table through it (the engine's own order is not the rowid order), a view, a table
// without rowids, one whose columns take every name of the rowid, one with an INTEGER PRIMARY KEY,
// an empty one, and a column of every declared kind.
const QString Schema = QStringLiteral(
    "CREATE TABLE h (k INTEGER, Reason TEXT, d DATETIME, f DOUBLE, b BIT);"
    "INSERT INTO h (rowid, k, Reason, d, f, b) VALUES (5, 5, 'e', '2020-01-05', 5.5, 1), (1, 1, 'a', NULL, 1.25, 0),"
    " (3, 3, 'c', '2020-01-03', NULL, 1), (4, 4, NULL, '2020-01-04', 4.5, NULL);"
    "CREATE INDEX byReason ON h (Reason DESC, k, d, f, b);"
    "ANALYZE; UPDATE sqlite_stat1 SET stat = '1000000 1 1 1 1 1 sz=1' WHERE idx = 'byReason';"
    "UPDATE sqlite_stat1 SET stat = '1000000 sz=250' WHERE idx IS NULL;"
    "CREATE VIEW v AS SELECT k, Reason FROM h;"
    "CREATE TABLE w (key TEXT PRIMARY KEY, x INTEGER) WITHOUT ROWID;"
    "INSERT INTO w VALUES ('b', 2), ('a', 1);"
    "CREATE TABLE named (rowid INTEGER, _rowid_ TEXT, oid TEXT, z TEXT);"
    "INSERT INTO named VALUES (10, 'x', 'y', 'z');"
    "CREATE TABLE ipk (id INTEGER PRIMARY KEY, name TEXT);"
    "INSERT INTO ipk VALUES (7, 'seven'), (2, 'two'), (9, 'nine');"
    "CREATE TABLE bare (a INTEGER);");

// A value as the file holds it, with its kind.
QString shown(const Variant &value)
{
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: return QStringLiteral("null");
    case Kind::Text: return QStringLiteral("text:") + value.toText();
    case Kind::Double:
    case Kind::Single: return QStringLiteral("real:") + olbra::numberText(value.toDouble());
    default: return olbra::kindName(value.kind()) + QLatin1Char(':') + QString::number(value.toBigInt());
    }
}

// The current row: each field's value as the column's kind gives it, then as stored.
QString currentRow(Recordset &rs)
{
    QStringList values;
    for (int i = 0; i < rs.Fields().Count(); ++i) {
        const olbra::Field field = rs.Fields().Item(i);
        QString value;
        try {
            value = shown(field.Value());
        } catch (const Failure &failure) {
            value = QStringLiteral("refused %1").arg(failure.number());
        }
        values << value + QLatin1Char('/') + shown(field.StoredValue());
    }
    return values.join(QLatin1Char('|'));
}

// What a recordset gives, read to its end and then moved to its last row: its fields, whether it
// can be saved, BOF and EOF at the start, its rows (in the order delivered when `ordered`, else
// sorted: the reader that only reads gives them in the engine's order), and its last row.
struct Reading {
    QStringList fields;
    bool updatable = false;
    bool bof = false;
    bool eof = false;
    QStringList rows;
    QString last;
};

Reading readAll(DataConnection &connection, const QString &query, const QList<Variant> &parameters, bool ordered)
{
    Reading reading;
    {
        Ref<Recordset> rs = connection.GetRecordset(query, parameters);
        for (int i = 0; i < rs->Fields().Count(); ++i)
            reading.fields << rs->Fields().Item(i).Name() + QLatin1Char(' ') + olbra::kindName(rs->Fields().Item(i).ColumnKind());
        reading.updatable = rs->isUpdatable();
        reading.bof = rs->isBOF();
        reading.eof = rs->isEOF();
        for (; !rs->isEOF(); rs->MoveNext())
            reading.rows << currentRow(*rs);
        if (!ordered)
            std::sort(reading.rows.begin(), reading.rows.end());
    }
    Ref<Recordset> rs = connection.GetRecordset(query, parameters);
    try {
        rs->MoveLast();
        reading.last = currentRow(*rs);
    } catch (const Failure &failure) {
        reading.last = QStringLiteral("refused %1").arg(failure.number());
    }
    return reading;
}

struct Connections {
    Connections()
        : db(dir.filePath(QStringLiteral("OLBRAData.mdb")), Schema)
    {
        writing.setDataFile(db.path());
        writing.OpenConnection();
        reading.setReadOnly(true);
        reading.setDataFile(db.path());
        reading.OpenConnection();
    }

    QTemporaryDir dir;
    TestDatabase db;
    DataConnection writing;
    DataConnection reading;
};

} // namespace

class tst_LeanReader : public QObject {
    Q_OBJECT

private slots:
    void sameAsTheOrderedReader_data();
    void sameAsTheOrderedReader();
    void theEnginesOwnOrderIsNotTheRowidOrder();
    void theQueryAlonePrepared_data();
    void theQueryAlonePrepared();
    void writesAreRefused();
};

void tst_LeanReader::sameAsTheOrderedReader_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<Variant>>("parameters");
    QTest::addColumn<bool>("updatable");

    const QList<Variant> none;
    QTest::newRow("a whole table") << "Select * from h" << none << true;
    QTest::newRow("the table named in another case") << "SELECT * FROM H" << none << true;
    QTest::newRow("some columns") << "select Reason, k from h" << none << true;
    QTest::newRow("the columns of the covering index") << "select Reason from h" << none << true;
    QTest::newRow("a filter") << "select * from h where k < 4" << none << true;
    QTest::newRow("a filter the index could serve") << "select * from h where Reason < 'd'" << none << true;
    QTest::newRow("a parameter") << "select * from h where k > ? and Reason <> ?" << QList<Variant>{Variant::ofLong(1), Variant::ofText(QStringLiteral("c"))}
                                 << true;
    QTest::newRow("no row kept") << "select * from h where k > 100" << none << true;
    QTest::newRow("an empty table") << "select * from bare" << none << true;
    QTest::newRow("a trailing semicolon and comment") << "select * from h; -- the history" << none << true;
    QTest::newRow("a limit") << "select * from h limit 2" << none << true;
    QTest::newRow("an ordering") << "select * from h order by Reason" << none << true;
    QTest::newRow("an ordering, backwards") << "select * from h order by rowid desc" << none << true;
    QTest::newRow("an INTEGER PRIMARY KEY") << "select * from ipk" << none << true;
    QTest::newRow("an INTEGER PRIMARY KEY, a filter on it") << "select name from ipk where id > 2" << none << true;
    QTest::newRow("the rowid's every name taken") << "select * from named" << none << false;
    QTest::newRow("a table without rowids") << "select * from w" << none << false;
    QTest::newRow("a view") << "select * from v" << none << false;
    QTest::newRow("a join with itself") << "select a.k, a.Reason from h a join h b on a.k = b.k" << none << false;
    QTest::newRow("the table twice") << "select a.k from h a, h b where a.k = b.k" << none << false;
    QTest::newRow("an expression") << "select k + 1 from h" << none << false;
    QTest::newRow("a count") << "select count(*) from h" << none << false;
    QTest::newRow("distinct") << "select distinct Reason from h" << none << false;
    QTest::newRow("a grouping") << "select Reason from h group by Reason" << none << false;
    QTest::newRow("a subquery") << "select * from h where k in (select k from h where k > 2)" << none << false;
    QTest::newRow("the schema") << "select type, name from sqlite_schema" << none << true;
    QTest::newRow("no table") << "select 1 as one, 'two' as two" << none << false;
}

void tst_LeanReader::sameAsTheOrderedReader()
{
    QFETCH(QString, query);
    QFETCH(QList<Variant>, parameters);
    QFETCH(bool, updatable);
    Connections c;
    const Reading ordered = readAll(c.writing, query, parameters, false);
    const Reading lean = readAll(c.reading, query, parameters, false);
    QCOMPARE(ordered.updatable, updatable);
    QCOMPARE(lean.updatable, ordered.updatable);
    QCOMPARE(lean.fields, ordered.fields);
    QCOMPARE(lean.bof, ordered.bof);
    QCOMPARE(lean.eof, ordered.eof);
    QCOMPARE(lean.rows, ordered.rows);
    QCOMPARE(lean.last, ordered.last);
}

void tst_LeanReader::theEnginesOwnOrderIsNotTheRowidOrder()
{
    // The premise of the last rows compared above: the reader that only reads delivers the rows in
    // the engine's order, through the index, and its last row is still the highest rowid's.
    Connections c;
    Ref<Recordset> rs = c.reading.GetRecordset(QStringLiteral("select Reason from h where Reason is not null"));
    QString delivered;
    for (; !rs->isEOF(); rs->MoveNext())
        delivered += rs->Fields().Item(0).Value().toText();
    QCOMPARE(delivered, QStringLiteral("eca"));
    rs = c.reading.GetRecordset(QStringLiteral("select Reason from h where Reason is not null"));
    rs->MoveLast();
    QCOMPARE(rs->Fields().Item(0).Value().toText(), QStringLiteral("e"));
    QVERIFY(!rs->isBOF() && !rs->isEOF());
}

void tst_LeanReader::theQueryAlonePrepared_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("moveLast");
    QTest::addColumn<QStringList>("prepared");
    QTest::addColumn<bool>("rowsOfOneTable"); // the ordered reader looks at the table and rewrites the query

    QTest::newRow("a whole table") << "Select * from h" << false << QStringList{QStringLiteral("Select * from h")} << true;
    QTest::newRow("a filter, read to its end") << "select * from h where k < 4" << false << QStringList{QStringLiteral("select * from h where k < 4")}
                                               << true;
    QTest::newRow("a view") << "select * from v" << false << QStringList{QStringLiteral("select * from v")} << false;
    QTest::newRow("an ordering, to its last row") << "select * from h order by Reason" << true
                                                  << QStringList{QStringLiteral("select * from h order by Reason")} << true;
    // The last row in rowid order: one statement more, read from the end of the table, and only
    // when it is asked for.
    QTest::newRow("a whole table, to its last row") << "Select * from h" << true
                                                    << QStringList{QStringLiteral("Select * from h"),
                                                                   QStringLiteral("SELECT rowid, * from h\nORDER BY 1 DESC LIMIT 1")}
                                                    << true;
}

void tst_LeanReader::theQueryAlonePrepared()
{
    QFETCH(QString, query);
    QFETCH(bool, moveLast);
    QFETCH(QStringList, prepared);
    QFETCH(bool, rowsOfOneTable);
    Connections c;
    QList<QByteArray> log;
    olbra::Statement::logPrepares(&log);
    const std::shared_ptr<void> stop(nullptr, [](void *) { olbra::Statement::logPrepares(nullptr); });
    {
        Ref<Recordset> rs = c.reading.GetRecordset(query);
        QVERIFY(rs->isBOF() || rs->Fields().Count() > 0);
        if (moveLast)
            rs->MoveLast();
        else
            for (; !rs->isEOF(); rs->MoveNext())
                rs->Fields().Item(0).StoredValue();
    }
    QStringList texts;
    for (const QByteArray &text : log)
        texts << QString::fromUtf8(text);
    QCOMPARE(texts, prepared);

    // The log sees what the ordered reader prepares besides: the table's columns and the rewrite.
    log.clear();
    { Ref<Recordset> rs = c.writing.GetRecordset(query); }
    QCOMPARE(std::any_of(log.cbegin(), log.cend(), [](const QByteArray &text) { return text.contains("pragma_table_info"); }), rowsOfOneTable);
    QCOMPARE(log.size(), rowsOfOneTable ? 3 : 1);
}

void tst_LeanReader::writesAreRefused()
{
    Connections c;
    const QString before = c.db.scalar(QStringLiteral("select group_concat(k || ':' || ifnull(Reason, '-'), ',') from h")).toString();
    const QString refused = failed(ErrorCode::NotUpdatable, QStringLiteral("The recordset cannot be changed: its connection was opened for reading only (table h)"));
    {
        Ref<Recordset> rs = c.reading.GetRecordset(QStringLiteral("select * from h where k = 3"));
        QVERIFY(rs->isUpdatable());
        // A value set is held, as the ordered reader holds it before it is saved: what a change
        // would compute from it can be read.
        rs->Fields().Item("Reason").setValue(Variant::ofText(QStringLiteral("changed")));
        QCOMPARE(rs->Fields().Item("Reason").Value().toText(), QStringLiteral("changed"));
        QCOMPARE(failureOf([&] { rs->Update(); }), refused);
        // Still held, still unsaved.
        QCOMPARE(rs->Fields().Item("Reason").Value().toText(), QStringLiteral("changed"));
    }
    {
        Ref<Recordset> rs = c.reading.GetRecordset(QStringLiteral("select * from h"));
        QCOMPARE(failureOf([&] { rs->AddNew(); }), refused);
        QVERIFY(!rs->isEOF());
        // Nothing to save is no write.
        rs->Update();
    }
    {
        // A recordset that could not be saved anyway says so, as it does on a connection that writes.
        Ref<Recordset> rs = c.reading.GetRecordset(QStringLiteral("select k + 1 as n from h"));
        QVERIFY(!rs->isUpdatable());
        QCOMPARE(failureOf([&] { rs->Fields().Item("n").setValue(Variant::ofLong(1)); }),
                 failed(ErrorCode::NotUpdatable,
                        QStringLiteral("The recordset cannot be changed: its rows are not rows of one table that can be saved")));
    }
    QCOMPARE(c.db.scalar(QStringLiteral("select group_concat(k || ':' || ifnull(Reason, '-'), ',') from h")).toString(), before);
}

QTEST_GUILESS_MAIN(tst_LeanReader)
#include "tst_leanreader.moc"
