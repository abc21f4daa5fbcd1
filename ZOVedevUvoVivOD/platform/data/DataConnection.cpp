#include "data/DataConnection.h"

#include "engine/BackupWriter.h"
#include "engine/BusyWait.h"
#include "engine/Cursor.h"
#include "engine/Database.h"
#include "data/PathChecks.h"
#include "data/PrivateCopy.h"
#include "data/WriteChecks.h"

#include <QFile>
#include <QFileInfo>

namespace olbra {

namespace {

// A file that cannot be used; a lock held past the wait and a refusal to write keep their reasons.
[[noreturn]] void refuseFile(const QString &path, std::int32_t number, const QString &reason, Reason why = Reason::Unusable)
{
    throw Failure(number, QStringLiteral("The data file \"%1\" cannot be used: %2").arg(path, reason),
                  why == Reason::Busy || why == Reason::CannotWrite ? why : Reason::Unusable);
}

// The engine's connection to `file`; a refusal names `path`.
std::shared_ptr<Database> openAt(const QString &path, const QString &file, bool readOnly, const Database::Limits &limits, bool immutable = false)
{
    try {
        std::shared_ptr<Database> database = Database::open(file, readOnly, limits, immutable);
        database->nameAs(path);
        return database;
    } catch (const Failure &failure) {
        refuseFile(path, failure.number(), failure.description(), failure.reason());
    }
}

// Reading the schema is the engine's own test of the file, and it comes first: under its shared
// lock the engine rolls back a journal or replays a log that a crash, or another program in the
// middle of its commit, left beside the file, so that only what is still damaged after that is
// refused. It waits for another program's exclusive lock as long as a write would.
qint64 readSchema(Database &database)
{
    database.prepare(QByteArrayLiteral("SELECT count(*) FROM sqlite_schema"), QStringLiteral("reading the schema")).exec();
    Statement count = database.prepare(QByteArrayLiteral("PRAGMA page_count"), QStringLiteral("reading the schema"));
    return count.step() ? count.int64(0) : 0;
}

// A connection that only reads may neither roll back a crash's journal nor read a file in
// write-ahead-log mode in place without writing beside it (a log's index that no other program
// keeps is rebuilt by its first reader). It reads a private copy instead, recovered there by the
// engine as the next program that writes would recover the file, then opened for reading only.
// The file and what lies beside it are never written; the connection still names the file.
std::shared_ptr<Database> openPrivateCopy(const QString &path, const QString &file, const Database::Limits &limits)
{
    std::unique_ptr<PrivateCopy> copy;
    try {
        copy = PrivateCopy::make(file);
    } catch (const Failure &failure) {
        refuseFile(path, failure.number(), QStringLiteral("a copy of it to read could not be made: %1").arg(failure.description()),
                   failure.reason());
    }
    {
        const std::shared_ptr<Database> recovering = openAt(path, copy->path(), false, limits);
        try {
            readSchema(*recovering);
        } catch (const Failure &failure) {
            refuseFile(path, failure.number(), failure.description(), failure.reason());
        }
    }
    std::shared_ptr<Database> database = openAt(path, copy->path(), true, limits);
    database->standFor(path, std::move(copy));
    return database;
}

// The file the engine is to open, by its full path with links resolved, as the engine names it and
// what it keeps beside it; none when there is no file (or only a folder) at `dataFile`. A pipe or a
// device would block the engine's first read, or feed it something that is not a file.
std::optional<QString> regularFile(const QString &dataFile)
{
    if (dataFile.isEmpty())
        return std::nullopt;
    const QFileInfo info(dataFile);
    if (!info.exists()) {
        if (dataFile.contains(QChar::ReplacementCharacter) && undecodableFileIsThere(dataFile))
            throw Failure(ErrorCode::fromEngine(SQLITE_CANTOPEN),
                          QStringLiteral("The data file path \"%1\" is not valid UTF-8: a file is there, but a folder or file name on "
                                         "the way is in another encoding (shown as \uFFFD) and cannot be opened by this name; "
                                         "rename it in UTF-8")
                              .arg(info.absoluteFilePath()),
                          Reason::Unusable);
        return std::nullopt;
    }
    if (info.isDir())
        return std::nullopt;
    const QString path = info.absoluteFilePath();
    if (!info.isFile())
        refuseFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN), QStringLiteral("it is not a regular file"));
    const QString file = info.canonicalFilePath();
    if (const std::optional<QString> refusal = besideFilesRefusal(file))
        refuseFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN), *refusal);
    return file;
}

