#include "engine/Database.h"

#include "engine/CopySink.h"
#include "engine/Cursor.h"
#include "engine/FileGuard.h"
#include "data/HeldFile.h"
#include "data/RunBound.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace olbra {

namespace {

// The file as a URI that says it never changes; its path's own '%', '?' and '#' escaped.
QByteArray immutableUri(const QByteArray &path)
{
    return "file:" + path.toPercentEncoding("/") + "?immutable=1";
}

} // namespace

std::shared_ptr<Database> Database::open(const Opening &opening, const Limits &limits)
{
    sqlite3 *raw = nullptr;
    const int flags = (opening.readOnly || opening.immutable ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX
        | (opening.immutable ? SQLITE_OPEN_URI : 0);
    const QByteArray name = opening.immutable ? immutableUri(opening.name) : opening.name;
    const int rc = sqlite3_open_v2(name.constData(), &raw, flags, opening.vfs ? opening.vfs : FileGuard::vfsName());
    std::shared_ptr<Database> database(new Database(Handle(raw), QFile::decodeName(opening.name), opening));
    if (rc != SQLITE_OK) {
        // The program's own refusal of what stood at the name says more than the engine's "cannot open".
        const QString refusal = FileGuard::takeRefusal();
        throw Failure(ErrorCode::fromEngine(rc), !refusal.isEmpty() ? refusal : QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    // What the engine may delete beside the file, under the name it gives the file itself.
    database->m_guard = std::make_unique<FileGuard>(QByteArray(sqlite3_db_filename(raw, "main")), FileGuard::Deletes::ForReal, opening.held);
    database->m_limits = limits;
    sqlite3_extended_result_codes(raw, 1);
    // As the engine advises for a file that others wrote: its schema's code may use only what is
    // harmless, the schema itself cannot be written around the engine, a damaged cell is caught
    // before it is used, no extension is loaded, and no value or statement grows past a bound far
    // above anything the product stores.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, limits.maxValueBytes);
    sqlite3_limit(raw, SQLITE_LIMIT_SQL_LENGTH, limits.maxValueBytes);
    sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(raw, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10000);
    sqlite3_limit(raw, SQLITE_LIMIT_TRIGGER_DEPTH, 100);
    sqlite3_limit(raw, SQLITE_LIMIT_VARIABLE_NUMBER, 100);
    sqlite3_limit(raw, SQLITE_LIMIT_WORKER_THREADS, 0);
    database->setBusyTimeout(limits.busyTimeoutMs);
    database->setStatementTimeout(limits.statementTimeoutMs);
    database->armDeadline();
    database->execute(QByteArrayLiteral("PRAGMA cell_size_check = ON"), QStringLiteral("opening the file"));
    // Sorts and statement journals in memory: the engine makes no file of its own elsewhere.
    database->execute(QByteArrayLiteral("PRAGMA temp_store = MEMORY"), QStringLiteral("opening the file"));
    return database;
}

Database::Database(Handle handle, QString path, Opening opening)
    : m_handle(std::move(handle)), m_opening(std::move(opening)), m_path(std::move(path)), m_held(m_opening.held)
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
    Opening reading = m_opening;
    reading.readOnly = true;
    const std::shared_ptr<Database> reader = open(reading, m_limits);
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

std::optional<Failure> Database::replaceWith(Database &source, const QString &doing, const std::function<bool(std::shared_ptr<Database>)> &check)
{
    // The file in log mode is read under the write lock as any reader reads it; in rollback mode
    // the lock shuts readers out, and the file itself holds every saved change: it is read as it
    // lies, without locks.
    bool writeAheadLog = false;
    {
        Statement mode = prepare(QByteArrayLiteral("PRAGMA journal_mode"), doing);
        writeAheadLog = mode.step() && mode.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    }

    sqlite3_backup *backup = sqlite3_backup_init(handle(), "main", source.handle(), "main");
    if (!backup)
        throw engineFailure(handle(), sqlite3_extended_errcode(handle()), doing);
    struct Finishing {
        sqlite3_backup *&backup;
        ~Finishing()
        {
            if (backup)
                sqlite3_backup_finish(backup);
        }
    } const finishing{backup};
    armDeadline();
    // Nothing copied yet: the first step only takes the lock.
    const int locked = sqlite3_backup_step(backup, 0);
    if (locked != SQLITE_OK)
        throw engineFailure(handle(), locked, doing);
    {
        Opening looking = m_opening;
        looking.readOnly = true;
        looking.immutable = !writeAheadLog;
        const std::shared_ptr<Database> now = open(looking, m_limits);
        const bool goOn = check(now);
        now->close();
        if (!goOn)
            return std::nullopt;
    }
    armDeadline();
    const int step = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    backup = nullptr;
    if (step == SQLITE_DONE && finished == SQLITE_OK)
        return std::nullopt;
    const int code = step != SQLITE_DONE ? step : finished;
    const Failure failure = engineFailure(handle(), code, doing);
    // The journal's deletion is the save: once it is gone, what failed is the sync of its folder
    // that follows, and the copy is in the file.
    if (code == SQLITE_IOERR_DIR_FSYNC && !journalIsThere())
        return failure;
    throw failure;
}

namespace {

// The rows of a statement on both sides are the same, value for value, kind for kind.
bool sameRows(Statement &mine, Statement &theirs)
{
    for (;;) {
        const bool more = mine.step();
        if (more != theirs.step())
            return false;
        if (!more)
            return true;
        if (mine.columnCount() != theirs.columnCount())
            return false;
        for (int column = 0; column < mine.columnCount(); ++column)
            if (!mine.sameValue(column, theirs, column))
                return false;
    }
}

} // namespace

bool Database::sameContents(Database &other, const QStringList &first)
{
    const QString doing = QStringLiteral("comparing the database with the copy");
    try {
        const QByteArray schema = QByteArrayLiteral("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
        Statement mine = prepare(schema, doing);
        Statement theirs = other.prepare(schema, doing);
        if (!sameRows(mine, theirs))
            return false;
        QStringList tables;
        Statement names = prepare(QByteArrayLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"), doing);
        while (names.step())
            tables << names.text(0);
        std::stable_sort(tables.begin(), tables.end(), [&first](const QString &a, const QString &b) {
            const auto rank = [&first](const QString &name) { return first.contains(name, Qt::CaseInsensitive) ? 0 : 1; };
            return rank(a) < rank(b);
        });
        for (const QString &table : std::as_const(tables)) {
            // Rows come in the order of the table's key on both sides: a table scan walks its tree.
            const QByteArray all = "SELECT * FROM " + quoteIdentifier(table).toUtf8();
            Statement rows = prepare(all, doing);
            Statement copied = other.prepare(all, doing);
            if (!sameRows(rows, copied))
                return false;
        }
        return true;
    } catch (const Failure &) {
        return false;
    }
}

void Database::standFor(const QString &original, std::shared_ptr<void> copy)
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

void Database::Closer::operator()(sqlite3 *handle) const noexcept { sqlite3_close_v2(handle); }

std::optional<QString> Database::rowidName(const QString &table) const
{
    const QByteArray name = table.toUtf8();
    for (const char *candidate : {"rowid", "_rowid_", "oid"}) {
        const char *type = nullptr;
        const char *collation = nullptr;
        int notNull = 0, primaryKey = 0, autoIncrement = 0;
        // A table without rowids, a view or no table: refused for every name.
        if (sqlite3_table_column_metadata(handle(), "main", name.constData(), candidate, &type, &collation, &notNull, &primaryKey, &autoIncrement)
            != SQLITE_OK)
            return std::nullopt;
        // The rowid itself, or its INTEGER PRIMARY KEY, is told as an INTEGER primary key; a column
        // of the table that only takes its name is anything else.
        if (primaryKey && type && qstricmp(type, "INTEGER") == 0)
            return QString::fromLatin1(candidate);
    }
    return std::nullopt;
}

void Database::execute(const QByteArray &sql, const QString &doing) { prepare(sql, doing).exec(); }

void Database::armDeadline() { m_deadline = std::chrono::steady_clock::now() + m_statementTimeout; }

int Database::onProgress(void *database)
{
    return RunBound::passed() || std::chrono::steady_clock::now() > static_cast<Database *>(database)->m_deadline ? 1 : 0;
}

// A wait that keeps the program's window painting, where the engine's own would block the thread.
void Database::setBusyTimeout(int milliseconds) { m_busyWait.install(handle(), milliseconds); }

bool Database::journalIsThere() const
{
    struct stat info {};
    if (m_held)
        return m_held->statBeside("-journal", info);
    return ::stat((m_opening.name + "-journal").constData(), &info) == 0;
}

bool Database::inTransaction() const { return sqlite3_get_autocommit(handle()) == 0; }

void Database::checkChangeHolds() const
{
    if (changeEnded())
        throw Failure(ErrorCode::TransactionState,
                      QStringLiteral("The change was ended by the database engine after an earlier failure: nothing more is written"));
}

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
    m_changeBegun = write;
}

std::optional<Failure> Database::commitTransaction()
{
    if (!inTransaction())
        throw Failure(ErrorCode::TransactionState, QStringLiteral("No transaction is in progress to commit"));
    try {
        execute(QByteArrayLiteral("COMMIT"), QStringLiteral("saving the change"));
        m_changeBegun = false;
        return std::nullopt;
    } catch (const Failure &failure) {
        // The journal's deletion is the save: once it is gone, what failed is the sync of its
        // folder that follows, and the change is in the file.
        if (failure.number() == ErrorCode::fromEngine(SQLITE_IOERR_DIR_FSYNC) && !journalIsThere()) {
            m_changeBegun = false;
            return failure;
        }
        throw;
    }
}

void Database::rollbackTransaction()
{
    m_changeBegun = false;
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
