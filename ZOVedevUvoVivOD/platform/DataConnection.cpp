#include "DataConnection.h"

#include "Engine.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace olbra {

Failure engineFailure(sqlite3 *db, int resultCode, const QString &doing)
{
    const int primary = resultCode & 0xFF;
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode));
    if (primary == SQLITE_INTERRUPT)
        return Failure(ErrorCode::fromEngine(resultCode),
                       QStringLiteral("The database did not finish in time and was interrupted (%1) while %2").arg(message, doing));
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return Failure(ErrorCode::fromEngine(resultCode),
                       QStringLiteral("The database is in use by another program (%1) while %2").arg(message, doing));
    return Failure(ErrorCode::fromEngine(resultCode), QStringLiteral("%1 (while %2)").arg(message, doing));
}

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

sqlite3 *Database::handle() const
{
    if (!m_handle)
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed when the connection is closed"));
    return m_handle;
}

Statement Database::prepare(const QString &sql, const QString &doing) const
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *raw = nullptr;
    const int rc = sqlite3_prepare_v2(handle(), text.constData(), static_cast<int>(text.size()), &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK)
        throw engineFailure(m_handle, rc, doing);
    return statement;
}

Database::Database(sqlite3 *handle, QString path) : m_handle(handle), m_path(std::move(path))
{
    if (m_handle)
        sqlite3_progress_handler(m_handle, 1000, &Database::onProgress, this);
}

void Database::armDeadline()
{
    m_deadline = std::chrono::steady_clock::now() + m_statementTimeout;
}

int Database::onProgress(void *database)
{
    return std::chrono::steady_clock::now() > static_cast<Database *>(database)->m_deadline ? 1 : 0;
}

void Database::registerCursor(const std::shared_ptr<Cursor> &cursor)
{
    std::erase_if(m_cursors, [](const std::weak_ptr<Cursor> &known) { return known.expired(); });
    m_cursors.push_back(cursor);
}

void Database::suspendReaders()
{
    for (const auto &known : m_cursors)
        if (const auto cursor = known.lock())
            cursor->suspend();
}

void Database::execute(const char *sql, const QString &doing)
{
    armDeadline();
    Statement statement = prepare(QString::fromLatin1(sql), doing);
    const int rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw engineFailure(m_handle, rc, doing);
}

bool Database::inTransaction() const { return sqlite3_get_autocommit(handle()) == 0; }

void Database::beginTransaction()
{
    if (inTransaction())
        throw Failure(ErrorCode::TransactionState, QStringLiteral("A transaction is already in progress"));
    // Immediate: the write lock is taken now, so that another program's writes wait for the whole
    // change instead of slipping in between its rows; their reads go on.
    execute("BEGIN IMMEDIATE", QStringLiteral("starting the change"));
}

void Database::commitTransaction()
{
    if (!inTransaction())
        throw Failure(ErrorCode::TransactionState, QStringLiteral("No transaction is in progress to commit"));
    execute("COMMIT", QStringLiteral("saving the change"));
}

void Database::rollbackTransaction()
{
    // A failed write may have ended the transaction already; then there is nothing left to undo.
    if (!inTransaction())
        return;
    suspendReaders();
    execute("ROLLBACK", QStringLiteral("undoing the change"));
}

void Database::close() noexcept
{
    for (const auto &known : m_cursors)
        if (const auto cursor = known.lock())
            cursor->close();
    m_cursors.clear();
    if (m_handle)
        sqlite3_close_v2(m_handle);
    m_handle = nullptr;
}

namespace {

[[noreturn]] void refuseFile(const QString &path, std::int32_t number, const QString &reason)
{
    throw Failure(number, QStringLiteral("The data file \"%1\" cannot be used: %2").arg(path, reason));
}

} // namespace

DataConnection::DataConnection() = default;

DataConnection::~DataConnection() = default;

void DataConnection::setDataFile(const QString &path) { m_dataFile = path; }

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

    sqlite3 *raw = nullptr;
    const QByteArray name = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(name.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto database = std::make_shared<Database>(raw, path);
    if (rc != SQLITE_OK)
        refuseFile(path, ErrorCode::fromEngine(rc), QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, m_busyTimeoutMs);
    // No value of the product's tables comes near this; a hostile file's giant value is refused
    // instead of being copied into memory.
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, MaxValueBytes);
    database->setStatementTimeout(m_statementTimeoutMs);
    database->armDeadline();
    if (sqlite3_db_readonly(raw, "main") != 0)
        refuseFile(path, ErrorCode::fromEngine(SQLITE_READONLY), QStringLiteral("no permission to write it"));

    // Reading the schema is the engine's own test of the file, and it comes first: under its shared
    // lock the engine rolls back a journal or replays a log that a crash, or another program in the
    // middle of its commit, left beside the file, so that only what is still damaged after that is
    // refused. It waits for another program's exclusive lock as long as a write would.
    qint64 pages = 0;
    try {
        Statement check = database->prepare(QStringLiteral("SELECT count(*) FROM sqlite_schema"), QStringLiteral("reading the schema"));
        const int stepped = sqlite3_step(check.get());
        if (stepped != SQLITE_ROW)
            throw engineFailure(raw, stepped, QStringLiteral("reading the schema"));
        check.reset();
        Statement count = database->prepare(QStringLiteral("PRAGMA page_count"), QStringLiteral("reading the schema"));
        const int counted = sqlite3_step(count.get());
        if (counted != SQLITE_ROW)
            throw engineFailure(raw, counted, QStringLiteral("reading the schema"));
        pages = sqlite3_column_int64(count.get(), 0);
    } catch (const Failure &failure) {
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
        sqlite3_busy_timeout(m_database->handle(), milliseconds);
}

bool DataConnection::IsConnected() const { return m_database && m_database->isOpen(); }

Variant DataConnection::CloseConnection()
{
    const bool wasOpen = IsConnected();
    if (m_database)
        m_database->close();
    m_database.reset();
    return Variant::ofBoolean(wasOpen);
}

void DataConnection::BeginTrans()
{
    openDatabase().beginTransaction();
}

void DataConnection::CommitTrans()
{
    openDatabase().commitTransaction();
}

void DataConnection::RollbackTrans()
{
    openDatabase().rollbackTransaction();
}

Database &DataConnection::openDatabase() const
{
    if (!IsConnected())
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed when the connection is closed"));
    return *m_database;
}

Ref<Recordset> DataConnection::GetRecordset(const QString &query)
{
    openDatabase();
    return std::make_unique<Recordset>(Cursor::create(m_database, query));
}

} // namespace olbra
