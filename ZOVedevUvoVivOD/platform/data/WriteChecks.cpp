#include "data/WriteChecks.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace olbra {

namespace {

bool allowed(const QString &name, int mode)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(name).constData(), mode, AT_EACCESS) == 0;
}

} // namespace

bool writeAheadLogHeader(const QByteArray &header) { return header.size() == 100 && header.at(19) == 2; }

bool folderTakesJournal(const QString &path, bool writeAheadLog)
{
    if (allowed(QFileInfo(path).absolutePath(), W_OK | X_OK))
        return true;
    return writeAheadLog && allowed(path + QStringLiteral("-wal"), R_OK | W_OK) && allowed(path + QStringLiteral("-shm"), R_OK | W_OK);
}

Failure notWritable(const QString &path)
{
    return Failure(ErrorCode::fromEngine(SQLITE_READONLY),
                   QStringLiteral("The data file \"%1\" cannot be used: no permission to write it").arg(path), Reason::CannotWrite);
}

Failure folderNotWritable(const QString &path)
{
    return Failure(ErrorCode::fromEngine(SQLITE_READONLY_DIRECTORY),
                   QStringLiteral("The data file \"%1\" cannot be used: the folder \"%2\" that holds it cannot be written (the "
                                  "database engine keeps its journal there)")
                       .arg(path, QFileInfo(path).absolutePath()),
                   Reason::CannotWrite);
}

std::optional<Failure> writeRefusal(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    const QString file = info.absoluteFilePath();
    if (!allowed(file, W_OK))
        return notWritable(file);
    QFile header(file);
    const bool writeAheadLog = header.open(QIODevice::ReadOnly) && writeAheadLogHeader(header.read(100));
    if (!folderTakesJournal(file, writeAheadLog))
        return folderNotWritable(file);
    // A log and its index that are there already are written in place: another user's, which this
    // one may not write, leave the engine only reading.
    if (writeAheadLog)
        for (const QString &beside : {file + QStringLiteral("-wal"), file + QStringLiteral("-shm")})
            if (QFileInfo::exists(beside) && !allowed(beside, R_OK | W_OK))
                return Failure(ErrorCode::fromEngine(SQLITE_READONLY),
                               QStringLiteral("The data file \"%1\" cannot be used: no permission to write \"%2\" beside it (the "
                                              "database engine's log)")
                                   .arg(file, beside),
                               Reason::CannotWrite);
    return std::nullopt;
}

} // namespace olbra