// The engine's connection to the file itself, and the pages it found there; none for a reader that
// must go to a private copy instead.
std::pair<std::shared_ptr<Database>, qint64> openInPlace(const QString &path, const QString &file, bool writeAheadLog, const Database::Limits &limits,
                                                         bool readOnly, bool immutable)
{
    const bool writes = !readOnly && !immutable;
    std::shared_ptr<Database> database = openAt(path, file, !writes, limits, immutable);
    if (writes && database->isReadOnly())
        throw notWritable(path);
    if (writes && !folderTakesJournal(path, writeAheadLog))
        throw folderNotWritable(path);
    try {
        return {database, readSchema(*database)};
    } catch (const Failure &failure) {
        // Refused for wanting to write: a crash's journal that came in the meantime. The reader
        // goes to a private copy instead.
        const int refusal = failure.number() & 0xFF;
        if (!readOnly || (refusal != SQLITE_READONLY && refusal != SQLITE_CANTOPEN))
            refuseFile(path, failure.number(), failure.description(), failure.reason());
        database->close();
        return {};
    }
}

} // namespace

DataConnection::DataConnection() = default;

DataConnection::~DataConnection() = default;

void DataConnection::setDataFile(const QString &path) { m_dataFile = path; }

void DataConnection::setReadOnly(bool readOnly) { m_readOnly = readOnly; }

void DataConnection::setImmutable(bool immutable) { m_immutable = immutable; }

void DataConnection::OpenConnection()
{
    if (m_database)
        m_database->close();
    m_database.reset();

    const std::optional<QString> file = regularFile(m_dataFile);
    if (!file)
        return;
    const QString path = QFileInfo(m_dataFile).absoluteFilePath();
    QByteArray header;
    {
        QFile opened(*file);
        if (!opened.open(QIODevice::ReadOnly))
            refuseFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN), QStringLiteral("no permission to read it (%1)").arg(opened.errorString()));
        header = opened.read(100);
    }
    const bool writeAheadLog = writeAheadLogHeader(header);
    // A connection that only reads opens the file in place only when nothing lies beside it: the
    // engine would look into a journal there (as root giving it the database's owner again, a
    // change of its own), and rebuild a log's index no other program keeps.
    const bool inPlace = m_immutable || !m_readOnly || (!writeAheadLog && !QFileInfo::exists(*file + QStringLiteral("-journal")));

    const Database::Limits limits{m_busyTimeoutMs, m_statementTimeoutMs, MaxValueBytes};
    auto [database, pages] = inPlace ? openInPlace(path, *file, writeAheadLog, limits, m_readOnly, m_immutable) : std::pair<std::shared_ptr<Database>, qint64>();
    if (!database) {
        database = openPrivateCopy(path, *file, limits);
        try {
            pages = readSchema(*database);
        } catch (const Failure &failure) {
            refuseFile(path, failure.number(), failure.description(), failure.reason());
        }
    }
    // The engine takes an empty file for a new database; a product database is never empty.
    if (pages == 0)
        refuseFile(path, ErrorCode::fromEngine(SQLITE_NOTADB), QStringLiteral("the file is empty"));
    // The journal's deletion is the save: the folder is synced after it too, so that a power loss
    // just after "Patch successfully applied." cannot bring the journal back and undo it.
    if (!m_readOnly && !m_immutable)
        database->execute(QByteArrayLiteral("PRAGMA synchronous = EXTRA"), QStringLiteral("opening the file"));
    database->nameFileInDamageReports();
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

bool DataConnection::isWaitingForLock() { return BusyWait::isWaiting(); }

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

void DataConnection::BeginTrans() { openDatabase().beginTransaction(true); }

void DataConnection::BeginRead() { openDatabase().beginTransaction(false); }

std::optional<Failure> DataConnection::CommitTrans() { return openDatabase().commitTransaction(); }

void DataConnection::RollbackTrans() { openDatabase().rollbackTransaction(); }

QByteArray DataConnection::WriteCopy(const QString &path) { return BackupWriter::write(openDatabase(), path); }

std::optional<QString> DataConnection::damage()
{
    Statement check = openDatabase().prepare(QByteArrayLiteral("PRAGMA quick_check"), QStringLiteral("checking the file"));
    if (!check.step())
        return QStringLiteral("the check gave no answer");
    const QString first = check.text(0);
    return first == QLatin1String("ok") ? std::nullopt : std::optional<QString>(first);
}

void DataConnection::RestoreFrom(const QString &path)
{
    Database &database = openDatabase();
    DataConnection copy;
    copy.setImmutable(true);
    copy.setDataFile(path);
    copy.OpenConnection();
    if (!copy.IsConnected())
        throw Failure(ErrorCode::fromEngine(SQLITE_CANTOPEN), QStringLiteral("The copy \"%1\" cannot be read: there is no such file").arg(path),
                      Reason::Unusable);
    database.replaceWith(copy.openDatabase(), QStringLiteral("restoring the copy"));
}

Ref<Recordset> DataConnection::GetRecordset(const QString &query) { return GetRecordset(query, {}); }

Ref<Recordset> DataConnection::GetRecordset(const QString &query, const QList<Variant> &parameters)
{
    openDatabase();
    return std::make_unique<Recordset>(Cursor::create(m_database, query, parameters));
}

} // namespace olbra
