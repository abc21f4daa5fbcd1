// Recordsets against real SQLite files: each kind written to and read from every declared column
// type, saving exactly the current row, new rows with the table's defaults, BOF, EOF and MoveLast,
// use after Close, read-only results and names that need quoting. What reached the file is always
// read back through a connection of the test's own.
#include "data/DataConnection.h"
#include "data/Failure.h"
#include "support/FailureCheck.h"
#include "data/Recordset.h"
#include "support/TestDatabase.h"
#include "data/Variant.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using olbra::Failure;
using olbra::Kind;
using olbra::Recordset;
using olbra::Ref;
using olbra::Variant;
namespace ErrorCode = olbra::ErrorCode;

// Registered so QTest data columns can hold Variant and Kind values: addColumn<Variant>,
// addColumn<Kind> and the QFETCH calls below need the types known to QMetaType.
Q_DECLARE_METATYPE(olbra::Variant)
Q_DECLARE_METATYPE(olbra::Kind)

namespace olbra {
// How QCOMPARE shows a value: its kind and its content.
char *toString(const Variant &value)
{
    // QCOMPARE finds this overload by argument-dependent lookup in namespace olbra, so a failed
    // comparison of two Variants prints both kind and content. Empty and Null leave the content
    // blank, which shows as the kind name with empty parentheses.
    QString content;
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: break;
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    // All four integer kinds go through toBigInt, so one formatting covers them and a Byte 7 and a
    // Long 7 differ only in the kind name shown.
    case Kind::BigInt: content = QString::number(value.toBigInt()); break;
    case Kind::Single: content = numberText(value.toSingle()); break;
    case Kind::Double: content = numberText(value.toDouble()); break;
    case Kind::Date: content = value.toDate().toIso(); break;
    // Text is put in double quotes so an empty text shows as a pair of quotes and cannot be
    // mistaken for Empty or Null, whose content is blank.
    case Kind::Text: content = QLatin1Char('"') + value.toText() + QLatin1Char('"'); break;
    // QString::number on a bool goes through its integer value, so true shows as 1 and false as 0.
    case Kind::Boolean: content = QString::number(value.toBoolean()); break;
    }
    // qstrdup copies the text out of the temporary made by qPrintable before that temporary ends;
    // QTest frees the returned buffer with delete[], which matches qstrdup's allocation.
    return qstrdup(qPrintable(QStringLiteral("%1(%2)").arg(kindName(value.kind()), content)));
}
} // namespace olbra

namespace {

// A value as the file holds it: "null", "number 98" (integer or real), "text 98", "blob".
QString stored(const TestDatabase &db, const QString &sql)
{
    // The storage class is checked first, so a column of any declared type is judged by what the
    // engine actually put in the file, not by what the column says it holds.
    const QString storage = db.storageClass(sql);
    if (storage == QLatin1String("null"))
        return QStringLiteral("null");
    // Integer and real storage both give the "number " prefix through a double, so 98 stored as an
    // integer and 98 stored as a real compare equal; the tests check values in the file, not which
    // of the two numeric classes holds them.
    if (storage == QLatin1String("integer") || storage == QLatin1String("real"))
        return QStringLiteral("number ") + olbra::numberText(db.scalar(sql).toDouble());
    if (storage == QLatin1String("text"))
        return QStringLiteral("text ") + db.scalar(sql).toString();
    // Any other class, such as blob, is returned as the class name alone, so an unexpected storage
    // shows up plainly in a failed comparison.
    return storage;
}

// Built with the same numberText and prefix that stored() uses, so the expected and the actual
// strings are formatted alike and can be compared as plain text.
QString number(double value) { return QStringLiteral("number ") + olbra::numberText(value); }
QString text(const QString &value) { return QStringLiteral("text ") + value; }

/// A database made from SQL in a folder of its own, and the program's connection to it.
struct Fixture {
    // db's initializer uses dir, which works only because dir is declared before db: members are
    // built in declaration order, so the folder exists before the database file is made in it.
    explicit Fixture(const QString &sql) : db(dir.filePath(QStringLiteral("OLBRAData.mdb")), sql)
    {
        // The connection is pointed at the fixture's file and opened here, so every recordset in a
        // test comes from this one program connection, while db stays a separate connection for
        // checking what reached the file.
        connection.setDataFile(db.path());
        connection.OpenConnection();
    }

