#pragma once

#include <QByteArray>

namespace olbra {

/// The engine's file system as the program uses it: the default one of the moment, with two rules
/// of the program's own. A path where something other than a regular file stands (a FIFO, a
/// socket, a device, a link) is not opened, so that nothing blocks the program or writes through a
/// link. And the engine deletes only what it keeps beside a database the program has open (its
/// journal, its log and its super-journals, under the engine's own names): never a file that a
/// journal from elsewhere names.
class FileGuard {
public:
    /// The name to open databases with.
    static const char *vfsName();

    /// What becomes of the engine's deletions of the files beside the database.
    enum class Deletes {
        ForReal,
        /// Told done, left in place: the engine recovers a private copy whose journal names the
        /// original's super-journal, which is not the copy's to delete.
        Pretended,
    };

    /// While it lives, the engine may delete the files it keeps beside `database` (a full path, as
    /// the engine names it).
    explicit FileGuard(QByteArray database, Deletes deletes = Deletes::ForReal);
    ~FileGuard();
    FileGuard(const FileGuard &) = delete;
    FileGuard &operator=(const FileGuard &) = delete;

    /// True when `name` is one of the engine's super-journals of `database`: beside it, named as the
    /// engine names them ("-mj", six hexadecimal digits, "9", two more).
    static bool isSuperJournalOf(const QByteArray &name, const QByteArray &database);

private:
    QByteArray m_database;
    Deletes m_deletes;
};

} // namespace olbra
