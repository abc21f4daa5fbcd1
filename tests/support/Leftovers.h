#pragma once

#include <QByteArray>
#include <QString>

/// Another program runs `sql` on the database at `path` and ends there, its connection never
/// closed (closed first when `closeFirst`), so that what a crash leaves beside the file stays.
/// The path is the file's name as bytes, as the file system has it. True when the SQL ran.
bool dieMidway(const QByteArray &path, const char *sql, bool closeFirst = false);

/// Ends a crash journal as the engine ends one that a change over several databases wrote: the
/// name of the super-journal, its length, its checksum (the sum of its chars) and the magic.
bool nameSuperJournal(const QString &journal, const QByteArray &super);

/// A FIFO at `path`, for this user alone.
bool makeFifo(const QString &path);

/// A Unix socket bound at `path`; the socket itself is closed again, its file stays.
bool makeSocket(const QString &path);
