#include "DataConnection.h"

#include "Cursor.h"
#include "Database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace olbra {

namespace {

[[noreturn]] void refuseFile(const QString &path, std::int32_t number, const QString &reason)
{
    throw Failure(number, QStringLiteral("The data file \"%1\" cannot be used: %2").arg(path, reason));
}

// Qt reads file names as UTF-8 and puts U+FFFD for bytes that are not: such a name can no longer
// be opened, and must not pass for a missing file. True when a file other than a folder answers to
// the path read so: each part that holds U+FFFD is compared with the entries of its folder, read
// the same way.
bool undecodableFileIsThere(const QString &path)
{
    constexpr qsizetype MaxCandidates = 64;
    QList<QByteArray> candidates{QByteArray()};
    for (const QString &part : QDir::cleanPath(QFileInfo(path).absoluteFilePath()).split(u'/', Qt::SkipEmptyParts)) {
        QList<QByteArray> next;
        for (const QByteArray &folder : std::as_const(candidates)) {
            if (!part.contains(QChar::ReplacementCharacter)) {
                next << folder + '/' + part.toUtf8();
                continue;
            }
            DIR *entries = ::opendir(folder.isEmpty() ? "/" : folder.constData());
            if (!entries)
                continue;
            while (const dirent *entry = ::readdir(entries))
                if (next.size() < MaxCandidates && QString::fromUtf8(entry->d_name) == part)
                    next << folder + '/' + QByteArray(entry->d_name);
            ::closedir(entries);
        }
        candidates = next;
    }
    return std::any_of(candidates.cbegin(), candidates.cend(), [](const QByteArray &candidate) {
        struct stat info {};
        return ::stat(candidate.constData(), &info) == 0 && !S_ISDIR(info.st_mode);
    });
}

// The engine makes its journal beside the file for every change, and learns only at the first
// write that the folder refuses it. A file in write-ahead-log mode whose log and index are
// there already, and writable, needs no new file.
bool folderTakesJournal(const QString &path, bool writeAheadLog)
{
    const auto allowed = [](const QString &name, int mode) {
        return ::faccessat(AT_FDCWD, QFile::encodeName(name).constData(), mode, AT_EACCESS) == 0;
    };
    if (allowed(QFileInfo(path).absolutePath(), W_OK | X_OK))
        return true;
    return writeAheadLog && allowed(path + QStringLiteral("-wal"), R_OK | W_OK) && allowed(path + QStringLiteral("-shm"), R_OK | W_OK);
}

// The header's read version: 2 for a file in write-ahead-log mode.
bool writeAheadLogHeader(const QByteArray &header) { return header.size() == 100 && header.at(19) == 2; }

Failure notWritable(const QString &path)
{
    return Failure(ErrorCode::fromEngine(SQLITE_READONLY),
                   QStringLiteral("The data file \"%1\" cannot be used: no permission to write it").arg(path));
}

Failure folderNotWritable(const QString &path)
{
    return Failure(ErrorCode::fromEngine(SQLITE_READONLY_DIRECTORY),
                   QStringLiteral("The data file \"%1\" cannot be used: the folder \"%2\" that holds it cannot be written (the "
                                  "database engine keeps its journal there)")
                       .arg(path, QFileInfo(path).absolutePath()));
}

// Reads the file whole, a piece at a time, into `copy` when one is named (made for its owner
// alone), and gives the hash of what it read: empty when there is no file.
QByteArray readWhole(const QString &path, const QString &copy)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path))
            return {};
        throw Failure(ErrorCode::fromEngine(SQLITE_IOERR_READ), QStringLiteral("%1: %2").arg(path, source.errorString()));
    }
    QFile target(copy);
    if (!copy.isEmpty()
        && (!target.open(QIODevice::WriteOnly | QIODevice::Truncate) || !target.setPermissions(QFile::ReadOwner | QFile::WriteOwner)))
        throw Failure(ErrorCode::fromEngine(SQLITE_IOERR_WRITE), QStringLiteral("%1: %2").arg(copy, target.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("present"));
    while (!source.atEnd()) {
        const QByteArray piece = source.read(1024 * 1024);
        if (piece.isEmpty() && source.error() != QFileDevice::NoError)
            throw Failure(ErrorCode::fromEngine(SQLITE_IOERR_READ), QStringLiteral("%1: %2").arg(path, source.errorString()));
        hash.addData(piece);
        if (!copy.isEmpty() && target.write(piece) != piece.size())
            throw Failure(ErrorCode::fromEngine(SQLITE_IOERR_WRITE), QStringLiteral("%1: %2").arg(copy, target.errorString()));
    }
    return hash.result();
}

