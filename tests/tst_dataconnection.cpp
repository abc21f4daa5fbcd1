// The data connection against real files: what OpenConnection does with each kind of file it may
// be given, what GetRecordset refuses, and a save while another program holds the database.
#include "support/AsAnotherUser.h"
#include "data/DataConnection.h"
#include "data/Failure.h"
#include "support/FailureCheck.h"
#include "support/FaultVfs.h"
#include "support/Leftovers.h"
#include "support/PlantedFiles.h"
#include "engine/FileGuard.h"
#include "data/Recordset.h"
#include "support/TestDatabase.h"
#include "data/Transaction.h"
#include "data/Variant.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using olbra::Recordset;
using olbra::Ref;
using olbra::Variant;
namespace ErrorCode = olbra::ErrorCode;

namespace {

QString refusedFile(const QString &path, std::int32_t number, const QString &reason)
{
    return failed(number, QStringLiteral("The data file \"%1\" cannot be used: %2").arg(path, reason));
}

const QString InUse = QStringLiteral("The database is in use by another program (database is locked) while %1");
const QString OnlyReads = QStringLiteral("A recordset takes one query that only reads: %1");
const QString ConnectionClosed = QStringLiteral("Operation is not allowed when the connection is closed");

const QString TableSql = QStringLiteral(
    "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), n SMALLINT DEFAULT 5);"
    "INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2);");

struct Fixture {
    explicit Fixture(const QString &sql = TableSql) : db(dir.filePath(QStringLiteral("OLBRAData.mdb")), sql)
    {
        connection.setDataFile(db.path());
        connection.OpenConnection();
    }

    QString rows() const
    {
        return db.scalar(QStringLiteral("SELECT group_concat(id || ':' || ifnull(name, '') || ':' || ifnull(n, ''), ' ') FROM t")).toString();
    }

    QTemporaryDir dir;
    TestDatabase db;
    olbra::DataConnection connection;
};

// A database of many pages, as bytes.
QByteArray multiPageDatabase(const QString &folder)
{
    const QString path = folder + QStringLiteral("/big.sqlite");
    {
        TestDatabase big(path, QStringLiteral("CREATE TABLE t (x TEXT);"
                                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
                                              " INSERT INTO t SELECT printf('%.500d', i) FROM n;"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What OpenConnection makes of the file: "connected", "not connected", or its failure.
QString openOutcome(const QString &path)
{
    olbra::DataConnection connection;
    connection.setDataFile(path);
    const QString failure = failureOf([&] { connection.OpenConnection(); });
    if (!failure.isEmpty())
        return connection.IsConnected() ? QStringLiteral("connected after ") + failure : failure;
    return connection.IsConnected() ? QStringLiteral("connected") : QStringLiteral("not connected");
}

// openOutcome as a user that does not own the file.
QString openOutcomeAsAnotherUser(const QString &path)
{
    QString why;
    return asAnotherUser<QString>([&path] { return openOutcome(path); }, &why).value_or(why);
}

// Whether another program can take the write lock at once.
QString lockTakenBy(const TestDatabase &db)
{
    try {
        db.exec(QStringLiteral("BEGIN EXCLUSIVE; COMMIT;"));
        return QStringLiteral("free");
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

// The file's bytes; empty when there is none.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file beside the database, each with its bytes, the log's index included.
QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files[name] = bytesOf(folder + u'/' + name);
    return files;
}

enum class Left { HotJournal, LogAndIndex, LogWithoutIndex, CleanLog };

// Another program dies in the middle of its work on a database of table t (in log mode unless
// the journal is wanted): with a journal of an unfinished change (that renamed row 1 and made
// table big), or with a log of a committed change (row 1 renamed 'committed') never copied back;
// or it ends well in log mode and leaves nothing.
bool leaveBehind(const QString &path, Left left)
{
    const char *work = left == Left::HotJournal
        ? "PRAGMA cache_size = 2; BEGIN; UPDATE t SET name = 'unfinished' WHERE id = 1;"
          "CREATE TABLE big (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
          " INSERT INTO big SELECT printf('%.900d', i) FROM n;"
        : "PRAGMA wal_autocheckpoint = 0; UPDATE t SET name = 'committed' WHERE id = 1;";
    if (!dieMidway(QFile::encodeName(path), work, left == Left::CleanLog))
        return false;
    if (left == Left::LogWithoutIndex)
        return QFile::remove(path + QStringLiteral("-shm"));
    return true;
}

// Reads row 1's name and the count of table big through the connection, and what the private
// folders (under the temporary folder) were while it was open and after it closed.
QString readThrough(olbra::DataConnection &connection, const QString &temporary)
{
    const QString failure = failureOf([&] { connection.OpenConnection(); });
    if (!failure.isEmpty())
        return failure;
    const auto privateFolders = [&] {
        QStringList modes;
        for (const QFileInfo &entry : QDir(temporary).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            struct stat info {};
            const bool folder = ::stat(QFile::encodeName(entry.filePath()).constData(), &info) == 0 && S_ISDIR(info.st_mode);
            modes << (folder ? QString::number(info.st_mode & 07777, 8) : QStringLiteral("file"));
        }
        return modes.isEmpty() ? QStringLiteral("none") : modes.join(u',');
    };
    QString outcome = QStringLiteral("%1, big %2, open %3, private folders: %4")
                          .arg(connection.GetRecordset(QStringLiteral("select name from t where id = 1"))->Fields().Item(0).Value().toText(),
                               QString::number(connection.GetRecordset(QStringLiteral("select count(*) from sqlite_schema where name = 'big'"))->Fields().Item(0).Value().toLong()),
                               connection.openFile(), privateFolders());
    connection.CloseConnection();
    return outcome + QStringLiteral(", then ") + privateFolders();
}

} // namespace

class tst_DataConnection : public QObject {
    Q_OBJECT

private slots:
    void openConnection_data();
    void openConnection();
    void readOnlyFile();
    void unreadableFile();
    void openConnectionAgain();
    void closeConnection();
    void nothingLastingBesidesTheRows();

    void getRecordsetRefuses_data();
    void getRecordsetRefuses();
    void getRecordsetTakesOneQuery_data();
    void getRecordsetTakesOneQuery();
    void getRecordsetRefusesAWrongNumberOfValues_data();
    void getRecordsetRefusesAWrongNumberOfValues();
    void engineFailures_data();
    void engineFailures();

    void saveWhileLocked_data();
    void saveWhileLocked();
    void openAndReadWhileLocked();

    void recoversWhatACrashLeft_data();
    void recoversWhatACrashLeft();
    void aReadingConnectionReadsWhatACrashLeftWithoutWritingIt_data();
    void aReadingConnectionReadsWhatACrashLeftWithoutWritingIt();
    void aFolderThatCannotBeWritten_data();
    void aFolderThatCannotBeWritten();
    void damageMetLaterNamesTheFile_data();
    void damageMetLaterNamesTheFile();
    void pathsThatAreNotUtf8_data();
    void pathsThatAreNotUtf8();
    void transactions_data();
    void transactions();
    void transactionMisuse();
    void aTransactionHoldsOtherWritersBackButNotReaders();
    void aScopedTransaction_data();
    void aScopedTransaction();
    void aScopedTransactionMisused();

    void eventsGoOnWhileWaitingForALock();

    void plantedFilesBesideTheDatabase_data();
    void plantedFilesBesideTheDatabase();
    void theEngineDeletesOnlyItsOwnFiles();
    void aTemporaryFolderOthersCouldSwap_data();
    void aTemporaryFolderOthersCouldSwap();
};

Q_DECLARE_METATYPE(Left)
Q_DECLARE_METATYPE(olbra::Variant)

enum class Make { Database, NoName, Missing, MissingFolder, Folder, TextFile, EmptyFile, Truncated, OnePage, ShortFile, Garbage, BadPageSize, GarbledSchema, Pipe };
Q_DECLARE_METATYPE(Make)

void tst_DataConnection::openConnection_data()
{
    QTest::addColumn<Make>("make");
    QTest::addColumn<QString>("outcome"); // %1: the file's absolute path

    QTest::newRow("a database") << Make::Database << "connected";
    QTest::newRow("an empty name") << Make::NoName << "not connected";
    QTest::newRow("a missing file") << Make::Missing << "not connected";
    QTest::newRow("a file in a missing folder") << Make::MissingFolder << "not connected";
    QTest::newRow("a folder") << Make::Folder << "not connected";
    const QString notADatabase = QStringLiteral("file is not a database (while reading the schema)");
    const QString malformed = QStringLiteral("database disk image is malformed (while reading the schema)");
    QTest::newRow("a text file") << Make::TextFile << refusedFile("%1", ErrorCode::fromEngine(SQLITE_NOTADB), notADatabase);
    QTest::newRow("an empty file") << Make::EmptyFile << refusedFile("%1", ErrorCode::fromEngine(SQLITE_NOTADB), "the file is empty");
    QTest::newRow("a database cut in half")
        << Make::Truncated
        << refusedFile("%1", ErrorCode::fromEngine(SQLITE_CORRUPT), malformed);
    QTest::newRow("a database cut to its first page") << Make::OnePage << refusedFile("%1", ErrorCode::fromEngine(SQLITE_CORRUPT), malformed);
    QTest::newRow("a database cut inside its header") << Make::ShortFile << refusedFile("%1", ErrorCode::fromEngine(SQLITE_CORRUPT), malformed);
    QTest::newRow("pages of garbage") << Make::Garbage << refusedFile("%1", ErrorCode::fromEngine(SQLITE_NOTADB), notADatabase);
    QTest::newRow("the right first words, an impossible page size")
        << Make::BadPageSize << refusedFile("%1", ErrorCode::fromEngine(SQLITE_NOTADB), notADatabase);
    QTest::newRow("a sound header over a garbled schema") << Make::GarbledSchema << refusedFile("%1", ErrorCode::fromEngine(SQLITE_CORRUPT), malformed);
    QTest::newRow("a named pipe") << Make::Pipe << refusedFile("%1", ErrorCode::fromEngine(SQLITE_CANTOPEN), "it is not a regular file");
}

void tst_DataConnection::openConnection()
{
    QFETCH(Make, make);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("OLBRAData.mdb"));
    const QByteArray database = multiPageDatabase(dir.path());
    QVERIFY(database.size() > 16 * 4096);
    switch (make) {
    case Make::Database: QVERIFY(writeFile(path, database)); break;
    case Make::NoName: path.clear(); break;
    case Make::Missing: break;
    case Make::MissingFolder: path = dir.filePath(QStringLiteral("nowhere/OLBRAData.mdb")); break;
    case Make::Folder: QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("OLBRAData.mdb"))); break;
    case Make::TextFile: QVERIFY(writeFile(path, QByteArrayLiteral("[ZRVData]\nDataPath=C:\\OLBRA\\OLBRAData.mdb\n").repeated(200))); break;
    case Make::EmptyFile: QVERIFY(writeFile(path, {})); break;
    case Make::Truncated: QVERIFY(writeFile(path, database.left(database.size() / 2))); break;
    case Make::OnePage: QVERIFY(writeFile(path, database.left(4096))); break;
    case Make::ShortFile: QVERIFY(writeFile(path, database.left(60))); break;
    case Make::Garbage: QVERIFY(writeFile(path, QByteArray(8 * 4096, '\xA5'))); break;
    case Make::BadPageSize: {
        QByteArray header = database.left(4096);
        header[16] = 3; // 768: not a power of two
        header[17] = 0;
        QVERIFY(writeFile(path, header));
        break;
    }
    case Make::GarbledSchema: {
        QByteArray garbled = database;
        garbled.replace(100, 4096 - 100, QByteArray(4096 - 100, '\xA5'));
        QVERIFY(writeFile(path, garbled));
        break;
    }
    case Make::Pipe: QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
    }
    QByteArray before;
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = file.readAll();
    }

    QCOMPARE(openOutcome(path), outcome.replace(QStringLiteral("%1"), QFileInfo(path).absoluteFilePath()));

    // The file is as it was; no file is made where there was none.
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == before);
    }
    if (make == Make::Missing || make == Make::MissingFolder)
        QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("-")), QStringList()); // no journal or WAL file left
}