    // Members are destroyed in reverse order: the connection goes first, then db, and only then
    // does the temporary folder and the file in it get removed.
    QTemporaryDir dir;
    TestDatabase db;
    olbra::DataConnection connection;
};

// Both Recordset::Close and the connection's CloseConnection give this text, as
// useAfterTheEnd_data shows; ReleasedRecordset is given only through handles kept after the Ref
// was reset.
const QString ClosedRecordset = QStringLiteral("Operation is not allowed when the recordset is closed");
const QString ReleasedRecordset = QStringLiteral("Operation is not allowed: the recordset was released");
// Field reads, setValue and Update on a result with no row give NoCurrentRow, possibly followed by
// the table's name; MoveLast gives NoRows instead, as emptyResult checks.
const QString NoCurrentRow = QStringLiteral("Either BOF or EOF is True: there is no current row");
const QString NoRows = QStringLiteral("Either BOF or EOF is True: the recordset has no rows");
const QString NotUpdatable = QStringLiteral("The recordset cannot be changed: its rows are not rows of one table that can be saved");

// The declared types of the column-type table, with the kind each stands for.
struct ColumnType {
    const char *declared;
    Kind kind;
};
// Each entry is checked three ways: columnKinds reads its kind, write crosses it with every input,
// and read_data adds a Null row for it. AUTOINCREMENT is quoted in the SQL so the engine takes it
// as a type name and not as its keyword. REAL maps to Double while SINGLE and FLOAT4 map to
// Single. The empty type and DECIMAL(10,2) both map to Empty, and outcomes tells them apart only
// by whether the declared text is empty.
const ColumnType ColumnTypes[] = {
    {"BYTE", Kind::Byte},         {"TINYINT", Kind::Byte},
    {"SHORT", Kind::Integer},     {"SMALLINT", Kind::Integer},     {"INTEGER2", Kind::Integer},
    {"LONG", Kind::Long},         {"INT", Kind::Long},             {"INTEGER", Kind::Long},
    {"INTEGER4", Kind::Long},     {"COUNTER", Kind::Long},         {"\"AUTOINCREMENT\"", Kind::Long},
    {"SINGLE", Kind::Single},     {"REAL", Kind::Double},          {"FLOAT4", Kind::Single},
    {"DOUBLE", Kind::Double},     {"FLOAT", Kind::Double},         {"FLOAT8", Kind::Double},
    {"DOUBLE PRECISION", Kind::Double},
    {"NUMBER", Kind::Double},     {"DATE", Kind::Date},            {"DATETIME", Kind::Date},
    {"TIME", Kind::Date},         {"TIMESTAMP", Kind::Date},       {"TEXT", Kind::Text},
    {"CHAR(10)", Kind::Text},     {"VARCHAR(60)", Kind::Text},     {"MEMO", Kind::Text},
    {"LONGTEXT", Kind::Text},     {"BIT", Kind::Boolean},          {"YESNO", Kind::Boolean},
    {"LOGICAL", Kind::Boolean},   {"BOOLEAN", Kind::Boolean},      {"", Kind::Empty},
    {"DECIMAL(10,2)", Kind::Empty},
};

// What writing one value to a column gives: the value in the file and read back, or a refusal.
struct Outcome {
    // The value as stored() would describe it after the save, for example "number 98" or "text
    // 2008-01-18", or "null" when the value was refused or was Null or Empty.
    QString stored;
    Variant read;
    // Empty on success; otherwise the text that failureOf is expected to report for the setValue
    // call.
    QString failure;
};
Outcome saved(const QString &inFile, const Variant &read) { return {inFile, read, {}}; }
Outcome refused(std::int32_t number, const QString &description)
{
    // A refused value leaves the column as write() created it, NULL, so the file keeps null and
    // the field reads back Null. The suffix names field v because every column under test in this
    // file is called v.
    return {QStringLiteral("null"), Variant::ofNull(), failed(number, description + QStringLiteral(" (field 'v')"))};
}
Outcome overflow(const char *value, const char *kind, const char *range)
{
    // For example overflow("70000", "Byte", "0 to 255") gives the Overflow number with the text
    // "Overflow: 70000 is out of the range of Byte (0 to 255) (field 'v')".
    return refused(ErrorCode::Overflow, QStringLiteral("Overflow: %1 is out of the range of %2 (%3)").arg(QLatin1String(value), QLatin1String(kind), QLatin1String(range)));
}
Outcome cannot(const char *from, const char *to)
{
    // Used where a whole kind cannot go into a column, such as a Date into a Byte; the text names
    // only the two kinds, never the value.
    return refused(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: %1 cannot be stored as %2").arg(QLatin1String(from), QLatin1String(to)));
}
Outcome notA(const char *what, const char *textValue, const char *to)
{
    // Used where text does not parse as the column needs; what is "number" or "date", and the text
    // is quoted as it was written.
    return refused(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: Text \"%1\" is not a %2 and cannot be stored as %3")
                                                .arg(QLatin1String(textValue), QLatin1String(what), QLatin1String(to)));
}
// Null and Empty both leave NULL in the file and read back as Null, so they share this one
// outcome; an Empty is never read back as Empty.
const Outcome Nothing = saved(QStringLiteral("null"), Variant::ofNull());

// The values written to each column type, one of each kind and the two texts that convert.
struct Input {
    const char *name;
    Variant value;
};
// The order here must match each list that outcomes returns, entry by entry. write_data checks
// only that the counts agree, so a reordered entry would pair a value with another value's
// expectation.
QList<Input> inputs()
{
    return {
        {"Byte 7", Variant::ofByte(7)},
        {"Integer 98", Variant::ofInteger(98)},
        {"Long 70000", Variant::ofLong(70000)},
        {"Single 0.96", Variant::ofSingle(0.96f)},
        {"Double 2.5", Variant::ofDouble(2.5)},
        {"Text 98", Variant::ofText(QStringLiteral("98"))},
        {"Text 01/18/2008", Variant::ofText(QStringLiteral("01/18/2008"))},
        {"Date 2008-01-18", Variant::ofDate(QDate(2008, 1, 18))},
        {"Date and time", Variant::ofDate(QDate(2008, 1, 18), QTime(13, 45, 7))},
        {"Boolean true", Variant::ofBoolean(true)},
        {"Boolean false", Variant::ofBoolean(false)},
        {"Null", Variant::ofNull()},
        {"Empty", Variant()},
    };
}

// The outcome of each input, in the order of inputs(), for a column of the kind.
QList<Outcome> outcomes(Kind kind, const QString &declared)
{
    // 0.96f widened to double is not the double 0.96, so a Single 0.96 is expected in the file and
    // in Double columns with the single's own digits, not as 0.96.
    const double single096 = static_cast<double>(0.96f);
    const Variant day = Variant::ofDate(QDate(2008, 1, 18));
    const Variant dayAndTime = Variant::ofDate(QDate(2008, 1, 18), QTime(13, 45, 7));
    switch (kind) {
    case Kind::Byte:
        // For a Byte column: 70000 is out of range; Single 0.96 rounds to 1 and Double 2.5 rounds
        // half to even to 2; the text "98" converts; dates are refused; Boolean true is written as
        // -1, which a Byte cannot hold, so it overflows, while false gives 0.
        return {saved(number(7), Variant::ofByte(7)), saved(number(98), Variant::ofByte(98)), overflow("70000", "Byte", "0 to 255"),
                saved(number(1), Variant::ofByte(1)), saved(number(2), Variant::ofByte(2)), saved(number(98), Variant::ofByte(98)),
                notA("number", "01/18/2008", "Byte"), cannot("Date", "Byte"), cannot("Date", "Byte"), overflow("-1", "Byte", "0 to 255"),
                saved(number(0), Variant::ofByte(0)), Nothing, Nothing};
    case Kind::Integer:
        // Unlike a Byte, an Integer holds -1, so Boolean true is saved as -1 and reads back as
        // Integer -1, not as a Boolean.
        return {saved(number(7), Variant::ofInteger(7)), saved(number(98), Variant::ofInteger(98)), overflow("70000", "Integer", "-32768 to 32767"),
                saved(number(1), Variant::ofInteger(1)), saved(number(2), Variant::ofInteger(2)), saved(number(98), Variant::ofInteger(98)),
                notA("number", "01/18/2008", "Integer"), cannot("Date", "Integer"), cannot("Date", "Integer"),
                saved(number(-1), Variant::ofInteger(-1)), saved(number(0), Variant::ofInteger(0)), Nothing, Nothing};
    case Kind::Long:
        // Long is the first integer kind wide enough for 70000, so every numeric input is saved;
        // only the date text and the two dates are refused.
        return {saved(number(7), Variant::ofLong(7)), saved(number(98), Variant::ofLong(98)), saved(number(70000), Variant::ofLong(70000)),
                saved(number(1), Variant::ofLong(1)), saved(number(2), Variant::ofLong(2)), saved(number(98), Variant::ofLong(98)),
                notA("number", "01/18/2008", "Long"), cannot("Date", "Long"), cannot("Date", "Long"),
                saved(number(-1), Variant::ofLong(-1)), saved(number(0), Variant::ofLong(0)), Nothing, Nothing};
    case Kind::Single:
        // A Single column keeps 70000 exactly, and 0.96 is stored with the single's digits
        // (single096), not as the double 0.96.
        return {saved(number(7), Variant::ofSingle(7)), saved(number(98), Variant::ofSingle(98)), saved(number(70000), Variant::ofSingle(70000)),
                saved(number(single096), Variant::ofSingle(0.96f)), saved(number(2.5), Variant::ofSingle(2.5f)),
                saved(number(98), Variant::ofSingle(98)), notA("number", "01/18/2008", "Single"), cannot("Date", "Single"),
                cannot("Date", "Single"), saved(number(-1), Variant::ofSingle(-1)), saved(number(0), Variant::ofSingle(0)), Nothing, Nothing};
    case Kind::Double:
        // A Double column takes the Single 0.96 as the widened single, so the file and the read
        // value both carry single096.
        return {saved(number(7), Variant::ofDouble(7)), saved(number(98), Variant::ofDouble(98)), saved(number(70000), Variant::ofDouble(70000)),
                saved(number(single096), Variant::ofDouble(single096)), saved(number(2.5), Variant::ofDouble(2.5)),
                saved(number(98), Variant::ofDouble(98)), notA("number", "01/18/2008", "Double"), cannot("Date", "Double"),
                cannot("Date", "Double"), saved(number(-1), Variant::ofDouble(-1)), saved(number(0), Variant::ofDouble(0)), Nothing, Nothing};
    case Kind::Date:
        // A Date column refuses every number and both Booleans. The text "01/18/2008" is read as
        // month/day/year and stored as the ISO text 2008-01-18, the same as the Date input, while
        // the date with a time keeps the seconds.
        return {cannot("Byte", "Date"), cannot("Integer", "Date"), cannot("Long", "Date"), cannot("Single", "Date"), cannot("Double", "Date"),
                notA("date", "98", "Date"), saved(text(QStringLiteral("2008-01-18")), day), saved(text(QStringLiteral("2008-01-18")), day),
                saved(text(QStringLiteral("2008-01-18 13:45:07")), dayAndTime), cannot("Boolean", "Date"), cannot("Boolean", "Date"),
                Nothing, Nothing};
    case Kind::Text: {
        // Each value is saved as text and read back as the same text: Single 0.96 becomes "0.96"
        // in its short form, and the two Booleans become "True" and "False".
        const auto as = [](const char *value) { return saved(text(QLatin1String(value)), Variant::ofText(QLatin1String(value))); };
        return {as("7"), as("98"), as("70000"), as("0.96"), as("2.5"), as("98"), as("01/18/2008"), as("2008-01-18"),
                as("2008-01-18 13:45:07"), as("True"), as("False"), Nothing, Nothing};
    }
    case Kind::Boolean: {
        // Any nonzero number, including the Single 0.96 and the text "98", is true and saved as
        // -1; only zero gives false. The date text and the two dates are refused.
        const Outcome yes = saved(number(-1), Variant::ofBoolean(true));
        return {yes, yes, yes, yes, yes, yes, notA("number", "01/18/2008", "Boolean"), cannot("Date", "Boolean"), cannot("Date", "Boolean"),
                yes, saved(number(0), Variant::ofBoolean(false)), Nothing, Nothing};
    }
    default: {
        // No kind of ours: the value as it is, read back as the kind of what the file holds. A
        // declared type of numeric affinity (DECIMAL) makes the engine store the text "98" as a number.
        const bool numericAffinity = !declared.isEmpty();
        const auto asText = [](const QString &value) { return saved(text(value), Variant::ofText(value)); };
        // With no kind to convert to, integers read back as Long, the Single as the widened
        // double, and Boolean true as Long -1, so Booleans are still written as -1 and 0 in an
        // untyped column.
        return {saved(number(7), Variant::ofLong(7)), saved(number(98), Variant::ofLong(98)), saved(number(70000), Variant::ofLong(70000)),
                saved(number(single096), Variant::ofDouble(single096)), saved(number(2.5), Variant::ofDouble(2.5)),
                numericAffinity ? saved(number(98), Variant::ofLong(98)) : asText(QStringLiteral("98")),
                asText(QStringLiteral("01/18/2008")), asText(QStringLiteral("2008-01-18")), asText(QStringLiteral("2008-01-18 13:45:07")),
                saved(number(-1), Variant::ofLong(-1)), saved(number(0), Variant::ofLong(0)), Nothing, Nothing};
    }
    }
}

} // namespace

class tst_Recordset : public QObject {
    Q_OBJECT

private slots:
    void columnKinds_data();
    void columnKinds();
    void write_data();
    void write();
    void memoKeepsTheFormOfANumber();
    void read_data();
    void read();
    void fieldsByNameAndPosition();

    void updateWritesOnlyTheCurrentRow_data();
    void updateWritesOnlyTheCurrentRow();
    void updateOfThePrimaryKey();
    void savedRowIsSeenAtOnceWhileTheRecordsetStaysOpen();
    void valueWrittenIsWhatTheNextReadGives();
    void addNewWritesOnlyTheFieldsSet();
    void addNewRefusedByTheTableLosesNothing();

    void bofEofAndMoveLast_data();
    void bofEofAndMoveLast();
    void moveLastReachesTheLastRowDelivered_data();
    void moveLastReachesTheLastRowDelivered();
    void theStatisticsWouldHaveTheEngineReadThroughTheIndex();
    void hostileQueriesAreCutShort_data();
    void hostileQueriesAreCutShort();
    void emptyResult_data();
    void emptyResult();

    void useAfterTheEnd_data();
    void useAfterTheEnd();
    void closeAndReleaseWriteNothingUnsaved();

    void updatable_data();
    void updatable();

    void namesWithQuotesAndSemicolons();

    void parameteredQueries_data();
    void parameteredQueries();
};

void tst_Recordset::columnKinds_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<Kind>("kind");

    // One row per table entry, tagged "(none)" for the empty type, followed by the spellings the
    // table does not list literally.
    for (const ColumnType &type : ColumnTypes)
        QTest::addRow("%s", *type.declared ? type.declared : "(none)") << QString::fromLatin1(type.declared) << type.kind;
    // Declared types are matched regardless of letter case, with a size in parentheses allowed
    // after the name, with or without a blank before it.
    QTest::newRow("lower case") << "varchar(60)" << Kind::Text;
    QTest::newRow("mixed case") << "SmallInt" << Kind::Integer;
    QTest::newRow("two words: LONG INTEGER") << "LONG INTEGER" << Kind::Long;
    QTest::newRow("two words: DOUBLE PRECISION") << "DOUBLE PRECISION" << Kind::Double;
    QTest::newRow("size after the name") << "INT(11)" << Kind::Long;
    QTest::newRow("blank before the size") << "CHAR (10)" << Kind::Text;
    QTest::newRow("INTEGER PRIMARY KEY") << "INTEGER PRIMARY KEY" << Kind::Long;
    // DATETIME2 only begins like DATETIME and must not match it: the whole name is compared, not a
    // prefix.
    QTest::newRow("a name that only begins like one") << "DATETIME2" << Kind::Empty;
    // NVARCHAR is not in ColumnTypes, so it gets no kind, even though its name holds a type name
    // that is in the table.
    QTest::newRow("NVARCHAR is not in the table") << "NVARCHAR(10)" << Kind::Empty;
    QTest::newRow("BLOB") << "BLOB" << Kind::Empty;
}