// Copies the file and what lies beside it as it stood at one moment: each is read again after the
// copy and must not have changed, or the copy is made afresh. A rollback by another program in the
// meantime does no harm (the copied journal writes back the same pages), and a commit changes the
// journal or the log.
void copyAsOneMoment(const QString &path, const QString &copy)
{
    static const QStringList beside{QStringLiteral("-journal"), QStringLiteral("-wal"), QString()};
    for (int attempt = 0; attempt < 5; ++attempt) {
        QList<QByteArray> copied, again;
        for (const QString &suffix : beside)
            copied << readWhole(path + suffix, copy + suffix);
        for (const QString &suffix : beside)
            again << readWhole(path + suffix, QString());
        if (copied.last().isEmpty() || again.last().isEmpty())
            throw Failure(ErrorCode::fromEngine(SQLITE_CANTOPEN), QStringLiteral("it was removed while it was copied to be read"));
        if (copied == again)
            return;
    }
    throw Failure(ErrorCode::fromEngine(SQLITE_BUSY), QStringLiteral("another program kept changing it while it was copied to be read"));
}

// The engine's connection to `file`; a refusal names `path`.
std::shared_ptr<Database> openAt(const QString &path, const QString &file, bool readOnly, const Database::Limits &limits)
{
    try {
        return Database::open(file, readOnly, limits);
    } catch (const Failure &failure) {
        refuseFile(path, failure.number(), failure.description());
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

// A connection that only reads may neither roll back a crash's journal nor, in a folder it cannot
// write, read a file in write-ahead-log mode; and reading such a file in a folder it can write
// would leave a log and its index beside it. It reads a private copy instead, taken in a folder of
// its own (for its user alone, gone with the connection) and recovered there by the engine as the
// next program that writes would recover the file, then opened for reading only. The file and what
// lies beside it are never written; the connection still names the file.
std::shared_ptr<Database> openPrivateCopy(const QString &path, const Database::Limits &limits)
{
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/OLBRA-XXXXXX"));
    if (!folder->isValid())
        refuseFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN),
                   QStringLiteral("no private folder could be made to read a copy of it (%1)").arg(folder->errorString()));
    const QString copy = folder->filePath(DataConnection::fileName());
    try {
        copyAsOneMoment(path, copy);
    } catch (const Failure &failure) {
        refuseFile(path, failure.number(), QStringLiteral("a copy of it to read could not be made: %1").arg(failure.description()));
    }
    {
        const std::shared_ptr<Database> recovering = openAt(path, copy, false, limits);
        try {
            readSchema(*recovering);
        } catch (const Failure &failure) {
            refuseFile(path, failure.number(), failure.description());
        }
    }
    std::shared_ptr<Database> database = openAt(path, copy, true, limits);
    database->standFor(path, std::move(folder));
    return database;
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

    if (m_dataFile.isEmpty())
        return;
    const QFileInfo info(m_dataFile);
    if (!info.exists()) {
        if (m_dataFile.contains(QChar::ReplacementCharacter) && undecodableFileIsThere(m_dataFile))
            throw Failure(ErrorCode::fromEngine(SQLITE_CANTOPEN),
                          QStringLiteral("The data file path \"%1\" is not valid UTF-8: a file is there, but a folder or file name on "
                                         "the way is in another encoding (shown as \uFFFD) and cannot be opened by this name; "
                                         "rename it in UTF-8")
                              .arg(info.absoluteFilePath()));
        return;
    }
    if (info.isDir())
        return;
    const QString path = info.absoluteFilePath();
    // A pipe or a device would block the engine's first read, or feed it something that is not a file.
    if (!info.isFile())
        refuseFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN), QStringLiteral("it is not a regular file"));
    QByteArray header;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            refuseFile(path, ErrorCode::fromEngine(SQLITE_CANTOPEN), QStringLiteral("no permission to read it (%1)").arg(file.errorString()));
        header = file.read(100);
    }
    const bool writeAheadLog = writeAheadLogHeader(header);
    const bool logInUse = QFileInfo::exists(path + QStringLiteral("-wal")) && QFileInfo::exists(path + QStringLiteral("-shm"));

    const Database::Limits limits{m_busyTimeoutMs, m_statementTimeoutMs, MaxValueBytes};
    std::shared_ptr<Database> database;
    qint64 pages = 0;
    if (!m_readOnly || !writeAheadLog || logInUse) {
        database = openAt(path, path, m_readOnly, limits);
        if (!m_readOnly && database->isReadOnly())
            throw notWritable(path);
        if (!m_readOnly && !folderTakesJournal(path, writeAheadLog))
            throw folderNotWritable(path);
        try {
            pages = readSchema(*database);
        } catch (const Failure &failure) {
            // Refused for wanting to write (a crash's journal, a log to recover) or to make a file
            // beside it (a log's index in a folder it cannot write).
            const int refusal = failure.number() & 0xFF;
            if (!m_readOnly || (refusal != SQLITE_READONLY && refusal != SQLITE_CANTOPEN))
                refuseFile(path, failure.number(), failure.description());
            database->close();
            database.reset();
        }
    }
    if (!database) {
        database = openPrivateCopy(path, limits);
        try {
            pages = readSchema(*database);
        } catch (const Failure &failure) {
            refuseFile(path, failure.number(), failure.description());
        }
    }
    // The engine takes an empty file for a new database; a product database is never empty.
    if (pages == 0)
        refuseFile(path, ErrorCode::fromEngine(SQLITE_NOTADB), QStringLiteral("the file is empty"));
    // The journal's deletion is the save: the folder is synced after it too, so that a power loss
    // just after "Patch successfully applied." cannot bring the journal back and undo it.
    if (!m_readOnly)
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