void tst_DataConnection::readOnlyFile()
{
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                  | QFile::ReadOther | QFile::ExeOther));
    const QString path = dir.filePath(QStringLiteral("OLBRAData.mdb"));
    { TestDatabase db(path, TableSql); }
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    QCOMPARE(openOutcomeAsAnotherUser(path), refusedFile(path, ErrorCode::fromEngine(SQLITE_READONLY), QStringLiteral("no permission to write it")));
}

void tst_DataConnection::unreadableFile()
{
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                  | QFile::ReadOther | QFile::ExeOther));
    const QString path = dir.filePath(QStringLiteral("OLBRAData.mdb"));
    { TestDatabase db(path, TableSql); }
    QVERIFY(QFile::setPermissions(path, QFile::Permissions()));

    QCOMPARE(openOutcomeAsAnotherUser(path),
             refusedFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN), QStringLiteral("no permission to read it (Permission denied)")));
}

void tst_DataConnection::openConnectionAgain()
{
    Fixture f;
    QVERIFY(f.connection.IsConnected());
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t"));

    // The next place to try is missing: the connection is closed, its recordsets with it, and no
    // failure is raised.
    f.connection.setDataFile(f.dir.filePath(QStringLiteral("elsewhere/OLBRAData.mdb")));
    QCOMPARE(failureOf([&] { f.connection.OpenConnection(); }), QString());
    QVERIFY(!f.connection.IsConnected());
    QCOMPARE(rs->State(), Recordset::Closed);

    f.connection.setDataFile(f.db.path());
    f.connection.OpenConnection();
    QVERIFY(f.connection.IsConnected());
    // Opening again while open starts afresh on the same file.
    f.connection.OpenConnection();
    QVERIFY(f.connection.IsConnected());
    QCOMPARE(f.connection.GetRecordset(QStringLiteral("select name from t"))->Fields().Item(0).Value(), Variant::ofText(QStringLiteral("a")));
}

void tst_DataConnection::closeConnection()
{
    olbra::DataConnection never;
    QVERIFY(!never.IsConnected());
    QCOMPARE(failureOf([&] { never.GetRecordset(QStringLiteral("select 1")); }), failed(ErrorCode::ObjectClosed, ConnectionClosed));
    QCOMPARE(never.CloseConnection(), Variant::ofBoolean(false));

    Fixture f;
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t"));
    QCOMPARE(f.connection.CloseConnection(), Variant::ofBoolean(true));
    QVERIFY(!f.connection.IsConnected());
    QCOMPARE(rs->State(), Recordset::Closed);
    QCOMPARE(failureOf([&] { f.connection.GetRecordset(QStringLiteral("select * from t")); }), failed(ErrorCode::ObjectClosed, ConnectionClosed));
    QCOMPARE(f.connection.CloseConnection(), Variant::ofBoolean(false));
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("free"));
}

