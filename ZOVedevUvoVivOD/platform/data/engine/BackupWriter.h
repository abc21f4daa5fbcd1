#pragma once

#include <QByteArray>
#include <QString>

namespace olbra {

class Database;

/// Writes the copy that a change is preceded by. The copy is written under a temporary name beside
/// the one asked for, synced, then given that name without replacing anything there, and its folder
/// synced: no interruption leaves part of a copy under the name. The temporary file goes with a
/// failure, and with a request to end the program. The copy's permissions are at most the
/// database's read and write bits, narrowed by the umask; its group the database's where this user
/// may give it, else the group gets no bits.
class BackupWriter {
public:
    /// The SHA-256 of the copy of `database` written to `target`. Refused with BackupFailed, before
    /// anything is written, when the target is the database or a file the engine keeps beside it,
    /// when something is at the target already (left as it is), or when its folder cannot be used.
    static QByteArray write(Database &database, const QString &target);
};

} // namespace olbra