void tst_Recordset::columnKinds()
{
    QFETCH(QString, declared);
    QFETCH(Kind, kind);

    // The declared text goes straight into the CREATE TABLE, so "" gives a column with no type.
    // DEFAULT VALUES adds one row, so the recordset opens on a row.
    Fixture f(QStringLiteral("CREATE TABLE k (v %1); INSERT INTO k DEFAULT VALUES;").arg(declared));
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select v from k"));
    QCOMPARE(rs->Fields().Item("v").ColumnKind(), kind);
}

void tst_Recordset::write_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<Variant>("value");
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<Variant>("read");
    QTest::addColumn<QString>("failure");

    // Every input is crossed with every declared type: 13 inputs by 34 types give 442 rows, each
    // tagged by input and type.
    const QList<Input> values = inputs();
    for (const ColumnType &type : ColumnTypes) {
        const QString declared = QString::fromLatin1(type.declared);
        const QList<Outcome> expected = outcomes(type.kind, declared);
        // A QCOMPARE in a data function stops the test if an outcomes list and inputs() are of
        // different lengths, before any mismatched rows are added.
        QCOMPARE(expected.size(), values.size());
        for (qsizetype i = 0; i < values.size(); ++i)
            QTest::addRow("%s into %s", values[i].name, *type.declared ? type.declared : "(none)")
                << declared << values[i].value << expected[i].stored << expected[i].read << expected[i].failure;
    }

    // The conversions and refusals that the issue names, and their edges.
    const auto row = [](const char *tag, const char *declared, const Variant &value, const Outcome &outcome) {
        QTest::newRow(tag) << QString::fromLatin1(declared) << value << outcome.stored << outcome.read << outcome.failure;
    };
    row("98 into Text stores \"98\"", "VARCHAR(60)", Variant::ofInteger(98), saved(text(QStringLiteral("98")), Variant::ofText(QStringLiteral("98"))));
    row("01/18/2008 into Date stores 2008-01-18", "DATE", Variant::ofText(QStringLiteral("01/18/2008")),
        saved(text(QStringLiteral("2008-01-18")), Variant::ofDate(QDate(2008, 1, 18))));
    row("12-hour time into DateTime", "DATETIME", Variant::ofText(QStringLiteral("1/18/2008 1:05 PM")),
        saved(text(QStringLiteral("2008-01-18 13:05:00")), Variant::ofDate(QDate(2008, 1, 18), QTime(13, 5))));
    row("double into Single is rounded to single precision", "SINGLE", Variant::ofDouble(0.96),
        saved(number(static_cast<double>(0.96f)), Variant::ofSingle(0.96f)));
    // REAL maps to Double in ColumnTypes, so unlike SINGLE the value is not rounded to single
    // precision on its way to the file.
    row("double into Real keeps every digit", "REAL", Variant::ofDouble(0.42856499999999998),
        saved(number(0.428565), Variant::ofDouble(0.428565)));
    row("double into Double keeps every digit", "DOUBLE", Variant::ofDouble(0.1), saved(number(0.1), Variant::ofDouble(0.1)));
    // Whole-number columns round half to even: 98.4 and 98.5 give 98, while 99.5 gives 100.
    row("98.4 into Integer rounds", "SMALLINT", Variant::ofDouble(98.4), saved(number(98), Variant::ofInteger(98)));
    row("98.5 into Integer rounds half to even", "SMALLINT", Variant::ofDouble(98.5), saved(number(98), Variant::ofInteger(98)));
    row("99.5 into Integer rounds half to even", "SMALLINT", Variant::ofDouble(99.5), saved(number(100), Variant::ofInteger(100)));
    // Blanks around the digits are trimmed and an exponent is accepted, so " 42 " gives 42 and
    // "1e3" gives 1000.
    row("text with blanks into Long", "LONG", Variant::ofText(QStringLiteral(" 42 ")), saved(number(42), Variant::ofLong(42)));
    row("text with exponent into Long", "LONG", Variant::ofText(QStringLiteral("1e3")), saved(number(1000), Variant::ofLong(1000)));
    // Compare with 255.5 below: 255.4 rounds to 255 and fits, while 255.5 rounds half to even to
    // 256 and overflows, and the message shows the value as it was written, 255.5.
    row("255.4 into Byte", "BYTE", Variant::ofDouble(255.4), saved(number(255), Variant::ofByte(255)));
    row("32767 into Integer", "SMALLINT", Variant::ofLong(32767), saved(number(32767), Variant::ofInteger(32767)));
    row("-32768 into Integer", "SMALLINT", Variant::ofLong(-32768), saved(number(-32768), Variant::ofInteger(-32768)));
    row("text yes into Boolean", "BIT", Variant::ofText(QStringLiteral("Yes")), saved(number(-1), Variant::ofBoolean(true)));
    row("text false into Boolean", "YESNO", Variant::ofText(QStringLiteral("false")), saved(number(0), Variant::ofBoolean(false)));
    row("text off into Boolean", "LOGICAL", Variant::ofText(QStringLiteral("off")), saved(number(0), Variant::ofBoolean(false)));
    row("text 0 into Boolean", "BOOLEAN", Variant::ofText(QStringLiteral("0")), saved(number(0), Variant::ofBoolean(false)));
    row("Date into Text", "TEXT", Variant::ofDate(QDate(2008, 1, 18)), saved(text(QStringLiteral("2008-01-18")), Variant::ofText(QStringLiteral("2008-01-18"))));
    row("Double into Text", "TEXT", Variant::ofDouble(0.2109375), saved(text(QStringLiteral("0.2109375")), Variant::ofText(QStringLiteral("0.2109375"))));
    // An empty text stays a text: it reaches the file as an empty text and is read back as Text,
    // not as Null.
    row("empty text into Text is not Null", "TEXT", Variant::ofText(QString()), saved(text(QString()), Variant::ofText(QString())));

    row("300 into Byte", "BYTE", Variant::ofLong(300), overflow("300", "Byte", "0 to 255"));
    row("-1 into Byte", "TINYINT", Variant::ofInteger(-1), overflow("-1", "Byte", "0 to 255"));
    row("255.5 into Byte", "BYTE", Variant::ofDouble(255.5), overflow("255.5", "Byte", "0 to 255"));
    row("40000 into Integer", "SMALLINT", Variant::ofLong(40000), overflow("40000", "Integer", "-32768 to 32767"));
    row("-32769 into Integer", "SHORT", Variant::ofLong(-32769), overflow("-32769", "Integer", "-32768 to 32767"));
    row("text 40000 into Integer", "SMALLINT", Variant::ofText(QStringLiteral("40000")), overflow("40000", "Integer", "-32768 to 32767"));
    // The overflow message shows the value as numberText formats it, so 3e9 appears as 3e+09 and
    // infinity as inf.
    row("3e9 into Long", "LONG", Variant::ofDouble(3e9), overflow("3e+09", "Long", "-2147483648 to 2147483647"));
    row("1e39 into Single", "SINGLE", Variant::ofDouble(1e39), overflow("1e+39", "Single", "-3.4028235e+38 to 3.4028235e+38"));
    row("infinity into Double", "DOUBLE", Variant::ofDouble(std::numeric_limits<double>::infinity()),
        overflow("inf", "Double", "-1.7976931348623157e+308 to 1.7976931348623157e+308"));
    // NaN is refused as a type mismatch, not an overflow, and this holds even for a column with no
    // type, where other numbers are saved as they are.
    row("NaN into Double", "DOUBLE", Variant::ofDouble(std::nan("")),
        refused(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: Double nan is not a number and cannot be stored as Double")));
    row("NaN into Single", "SINGLE", Variant::ofSingle(std::nanf("")),
        refused(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: Single nan is not a number and cannot be stored as Single")));
    row("NaN into a column of no type", "", Variant::ofDouble(std::nan("")),
        refused(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: Double nan is not a number and cannot be stored as Double")));
    row("word into Double", "DOUBLE", Variant::ofText(QStringLiteral("neg")), notA("number", "neg", "Double"));
    // An empty text is not a number: it is refused, and not taken as zero or as Null.
    row("empty text into Long", "LONG", Variant::ofText(QString()), notA("number", "", "Long"));
    row("decimal comma into Double", "DOUBLE", Variant::ofText(QStringLiteral("0,96")), notA("number", "0,96", "Double"));
    row("word into Boolean", "BIT", Variant::ofText(QStringLiteral("maybe")), notA("number", "maybe", "Boolean"));
    // The date rows refuse an impossible day, day/month/year order (18 cannot be a month) and an
    // hour of 25.
    row("30 February into Date", "DATE", Variant::ofText(QStringLiteral("02/30/2008")), notA("date", "02/30/2008", "Date"));
    row("day/month/year into Date", "DATE", Variant::ofText(QStringLiteral("18/01/2008")), notA("date", "18/01/2008", "Date"));
    row("hour 25 into DateTime", "DATETIME", Variant::ofText(QStringLiteral("2008-01-18 25:00")), notA("date", "2008-01-18 25:00", "Date"));
}

void tst_Recordset::write()
{
    QFETCH(QString, declared);
    QFETCH(Variant, value);
    QFETCH(QString, inFile);
    QFETCH(Variant, read);
    QFETCH(QString, failure);

    // Column v is left out of the INSERT, so it starts NULL, which is what a refused value leaves
    // behind; other starts as 'before'.
    Fixture f(QStringLiteral("CREATE TABLE k (id INTEGER PRIMARY KEY, v %1, other TEXT);"
                             "INSERT INTO k (id, other) VALUES (1, 'before');")
                  .arg(declared));
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from k"));
    // Other is set before v, so the row has a change to save even when v is refused, and the file
    // checks below show a refusal does not block the rest of the row.
    rs->Fields().Item("other").setValue(Variant::ofText(QStringLiteral("after")));
    // failureOf is compared with an empty QString where the call must succeed, so this one
    // comparison covers both saved and refused rows.
    QCOMPARE(failureOf([&] { rs->Fields().Item("v").setValue(value); }), failure);
    // Not yet saved: the next read gives the converted value, or the old one after a refusal. A
    // column of no kind of ours gives the value as written until the file has it.
    const bool asWritten = rs->Fields().Item("v").ColumnKind() == Kind::Empty && failure.isEmpty() && !value.isEmpty();
    // For example, a Single 0.96 written to a column of no type reads back as that Single until
    // the save, and afterwards as the Double the file holds.
    QCOMPARE(rs->Fields().Item("v").Value(), asWritten ? value : read);
    // Update must succeed even after a refusal, since only other is waiting to be saved in that
    // case.
    QCOMPARE(failureOf([&] { rs->Update(); }), QString());

    // A refused value reaches nothing; the row's other change is saved all the same.
    const bool memoKeepsNumberText = declared == QLatin1String("MEMO") && inFile.startsWith(QLatin1String("text "))
                                     && olbra::parseNumber(inFile.mid(5));
    // With Continue the test goes on after the expected failure; if the comparison passed instead,
    // QTest would report an unexpected pass as a failure.
    if (memoKeepsNumberText)
        QEXPECT_FAIL("", "SQLite gives MEMO numeric affinity: text that reads as a number is stored as that number", Continue);
    QCOMPARE(stored(f.db, QStringLiteral("SELECT v FROM k WHERE id = 1")), inFile);
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT other FROM k WHERE id = 1")).toString(), QStringLiteral("after"));
    // Still one row: Update changed the existing row and did not add one.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT count(*) FROM k")).toInt(), 1);

    // Read back from the saved row, and by a new recordset.
    QCOMPARE(rs->Fields().Item("v").Value(), read);
    // A second recordset reads the file afresh, so this checks the saved value and not only the
    // first recordset's copy of it.
    Ref<Recordset> again = f.connection.GetRecordset(QStringLiteral("select v from k"));
    QCOMPARE(again->Fields().Item(0).Value(), read);
}

void tst_Recordset::memoKeepsTheFormOfANumber()
{
    Fixture f(QStringLiteral("CREATE TABLE k (v MEMO); INSERT INTO k DEFAULT VALUES;"));
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select v from k"));
    rs->Fields().Item("v").setValue(Variant::ofText(QStringLiteral("2.10")));
    rs->Update();
    // Records the engine's numeric affinity for MEMO as a known difference; if the text ever kept
    // its form, the unexpected pass would fail the test and call for this line to go.
    QEXPECT_FAIL("", "SQLite gives MEMO numeric affinity: the text 2.10 is stored as the number 2.1", Continue);
    QCOMPARE(rs->Fields().Item("v").Value(), Variant::ofText(QStringLiteral("2.10")));
}

void tst_Recordset::read_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<Variant>("read");
    QTest::addColumn<QString>("failure");

    // failure defaults to empty, so rows that read cleanly need only the expected value.
    const auto row = [](const char *tag, const char *declared, const char *literal, const Variant &read, const QString &failure = {}) {
        QTest::newRow(tag) << QString::fromLatin1(declared) << QString::fromLatin1(literal) << read << failure;
    };
    // Same suffix as refused() above, as reads of the column name field v in the message too.
    const auto refusal = [](std::int32_t number, const QString &description) {
        return failed(number, description + QStringLiteral(" (field 'v')"));
    };

    // The same literal reads differently by declared type: SINGLE gives the single 0.96f, while
    // REAL gives the double 0.96.
    row("Single holding 0.96 reads as 0.96f", "SINGLE", "0.96", Variant::ofSingle(0.96f));
    row("Real holding 0.96 reads as the double 0.96", "REAL", "0.96", Variant::ofDouble(0.96));
    row("Float4 holding a whole number", "FLOAT4", "98", Variant::ofSingle(98));
    row("Double holding 0.96", "DOUBLE", "0.96", Variant::ofDouble(0.96));
    row("Number holding a whole number", "NUMBER", "7", Variant::ofDouble(7));
    row("Byte holding 255", "BYTE", "255", Variant::ofByte(255));
    row("Integer holding 98", "SMALLINT", "98", Variant::ofInteger(98));
    // The quotes make the engine store text, and the Integer column still converts it on read;
    // 98.6 is rounded to 99.
    row("Integer holding text 98", "SHORT", "'98'", Variant::ofInteger(98));
    row("Integer holding 98.6", "SMALLINT", "98.6", Variant::ofInteger(99));
    row("Long holding 2147483647", "LONG", "2147483647", Variant::ofLong(2147483647));
    row("Date holding an ISO date", "DATE", "'2008-01-18'", Variant::ofDate(QDate(2008, 1, 18)));
    row("Date holding midnight", "DATETIME", "'2008-01-18 00:00:00'", Variant::ofDate(QDate(2008, 1, 18), QTime(0, 0)));
    // A month/day/year text already in the file is parsed on read, giving the same date as the ISO
    // form.
    row("Date holding month/day/year", "DATE", "'01/18/2008'", Variant::ofDate(QDate(2008, 1, 18)));
    row("Text holding text", "VARCHAR(60)", "'Neisseria gonorrhoeae'", Variant::ofText(QStringLiteral("Neisseria gonorrhoeae")));
    // Text and MEMO columns read a stored number back as Text, whatever storage class the engine
    // chose.
    row("Text holding a number", "TEXT", "98", Variant::ofText(QStringLiteral("98")));
    row("Memo holding a number", "MEMO", "0.5", Variant::ofText(QStringLiteral("0.5")));
    row("Boolean holding 1", "BIT", "1", Variant::ofBoolean(true));
    row("Boolean holding -1", "YESNO", "-1", Variant::ofBoolean(true));
    row("Boolean holding 0", "BOOLEAN", "0", Variant::ofBoolean(false));
    row("Boolean holding text True", "LOGICAL", "'True'", Variant::ofBoolean(true));
    // A column of no type reads integers as Long while they fit and as BigInt beyond that, up to
    // the largest 64-bit value.
    row("no type holding an integer", "", "98", Variant::ofLong(98));
    row("no type holding an integer beyond Long", "", "5000000000", Variant::ofBigInt(5000000000));
    row("no type holding the largest integer", "", "9223372036854775807", Variant::ofBigInt(9223372036854775807));
    row("no type holding a real", "", "0.96", Variant::ofDouble(0.96));
    row("no type holding text", "", "'98'", Variant::ofText(QStringLiteral("98")));
    row("other type holding text", "NVARCHAR(10)", "'NH'", Variant::ofText(QStringLiteral("NH")));
    // Every declared type in the table must read a stored NULL as Null without failing.
    for (const ColumnType &type : ColumnTypes)
        QTest::addRow("%s holding Null", *type.declared ? type.declared : "(none)")
            << QString::fromLatin1(type.declared) << QStringLiteral("NULL") << Variant::ofNull() << QString();

    // On a refusal the expected value is an Empty Variant, because the assignment in read() never
    // runs and value keeps its initial state.
    row("Byte holding 300", "BYTE", "300", Variant(), refusal(ErrorCode::Overflow, QStringLiteral("Overflow: 300 is out of the range of Byte (0 to 255)")));
    row("Long holding the largest integer", "INTEGER", "9223372036854775807", Variant(),
        refusal(ErrorCode::Overflow, QStringLiteral("Overflow: 9223372036854775807 is out of the range of Long (-2147483648 to 2147483647)")));
    row("Integer holding a word", "SMALLINT", "'abc'", Variant(),
        refusal(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: Text \"abc\" is not a number and cannot be stored as Integer")));
    row("Date holding a word", "DATE", "'soon'", Variant(),
        refusal(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: Text \"soon\" is not a date and cannot be stored as Date")));
    // A number stored in a Date column is reported as a Long and refused; numbers are not turned
    // into dates on read.
    row("Date holding a number", "DATE", "39465", Variant(),
        refusal(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: Long cannot be stored as Date")));
}

void tst_Recordset::read()
{
    QFETCH(QString, declared);
    QFETCH(QString, literal);
    QFETCH(Variant, read);
    QFETCH(QString, failure);

    // The literal is pasted raw into the INSERT, so its quotes decide whether the engine stores
    // text or a number.
    Fixture f(QStringLiteral("CREATE TABLE k (v %1); INSERT INTO k VALUES (%2);").arg(declared, literal));
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select v from k"));
    Variant value;
    // The field is read inside failureOf, so a refusal is caught and compared, and value is left
    // as it was.
    QCOMPARE(failureOf([&] { value = rs->Fields().Item("v").Value(); }), failure);
    QCOMPARE(value, read);
}

void tst_Recordset::fieldsByNameAndPosition()
{
    Fixture f(TestDatabase::demoSql());
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
    // The demo table has 15 columns; positions count from 0, so 15 itself is out of range, as are
    // negative positions.
    QCOMPARE(rs->Fields().Count(), 15);
    QCOMPARE(rs->Fields().Item(0).Name(), QStringLiteral("ID"));
    QCOMPARE(rs->Fields().Item(5).Name(), QStringLiteral("PRO"));
    QCOMPARE(rs->Fields().Item(5).Value(), Variant::ofInteger(100));
    // Names are matched regardless of case, while Name() gives back the column's own spelling,
    // PRO.
    QCOMPARE(rs->Fields().Item("pro").Value(), Variant::ofInteger(100));
    QCOMPARE(rs->Fields().Item("Pro").Name(), QStringLiteral("PRO"));
    QCOMPARE(rs->Fields().Item(QStringLiteral("organism")).Value(), Variant::ofText(QStringLiteral("Neisseria gonorrhoeae")));
    QCOMPARE(rs->Fields().Item("MLF").Value(), Variant::ofDouble(0.99));

    QCOMPARE(failureOf([&] { rs->Fields().Item("PRO2"); }),
             failed(ErrorCode::ItemNotFound, QStringLiteral("Item cannot be found: no field named 'PRO2'")));
    QCOMPARE(failureOf([&] { rs->Fields().Item(15); }),
             failed(ErrorCode::ItemNotFound, QStringLiteral("Item cannot be found: no field at position 15 of 15")));
    QCOMPARE(failureOf([&] { rs->Fields().Item(-1); }),
             failed(ErrorCode::ItemNotFound, QStringLiteral("Item cannot be found: no field at position -1 of 15")));

    // A column named by the query is found by that name, and saves to the table's column.
    Ref<Recordset> renamed = f.connection.GetRecordset(QStringLiteral("select PRO as Proline from NHBASE where ID = 2"));
    QCOMPARE(renamed->Fields().Item("proline").Name(), QStringLiteral("Proline"));
    // Renamed in the query, the column keeps the kind of the table's PRO column, and a save
    // through it writes to PRO.
    QCOMPARE(renamed->Fields().Item(0).ColumnKind(), Kind::Integer);
    renamed->Fields().Item("Proline").setValue(Variant::ofInteger(7));
    renamed->Update();
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT PRO FROM NHBASE WHERE ID = 2")).toInt(), 7);
}

void tst_Recordset::updateWritesOnlyTheCurrentRow_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("moveLast");
    // changedRow is the rowid that must end up stamped. For example, ordered by rowid descending,
    // the first row delivered is rowid 3, and MoveLast lands on rowid 1.
    QTest::addColumn<int>("changedRow"); // rowid

    QTest::newRow("first row of identical rows") << "select * from t" << false << 1;
    QTest::newRow("first row in the query's order") << "select * from t order by rowid desc" << false << 3;
    QTest::newRow("last row after MoveLast") << "select * from t" << true << 3;
    QTest::newRow("last row in the query's order") << "select * from t order by rowid desc" << true << 1;
    // The filter keeps rowids 2 and 3 and selects only name, so the row must be found without the
    // select list naming rowid or n.
    QTest::newRow("first row of a filter") << "select name from t where n = 5 and rowid > 1" << false << 2;
}

void tst_Recordset::updateWritesOnlyTheCurrentRow()
{
    QFETCH(QString, query);
    QFETCH(bool, moveLast);
    QFETCH(int, changedRow);

    // No key: nothing but the position tells the three rows apart.
    Fixture f(QStringLiteral("CREATE TABLE t (name VARCHAR(10), n SMALLINT);"
                             "INSERT INTO t VALUES ('same', 5), ('same', 5), ('same', 5);"));
    Ref<Recordset> rs = f.connection.GetRecordset(query);
    if (moveLast)
        rs->MoveLast();
    rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("stamped")));
    rs->Update();

    // group_concat lists every row as rowid:name:n, so the one expected string shows both which
    // row changed and that no other did.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(rowid || ':' || name || ':' || n, ' ') FROM t")).toString(),
             QStringLiteral("1:%1:5 2:%2:5 3:%3:5")
                 .arg(changedRow == 1 ? "stamped" : "same", changedRow == 2 ? "stamped" : "same", changedRow == 3 ? "stamped" : "same"));
    // After the save the recordset still stands on the stamped row and reads its new value.
    QCOMPARE(rs->Fields().Item("name").Value(), Variant::ofText(QStringLiteral("stamped")));
}