void tst_DataConnection::nothingLastingBesidesTheRows()
{
    Fixture f;
    f.db.exec(QStringLiteral("PRAGMA user_version = 7;"));
    const auto header = [&] {
        QFile file(f.db.path());
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(100) : QByteArray();
        // Everything but the change counters and the page count, which any write moves.
        return bytes.left(24) + bytes.mid(32, 60);
    };
    const QByteArray before = header();
    const QString schema = f.db.scalar(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_schema")).toString();

    f.connection.OpenConnection();
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t where id = 1"));
    rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("changed")));
    rs->Update();
    rs->AddNew();
    rs->Update();
    rs->Close();
    f.connection.CloseConnection();

    QCOMPARE(f.rows(), QStringLiteral("1:changed:1 2:b:2 3::5"));
    QVERIFY(header() == before);
    QCOMPARE(f.db.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
    QCOMPARE(f.db.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 7);
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_schema")).toString(), schema);
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("OLBRAData.mdb")});
}

void tst_DataConnection::getRecordsetRefuses_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("failure");

    const auto onlyReads = [](const char *query) { return failed(ErrorCode::TypeMismatch, OnlyReads.arg(QLatin1String(query))); };
    for (const char *query : {"delete from t", "insert into t (name) values ('c')", "update t set name = 'x'",
                              "insert into t (name) values ('c') returning id", "delete from t returning *",
                              "create table u (x)", "drop table t", "alter table t add column x", "select * from t; delete from t",
                              "select * from t; select * from t", "PRAGMA journal_mode=WAL",
                              "PRAGMA locking_mode=EXCLUSIVE", "PRAGMA optimize", "PRAGMA user_version=3", "PRAGMA table_info(t)",
                              "BEGIN EXCLUSIVE", "VACUUM", "ATTACH DATABASE ':memory:' AS other", "ANALYZE"})
        QTest::newRow(query) << QString::fromLatin1(query) << onlyReads(query);
    QTest::newRow("nothing") << "" << failed(ErrorCode::TypeMismatch, QStringLiteral("The query is empty"));
    QTest::newRow("only a comment") << "  -- nothing\n" << failed(ErrorCode::TypeMismatch, QStringLiteral("The query is empty"));
}

void tst_DataConnection::getRecordsetRefuses()
{
    QFETCH(QString, query);
    QFETCH(QString, failure);

    Fixture f;
    QCOMPARE(failureOf([&] { f.connection.GetRecordset(query); }), failure);
    // Nothing of it ran: the rows, the schema and the journal mode are as they were, and nothing
    // holds a lock.
    QCOMPARE(f.rows(), QStringLiteral("1:a:1 2:b:2"));
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_schema")).toInt(), 1);
    QCOMPARE(f.db.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
    QCOMPARE(f.db.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 0);
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("free"));
    QVERIFY(f.connection.IsConnected());
    QCOMPARE(f.connection.GetRecordset(QStringLiteral("select count(*) from t"))->Fields().Item(0).Value(), Variant::ofLong(2));
}

void tst_DataConnection::getRecordsetTakesOneQuery_data()
{
    QTest::addColumn<QString>("query");

    QTest::newRow("with a semicolon") << "select * from t;";
    QTest::newRow("with two semicolons") << "select * from t;;";
    QTest::newRow("with blanks around") << "\n  select * from t ;\n ";
    QTest::newRow("with a comment after it") << "select * from t -- the table";
    QTest::newRow("with a comment after the semicolon") << "select * from t; -- the table";
    QTest::newRow("with a block comment after the semicolon") << "select * from t; /* the table */";
    QTest::newRow("with a semicolon inside quotes") << "select * from t where name <> ';delete from t'";
}

void tst_DataConnection::getRecordsetTakesOneQuery()
{
    QFETCH(QString, query);

    Fixture f;
    Ref<Recordset> rs;
    QCOMPARE(failureOf([&] { rs = f.connection.GetRecordset(query); }), QString());
    QCOMPARE(rs->Fields().Item("name").Value(), Variant::ofText(QStringLiteral("a")));
    QVERIFY(rs->isUpdatable());
    QCOMPARE(f.rows(), QStringLiteral("1:a:1 2:b:2"));
}

void tst_DataConnection::getRecordsetRefusesAWrongNumberOfValues_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("withValues"); // through the form that takes values
    QTest::addColumn<QList<Variant>>("values");
    QTest::addColumn<QString>("failure");

    const auto wrongCount = [](const char *counts, const char *query) {
        return failed(ErrorCode::TypeMismatch,
                      QStringLiteral("The query has %1 given to bind: %2").arg(QLatin1String(counts), QLatin1String(query)));
    };
    const Variant a = Variant::ofText(QStringLiteral("a"));
    QTest::newRow("a parameter, through the form without values")
        << "select * from t where name = ?" << false << QList<Variant>{}
        << wrongCount("1 parameter, but no value was", "select * from t where name = ?");
    QTest::newRow("a parameter, no values") << "select * from t where name = ?" << true << QList<Variant>{}
                                            << wrongCount("1 parameter, but no value was", "select * from t where name = ?");
    QTest::newRow("two parameters, one value") << "select * from t where name = ? and n = ?;" << true << QList<Variant>{a}
                                               << wrongCount("2 parameters, but 1 value was", "select * from t where name = ? and n = ?;");
    QTest::newRow("one parameter, two values") << "select * from t where name = ?" << true << QList<Variant>{a, a}
                                               << wrongCount("1 parameter, but 2 values were", "select * from t where name = ?");
    QTest::newRow("no parameters, a value")
        << "select * from t" << true << QList<Variant>{a} << wrongCount("no parameters, but 1 value was", "select * from t");
    QTest::newRow("a read-only query, two parameters, no values")
        << "select count(*) from t where name = ? or n = ?" << true << QList<Variant>{}
        << wrongCount("2 parameters, but no value was", "select count(*) from t where name = ? or n = ?");
    QTest::newRow("a query that writes, with its values") << "delete from t where name = ?" << true << QList<Variant>{a}
                                                          << failed(ErrorCode::TypeMismatch, OnlyReads.arg(QStringLiteral("delete from t where name = ?")));
}

void tst_DataConnection::getRecordsetRefusesAWrongNumberOfValues()
{
    QFETCH(QString, query);
    QFETCH(bool, withValues);
    QFETCH(QList<Variant>, values);
    QFETCH(QString, failure);

    Fixture f;
    QCOMPARE(failureOf([&] {
                 if (withValues)
                     f.connection.GetRecordset(query, values);
                 else
                     f.connection.GetRecordset(query);
             }),
             failure);
    // Nothing of it ran and nothing holds a lock; the connection serves the next query.
    QCOMPARE(f.rows(), QStringLiteral("1:a:1 2:b:2"));
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("free"));
    QCOMPARE(f.connection.GetRecordset(QStringLiteral("select count(*) from t where name = ?"), {Variant::ofText(QStringLiteral("b"))})
                 ->Fields().Item(0).Value(),
             Variant::ofLong(1));
}

void tst_DataConnection::engineFailures_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("failure");

    const auto engine = [](const char *message) {
        return failed(ErrorCode::fromEngine(SQLITE_ERROR), QStringLiteral("%1 (while running the query)").arg(QLatin1String(message)));
    };
    QTest::newRow("syntax error") << "selec * from t" << engine("near \"selec\": syntax error");
    QTest::newRow("missing table") << "select * from nope" << engine("no such table: nope");
    QTest::newRow("missing column") << "select nope from t" << engine("no such column: nope");
    QTest::newRow("cut short") << "select * from t where" << engine("incomplete input");
}

