#include "DataConnection.h"

#include "Cursor.h"
#include "Database.h"

#include <QFile>
#include <QFileInfo>

namespace olbra {

namespace {

[[noreturn]] void refuseFile(const QString &path, std::int32_t number, const QString &reason)
{
    throw Failure(number, QStringLiteral("The data file \"%1\" cannot be used: %2").arg(path, reason));
}

} // namespace

DataConnection::DataConnection() = default;

DataConnection::~DataConnection() = default;

void DataConnection::setDataFile(const QString &path) { m_dataFile = path; }

void DataConnection::setReadOnly(bool readOnly) { m_readOnly = readOnly; }

void DataConnection::OpenConnection()
{
    if (m_database)
        m_database->close();
    m_database.reset();

    const QFileInfo info(m_dataFile);
    if (m_dataFile.isEmpty() || !info.exists() || info.isDir())
        return;
    const QString path = info.absoluteFilePath();
    // A pipe or a device would block the engine's first read, or feed it something that is not a file.
    if (!info.isFile())
        refuseFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN), QStringLiteral("it is not a regular file"));
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            refuseFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN), QStringLiteral("no permission to read it (%1)").arg(file.errorString()));
    }

    std::shared_ptr<Database> database;
    try {
        database = Database::open(path, m_readOnly, {m_busyTimeoutMs, m_statementTimeoutMs, MaxValueBytes});
    } catch (const Failure &failure) {
        refuseFile(path, failure.number(), failure.description());
    }
    if (!m_readOnly && database->isReadOnly())
        refuseFile(path, ErrorCode::fromEngine(SQLITE_READONLY), QStringLiteral("no permission to write it"));

    // Reading the schema is the engine's own test of the file, and it comes first: under its shared
    // lock the engine rolls back a journal or replays a log that a crash, or another program in the
    // middle of its commit, left beside the file, so that only what is still damaged after that is
    // refused. It waits for another program's exclusive lock as long as a write would.
    qint64 pages = 0;
    try {
        database->prepare(QByteArrayLiteral("SELECT count(*) FROM sqlite_schema"), QStringLiteral("reading the schema")).exec();
        Statement count = database->prepare(QByteArrayLiteral("PRAGMA page_count"), QStringLiteral("reading the schema"));
        if (count.step())
            pages = count.int64(0);
    } catch (const Failure &failure) {
        if (failure.number() == ErrorCode::fromEngine(SQLITE_READONLY_ROLLBACK))
            refuseFile(path, failure.number(),
                       QStringLiteral("a change left unfinished beside it (a crash's journal) must be rolled back first, "
                                      "and a connection that only reads may not do that"));
        refuseFile(path, failure.number(), failure.description());
    }
    // The engine takes an empty file for a new database; a product database is never empty.
    if (pages == 0)
        refuseFile(path, ErrorCode::fromEngine(SQLITE_NOTADB), QStringLiteral("the file is empty"));
    m_database = std::move(database);
}

void DataConnection::setStatementTimeout(int milliseconds)
{
    m_statementTimeoutMs = milliseconds;
    if (IsConnected())
        m_database->setStatementTimeout(milliseconds);
}

void DataConnection::setBusyTimeout(int milliseconds)
{
    m_busyTimeoutMs = milliseconds;
    if (IsConnected())
        m_database->setBusyTimeout(milliseconds);
}

bool DataConnection::IsConnected() const { return m_database && m_database->isOpen(); }

QString DataConnection::openFile() const { return IsConnected() ? m_database->path() : QString(); }

Variant DataConnection::CloseConnection()
{
    const bool wasOpen = IsConnected();
    if (m_database)
        m_database->close();
    m_database.reset();
    return Variant::ofBoolean(wasOpen);
}

Database &DataConnection::openDatabase() const
{
    if (!IsConnected())
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed when the connection is closed"));
    return *m_database;
}

void DataConnection::BeginTrans() { openDatabase().beginTransaction(); }

void DataConnection::CommitTrans() { openDatabase().commitTransaction(); }

void DataConnection::RollbackTrans() { openDatabase().rollbackTransaction(); }

Ref<Recordset> DataConnection::GetRecordset(const QString &query)
{
    openDatabase();
    return std::make_unique<Recordset>(Cursor::create(m_database, query));
}

} // namespace olbra