void tst_Recordset::updateOfThePrimaryKey()
{
    Fixture f(QStringLiteral("CREATE TABLE t (ID INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');"));
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t where ID = 1"));
    // The key and another field change in one save; the row moves from ID 1 to ID 7 and row 2 is
    // untouched.
    rs->Fields().Item("ID").setValue(Variant::ofLong(7));
    rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("moved")));
    QCOMPARE(failureOf([&] { rs->Update(); }), QString());
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(ID || ':' || name, ' ') FROM t")).toString(), QStringLiteral("2:b 7:moved"));
    QCOMPARE(rs->Fields().Item("ID").Value(), Variant::ofLong(7));

    // The row is still the recordset's current one: a second change goes to it.
    rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("again")));
    // The second save must find the row by its new key, 7: the row at the old key, 1, no longer
    // exists.
    QCOMPARE(failureOf([&] { rs->Update(); }), QString());
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(ID || ':' || name, ' ') FROM t")).toString(), QStringLiteral("2:b 7:again"));
}

void tst_Recordset::savedRowIsSeenAtOnceWhileTheRecordsetStaysOpen()
{
    Fixture f(TestDatabase::demoSql());
    // A read-only recordset that stands on its first row with more to follow keeps a read going.
    Ref<Recordset> reading = f.connection.GetRecordset(QStringLiteral("select n.ID, p.panelcode from NHBASE n, Panels p"));
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
    Ref<Recordset> history = f.connection.GetRecordset(QStringLiteral("Select * from updates"));
    rs->Fields().Item("PRO").setValue(Variant::ofInteger(98));
    rs->Update();
    history->AddNew();
    history->Fields().Item("Reason").setValue(Variant::ofText(QStringLiteral("Patch NH0108")));
    history->Update();

    // The recordset stays open after its save.
    QCOMPARE(rs->State(), Recordset::Open);
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT PRO FROM NHBASE WHERE ID = 1")).toInt(), 98);
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT Reason FROM updates ORDER BY rowid DESC LIMIT 1")).toString(), QStringLiteral("Patch NH0108"));
    // Nothing of the program's holds a lock: another program can write at once.
    QCOMPARE(QString::fromStdString([&] {
                 try {
                     // An exclusive transaction cannot begin while another connection holds a lock
                     // on the file, so this succeeds only if the open recordsets hold none.
                     f.db.exec(QStringLiteral("BEGIN EXCLUSIVE; UPDATE NHBASE SET RES = 4 WHERE ID = 1; COMMIT;"));
                     return std::string();
                 } catch (const std::exception &error) {
                     return std::string(error.what());
                 }
             }()),
             QString());
    // The reading recordset still gives its current row.
    QCOMPARE(reading->Fields().Item("ID").Value(), Variant::ofLong(1));
    // The read-only recordset is still on its first row and has not reached its end.
    QCOMPARE(reading->isEOF(), false);
}