void tst_DataConnection::engineFailures()
{
    QFETCH(QString, query);
    QFETCH(QString, failure);

    Fixture f;
    QCOMPARE(failureOf([&] { f.connection.GetRecordset(query); }), failure);
    QVERIFY(ErrorCode::fromEngine(SQLITE_ERROR) < 0);
    QVERIFY(f.connection.IsConnected());
}

void tst_DataConnection::saveWhileLocked_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("newRow");

    for (bool newRow : {false, true}) {
        const char *what = newRow ? "new row" : "changed row";
        QTest::addRow("%s, another program writing (BEGIN IMMEDIATE)", what) << "BEGIN IMMEDIATE; UPDATE t SET n = n WHERE id = 2;" << newRow;
        QTest::addRow("%s, another program holding it whole (BEGIN EXCLUSIVE)", what) << "BEGIN EXCLUSIVE;" << newRow;
        QTest::addRow("%s, another program reading", what) << "BEGIN; SELECT count(*) FROM t;" << newRow;
    }
}

void tst_DataConnection::saveWhileLocked()
{
    QFETCH(QString, lock);
    QFETCH(bool, newRow);

    Fixture f;
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t where id = 1"));
    // Read to its end, the result holds no read of the file that would keep the other program's
    // exclusive lock out (a recordset standing on a row with more to follow does).
    rs->MoveLast();
    f.connection.setBusyTimeout(200);
    if (newRow)
        rs->AddNew();
    rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("patched")));

    f.db.exec(lock);
    QCOMPARE(failureOf([&] { rs->Update(); }), failed(ErrorCode::fromEngine(SQLITE_BUSY), InUse.arg(QStringLiteral("saving the row"))));
    QVERIFY(ErrorCode::fromEngine(SQLITE_BUSY) < 0);
    f.db.exec(QStringLiteral("ROLLBACK;"));
    QCOMPARE(f.rows(), QStringLiteral("1:a:1 2:b:2"));

    // Nothing is lost: the change is still there, and the same Update saves it once the lock is gone.
    QCOMPARE(rs->Fields().Item("name").Value(), Variant::ofText(QStringLiteral("patched")));
    QCOMPARE(failureOf([&] { rs->Update(); }), QString());
    QCOMPARE(f.rows(), newRow ? QStringLiteral("1:a:1 2:b:2 3:patched:5") : QStringLiteral("1:patched:1 2:b:2"));
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("free"));
}

void tst_DataConnection::openAndReadWhileLocked()
{
    Fixture f;
    f.connection.setBusyTimeout(200);
    f.db.exec(QStringLiteral("BEGIN EXCLUSIVE;"));

    // The first read of the file is the table's columns, for its rowid; a lock there is a failure,
    // not a table without columns.
    QCOMPARE(failureOf([&] { f.connection.GetRecordset(QStringLiteral("select * from t")); }),
             failed(ErrorCode::fromEngine(SQLITE_BUSY), InUse.arg(QStringLiteral("reading the table"))));
    QVERIFY(f.connection.IsConnected());

    olbra::DataConnection other;
    other.setBusyTimeout(200);
    other.setDataFile(f.db.path());
    QCOMPARE(failureOf([&] { other.OpenConnection(); }),
             refusedFile(f.db.path(), ErrorCode::fromEngine(SQLITE_BUSY), InUse.arg(QStringLiteral("reading the schema"))));
    QVERIFY(!other.IsConnected());

    f.db.exec(QStringLiteral("COMMIT;"));
    other.OpenConnection();
    QVERIFY(other.IsConnected());
    QCOMPARE(f.connection.GetRecordset(QStringLiteral("select * from t"))->Fields().Item("name").Value(), Variant::ofText(QStringLiteral("a")));
}

enum class Crash { Rollback, RollbackShorterThanItsHeader, Wal };
Q_DECLARE_METATYPE(Crash)

void tst_DataConnection::recoversWhatACrashLeft_data()
{
    QTest::addColumn<Crash>("crash");
    QTest::newRow("a hot journal beside a half-written file") << Crash::Rollback;
    QTest::newRow("a hot journal beside a file shorter than its header says") << Crash::RollbackShorterThanItsHeader;
    QTest::newRow("a log of commits never copied back") << Crash::Wal;
}

