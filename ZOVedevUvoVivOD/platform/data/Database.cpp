/*
 * Wraps one SQLite connection. open sets its flags, busy wait, value-length limit and first
 * statement deadline, and every statement goes through prepare, which re-arms the deadline that
 * the progress handler checks. Transactions are begun, committed and rolled back according to the
 * engine's autocommit state. Cursors are tracked weakly so that rollback and close can reach the
 * live ones. close releases cursors, handle and private folder in that order.
 */
#include "Database.h"

#include "Cursor.h"

#include <QFile>

#include <algorithm>

namespace olbra {

std::shared_ptr<Database> Database::open(const QString &path, bool readOnly, const Limits &limits)
{
    sqlite3 *raw = nullptr;
    // NOMUTEX drops the engine's own locking of the connection, so one Database must not be used
    // by two threads at once.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    // The Database is made before rc is checked, so a handle SQLite gives back even on failure is
    // wrapped, and the message is read from it when there is one.
    std::shared_ptr<Database> database(new Database(raw, path));
    if (rc != SQLITE_OK)
        throw Failure(ErrorCode::fromEngine(rc), QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    // Extended codes let fromEngine keep the full code, whose low byte isBusy, isTooBig and
    // isWriteRefusal then mask out.
    sqlite3_extended_result_codes(raw, 1);
    database->setBusyTimeout(limits.busyTimeoutMs);
    // No value of the product's tables comes near the limit; a hostile file's giant value is
    // refused instead of being copied into memory.
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, limits.maxValueBytes);
    database->setStatementTimeout(limits.statementTimeoutMs);
    // The first deadline counts from the open; each prepare re-arms it, so a statement's time runs
    // from its own prepare.
    database->armDeadline();
    return database;
}

Database::Database(sqlite3 *handle, QString path) : m_handle(handle), m_path(std::move(path))
{
    // Every 1000 engine steps onProgress is asked whether the deadline has passed; a nonzero
    // answer interrupts the running statement.
    if (m_handle)
        sqlite3_progress_handler(m_handle, 1000, &Database::onProgress, this);
}

sqlite3 *Database::handle() const
{
    // A closed connection has a null handle, so every use through handle() fails with
    // ObjectClosed.
    if (!m_handle)
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed when the connection is closed"));
    return m_handle;
}

bool Database::isReadOnly() const { return sqlite3_db_readonly(handle(), "main") != 0; }

QByteArray Database::image()
{
    sqlite3_int64 size = 0;
    // Flags 0 asks for a fresh copy of the main database's pages, which is freed once it has been
    // copied into the QByteArray.
    unsigned char *pages = sqlite3_serialize(handle(), "main", &size, 0);
    if (!pages) {
        const int rc = sqlite3_extended_errcode(handle());
        // A null result with no error recorded is taken as memory running out.
        throw Failure(ErrorCode::fromEngine(rc == SQLITE_OK ? SQLITE_NOMEM : rc),
                      QStringLiteral("The database could not be read whole: %1").arg(QString::fromUtf8(sqlite3_errmsg(handle()))));
    }
    QByteArray bytes(reinterpret_cast<const char *>(pages), static_cast<qsizetype>(size));
    sqlite3_free(pages);
    return bytes;
}

Statement Database::prepare(const QByteArray &sql, const QString &doing)
{
    armDeadline();
    // Statement is given the path only when m_namesFile is set, an empty string otherwise.
    return Statement(handle(), sql, doing, m_namesFile ? m_path : QString());
}

void Database::standFor(const QString &original, std::unique_ptr<QTemporaryDir> folder)
{
    // From here the database reports the original's path, while the folder with its private copy
    // lives until close.
    m_path = original;
    m_privateFolder = std::move(folder);
}

Statement Database::prepareWatched(const QByteArray &sql, const QString &doing, const Watcher &watch)
{
    struct Watching {
        sqlite3 *db;
        ~Watching() { sqlite3_set_authorizer(db, nullptr, nullptr); }
    };
    const auto report = [](void *watcher, int action, const char *table, const char *, const char *database, const char *) {
        (*static_cast<const Watcher *>(watcher))(action, table, database);
        return SQLITE_OK;
    };
    // The watcher sees each action the prepare asks to authorize, and every one is allowed;
    // Watching clears the authorizer when this returns or throws, so statements prepared later are
    // not reported.
    sqlite3_set_authorizer(handle(), report, const_cast<Watcher *>(&watch));
    const Watching watching{m_handle};
    return prepare(sql, doing);
}

void Database::execute(const QByteArray &sql, const QString &doing) { prepare(sql, doing).exec(); }

void Database::armDeadline() { m_deadline = std::chrono::steady_clock::now() + m_statementTimeout; }

int Database::onProgress(void *database)
{
    return std::chrono::steady_clock::now() > static_cast<Database *>(database)->m_deadline ? 1 : 0;
}

// A wait that keeps the program's window painting, where the engine's own would block the thread.
void Database::setBusyTimeout(int milliseconds) { m_busyWait.install(handle(), milliseconds); }

// The engine is in autocommit mode outside any transaction, so 0 means one is open.
bool Database::inTransaction() const { return sqlite3_get_autocommit(handle()) == 0; }

void Database::beginTransaction()
{
    if (inTransaction())
        throw Failure(ErrorCode::TransactionState, QStringLiteral("A transaction is already in progress"));
    // Immediate: the write lock is taken now, so that another program's writes wait for the whole
    // change instead of slipping in between its rows; their reads go on.
    execute(QByteArrayLiteral("BEGIN IMMEDIATE"), QStringLiteral("starting the change"));
}

void Database::commitTransaction()
{
    if (!inTransaction())
        throw Failure(ErrorCode::TransactionState, QStringLiteral("No transaction is in progress to commit"));
    execute(QByteArrayLiteral("COMMIT"), QStringLiteral("saving the change"));
}

void Database::rollbackTransaction()
{
    // A failed write may have ended the transaction already; then there is nothing left to undo.
    if (!inTransaction())
        return;
    // Every live cursor is suspended before the ROLLBACK runs.
    suspendReaders();
    execute(QByteArrayLiteral("ROLLBACK"), QStringLiteral("undoing the change"));
}

void Database::registerCursor(const std::shared_ptr<Cursor> &cursor)
{
    // Cursors are held weakly, so the Database never keeps one alive; expired entries are pruned
    // at each registration.
    std::erase_if(m_cursors, [](const std::weak_ptr<Cursor> &known) { return known.expired(); });
    m_cursors.push_back(cursor);
}

void Database::suspendReaders()
{
    for (const auto &known : m_cursors)
        if (const auto cursor = known.lock())
            cursor->suspend();
}

void Database::close() noexcept
{
    // Cursors are closed before the handle, and the private folder goes only after the handle is
    // closed.
    for (const auto &known : m_cursors)
        if (const auto cursor = known.lock())
            cursor->close();
    m_cursors.clear();
    if (m_handle)
        sqlite3_close_v2(m_handle);
    // A null handle makes a second close do nothing and makes every later handle() call throw
    // ObjectClosed.
    m_handle = nullptr;
    m_privateFolder.reset();
}

} // namespace olbra