void tst_Recordset::valueWrittenIsWhatTheNextReadGives()
{
    Fixture f(TestDatabase::demoSql());
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
    // Set, not saved: PRO rounds 98.4 to Integer 98 and RES converts the text "4" to Integer 4, as
    // the next reads show.
    rs->Fields().Item("PRO").setValue(Variant::ofDouble(98.4));
    rs->Fields().Item("RES").setValue(Variant::ofText(QStringLiteral("4")));
    // By name and by position, before anything is saved.
    QCOMPARE(rs->Fields().Item("PRO").Value(), Variant::ofInteger(98));
    QCOMPARE(rs->Fields().Item(5).Value(), Variant::ofInteger(98));
    // Position 9 gives the pending RES change, and a field that was not set still reads the file's
    // value.
    QCOMPARE(rs->Fields().Item(9).Value(), Variant::ofInteger(4));
    QCOMPARE(rs->Fields().Item("GLU").Value(), Variant::ofInteger(100));
    // The file still holds the old values, 100 and 100, until Update.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT PRO || ',' || RES FROM NHBASE WHERE ID = 1")).toString(), QStringLiteral("100,100"));

    // A later write of the same field replaces the earlier one.
    rs->Fields().Item("PRO").setValue(Variant::ofInteger(97));
    QCOMPARE(rs->Fields().Item("PRO").Value(), Variant::ofInteger(97));

    // MoveLast would lose the change: it is refused and the change stays.
    QCOMPARE(failureOf([&] { rs->MoveLast(); }),
             failed(ErrorCode::NotUpdatable, QStringLiteral("The current row has unsaved changes: call Update first")));
    QCOMPARE(rs->Fields().Item("PRO").Value(), Variant::ofInteger(97));

    rs->Update();
    // Only the last value of PRO, 97, reaches the file, together with RES.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT PRO || ',' || RES FROM NHBASE WHERE ID = 1")).toString(), QStringLiteral("97,4"));
    QCOMPARE(rs->Fields().Item("PRO").Value(), Variant::ofInteger(97));
}

void tst_Recordset::addNewWritesOnlyTheFieldsSet()
{
    // Defaults of several kinds, a column with no default (note), and one existing row, so the new
    // row gets id 2.
    Fixture f(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL DEFAULT 'unnamed',"
                             " n SMALLINT DEFAULT 5, day DATE DEFAULT '2000-01-01', note TEXT, flag BIT DEFAULT 0);"
                             "INSERT INTO t (id, name) VALUES (1, 'first');"));
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t"));
    rs->AddNew();
    rs->Fields().Item("n").setValue(Variant::ofInteger(7));
    // Before the save only the fields set have a value.
    QCOMPARE(rs->Fields().Item("n").Value(), Variant::ofInteger(7));
    // Before the save an unset field reads Null, not the column's default; defaults appear only
    // once the row is in the file.
    QCOMPARE(rs->Fields().Item("name").Value(), Variant::ofNull());
    rs->Update();

    // quote() shows what the file holds: the default text 'unnamed', the integer 7, the default
    // date as text, NULL for note, and 0 for flag.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT quote(id) || ',' || quote(name) || ',' || quote(n) || ',' || quote(day) || ','"
                                        " || quote(note) || ',' || quote(flag) FROM t WHERE id = 2"))
                 .toString(),
             QStringLiteral("2,'unnamed',7,'2000-01-01',NULL,0"));
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInt(), 2);
    // The recordset stands on the saved row, defaults included.
    QCOMPARE(rs->isBOF(), false);
    QCOMPARE(rs->isEOF(), false);
    // After the save the recordset reads the new row from the file, so the assigned id and every
    // default are visible.
    QCOMPARE(rs->Fields().Item("id").Value(), Variant::ofLong(2));
    QCOMPARE(rs->Fields().Item("name").Value(), Variant::ofText(QStringLiteral("unnamed")));
    QCOMPARE(rs->Fields().Item("day").Value(), Variant::ofDate(QDate(2000, 1, 1)));
    QCOMPARE(rs->Fields().Item("flag").Value(), Variant::ofBoolean(false));

    // A new row with no field set at all.
    rs->AddNew();
    rs->Update();
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT name || ',' || n FROM t WHERE id = 3")).toString(), QStringLiteral("unnamed,5"));

    // A new row in an empty result.
    Ref<Recordset> none = f.connection.GetRecordset(QStringLiteral("select * from t where id > 100"));
    // An empty result starts at both BOF and EOF; AddNew still works there, and after Update the
    // recordset stands on the new row.
    QVERIFY(none->isBOF() && none->isEOF());
    none->AddNew();
    none->Fields().Item("id").setValue(Variant::ofLong(101));
    none->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("late")));
    none->Update();
    QVERIFY(!none->isBOF() && !none->isEOF());
    // n was never set, so this value is the default read back from the file.
    QCOMPARE(none->Fields().Item("n").Value(), Variant::ofInteger(5));
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT name FROM t WHERE id = 101")).toString(), QStringLiteral("late"));
}