// Another program dies in the middle of its work; the next open must not refuse the file but let
// the engine undo the unfinished change or keep the finished ones, as any program of the engine's
// would.
void tst_DataConnection::recoversWhatACrashLeft()
{
    QFETCH(Crash, crash);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OLBRAData.mdb"));
    const bool wal = crash == Crash::Wal;
    { TestDatabase db(path, TableSql + (wal ? QStringLiteral("PRAGMA journal_mode = WAL;") : QString())); }

    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Killed in the middle of its commit, just before the write that adds the change's pages to
        // the end of the file: the header on the first page already counts them.
        std::optional<FaultVfs> vfs;
        if (crash == Crash::RollbackShorterThanItsHeader)
            vfs.emplace();
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (vfs)
            vfs->arm(FaultVfs::Fault::KillWhenTheDatabaseGrows, 1);
        // Or a cache of a few pages makes the engine write changed pages into the file before the
        // commit, as a change larger than memory does, and the program dies before it commits.
        const char *work = crash == Crash::Wal ? "PRAGMA wal_autocheckpoint = 0; UPDATE t SET name = 'committed' WHERE id = 1;"
            : vfs ? "BEGIN; UPDATE t SET name = 'unfinished' WHERE id = 1; INSERT INTO t (name) VALUES (printf('%.6000d', 1)); COMMIT;"
                  : "PRAGMA cache_size = 2; BEGIN; UPDATE t SET name = 'unfinished' WHERE id = 1;"
                    "CREATE TABLE big (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                    " INSERT INTO big SELECT printf('%.900d', i) FROM n;";
        const int rc = sqlite3_exec(db, work, nullptr, nullptr, nullptr);
        // Dies here, its connection never closed.
        _exit(rc == SQLITE_OK && !vfs ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    if (crash == Crash::RollbackShorterThanItsHeader)
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    else
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(QFileInfo::exists(path + (wal ? QStringLiteral("-wal") : QStringLiteral("-journal"))));

    if (crash == Crash::RollbackShorterThanItsHeader) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.read(100);
        const auto byte = [&](int i) { return static_cast<qint64>(static_cast<unsigned char>(header[i])); };
        const qint64 pageSize = (byte(16) << 8) | byte(17);
        const qint64 pages = (byte(28) << 24) | (byte(29) << 16) | (byte(30) << 8) | byte(31);
        QVERIFY2(pages * pageSize > file.size(), "the file is not shorter than its header says");
    }

    olbra::DataConnection connection;
    connection.setDataFile(path);
    QCOMPARE(failureOf([&] { connection.OpenConnection(); }), QString());
    QVERIFY(connection.IsConnected());
    Ref<Recordset> rs = connection.GetRecordset(QStringLiteral("select name from t where id = 1"));
    QCOMPARE(rs->Fields().Item(0).Value(), Variant::ofText(wal ? QStringLiteral("committed") : QStringLiteral("a")));
    QCOMPARE(connection.GetRecordset(QStringLiteral("select count(*) from sqlite_schema where name = 'big'"))->Fields().Item(0).Value(),
             Variant::ofLong(0));
    QCOMPARE(connection.GetRecordset(QStringLiteral("select count(*) from t"))->Fields().Item(0).Value(), Variant::ofLong(2));
    connection.CloseConnection();
    QCOMPARE(TestDatabase::integrity(path), QStringLiteral("ok"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
}

void tst_DataConnection::aReadingConnectionReadsWhatACrashLeftWithoutWritingIt_data()
{
    QTest::addColumn<Left>("left");
    QTest::addColumn<bool>("folderReadOnly"); // and the reader another user, so that the mode holds
    QTest::addColumn<QString>("outcome");     // %1: the file's path; 700: the private copy's folder

    const QString rolledBack = QStringLiteral("a, big 0, open %1, private folders: 700, then none");
    const QString replayed = QStringLiteral("committed, big 0, open %1, private folders: 700, then none");
    QTest::newRow("a crash's journal") << Left::HotJournal << false << rolledBack;
    QTest::newRow("a crash's journal, a folder it cannot write") << Left::HotJournal << true << rolledBack;
    // Read in place, a log's index that no other program keeps would be rebuilt in its file.
    QTest::newRow("a crash's log and its index") << Left::LogAndIndex << false << replayed;
    QTest::newRow("a crash's log and its index, a folder it cannot write") << Left::LogAndIndex << true << replayed;
    QTest::newRow("a crash's log without its index, a folder it cannot write") << Left::LogWithoutIndex << true << replayed;
    QTest::newRow("a log mode file closed well") << Left::CleanLog << false << replayed;
    QTest::newRow("a log mode file closed well, a folder it cannot write") << Left::CleanLog << true << replayed;
}

// A connection that only reads reports what the next program that writes would find: the
// unfinished change undone, the committed log replayed; and it writes nothing beside the file, not
// even where it could: the journal stays for the next connection that may write, and a log's index
// is left as it was.
void tst_DataConnection::aReadingConnectionReadsWhatACrashLeftWithoutWritingIt()
{
    QFETCH(Left, left);
    QFETCH(bool, folderReadOnly);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    QTemporaryDir temporary;
    const QString path = dir.filePath(QStringLiteral("OLBRAData.mdb"));
    { TestDatabase db(path, TableSql + (left == Left::HotJournal ? QString() : QStringLiteral("PRAGMA journal_mode = WAL;"))); }
    QVERIFY(leaveBehind(path, left));
    const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), everyone));
    // Open to everyone, as /tmp is: sticky, so that nobody can swap what another put there.
    QCOMPARE(::chmod(QFile::encodeName(temporary.path()).constData(), 01777), 0);
    QCOMPARE(QFileInfo::exists(path + QStringLiteral("-journal")), left == Left::HotJournal);
    QCOMPARE(QFileInfo::exists(path + QStringLiteral("-wal")), left == Left::LogAndIndex || left == Left::LogWithoutIndex);
    const QMap<QString, QByteArray> before = filesIn(dir.path());
    if (folderReadOnly)
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

    const QByteArray temporaryBefore = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const auto read = [&] {
        olbra::DataConnection reading;
        reading.setReadOnly(true);
        reading.setDataFile(path);
        return readThrough(reading, temporary.path());
    };
    QString why;
    const QString seen = folderReadOnly ? asAnotherUser<QString>(read, &why).value_or(why) : read();
    qputenv("TMPDIR", temporaryBefore);
    QVERIFY(QFile::setPermissions(dir.path(), everyone));

    QCOMPARE(seen, outcome.arg(path));
    QCOMPARE(filesIn(dir.path()), before);

    // The next connection that may write finds what the reader reported.
    olbra::DataConnection writing;
    writing.setDataFile(path);
    writing.OpenConnection();
    QCOMPARE(writing.GetRecordset(QStringLiteral("select name from t where id = 1"))->Fields().Item(0).Value().toText(), seen.section(u',', 0, 0));
}

void tst_DataConnection::aFolderThatCannotBeWritten_data()
{
    QTest::addColumn<bool>("log");
    QTest::addColumn<bool>("logThere"); // the log and its index are there, writable by all
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("outcome"); // %1: the file, %2: its folder

    const QString refused = refusedFile("%1", ErrorCode::fromEngine(SQLITE_READONLY_DIRECTORY),
                                        "the folder \"%2\" that holds it cannot be written (the database engine keeps its journal there)");
    QTest::newRow("a journal to make: refused") << false << false << false << refused;
    QTest::newRow("a log and an index to make: refused") << true << false << false << refused;
    QTest::newRow("a log and its index there: nothing to make") << true << true << false << "connected, saved";
    QTest::newRow("a connection that only reads") << false << false << true << "connected";
}

// The engine makes its journal beside the file only at the first write; a folder that cannot take
// it is refused when the file is opened, by name, rather than as a nameless refusal in the middle
// of the change.
void tst_DataConnection::aFolderThatCannotBeWritten()
{
    QFETCH(bool, log);
    QFETCH(bool, logThere);
    QFETCH(bool, readOnly);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OLBRAData.mdb"));
    std::optional<TestDatabase> keeper;
    keeper.emplace(path, TableSql + (log ? QStringLiteral("PRAGMA journal_mode = WAL;") : QString()));
    if (logThere)
        keeper->scalar(QStringLiteral("SELECT count(*) FROM t")); // the keeper's open read keeps the log and its index there
    else
        keeper.reset();
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    for (const char *suffix : {"", "-wal", "-shm"})
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            QVERIFY(QFile::setPermissions(path + QLatin1String(suffix), all));
    QCOMPARE(QFileInfo::exists(path + QStringLiteral("-shm")), logThere);
    const QByteArray bytes = bytesOf(path);
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

    QString why;
    const QString seen = asAnotherUser<QString>(
                             [&] {
                                 olbra::DataConnection connection;
                                 connection.setReadOnly(readOnly);
                                 connection.setDataFile(path);
                                 const QString failure = failureOf([&] { connection.OpenConnection(); });
                                 if (!failure.isEmpty() || readOnly)
                                     return failure.isEmpty() ? QStringLiteral("connected") : failure;
                                 Ref<Recordset> rs = connection.GetRecordset(QStringLiteral("select * from t where id = 2"));
                                 rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("saved")));
                                 const QString saving = failureOf([&] { rs->Update(); });
                                 return saving.isEmpty() ? QStringLiteral("connected, saved") : saving;
                             },
                             &why)
                             .value_or(why);
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QCOMPARE(seen, outcome.replace(QStringLiteral("%1"), path).replace(QStringLiteral("%2"), dir.path()));
    if (!logThere)
        QVERIFY(bytesOf(path) == bytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("-journal")), QStringList());
}

enum class Damage { LeafPage, LeafPageBesideACrashsJournal, HeaderWhileOpen };
Q_DECLARE_METATYPE(Damage)

void tst_DataConnection::damageMetLaterNamesTheFile_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("failure"); // %1: the file's path

    const QString malformed = failed(ErrorCode::fromEngine(SQLITE_CORRUPT),
                                     QStringLiteral("The data file \"%1\" is damaged: database disk image is malformed (while reading a row)"));
    QTest::newRow("a damaged page of the table") << Damage::LeafPage << false << malformed;
    QTest::newRow("a damaged page of the table, read-only") << Damage::LeafPage << true << malformed;
    // Read from a private copy, the report still names the file.
    QTest::newRow("a damaged page beside a crash's journal, read-only") << Damage::LeafPageBesideACrashsJournal << true << malformed;
    QTest::newRow("a header overwritten while the file is open")
        << Damage::HeaderWhileOpen << false
        << failed(ErrorCode::fromEngine(SQLITE_NOTADB), QStringLiteral("The data file \"%1\" is damaged: file is not a database (while reading the table)"));
}