std::optional<Failure> DataConnection::writeRefusal(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    const QString file = info.absoluteFilePath();
    if (::faccessat(AT_FDCWD, QFile::encodeName(file).constData(), W_OK, AT_EACCESS) != 0)
        return notWritable(file);
    QFile header(file);
    const bool writeAheadLog = header.open(QIODevice::ReadOnly) && writeAheadLogHeader(header.read(100));
    if (!folderTakesJournal(file, writeAheadLog))
        return folderNotWritable(file);
    return std::nullopt;
}

namespace {

[[noreturn]] void refuseCopy(const QString &path, const QString &reason)
{
    throw Failure(ErrorCode::BackupFailed, QStringLiteral("The backup \"%1\" could not be written: %2").arg(path, reason));
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Writes all of `bytes` to the descriptor and makes it lasting; false with errno set otherwise.
bool writeAllAndSync(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        written += n;
    }
    return ::fsync(fd) == 0;
}

} // namespace

QByteArray DataConnection::WriteCopy(const QString &path)
{
    Database &database = openDatabase();
    const QByteArray image = database.image();

    // The copy's permissions: the database's, read and write bits only, narrowed further by the
    // umask; its group is the database's where this user may give it, else the group loses its bits.
    struct stat source {};
    mode_t mode = S_IRUSR | S_IWUSR;
    const bool sourceKnown = ::stat(QFile::encodeName(database.path()).constData(), &source) == 0;
    if (sourceKnown)
        mode = source.st_mode & (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);

    const QString target = QFileInfo(path).absoluteFilePath();
    const QByteArray name = QFile::encodeName(target);
    // Made new, never through a link: whatever is at the path already stays as it is.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        refuseCopy(target, error == EEXIST ? QStringLiteral("a file or a link is already there, and is left as it is")
                                           : systemError(error));
    }
    if (sourceKnown && source.st_gid != ::getegid() && ::fchown(fd, static_cast<uid_t>(-1), source.st_gid) != 0)
        ::fchmod(fd, mode & ~static_cast<mode_t>(S_IRWXG));
    if (!writeAllAndSync(fd, image)) {
        const int error = errno;
        ::close(fd);
        ::unlink(name.constData());
        refuseCopy(target, systemError(error));
    }
    ::close(fd);
    // The new name lasts only once its folder is synced.
    const int folder = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return QCryptographicHash::hash(image, QCryptographicHash::Sha256);
}

Ref<Recordset> DataConnection::GetRecordset(const QString &query) { return GetRecordset(query, {}); }

Ref<Recordset> DataConnection::GetRecordset(const QString &query, const QList<Variant> &parameters)
{
    openDatabase();
    return std::make_unique<Recordset>(Cursor::create(m_database, query, parameters));
}

} // namespace olbra