void tst_Recordset::addNewRefusedByTheTableLosesNothing()
{
    // code is NOT NULL with no default, so a new row that leaves it unset is refused by the table.
    Fixture f(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, code VARCHAR(4) NOT NULL, n SMALLINT);"));
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t"));
    rs->AddNew();
    rs->Fields().Item("n").setValue(Variant::ofInteger(3));
    // The engine's extended result code is mapped to the failure number, and the text gives the
    // engine's message together with the step that failed.
    QCOMPARE(failureOf([&] { rs->Update(); }),
             failed(ErrorCode::fromEngine(SQLITE_CONSTRAINT_NOTNULL), QStringLiteral("NOT NULL constraint failed: t.code (while saving the row)")));
    // Mapped engine codes are negative.
    QVERIFY(ErrorCode::fromEngine(SQLITE_CONSTRAINT_NOTNULL) < 0);
    // The refused row left nothing in the file.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInt(), 0);

    // The new row is still being made: the missing field is set and the save succeeds.
    QCOMPARE(rs->Fields().Item("n").Value(), Variant::ofInteger(3));
    rs->Fields().Item("code").setValue(Variant::ofText(QStringLiteral("NH")));
    rs->Update();
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT code || ',' || n FROM t")).toString(), QStringLiteral("NH,3"));
}

void tst_Recordset::bofEofAndMoveLast_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("updatable");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    // The rows come from demoSql plus one with Build 76 added by the test. For example, with
    // "several rows" the first is 61 and the last is the added 76; after a row with Build 80 is
    // added, MoveLast gives 80.
    QTest::addColumn<QString>("lastAfterAnInsert"); // of a row with Build 80

    QTest::newRow("one row") << "select * from updates where Build = 61" << true << "61" << "61" << "61";
    QTest::newRow("several rows") << "Select * from updates" << true << "61" << "76" << "80";
    // Ordered by Build descending, the first is 76 and the last 61, and the added 80 comes first,
    // so MoveLast still gives 61.
    QTest::newRow("several rows, last in the query's order") << "select * from updates order by Build desc" << true << "76" << "61" << "61";
    // A join makes each of the last two rows read-only, with the same first and last rows as a
    // plain query would give.
    QTest::newRow("read-only, one row") << "select u.Build from updates u, Panels p where p.panelcode = 'NH' and u.Build = 68" << false << "68" << "68" << "68";
    QTest::newRow("read-only, several rows") << "select u.Build from updates u join Panels p on p.panelcode = 'NH'" << false << "61" << "76" << "80";
}

void tst_Recordset::bofEofAndMoveLast()
{
    QFETCH(QString, query);
    QFETCH(bool, updatable);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, lastAfterAnInsert);

    // The extra row, Build 76, comes after the demo's rows, so it is the last row in rowid order.
    Fixture f(TestDatabase::demoSql() + QStringLiteral("INSERT INTO updates VALUES ('2008-01-18', 0, 76, 'Patch NH0108');"));
    Ref<Recordset> rs = f.connection.GetRecordset(query);
    QCOMPARE(rs->State(), Recordset::Open);
    QCOMPARE(rs->isUpdatable(), updatable);
    QCOMPARE(rs->isBOF(), false);
    QCOMPARE(rs->isEOF(), false);
    // Build is compared as text so the data rows can state it as a string.
    QCOMPARE(QString::number(rs->Fields().Item("Build").Value().toInteger()), first);

    rs->MoveLast();
    QCOMPARE(rs->isBOF(), false);
    QCOMPARE(rs->isEOF(), false);
    QCOMPARE(QString::number(rs->Fields().Item("Build").Value().toInteger()), last);
    // Again: it stays on the last row.
    rs->MoveLast();
    QCOMPARE(QString::number(rs->Fields().Item("Build").Value().toInteger()), last);

    if (updatable) {
        // A save on the last row, then MoveLast again.
        rs->Fields().Item("Reason").setValue(Variant::ofText(QStringLiteral("seen")));
        rs->Update();
        // The save must land on the row MoveLast reached: the row marked 'seen' has the last row's
        // Build.
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT Build FROM updates WHERE Reason = 'seen'")).toString(), last);
    }
    // A row added since the query began is delivered when MoveLast has to read the query again.
    f.db.exec(QStringLiteral("INSERT INTO updates VALUES ('2008-02-01', 0, 80, 'later');"));
    // The row is added by the test's own connection, behind the recordset's back.
    rs->MoveLast();
    QCOMPARE(QString::number(rs->Fields().Item("Build").Value().toInteger()), lastAfterAnInsert);
}

// Rows stored out of rowid order, an index that covers every column and would deliver them in yet
// another order, and statistics that make the engine prefer reading the table through it.
const QString OutOfOrderRows = QStringLiteral(
    "CREATE TABLE h (k INTEGER, Reason TEXT);"
    "INSERT INTO h (rowid, k, Reason) VALUES (5, 5, 'e'), (1, 1, 'a'), (3, 3, 'c');"
    "CREATE INDEX byReason ON h (Reason DESC, k);"
    "ANALYZE; UPDATE sqlite_stat1 SET stat = '1000000 1 1 sz=1' WHERE idx = 'byReason';"
    "UPDATE sqlite_stat1 SET stat = '1000000 sz=250' WHERE idx IS NULL;");

// Each row gives a query and the Reason of its first and last delivered rows; the table holds
// rowids 1, 3 and 5 with Reasons a, c and e.
void tst_Recordset::moveLastReachesTheLastRowDelivered_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");

    // A query that orders nothing is delivered in the order the rows were added all the same.
    QTest::newRow("a whole table: the highest rowid") << "Select * from h" << "a" << "e";
    QTest::newRow("the table named in another case") << "SELECT * FROM H" << "a" << "e";
    // k < 4 keeps rowids 1 and 3, so the last row is c; the filter on Reason keeps the same two
    // rows.
    QTest::newRow("a filter: the highest rowid kept") << "select * from h where k < 4" << "a" << "c";
    QTest::newRow("a filter the index could serve: the highest rowid kept") << "select * from h where Reason < 'd'" << "a" << "c";
    // With a limit the rows come in the engine's own order, through the index by Reason
    // descending: e, c, a, of which two are kept, so the first is e and the last is c.
    QTest::newRow("a limit: the engine's order, to the last row kept") << "select * from h limit 2" << "e" << "c";
    QTest::newRow("the columns of the covering index only: the highest rowid") << "select Reason from h" << "a" << "e";
    // A trailing semicolon and comment must not stop the query being read as a single table's
    // query.
    QTest::newRow("a trailing semicolon and comment") << "select * from h; -- the history" << "a" << "e";
    QTest::newRow("an ordering: its order") << "select * from h order by Reason" << "a" << "e";
    // An explicit ordering wins over rowid order, so the first row is e and MoveLast reaches a.
    QTest::newRow("an ordering, backwards") << "select * from h order by rowid desc" << "e" << "a";
    QTest::newRow("an ordering by the index: its order") << "select * from h order by Reason desc" << "e" << "a";
}

void tst_Recordset::moveLastReachesTheLastRowDelivered()
{
    QFETCH(QString, query);
    QFETCH(QString, first);
    QFETCH(QString, last);
    Fixture f(OutOfOrderRows);
    Ref<Recordset> rs = f.connection.GetRecordset(query);
    // Every one of these queries is of a single table, so each must stay updatable.
    QVERIFY(rs->isUpdatable());
    QCOMPARE(rs->Fields().Item("Reason").Value().toText(), first);
    rs->MoveLast();
    QCOMPARE(rs->Fields().Item("Reason").Value().toText(), last);
}

void tst_Recordset::theStatisticsWouldHaveTheEngineReadThroughTheIndex()
{
    // The fixture's premise: without the rowid order the engine itself would deliver the rows in
    // the index's order, so the tests above would see another last row.
    Fixture f(OutOfOrderRows);
    // A connection of the engine's own, bypassing the program's connection, so what it delivers is
    // the engine's choice alone.
    sqlite3 *plain = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(f.db.path()).constData(), &plain), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    QCOMPARE(sqlite3_prepare_v2(plain, "SELECT Reason FROM h", -1, &statement, nullptr), SQLITE_OK);
    QString delivered;
    while (sqlite3_step(statement) == SQLITE_ROW)
        delivered += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    // The statement is finalized before the connection is closed, since a close with a statement
    // still open is refused.
    sqlite3_finalize(statement);
    sqlite3_close(plain);
    // The engine reads through the index by Reason descending, giving e, c, a; the tests above
    // expect rowid order instead.
    QCOMPARE(delivered, QStringLiteral("eca"));
}

void tst_Recordset::hostileQueriesAreCutShort_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("moveLast");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");

    // The recursive view never ends, so only a read to the end, MoveLast, meets the timeout; the
    // first row alone comes back at once.
    QTest::newRow("an endless view") << "select * from endless" << true << olbra::ErrorCode::fromEngine(SQLITE_INTERRUPT)
                                     << "The database did not finish in time and was interrupted (interrupted) while reading a row";
    // The view's single value is the hex of a zero-filled blob, so the failure is expected when
    // the first row is read, without MoveLast.
    QTest::newRow("a giant value") << "select * from giant" << false << olbra::ErrorCode::fromEngine(SQLITE_TOOBIG)
                                   << "string or blob too big (while reading a row)";
}

void tst_Recordset::hostileQueriesAreCutShort()
{
    QFETCH(QString, query);
    QFETCH(bool, moveLast);
    QFETCH(int, number);
    QFETCH(QString, description);
    Fixture f(TestDatabase::demoSql()
              + QStringLiteral("CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c;"
                               "CREATE VIEW giant AS SELECT hex(zeroblob(20000000)) AS v;"));
    // The timeout is set before the query so it covers every read of the recordset.
    f.connection.setStatementTimeout(200);
    try {
        Ref<Recordset> rs = f.connection.GetRecordset(query);
        if (moveLast)
            rs->MoveLast();
        // Reached only if neither the open nor MoveLast threw, which means the query ran
        // unchecked.
        QFAIL("the query was not cut short");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), number);
        QCOMPARE(failure.description(), description);
    }
    // The connection serves the next request as before.
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("Select * from updates"));
    rs->MoveLast();
    QCOMPARE(rs->Fields().Item("Build").Value().toInteger(), std::int16_t(68));
}