// Damage that the open does not meet (the schema is sound) is met by a later read; its report
// names the file, so that whoever reads it knows which file to restore.
void tst_DataConnection::damageMetLaterNamesTheFile()
{
    QFETCH(Damage, damage);
    QFETCH(bool, readOnly);
    QFETCH(QString, failure);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OLBRAData.mdb"));
    { TestDatabase db(path, TableSql + QStringLiteral("CREATE TABLE u (id INTEGER PRIMARY KEY, x TEXT);"
                                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
                                                      " INSERT INTO u (x) SELECT printf('%.500d', i) FROM n;")); }
    // The last page is a leaf of u, which a crash's unfinished change to t does not touch: undone,
    // that change leaves it damaged.
    const qint64 lastPage = QFileInfo(path).size() - 4096;
    if (damage == Damage::LeafPageBesideACrashsJournal) {
        QVERIFY(leaveBehind(path, Left::HotJournal));
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-journal")));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (damage != Damage::HeaderWhileOpen) {
        QVERIFY(file.seek(lastPage));
        QCOMPARE(file.write(QByteArray(4096, '\xA5')), 4096);
    }
    file.flush();
    const QByteArray bytes = bytesOf(path);

    olbra::DataConnection connection;
    connection.setReadOnly(readOnly);
    connection.setDataFile(path);
    QCOMPARE(failureOf([&] { connection.OpenConnection(); }), QString());
    if (damage == Damage::HeaderWhileOpen) {
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(QByteArray(100, '\xA5')), 100);
        file.flush();
    }
    QCOMPARE(failureOf([&] {
                 Ref<Recordset> rs = connection.GetRecordset(QStringLiteral("select * from u"));
                 while (!rs->isEOF())
                     rs->MoveNext();
             }),
             failure.arg(path));
    if (damage != Damage::HeaderWhileOpen)
        QVERIFY(bytesOf(path) == bytes);
}

void tst_DataConnection::pathsThatAreNotUtf8_data()
{
    QTest::addColumn<QByteArray>("folder");   // made under the test's folder, as bytes
    QTest::addColumn<bool>("database");       // a database in it
    QTest::addColumn<QString>("outcome");     // %1: the path as Qt reads it

    const QString notUtf8 = failed(ErrorCode::fromEngine(SQLITE_CANTOPEN),
                                   QStringLiteral("The data file path \"%1\" is not valid UTF-8: a file is there, but a folder or file name on "
                                                  "the way is in another encoding (shown as \uFFFD) and cannot be opened by this name; "
                                                  "rename it in UTF-8"));
    QTest::newRow("a folder named in Latin-1, a database in it") << QByteArray("caf\xe9") << true << notUtf8;
    QTest::newRow("two bytes that are not UTF-8, a database") << QByteArray("\xe9t\xe9") << true << notUtf8;
    QTest::newRow("a folder named in Latin-1, nothing in it") << QByteArray("caf\xe9") << false << "not connected";
    QTest::newRow("a folder named with U+FFFD itself, a database in it") << QByteArray("caf\xef\xbf\xbd") << true << "connected";
}

// Qt reads file names as UTF-8 and loses the bytes that are not: a database there is refused with
// the reason, never taken for a missing file; where nothing is there, nothing is found.
void tst_DataConnection::pathsThatAreNotUtf8()
{
    QFETCH(QByteArray, folder);
    QFETCH(bool, database);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    const QByteArray bytes = QFile::encodeName(dir.path()) + '/' + folder;
    QCOMPARE(::mkdir(bytes.constData(), 0755), 0);
    if (database) {
        // Made under a name Qt can write, then moved into place by its bytes.
        { TestDatabase db(dir.filePath(QStringLiteral("made.mdb")), TableSql); }
        QCOMPARE(::rename(QFile::encodeName(dir.filePath(QStringLiteral("made.mdb"))).constData(), (bytes + "/OLBRAData.mdb").constData()), 0);
    }
    const QString path = QString::fromUtf8(bytes + "/OLBRAData.mdb");
    QCOMPARE(openOutcome(path), outcome.replace(QStringLiteral("%1"), path));
    // Qt cannot name what is in the folder, so it is cleared by its bytes.
    ::unlink((bytes + "/OLBRAData.mdb").constData());
    QCOMPARE(::rmdir(bytes.constData()), 0);
}

void tst_DataConnection::transactions_data()
{
    QTest::addColumn<bool>("commit");
    QTest::addColumn<QString>("rows");
    QTest::newRow("committed: every save lasts") << true << "1:changed:1 2:b:2 3:new:5";
    QTest::newRow("rolled back: no save lasts") << false << "1:a:1 2:b:2";
}

void tst_DataConnection::transactions()
{
    QFETCH(bool, commit);
    QFETCH(QString, rows);

    Fixture f;
    f.connection.BeginTrans();
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t where id = 1"));
    rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("changed")));
    rs->Update();
    rs->AddNew();
    rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("new")));
    rs->Update();
    // Inside the transaction the saves are seen; another program sees none of them until the end.
    QCOMPARE(f.connection.GetRecordset(QStringLiteral("select count(*) from t"))->Fields().Item(0).Value(), Variant::ofLong(3));
    QCOMPARE(f.rows(), QStringLiteral("1:a:1 2:b:2"));
    if (commit)
        f.connection.CommitTrans();
    else
        f.connection.RollbackTrans();
    QCOMPARE(f.rows(), rows);
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("free"));
}

void tst_DataConnection::transactionMisuse()
{
    Fixture f;
    const QString noTransaction = failed(ErrorCode::TransactionState, QStringLiteral("No transaction is in progress to commit"));
    QCOMPARE(failureOf([&] { f.connection.CommitTrans(); }), noTransaction);
    // Nothing to undo is not a failure: a failed write may have ended the transaction already.
    QCOMPARE(failureOf([&] { f.connection.RollbackTrans(); }), QString());
    f.connection.BeginTrans();
    QCOMPARE(failureOf([&] { f.connection.BeginTrans(); }), failed(ErrorCode::TransactionState, QStringLiteral("A transaction is already in progress")));
    f.connection.RollbackTrans();
    QCOMPARE(failureOf([&] { f.connection.CommitTrans(); }), noTransaction);

    // Closing with a transaction open saves nothing of it.
    f.connection.BeginTrans();
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t where id = 2"));
    rs->Fields().Item("n").setValue(Variant::ofInteger(9));
    rs->Update();
    f.connection.CloseConnection();
    QCOMPARE(f.rows(), QStringLiteral("1:a:1 2:b:2"));

    olbra::DataConnection never;
    for (const auto &member : {std::function<void()>([&] { never.BeginTrans(); }), std::function<void()>([&] { never.CommitTrans(); }),
                               std::function<void()>([&] { never.RollbackTrans(); })})
        QCOMPARE(failureOf(member), failed(ErrorCode::ObjectClosed, ConnectionClosed));
}

void tst_DataConnection::aTransactionHoldsOtherWritersBackButNotReaders()
{
    Fixture f;
    f.connection.BeginTrans();
    // Taken at once, before anything is written: another program can no longer write ...
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("test SQL failed: database is locked"));
    // ... but it can still read what was last committed.
    QCOMPARE(f.rows(), QStringLiteral("1:a:1 2:b:2"));
    f.connection.CommitTrans();
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("free"));

    // The other way round: a writer already at work makes the begin wait, then fail.
    f.connection.setBusyTimeout(200);
    f.db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
    QCOMPARE(failureOf([&] { f.connection.BeginTrans(); }), failed(ErrorCode::fromEngine(SQLITE_BUSY), InUse.arg(QStringLiteral("starting the change"))));
    f.db.exec(QStringLiteral("ROLLBACK;"));
    QCOMPARE(failureOf([&] { f.connection.BeginTrans(); }), QString());
    f.connection.RollbackTrans();
}

