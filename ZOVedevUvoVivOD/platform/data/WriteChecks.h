#pragma once

#include "data/Failure.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace olbra {

class HeldFile;

/// True for a database header that says the file is in write-ahead-log mode.
bool writeAheadLogHeader(const QByteArray &header);

/// The engine makes its journal beside the file for every change, and learns only at the first
/// write that the folder refuses it. A file in write-ahead-log mode whose log and index are there
/// already, and writable, needs no new file.
bool folderTakesJournal(const HeldFile &held, bool writeAheadLog);

/// The refusal of a file that cannot be written, and of one whose folder cannot take the journal.
Failure notWritable(const QString &path);
Failure folderNotWritable(const QString &path);

/// Why a connection that may write would refuse the held file: it cannot be written, or its folder
/// cannot take the engine's journal. None when it could write, or when there is no such file.
std::optional<Failure> writeRefusal(const HeldFile &held);
/// The same for the file at `path`, walked to as a connection walks to it; none when the walk is
/// refused (the connection's own open says why).
std::optional<Failure> writeRefusal(const QString &path);

} // namespace olbra
