#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace olbra {

class HeldFile;

/// The engine's file system as the program uses it: the default one of the moment, with rules of the
/// program's own. A path where something other than a regular file stands (a FIFO, a socket, a
/// device, a link) is not opened, so that nothing blocks the program or writes through a link. The
/// engine deletes only what it keeps beside a database the program has open (its journal, its log
/// and its super-journals, under the engine's own names): never a file that a journal from
/// elsewhere names. And a database held by its folder (HeldFile) is reached through that folder
/// alone: a name under the folder's path is taken through its descriptor, the database is opened
/// only while it is the file held, and a file beside it only when it is a regular file of one name
/// that the run's user, root or the database's owner owns.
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
    /// the engine names it). With `held`, `database` is the held file's engine name, and the rules
    /// of a held file apply to it and to what lies beside it.
    explicit FileGuard(QByteArray database, Deletes deletes = Deletes::ForReal, std::shared_ptr<const HeldFile> held = {});
    ~FileGuard();
    FileGuard(const FileGuard &) = delete;
    FileGuard &operator=(const FileGuard &) = delete;

    /// True when `name` is one of the engine's super-journals of `database`: beside it, named as the
    /// engine names them ("-mj", six hexadecimal digits, "9", two more).
    static bool isSuperJournalOf(const QByteArray &name, const QByteArray &database);

    /// Why the engine's last open of a held file, or of one beside it, was refused on this thread;
    /// empty when none was. Read and cleared.
    static QString takeRefusal();

private:
    QByteArray m_database;
    Deletes m_deletes;
    std::shared_ptr<const HeldFile> m_held;
};

} // namespace olbra