enum class ScopeEnd { Commit, Failure, LeftWithoutCommit, CommitRefusedByAReader, ConnectionClosed };
Q_DECLARE_METATYPE(ScopeEnd)

void tst_DataConnection::aScopedTransaction_data()
{
    QTest::addColumn<ScopeEnd>("end");
    QTest::addColumn<QString>("commitFailure");
    QTest::addColumn<QString>("scopeFailure"); // what left the scope
    QTest::addColumn<QString>("rows");

    const QString before = QStringLiteral("1:a:1 2:b:2");
    const QString thrown = failed(ErrorCode::NoCurrentRecord, QStringLiteral("thrown inside the change"));
    QTest::newRow("committed: every save lasts") << ScopeEnd::Commit << "" << "" << "1:changed:1 2:b:2 3:new:5";
    QTest::newRow("a failure thrown inside: undone") << ScopeEnd::Failure << "" << thrown << before;
    QTest::newRow("left without a commit: undone") << ScopeEnd::LeftWithoutCommit << "" << "" << before;
    // Another program's read keeps the commit from writing the file: the engine's number, then undone.
    QTest::newRow("a commit refused by another program's read: undone")
        << ScopeEnd::CommitRefusedByAReader << failed(ErrorCode::fromEngine(SQLITE_BUSY), InUse.arg(QStringLiteral("saving the change")))
        << "" << before;
    // The undo itself is refused: swallowed, as the close undid the change already.
    QTest::newRow("the connection closed inside: undone by the close") << ScopeEnd::ConnectionClosed << "" << "" << before;
}

void tst_DataConnection::aScopedTransaction()
{
    QFETCH(ScopeEnd, end);
    QFETCH(QString, commitFailure);
    QFETCH(QString, scopeFailure);
    QFETCH(QString, rows);

    Fixture f;
    QString commitSeen;
    const QString scopeSeen = failureOf([&] {
        olbra::Transaction change(f.connection);
        // Begun at once, under the write lock (another program's try waits for it: once is enough).
        if (end == ScopeEnd::Commit)
            QCOMPARE(lockTakenBy(f.db), QStringLiteral("test SQL failed: database is locked"));
        Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t where id = ?"), {Variant::ofLong(1)});
        rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("changed")));
        rs->Update();
        rs->AddNew();
        rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("new")));
        rs->Update();
        switch (end) {
        case ScopeEnd::Commit: commitSeen = failureOf([&] { change.commit(); }); break;
        case ScopeEnd::Failure: throw olbra::Failure(ErrorCode::NoCurrentRecord, QStringLiteral("thrown inside the change"));
        case ScopeEnd::LeftWithoutCommit: return;
        case ScopeEnd::CommitRefusedByAReader:
            f.db.exec(QStringLiteral("BEGIN; SELECT count(*) FROM t;"));
            f.connection.setBusyTimeout(200);
            commitSeen = failureOf([&] { change.commit(); });
            break;
        case ScopeEnd::ConnectionClosed: f.connection.CloseConnection(); break;
        }
    });
    QCOMPARE(commitSeen, commitFailure);
    QCOMPARE(scopeSeen, scopeFailure);
    if (f.connection.IsConnected()) {
        // The connection has no transaction left, even while the reader still holds the file.
        QCOMPARE(failureOf([&] { f.connection.CommitTrans(); }),
                 failed(ErrorCode::TransactionState, QStringLiteral("No transaction is in progress to commit")));
    }
    if (end == ScopeEnd::CommitRefusedByAReader)
        f.db.exec(QStringLiteral("COMMIT;"));
    QCOMPARE(f.rows(), rows);
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("free"));
    QCOMPARE(QFileInfo::exists(f.db.path() + QStringLiteral("-journal")), false);
}

void tst_DataConnection::aScopedTransactionMisused()
{
    Fixture f;
    olbra::DataConnection never;
    QCOMPARE(failureOf([&] { olbra::Transaction change(never); }), failed(ErrorCode::ObjectClosed, ConnectionClosed));

    // A scope that could not begin undoes nothing: the change already in progress goes on.
    f.connection.BeginTrans();
    Ref<Recordset> rs = f.connection.GetRecordset(QStringLiteral("select * from t where id = 2"));
    rs->Fields().Item("n").setValue(Variant::ofInteger(7));
    rs->Update();
    QCOMPARE(failureOf([&] { olbra::Transaction change(f.connection); }),
             failed(ErrorCode::TransactionState, QStringLiteral("A transaction is already in progress")));
    f.connection.CommitTrans();
    QCOMPARE(f.rows(), QStringLiteral("1:a:1 2:b:7"));

    // Another program writing: the begin waits, then fails, and leaves nothing to undo.
    f.connection.setBusyTimeout(200);
    f.db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
    QCOMPARE(failureOf([&] { olbra::Transaction change(f.connection); }),
             failed(ErrorCode::fromEngine(SQLITE_BUSY), InUse.arg(QStringLiteral("starting the change"))));
    f.db.exec(QStringLiteral("ROLLBACK;"));

    // After its commit the scope is done: a second commit is refused, and its end undoes nothing
    // of a change begun after it.
    {
        olbra::Transaction change(f.connection);
        rs->Fields().Item("n").setValue(Variant::ofInteger(8));
        rs->Update();
        change.commit();
        QCOMPARE(failureOf([&] { change.commit(); }), failed(ErrorCode::TransactionState, QStringLiteral("The change was already committed")));
        f.connection.BeginTrans();
        rs->Fields().Item("name").setValue(Variant::ofText(QStringLiteral("later")));
        rs->Update();
    }
    f.connection.CommitTrans();
    QCOMPARE(f.rows(), QStringLiteral("1:a:1 2:later:8"));
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("free"));
}

// While the connection waits for another program's lock, the program's events are handled (so that
// its window keeps painting); the wait still ends in the busy failure at its timeout, and ends at
// once when the other program lets go.
void tst_DataConnection::eventsGoOnWhileWaitingForALock()
{
    Fixture f;
    constexpr int Timeout = 300;
    f.connection.setBusyTimeout(Timeout);
    f.db.exec(QStringLiteral("BEGIN IMMEDIATE;"));

    // Nothing runs the event loop but the wait itself: whatever ran, ran during the wait.
    QObject context;
    QStringList ran;
    QTimer::singleShot(0, &context, [&ran] { ran << QStringLiteral("timer due at once"); });
    QTimer::singleShot(std::chrono::milliseconds(Timeout / 6), &context, [&ran] { ran << QStringLiteral("timer due later"); });
    QMetaObject::invokeMethod(&context, [&ran] { ran << QStringLiteral("queued call"); }, Qt::QueuedConnection);
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(failureOf([&] { f.connection.BeginTrans(); }), failed(ErrorCode::fromEngine(SQLITE_BUSY), InUse.arg(QStringLiteral("starting the change"))));
    QVERIFY2(waited.elapsed() >= Timeout, qPrintable(QString::number(waited.elapsed())));
    ran.sort();
    QCOMPARE(ran, (QStringList{QStringLiteral("queued call"), QStringLiteral("timer due at once"), QStringLiteral("timer due later")}));
    QVERIFY(f.connection.IsConnected());

    // The other program lets go from inside the wait, as it would from a process of its own; the
    // wait's bound is far off, so only the release can end it. The failed begin left no
    // transaction behind, or this one would be refused as a second.
    f.connection.setBusyTimeout(60000);
    bool released = false;
    QTimer::singleShot(0, &context, [&] {
        f.db.exec(QStringLiteral("ROLLBACK;"));
        released = true;
    });
    QCOMPARE(failureOf([&] { f.connection.BeginTrans(); }), QString());
    QVERIFY(released);
    QVERIFY(f.connection.IsConnected());
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("test SQL failed: database is locked"));
    f.connection.RollbackTrans();
    QCOMPARE(lockTakenBy(f.db), QStringLiteral("free"));
}

