#include "engine/Database.h"

#include "engine/CopySink.h"
#include "engine/Cursor.h"
#include "engine/FileGuard.h"
#include "data/PrivateCopy.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>

namespace olbra {

namespace {

// The file as a URI that says it never changes; its path's own '%', '?' and '#' escaped.
QByteArray immutableUri(const QString &path)
{
    return "file:" + QFile::encodeName(path).toPercentEncoding("/") + "?immutable=1";
}

} // namespace

std::shared_ptr<Database> Database::open(const QString &path, bool readOnly, const Limits &limits, bool immutable)
{
    sqlite3 *raw = nullptr;
    const int flags = (readOnly || immutable ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0);
    const QByteArray name = immutable ? immutableUri(path) : QFile::encodeName(path);
    const int rc = sqlite3_open_v2(name.constData(), &raw, flags, FileGuard::vfsName());
    std::shared_ptr<Database> database(new Database(Handle(raw), path));
    if (rc != SQLITE_OK)
        throw Failure(ErrorCode::fromEngine(rc), QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    // What the engine may delete beside the file, under the name it gives the file itself.
    database->m_guard = std::make_unique<FileGuard>(QByteArray(sqlite3_db_filename(raw, "main")));
    database->m_limits = limits;
    sqlite3_extended_result_codes(raw, 1);
    database->setBusyTimeout(limits.busyTimeoutMs);
    // No value of the product's tables comes near the limit; a hostile file's giant value is
    // refused instead of being copied into memory.
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, limits.maxValueBytes);
    database->setStatementTimeout(limits.statementTimeoutMs);
    database->armDeadline();
    // Sorts and statement journals in memory: the engine makes no file of its own elsewhere.
    database->execute(QByteArrayLiteral("PRAGMA temp_store = MEMORY"), QStringLiteral("opening the file"));
    return database;
}

Database::Database(Handle handle, QString path) : m_handle(std::move(handle)), m_file(path), m_path(std::move(path))
{
    if (m_handle)
        sqlite3_progress_handler(m_handle.get(), 1000, &Database::onProgress, this);
}

Database::~Database() { close(); }

sqlite3 *Database::handle() const
{
    if (!m_handle)
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed when the connection is closed"));
    return m_handle.get();
}

bool Database::isReadOnly() const { return sqlite3_db_readonly(handle(), "main") != 0; }

void Database::copyPagesTo(int fd, const QString &doing)
{
    // One read for the whole copy, so that every page comes from the same moment.
    const std::shared_ptr<Database> reader = open(m_file, true, m_limits);
    reader->execute(QByteArrayLiteral("BEGIN"), doing);
    reader->prepare(QByteArrayLiteral("SELECT count(*) FROM sqlite_schema"), doing).exec();

    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(CopySink::fileNameFor(fd).constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   CopySink::vfsName());
    const Handle target(raw);
    if (rc != SQLITE_OK)
        throw engineFailure(raw, rc, doing);
    sqlite3_extended_result_codes(raw, 1);
    Statement(raw, QByteArrayLiteral("PRAGMA journal_mode = OFF"), doing).exec();

    sqlite3_backup *backup = sqlite3_backup_init(raw, "main", reader->handle(), "main");
    if (!backup)
        throw engineFailure(raw, sqlite3_extended_errcode(raw), doing);
    reader->armDeadline();
    // The disk is set to writing each piece as it comes, so that the sync that makes the copy
    // lasting waits for little more than the last one.
    int step = SQLITE_OK;
    while (step == SQLITE_OK) {
        step = sqlite3_backup_step(backup, 256);
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finished != SQLITE_OK)
        throw engineFailure(raw, finished != SQLITE_OK ? finished : step, doing);
}

Statement Database::prepare(const QByteArray &sql, const QString &doing)
{
    armDeadline();
    return Statement(handle(), sql, doing, m_namesFile ? m_path : QString());
}

void Database::replaceWith(Database &source, const QString &doing)
{
    sqlite3_backup *backup = sqlite3_backup_init(handle(), "main", source.handle(), "main");
    if (!backup)
        throw engineFailure(handle(), sqlite3_extended_errcode(handle()), doing);
    armDeadline();
    const int step = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        throw engineFailure(handle(), step, doing);
    if (finished != SQLITE_OK)
        throw engineFailure(handle(), finished, doing);
}

void Database::standFor(const QString &original, std::unique_ptr<PrivateCopy> copy)
{
    m_path = original;
    m_privateCopy = std::move(copy);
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
    sqlite3_set_authorizer(handle(), report, const_cast<Watcher *>(&watch));
    const Watching watching{m_handle.get()};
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

bool Database::inTransaction() const { return sqlite3_get_autocommit(handle()) == 0; }

void Database::beginTransaction(bool write)
{
    if (inTransaction())
        throw Failure(ErrorCode::TransactionState, QStringLiteral("A transaction is already in progress"));
    // Immediate: the write lock is taken now, so that another program's writes wait for the whole
    // change instead of slipping in between its rows; their reads go on.
    if (write)
        execute(QByteArrayLiteral("BEGIN IMMEDIATE"), QStringLiteral("starting the change"));
    else
        execute(QByteArrayLiteral("BEGIN"), QStringLiteral("starting to read"));
}

std::optional<Failure> Database::commitTransaction()
{
    if (!inTransaction())
        throw Failure(ErrorCode::TransactionState, QStringLiteral("No transaction is in progress to commit"));
    try {
        execute(QByteArrayLiteral("COMMIT"), QStringLiteral("saving the change"));
        return std::nullopt;
    } catch (const Failure &failure) {
        // The journal's deletion is the save: once it is gone, what failed is the sync of its
        // folder that follows, and the change is in the file.
        if (failure.number() == ErrorCode::fromEngine(SQLITE_IOERR_DIR_FSYNC) && !QFileInfo::exists(m_file + QStringLiteral("-journal")))
            return failure;
        throw;
    }
}

void Database::rollbackTransaction()
{
    // A failed write may have ended the transaction already; then there is nothing left to undo.
    if (!inTransaction())
        return;
    suspendReaders();
    execute(QByteArrayLiteral("ROLLBACK"), QStringLiteral("undoing the change"));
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

void Database::close() noexcept
{
    for (const auto &known : m_cursors)
        if (const auto cursor = known.lock())
            cursor->close();
    m_cursors.clear();
    m_handle.reset();
    m_guard.reset();
    m_privateCopy.reset();
}

} // namespace olbra