void tst_Recordset::emptyResult_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("noRow"); // how the missing row is told: by its table where it has one

    // A recordset of one table names that table in the message, while the read-only join does not.
    QTest::newRow("empty table") << "Select * from updates" << NoCurrentRow + QStringLiteral(" of table updates");
    QTest::newRow("filter that matches nothing") << "select * from NHBASE where ID = 99" << NoCurrentRow + QStringLiteral(" of table NHBASE");
    QTest::newRow("read-only, empty") << "select n.ID from NHBASE n, Panels p where n.ID = 99" << NoCurrentRow;
}

void tst_Recordset::emptyResult()
{
    QFETCH(QString, query);
    QFETCH(QString, noRow);

    // Emptying updates gives the empty-table row; the other two filter out every row.
    Fixture f(TestDatabase::demoSql() + QStringLiteral("DELETE FROM updates;"));
    Ref<Recordset> rs = f.connection.GetRecordset(query);
    QCOMPARE(rs->State(), Recordset::Open);
    QCOMPARE(rs->isBOF(), true);
    QCOMPARE(rs->isEOF(), true);
    QCOMPARE(failureOf([&] { rs->Fields().Item(0).Value(); }), failed(ErrorCode::NoCurrentRecord, noRow));
    // MoveLast reports that the recordset has no rows at all, and leaves BOF and EOF as they were.
    QCOMPARE(failureOf([&] { rs->MoveLast(); }), failed(ErrorCode::NoCurrentRecord, NoRows));
    QCOMPARE(rs->isBOF(), true);
    QCOMPARE(rs->isEOF(), true);
    // Only an updatable recordset is asked to take a value; a read-only one refuses changes with
    // NotUpdatable, as updatable shows.
    if (rs->isUpdatable())
        QCOMPARE(failureOf([&] { rs->Fields().Item(0).setValue(Variant::ofLong(1)); }), failed(ErrorCode::NoCurrentRecord, noRow));
    // Update fails for lack of a row even with nothing to save.
    QCOMPARE(failureOf([&] { rs->Update(); }), failed(ErrorCode::NoCurrentRecord, noRow));
    // Fields are there all the same.
    QVERIFY(rs->Fields().Count() > 0);
    rs->Close();
    QCOMPARE(rs->State(), Recordset::Closed);
}

// The uses of a recordset and of its handles after its end.
enum class Use { Fields, Bof, Eof, MoveLast, AddNew, Update, Close, IsUpdatable, Count, ItemByName, ItemByPosition, Value, SetValue, Name, ColumnKind };
// Close ends only the recordset, CloseConnection ends it through its connection, and Release
// resets the Ref that holds it.
enum class End { Close, CloseConnection, Release };
Q_DECLARE_METATYPE(Use)
Q_DECLARE_METATYPE(End)

void tst_Recordset::useAfterTheEnd_data()
{
    QTest::addColumn<End>("end");
    QTest::addColumn<Use>("use");
    QTest::addColumn<QString>("failure");

    const struct {
        const char *name;
        Use use;
        bool throughHandle; // a Fields collection or Field kept from before the end
    } uses[] = {
        {"Fields", Use::Fields, false},         {"isBOF", Use::Bof, false},
        {"isEOF", Use::Eof, false},             {"MoveLast", Use::MoveLast, false},
        {"AddNew", Use::AddNew, false},         {"Update", Use::Update, false},
        {"Close", Use::Close, false},           {"isUpdatable", Use::IsUpdatable, false},
        {"kept Fields: Count", Use::Count, true}, {"kept Fields: Item by name", Use::ItemByName, true},
        {"kept Fields: Item by position", Use::ItemByPosition, true}, {"kept Field: Value", Use::Value, true},
        {"kept Field: setValue", Use::SetValue, true}, {"kept Field: Name", Use::Name, true},
        {"kept Field: ColumnKind", Use::ColumnKind, true},
    };
    // Each use is tried after Close and after CloseConnection; after a release the Ref holds
    // nothing, so only the kept handles can be used. 15 uses give 30 rows, and 7 handle uses add 7
    // more.
    for (const auto &use : uses) {
        QTest::addRow("Close, then %s", use.name) << End::Close << use.use << failed(ErrorCode::ObjectClosed, ClosedRecordset);
        QTest::addRow("CloseConnection, then %s", use.name) << End::CloseConnection << use.use << failed(ErrorCode::ObjectClosed, ClosedRecordset);
        if (use.throughHandle)
            QTest::addRow("released, then %s", use.name) << End::Release << use.use << failed(ErrorCode::ObjectClosed, ReleasedRecordset);
    }
}

void tst_Recordset::useAfterTheEnd()
{
    QFETCH(End, end);
    QFETCH(Use, use);
    QFETCH(QString, failure);

    Fixture f(TestDatabase::demoSql());
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
    // The handles are taken before the end, so they outlive Close or the release of the recordset.
    const olbra::FieldCollection fields = rs->Fields();
    const olbra::Field pro = fields.Item("PRO");
    switch (end) {
    case End::Close: rs->Close(); break;
    // CloseConnection returns the Boolean true here, and closes the open recordset with it.
    case End::CloseConnection: QCOMPARE(f.connection.CloseConnection(), Variant::ofBoolean(true)); break;
    case End::Release: rs.reset(); break;
    }
    // After a release there is no recordset left to ask for its state.
    if (!rs.isNone())
        QCOMPARE(rs->State(), Recordset::Closed);

    QCOMPARE(failureOf([&] {
                 switch (use) {
                 case Use::Fields: rs->Fields(); break;
                 case Use::Bof: rs->isBOF(); break;
                 case Use::Eof: rs->isEOF(); break;
                 case Use::MoveLast: rs->MoveLast(); break;
                 case Use::AddNew: rs->AddNew(); break;
                 case Use::Update: rs->Update(); break;
                 case Use::Close: rs->Close(); break;
                 case Use::IsUpdatable: rs->isUpdatable(); break;
                 case Use::Count: fields.Count(); break;
                 case Use::ItemByName: fields.Item("PRO"); break;
                 case Use::ItemByPosition: fields.Item(0); break;
                 case Use::Value: pro.Value(); break;
                 // setValue is called on a copy of the kept handle; the file check below shows it
                 // does not reach the file either.
                 case Use::SetValue: olbra::Field(pro).setValue(Variant::ofInteger(98)); break;
                 case Use::Name: pro.Name(); break;
                 case Use::ColumnKind: pro.ColumnKind(); break;
                 }
             }),
             failure);
    // No use after the end reached the file, the setValue case included: PRO keeps its 100.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT PRO FROM NHBASE WHERE ID = 1")).toInt(), 100);
}

void tst_Recordset::closeAndReleaseWriteNothingUnsaved()
{
    Fixture f(TestDatabase::demoSql());
    {
        // Three ways of ending with an unsaved change: Close, releasing a recordset in the middle
        // of AddNew, and closing the connection.
        Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
        rs->Fields().Item("PRO").setValue(Variant::ofInteger(98));
        rs->Close();
    }
    {
        Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("Select * from updates"));
        rs->AddNew();
        rs->Fields().Item("Reason").setValue(Variant::ofText(QStringLiteral("never")));
        rs.reset();
    }
    {
        Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
        rs->Fields().Item("RES").setValue(Variant::ofInteger(4));
        QCOMPARE(f.connection.CloseConnection(), Variant::ofBoolean(true));
    }
    // None of the three changes reached the file: PRO and RES keep 100, and updates keeps its 2
    // rows.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT PRO || ',' || RES FROM NHBASE WHERE ID = 1")).toString(), QStringLiteral("100,100"));
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT count(*) FROM updates")).toInt(), 2);
}

void tst_Recordset::updatable_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("updatable");

    QTest::newRow("all columns of one table") << "Select * from NHBASE where ID = 1" << true;
    QTest::newRow("table name in another case") << "select * from nhbase where id = 1" << true;
    QTest::newRow("some columns, renamed") << "select ID, PRO as P from NHBASE where ID = 1" << true;
    QTest::newRow("ordered") << "select * from NHBASE order by MLF, ID" << true;
    QTest::newRow("limited") << "select * from NHBASE limit 1" << true;
    QTest::newRow("table alias") << "select n.* from NHBASE n where n.ID = 1" << true;
    // The words group by in a text or a comment must not make the query count as grouped.
    QTest::newRow("the words group by in a text") << "select * from NHBASE where Organism <> 'group by'" << true;
    QTest::newRow("the words group by in a comment") << "select * from NHBASE /* group by PRO */ where ID = 1 -- having" << true;

    QTest::newRow("join") << "select n.ID, n.PRO, p.panelcode from NHBASE n, Panels p where n.ID = 1" << false;
    QTest::newRow("join of a table to itself") << "select a.ID, a.PRO from NHBASE a join NHBASE b on a.ID = b.ID where a.ID = 1" << false;
    QTest::newRow("left join") << "select n.ID, n.PRO from NHBASE n left join Panels p on 0 where n.ID = 1" << false;
    // Aggregates and computed columns are read-only even when given the names of the table's
    // columns.
    QTest::newRow("count") << "select count(*) as ID, 1 as PRO from NHBASE" << false;
    QTest::newRow("max") << "select max(PRO) as PRO, max(ID) as ID from NHBASE" << false;
    QTest::newRow("grouped") << "select ID, PRO from NHBASE group by PRO" << false;
    QTest::newRow("grouped with having") << "select ID, PRO from NHBASE group by PRO having PRO > 50" << false;
    QTest::newRow("distinct") << "select distinct ID, PRO from NHBASE where ID = 1" << false;
    QTest::newRow("union") << "select ID, PRO from NHBASE where ID = 1 union select ID, PRO from NHBASE where ID = 2" << false;
    QTest::newRow("subquery in the filter") << "select ID, PRO from NHBASE where ID = (select min(ID) from NHBASE)" << false;
    QTest::newRow("subquery as the source") << "select ID, PRO from (select * from NHBASE) where ID = 1" << false;
    QTest::newRow("computed column") << "select ID, PRO + 0 as PRO from NHBASE where ID = 1" << false;
    QTest::newRow("common table expression") << "with n as (select * from NHBASE) select ID, PRO from n where ID = 1" << false;
    // A view is read-only even though it selects every column of one table.
    QTest::newRow("view") << "select ID, PRO from organisms where ID = 1" << false;
}

