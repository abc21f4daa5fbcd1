#include "data/DataConnection.h"

#include "engine/BackupWriter.h"
#include "engine/BusyWait.h"
#include "engine/Cursor.h"
#include "engine/Database.h"
#include "engine/PrivateView.h"
#include "data/DatabaseHeader.h"
#include "data/EngineCause.h"
#include "data/HeldFile.h"
#include "data/PathChecks.h"
#include "data/PrivateCopy.h"
#include "data/WriteChecks.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace olbra {

namespace {

// A file that cannot be used; a lock held past the wait, the run's time bound, a refusal to write
// and the patch's own refusals keep their reasons.
[[noreturn]] void refuseFile(const QString &path, std::int32_t number, const QString &reason, Reason why = Reason::Unusable)
{
    throw Failure(number, QStringLiteral("The data file \"%1\" cannot be used: %2").arg(path, reason),
                  why == Reason::Busy || why == Reason::TimedOut || why == Reason::CannotWrite || isRefusal(why) ? why : Reason::Unusable);
}

// The engine's connection to `opening`; a refusal names `path`.
std::shared_ptr<Database> openAt(const QString &path, const Database::Opening &opening, const Database::Limits &limits)
{
    try {
        std::shared_ptr<Database> database = Database::open(opening, limits);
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

// A file the engine may recover and write without writing the file itself or beside it: a view of
// it (its pages read as needed, what is written kept in memory) for a file with a rollback
// journal, a copy of it and of its log for one in log mode, or a copy of either kind as a
// snapshot. Recovered there by the engine as the next program that writes would recover the
// file; then, for a reader, opened again for reading only. The connection still names the file.
std::shared_ptr<Database> openPrivately(const QString &path, const std::shared_ptr<const HeldFile> &held, bool writeAheadLog,
                                        DataConnection::Access access, const Database::Limits &limits)
{
    Database::Opening opening;
    std::shared_ptr<void> kept;
    try {
        if (writeAheadLog || access == DataConnection::Access::Snapshot) {
            const std::shared_ptr<PrivateCopy> copy = PrivateCopy::make(held);
            opening.name = copy->path();
            kept = copy;
        } else {
            const std::shared_ptr<PrivateView> view = PrivateView::make(held, limits.busyTimeoutMs);
            opening.name = view->name();
            opening.vfs = PrivateView::vfsName();
            kept = view;
        }
    } catch (const Failure &failure) {
        refuseFile(path, failure.number(), QStringLiteral("a copy of it to read could not be made: %1").arg(failure.description()),
                   failure.reason());
    }
    std::shared_ptr<Database> database = openAt(path, opening, limits);
    try {
        readSchema(*database);
    } catch (const Failure &failure) {
        refuseFile(path, failure.number(), failure.description(), failure.reason());
    }
    if (access == DataConnection::Access::Read) {
        database->close();
        opening.readOnly = true;
        database = openAt(path, opening, limits);
    }
    database->standFor(path, std::move(kept));
    return database;
}

// The engine's connection to the held file itself, and the pages it found there; none for a
// reader that must go to a private view instead.
std::pair<std::shared_ptr<Database>, qint64> openInPlace(const QString &path, const std::shared_ptr<const HeldFile> &held, bool writeAheadLog,
                                                         DataConnection::Access access, const Database::Limits &limits)
{
    const bool writes = access == DataConnection::Access::Write;
    std::shared_ptr<Database> database = openAt(path, {held->engineName(), !writes, false, nullptr, held}, limits);
    if (writes && database->isReadOnly())
        throw notWritable(path);
    if (writes && !folderTakesJournal(*held, writeAheadLog))
        throw folderNotWritable(path);
    try {
        return {database, readSchema(*database)};
    } catch (const Failure &failure) {
        // Refused for wanting to write: a crash's journal that came in the meantime. The reader
        // goes to a private view instead.
        const EngineCause refusal = engineCause(failure);
        if (writes || (refusal != EngineCause::ReadOnly && refusal != EngineCause::ReadOnlyFolder && refusal != EngineCause::CannotOpen))
            refuseFile(path, failure.number(), failure.description(), failure.reason());
        database->close();
        return {};
    }
}

// The file the connection is to open, held by its folder; none when there is no file (or only a
// folder) at `dataFile`. A pipe or a device would block the engine's first read, or feed it
// something that is not a file.
std::shared_ptr<const HeldFile> heldFile(const QString &dataFile)
{
    if (dataFile.isEmpty())
        return nullptr;
    const QString given = QFileInfo(dataFile).absoluteFilePath();
    std::shared_ptr<const HeldFile> held = HeldFile::walk(dataFile);
    switch (held->found()) {
    case HeldFile::Found::Nothing:
        if (dataFile.contains(QChar::ReplacementCharacter) && undecodableFileIsThere(dataFile))
            throw Failure(engineNumber(EngineCause::CannotOpen),
                          QStringLiteral("The data file path \"%1\" is not valid UTF-8: a file is there, but a folder or file name on "
                                         "the way is in another encoding (shown as \uFFFD) and cannot be opened by this name; "
                                         "rename it in UTF-8")
                              .arg(given),
                          Reason::Unusable);
        return nullptr;
    case HeldFile::Found::Folder:
        return nullptr;
    case HeldFile::Found::NotRegular:
        refuseFile(given, engineNumber(EngineCause::CannotOpen), QStringLiteral("it is not a regular file"));
    case HeldFile::Found::File:
        break;
    }
    if (const std::optional<QString> refusal = besideFilesRefusal(*held))
        refuseFile(held->resolvedPath(), engineNumber(EngineCause::CannotOpen), *refusal);
    return held;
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

    const std::shared_ptr<const HeldFile> held = heldFile(m_dataFile);
    if (!held)
        return;
    const QString path = held->resolvedPath();
    DatabaseHeader header{QByteArray()};
    {
        const int fd = held->openFile(O_RDONLY);
        if (fd < 0)
            refuseFile(path, engineNumber(EngineCause::CannotOpen),
                       errno == ESTALE ? QStringLiteral("it was replaced by another file while it was opened")
                                       : QStringLiteral("no permission to read it (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        header = DatabaseHeader::read(fd);
        ::close(fd);
    }
    const bool writeAheadLog = header.isWriteAheadLog();
    // A connection that only reads opens the file in place only when nothing lies beside it: the
    // engine would look into a journal there (as root giving it the database's owner again, a
    // change of its own), and rebuild a log's index no other program keeps.
    struct stat journal {};
    const bool inPlace = m_access == Access::Write || (m_access == Access::Read && !writeAheadLog && !held->statBeside("-journal", journal));

    const Database::Limits limits{m_busyTimeoutMs, m_statementTimeoutMs, MaxValueBytes};
    auto [database, pages] = inPlace ? openInPlace(path, held, writeAheadLog, m_access, limits) : std::pair<std::shared_ptr<Database>, qint64>();
    if (!database) {
        database = openPrivately(path, held, writeAheadLog, m_access, limits);
        try {
            pages = readSchema(*database);
        } catch (const Failure &failure) {
            refuseFile(path, failure.number(), failure.description(), failure.reason());
        }
    }
    // The engine takes an empty file for a new database; a product database is never empty.
    if (pages == 0)
        refuseFile(path, engineNumber(EngineCause::NotADatabase), QStringLiteral("the file is empty"));
    // The journal's deletion is the save: the folder is synced after it too, so that a power loss
    // just after "Patch successfully applied." cannot bring the journal back and undo it.
    if (m_access == Access::Write)
        database->execute(QByteArrayLiteral("PRAGMA synchronous = EXTRA"), QStringLiteral("opening the file"));
    database->nameFileInDamageReports();
    m_database = std::move(database);
    m_held = held;
}

bool DataConnection::isSameFile(const DataConnection &other) const
{
    return IsConnected() && other.IsConnected() && m_held && other.m_held && m_held->isSameFile(other.m_held->info());
}

bool DataConnection::sameContents(DataConnection &other, const QStringList &first)
{
    return openDatabase().sameContents(other.openDatabase(), first);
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

bool DataConnection::ChangeEnded() const { return m_database && m_database->changeEnded(); }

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

void DataConnection::checkTable(const QString &table)
{
    QString literal = table;
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    Statement check = openDatabase().prepare("PRAGMA quick_check('" + literal.toUtf8() + "')", QStringLiteral("checking the table %1").arg(table));
    const QString found = check.step() ? check.text(0) : QStringLiteral("the check gave no answer");
    // A page the check could not read is told as a line of its findings: a read that failed, not
    // damage.
    static const QRegularExpression unread(QStringLiteral("unable to get the page\\. error code=(\\d+)"));
    if (const QRegularExpressionMatch match = unread.match(found);
        match.hasMatch() && engineCause(ErrorCode::fromEngine(match.captured(1).toInt())) != EngineCause::Corrupt)
        throw engineFailure(nullptr, match.captured(1).toInt(), QStringLiteral("checking the table %1").arg(table), openFile());
    if (found != QLatin1String("ok"))
        throw Failure(engineNumber(EngineCause::Corrupt),
                      QStringLiteral("The data file \"%1\" is damaged: the check of table %2 found: %3").arg(openFile(), table, found), Reason::Unusable);
}

qint64 DataConnection::pageSize()
{
    Statement size = openDatabase().prepare(QByteArrayLiteral("PRAGMA page_size"), QStringLiteral("reading the page size"));
    return size.step() ? size.int64(0) : 0;
}

QString DataConnection::journalMode()
{
    Statement mode = openDatabase().prepare(QByteArrayLiteral("PRAGMA journal_mode"), QStringLiteral("reading the journal mode"));
    return mode.step() ? mode.text(0).toLower() : QString();
}

void DataConnection::setJournalMode(const QString &mode)
{
    openDatabase().execute("PRAGMA journal_mode = " + mode.toLatin1(), QStringLiteral("setting the journal mode"));
}

QByteArray DataConnection::snapshotSha256() const
{
    const auto *copy = IsConnected() && m_access == Access::Snapshot ? static_cast<const PrivateCopy *>(m_database->privateCopy()) : nullptr;
    return copy ? copy->sha256() : QByteArray();
}

bool DataConnection::snapshotHadJournal() const
{
    const auto *copy = IsConnected() && m_access == Access::Snapshot ? static_cast<const PrivateCopy *>(m_database->privateCopy()) : nullptr;
    return copy && copy->hadJournal();
}

std::optional<Failure> DataConnection::RestoreFrom(DataConnection &source, const RestoreCheck &check)
{
    Database &database = openDatabase();
    const QString path = openFile();
    return database.replaceWith(source.openDatabase(), QStringLiteral("restoring the copy"), [this, &path, &check](std::shared_ptr<Database> now) {
        DataConnection reading;
        reading.m_access = Access::Read;
        reading.m_held = m_held;
        now->nameAs(path);
        now->nameFileInDamageReports();
        reading.m_database = std::move(now);
        return check(reading);
    });
}

Ref<Recordset> DataConnection::GetRecordset(const QString &query) { return GetRecordset(query, {}); }

Ref<Recordset> DataConnection::GetRecordset(const QString &query, const QList<Variant> &parameters)
{
    openDatabase();
    return std::make_unique<Recordset>(Cursor::create(m_database, query, parameters));
}

} // namespace olbra