void tst_DataConnection::plantedFilesBesideTheDatabase_data()
{
    QTest::addColumn<PlantCase>("plantCase");
    QTest::addColumn<bool>("readOnly");
    for (const bool readOnly : {false, true})
        for (const PlantCase &c : plantCases())
            QTest::addRow("%s: %s", readOnly ? "reading" : "writing", c.name) << c << readOnly;
}

// Whoever may write the database's folder may plant files beside it; none of them makes the
// engine delete, block on or write through anything: refused before the engine is given the
// file, with both files named, and nothing touched. Only the engine's own super-journal is
// recovered as the engine recovers it.
void tst_DataConnection::plantedFilesBesideTheDatabase()
{
    QFETCH(PlantCase, plantCase);
    QFETCH(bool, readOnly);
    const Plant plant = plantCase.plant;

    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString path = dir.filePath(QStringLiteral("OLBRAData.mdb"));
    { TestDatabase db(path, TableSql + (needsLog(plant) ? QStringLiteral("PRAGMA journal_mode = WAL;") : QString())); }
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "kept"));
    const QString journal = path + QStringLiteral("-journal");
    const QString planted = plantedPath(plant, path, victim);
    if (needsCrashJournal(plant))
        QVERIFY(leaveBehind(path, Left::HotJournal));
    QVERIFY(plantBeside(plant, path, victim));
    const QMap<QString, QByteArray> before = filesIn(dir.path());

    olbra::DataConnection connection;
    connection.setReadOnly(readOnly);
    connection.setDataFile(path);
    QElapsedTimer took;
    took.start();
    const QString failure = failureOf([&] { connection.OpenConnection(); });
    QVERIFY2(took.elapsed() < 5000, "a planted file held the connection up");
    QCOMPARE(bytesOf(victim), QByteArray("kept"));
    if (plantCase.refusal.isEmpty()) {
        QCOMPARE(failure, QString());
        QCOMPARE(connection.GetRecordset(QStringLiteral("select name from t where id = 1"))->Fields().Item(0).Value().toText(), QStringLiteral("a"));
        connection.CloseConnection();
        // A reader leaves the journal and its super-journal for the next writer, who rolls the
        // journal back and deletes the super-journal, as the engine does with its own.
        QCOMPARE(QFileInfo::exists(journal), readOnly);
        QCOMPARE(QFileInfo::exists(planted), readOnly);
        return;
    }
    QCOMPARE(failure, refusedFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN), refusalFor(plantCase, path, planted)));
    QVERIFY(!connection.IsConnected());
    QCOMPARE(filesIn(dir.path()), before);
}

// Below those checks, the engine's file system itself deletes nothing but a journal, a log or a
// super-journal of a database the program has open.
void tst_DataConnection::theEngineDeletesOnlyItsOwnFiles()
{
    Fixture f;
    sqlite3_vfs *vfs = sqlite3_vfs_find(olbra::FileGuard::vfsName());
    QVERIFY(vfs);
    QTemporaryDir elsewhere;
    const QString database = QFileInfo(f.db.path()).canonicalFilePath();
    const QStringList refused{elsewhere.filePath(QStringLiteral("victim")), database + QStringLiteral("-other"),
                              database + QStringLiteral("-mj0A1B2C8D3"), database};
    const QStringList allowed{database + QStringLiteral("-journal"), database + QStringLiteral("-wal"), database + QStringLiteral("-mj0A1B2C9D3")};
    for (const QString &name : refused + allowed)
        QVERIFY(name == database || writeFile(name, "x"));
    for (const QString &name : refused) {
        QCOMPARE(vfs->xDelete(vfs, QFile::encodeName(name).constData(), 0), SQLITE_IOERR_DELETE);
        QVERIFY2(QFileInfo::exists(name), qPrintable(name));
    }
    for (const QString &name : allowed) {
        QCOMPARE(vfs->xDelete(vfs, QFile::encodeName(name).constData(), 0), SQLITE_OK);
        QVERIFY2(!QFileInfo::exists(name), qPrintable(name));
    }
    // Once the database is closed, not even those.
    f.connection.CloseConnection();
    QVERIFY(writeFile(allowed.first(), "x"));
    QCOMPARE(vfs->xDelete(vfs, QFile::encodeName(allowed.first()).constData(), 0), SQLITE_IOERR_DELETE);
}

void tst_DataConnection::aTemporaryFolderOthersCouldSwap_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownedByAnother");
    QTest::addColumn<QString>("reason"); // empty: the copy is made there
    QTest::newRow("open to all, sticky (as /tmp)") << 01777 << false << QString();
    QTest::newRow("this user's own") << 0700 << false << QString();
    QTest::newRow("open to all, not sticky") << 0777 << false << QStringLiteral("may be written by others and has no sticky bit");
    QTest::newRow("open to its group, not sticky") << 0770 << false << QStringLiteral("may be written by others and has no sticky bit");
    QTest::newRow("another user's") << 0700 << true << QStringLiteral("belongs to another user");
}

// The private copy that a reader of a crash's journal makes lives in a folder of its own under
// the temporary folder, reached by path; a temporary folder in which others could rename that
// folder and put theirs in its place is refused in one line, and nothing is made there.
void tst_DataConnection::aTemporaryFolderOthersCouldSwap()
{
    QFETCH(int, mode);
    QFETCH(bool, ownedByAnother);
    QFETCH(QString, reason);
    if (ownedByAnother && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");

    QTemporaryDir dir;
    QTemporaryDir parent;
    const QString path = dir.filePath(QStringLiteral("OLBRAData.mdb"));
    { TestDatabase db(path, TableSql); }
    QVERIFY(leaveBehind(path, Left::HotJournal));
    const QString temporary = parent.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(temporary));
    QCOMPARE(::chmod(QFile::encodeName(temporary).constData(), static_cast<mode_t>(mode)), 0);
    if (ownedByAnother)
        QCOMPARE(::chown(QFile::encodeName(temporary).constData(), 65534, 65534), 0);

    const QByteArray temporaryBefore = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    olbra::DataConnection reading;
    reading.setReadOnly(true);
    reading.setDataFile(path);
    const QString failure = failureOf([&] { reading.OpenConnection(); });
    qputenv("TMPDIR", temporaryBefore);
    reading.CloseConnection();

    if (reason.isEmpty())
        QCOMPARE(failure, QString());
    else
        QCOMPARE(failure, refusedFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN),
                                      QStringLiteral("a copy of it to read could not be made: the temporary folder \"%1\" cannot hold it "
                                                     "safely: \"%1\" %2 (set TMPDIR to a folder of your own)")
                                          .arg(temporary, reason)));
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(tst_DataConnection)
#include "tst_dataconnection.moc"