void tst_Recordset::updatable()
{
    QFETCH(QString, query);
    QFETCH(bool, updatable);

    Fixture f(TestDatabase::demoSql() + QStringLiteral("CREATE VIEW organisms AS SELECT * FROM NHBASE;"));
    Ref<Recordset> rs = f.connection.GetRecordset(query);
    QCOMPARE(rs->isUpdatable(), updatable);
    // Column 1 holds a value, so every query has a current row, and a refusal below can only come
    // from being read-only.
    QVERIFY(!rs->Fields().Item(1).Value().isNull());

    const QString refusal = updatable ? QString() : failed(ErrorCode::NotUpdatable, NotUpdatable);
    // On an updatable recordset this value is saved by the Update below, so the file check that
    // follows applies only to read-only queries.
    QCOMPARE(failureOf([&] { rs->Fields().Item(1).setValue(Variant::ofInteger(1)); }), refusal);
    // Update succeeds for a read-only recordset too, since it has nothing to save.
    QCOMPARE(failureOf([&] { rs->Update(); }), QString());
    QCOMPARE(failureOf([&] { rs->AddNew(); }), refusal);
    if (!updatable)
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(PRO, ',') FROM NHBASE")).toString(), QStringLiteral("100,100,100,0,25"));
}

void tst_Recordset::namesWithQuotesAndSemicolons()
{
    // Each name holds a double quote, a single quote and a semicolon, and reads like a statement.
    const QString setup = QStringLiteral(
        "CREATE TABLE \"we\"\"ird'; DROP TABLE bystander; --\" (\"i\"\"d\" INTEGER PRIMARY KEY, \"co\"\"l'; x\" SMALLINT, \"[n]\" TEXT DEFAULT 'd');"
        "INSERT INTO \"we\"\"ird'; DROP TABLE bystander; --\" VALUES (1, 10, 'a'), (2, 20, 'b');"
        "CREATE TABLE bystander (x TEXT); INSERT INTO bystander VALUES ('untouched');");
    Fixture f(setup);
    // The schema is taken before the recordset is used and compared at the end, so no table can
    // have been created or dropped.
    const QString schema = f.db.scalar(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_schema")).toString();
    // The table's name as it appears in SQL: inside double quotes, with each inner double quote
    // doubled.
    const QString table = QStringLiteral("\"we\"\"ird'; DROP TABLE bystander; --\"");

    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from %1 where \"i\"\"d\" = 2").arg(table));
    QVERIFY(rs->isUpdatable());
    // Name() gives the name unquoted, with a single double quote in it, and the lookup ignores
    // case as for plain names.
    QCOMPARE(rs->Fields().Item(1).Name(), QStringLiteral("co\"l'; x"));
    QCOMPARE(rs->Fields().Item(QStringLiteral("CO\"L'; X")).Value(), Variant::ofInteger(20));
    QCOMPARE(rs->Fields().Item(QStringLiteral("[n]")).Value(), Variant::ofText(QStringLiteral("b")));

    // The text "21" into a SMALLINT column is saved as the number 21.
    rs->Fields().Item(QStringLiteral("co\"l'; x")).setValue(Variant::ofText(QStringLiteral("21")));
    rs->Fields().Item(QStringLiteral("[n]")).setValue(Variant::ofText(QStringLiteral("'); DELETE FROM bystander; --")));
    rs->Update();
    rs->AddNew();
    rs->Fields().Item(QStringLiteral("co\"l'; x")).setValue(Variant::ofInteger(30));
    rs->Update();
    // The new row is read back from the file, so the column left unset shows its default, 'd'.
    QCOMPARE(rs->Fields().Item(QStringLiteral("[n]")).Value(), Variant::ofText(QStringLiteral("d")));
    rs->MoveLast();
    // The query's filter, the id equal to 2, keeps only row 2, so the new row 3 is not delivered
    // and MoveLast ends on id 2.
    QCOMPARE(rs->Fields().Item(0).Value(), Variant::ofLong(2));

    // The hostile text is stored as it is and the new row has id 3, while the bystander table and
    // the schema stay as they were.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(\"i\"\"d\" || '|' || \"co\"\"l'; x\" || '|' || \"[n]\", ' / ') FROM %1").arg(table)).toString(),
             QStringLiteral("1|10|a / 2|21|'); DELETE FROM bystander; -- / 3|30|d"));
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(x) FROM bystander")).toString(), QStringLiteral("untouched"));
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_schema")).toString(), schema);
}

// A history reason that would end a quoted literal, start a statement of its own and comment out
// the rest, were it ever written into a query's text.
const QString HostileReason = QStringLiteral("O'Brien's \"patch\"; DROP TABLE updates; --");

void tst_Recordset::parameteredQueries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<Variant>>("values");
    QTest::addColumn<bool>("updatable");
    QTest::addColumn<int>("first"); // each a row's Build
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("lastAfterAnInsert"); // of rows with Build 80 (the hostile reason) and 81

    const Variant hostile = Variant::ofText(HostileReason);
    // Delivered in rowid order: MoveLast asks for the highest rowid with the same values.
    QTest::newRow("a reason holding quotes") << "Select * from updates where Reason = ?" << QList<Variant>{hostile} << true << 70 << 72 << 80;
    // Build above 61 with another reason: 68 from the demo first, then 71 and 73; after the two
    // added rows the last is 81.
    QTest::newRow("two values of two kinds, in their order")
        << "select * from updates where Build > ? and Reason <> ?" << QList<Variant>{Variant::ofInteger(61), hostile} << true << 68 << 73 << 81;
    // ?2 is 72 and ?1 is 61, whatever their order in the text, so the query keeps 68, 70 and 71;
    // the added 80 and 81 fall outside.
    QTest::newRow("numbered parameters, named in the other order")
        << "select * from updates where Build < ?2 and Build > ?1" << QList<Variant>{Variant::ofInteger(61), Variant::ofLong(72)} << true << 68
        << 71 << 71;
    // Only the rows dated the 11th and the 12th fall between the two bound dates, giving Build 71
    // and 72.
    QTest::newRow("two dates") << "select Build, Minor from updates where Date >= ? and Date < ?"
                               << QList<Variant>{Variant::ofDate(QDate(2008, 1, 11)), Variant::ofDate(QDate(2008, 1, 13))} << true << 71 << 72 << 72;
    // Ordered or limited by the query: MoveLast walks the same bound statement to its end.
    QTest::newRow("ordered by the query") << "select * from updates where Reason = ? order by Build desc" << QList<Variant>{hostile} << true << 72
                                          << 70 << 70;
    // Build 68 or above, three rows kept: 68, 70 and 71. The added rows come later in this order
    // and fall past the limit.
    QTest::newRow("a limit bound too") << "select * from updates where Build >= ? limit ?"
                                       << QList<Variant>{Variant::ofInteger(68), Variant::ofLong(3)} << true << 68 << 71 << 71;
    QTest::newRow("read-only: a join") << "select u.Build from updates u join Panels p on p.panelcode = ? where u.Reason = ?"
                                       << QList<Variant>{Variant::ofText(QStringLiteral("NH")), hostile} << false << 70 << 72 << 80;
}

// A query's values are bound, never written into its text: a reason holding quotes, a semicolon
// and a comment is found as it is, and every statement made from the query (the first rows, the
// last row, the query read again) has the same values in the same order.
void tst_Recordset::parameteredQueries()
{
    QFETCH(QString, query);
    QFETCH(QList<Variant>, values);
    QFETCH(bool, updatable);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, lastAfterAnInsert);

    // Builds a setup INSERT by hand, doubling each single quote so the hostile reason stays one
    // literal; this is the test's own SQL, not the program's.
    const auto row = [](const char *date, int build, const QString &reason) {
        return QStringLiteral("INSERT INTO updates VALUES ('%1', 0, %2, '%3');").arg(QLatin1String(date)).arg(build).arg(QString(reason).replace(u'\'', QStringLiteral("''")));
    };
    // The setup adds Build 70 to 73, two of them with the hostile reason, after the demo's rows.
    Fixture f(TestDatabase::demoSql() + row("2008-01-10", 70, HostileReason) + row("2008-01-11", 71, QStringLiteral("other"))
              + row("2008-01-12", 72, HostileReason) + row("2008-01-13", 73, QStringLiteral("last")));
    const QString schema = f.db.scalar(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_schema")).toString();
    // Build is read as an Integer and widened to int to compare with the data's columns.
    const auto build = [](Ref<Recordset> &rs) { return static_cast<int>(rs->Fields().Item("Build").Value().toInteger()); };

    // The values are passed apart from the query text and bound to its parameters in order.
    Ref<Recordset> rs = f.connection.GetRecordset(query, values);
    QCOMPARE(rs->isUpdatable(), updatable);
    QCOMPARE(build(rs), first);
    if (updatable) {
        // Saved on the first row, then on the last: each save reaches its own row only.
        rs->Fields().Item("Minor").setValue(Variant::ofInteger(8));
        rs->Update();
    }
    rs->MoveLast();
    QCOMPARE(build(rs), last);
    if (updatable) {
        rs->Fields().Item("Minor").setValue(Variant::ofInteger(9));
        rs->Update();
        // Both saves are listed in rowid order. For example, ordered by Build descending, the
        // first row is 72 and the last 70, giving "70:9 72:8".
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(Build || ':' || Minor, ' ') FROM updates WHERE Minor <> 0")).toString(),
                 first < last ? QStringLiteral("%1:8 %2:9").arg(first).arg(last) : QStringLiteral("%1:9 %2:8").arg(last).arg(first));
    }

    // Read again from the start, with the same values.
    f.db.exec(row("2008-02-01", 80, HostileReason) + row("2008-02-02", 81, QStringLiteral("later")));
    // The query is read again with the same bound values, so the rows added since are judged by
    // the same filter.
    rs->MoveLast();
    QCOMPARE(build(rs), lastAfterAnInsert);
    // The hostile reason was found as it is and stored three times, by the rows 70, 72 and 80.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT count(*) FROM updates WHERE Reason = '%1'").arg(QString(HostileReason).replace(u'\'', QStringLiteral("''")))).toInt(), 3);
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_schema")).toString(), schema);
}

// Builds main with a QCoreApplication and no GUI, running every private slot as a test.
QTEST_GUILESS_MAIN(tst_Recordset)
#include "tst_recordset.moc"
