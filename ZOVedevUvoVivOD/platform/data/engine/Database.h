#pragma once

#include "engine/BusyWait.h"
#include "engine/Statement.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace olbra {

class Cursor;
class FileGuard;
class HeldFile;

/// One open product database, shared by the connection and its recordsets.
class Database {
public:
    struct Limits {
        int busyTimeoutMs;      // how long a write waits for another program's lock
        int statementTimeoutMs; // how long one request may keep the engine busy
        int maxValueBytes;      // the largest text or value taken or given
    };

    /// How a file is opened.
    struct Opening {
        QByteArray name;        // the engine's name for the file
        bool readOnly = false;
        bool immutable = false; // a copy nobody writes: read in place without locks, whatever lies beside it
        const char *vfs = nullptr; // the program's file system (FileGuard) unless given
        std::shared_ptr<const HeldFile> held; // the file held by its folder, when it is one
    };

    /// Opens the file for the engine, for reading and writing or for reading only; the engine's
    /// refusal is thrown. Nothing of the file is read yet. Every connection is made as the engine
    /// advises for files from others: defensive, no schema code it does not trust, cells checked,
    /// no extensions, values bounded.
    static std::shared_ptr<Database> open(const Opening &opening, const Limits &limits);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool isOpen() const { return m_handle != nullptr; }
    bool isReadOnly() const;
    /// The file the reports name: the one opened, or the original of a private copy.
    const QString &path() const { return m_path; }

    /// The reports name the file so, however the engine was given it.
    void nameAs(const QString &path) { m_path = path; }
    /// This file is a private copy or view of `original`: path() and the reports name the original
    /// from now on, and `copy` goes when the database closes.
    void standFor(const QString &original, std::shared_ptr<void> copy);
    /// The file held by its folder, when it is one.
    const std::shared_ptr<const HeldFile> &held() const { return m_held; }

    /// Writes the committed pages, as a second connection that only reads finds them now, into
    /// the descriptor, a new empty file, a few pages at a time. Under this connection's write lock
    /// (taken, nothing written yet) that is what this connection sees too.
    void copyPagesTo(int fd, const QString &doing);
    /// Replaces every page of this database with those of `source`, in one change under the
    /// engine's write lock, into the same file: its owner, mode, links stay. All or nothing. The
    /// lock is taken before anything is copied, and `check` is given a connection that reads the
    /// file as it stands under it: when it answers false or throws, nothing is written. A failure
    /// after the change is saved (the sync of the journal's folder) is given back.
    std::optional<Failure> replaceWith(Database &source, const QString &doing, const std::function<bool(std::shared_ptr<Database>)> &check);
    /// True when both hold the same schema and, table by table, the same rows in the same order;
    /// the tables named in `first` are compared first. A table that cannot be read counts as a
    /// difference.
    bool sameContents(Database &other, const QStringList &first);
    /// What standFor() keeps: the private copy or view behind this connection; none for a file.
    const void *privateCopy() const { return m_privateCopy.get(); }
    /// From now on the statements' reports of damage name the file; before, the opener's own
    /// refusal names it.
    void nameFileInDamageReports() { m_namesFile = true; }

    /// A statement of the program's own; the request's time starts now.
    Statement prepare(const QByteArray &sql, const QString &doing);
    /// What the engine reports, while it prepares a statement, of each thing the statement does:
    /// the action's code (the engine's SQLITE_READ, SQLITE_SELECT, ...), the table and the database it is in.
    using Watcher = std::function<void(int action, const char *table, const char *database)>;
    Statement prepareWatched(const QByteArray &sql, const QString &doing, const Watcher &watch);
    /// The name under which a rowid table's rowid is read, from the schema the engine holds (no
    /// statement prepared): the first of rowid, _rowid_ and oid that no column of the table takes
    /// but the rowid itself (its INTEGER PRIMARY KEY). None for a table without rowids, a view, or
    /// no such table in the main database.
    std::optional<QString> rowidName(const QString &table) const;
    /// Runs one statement of the program's own that gives no rows.
    void execute(const QByteArray &sql, const QString &doing);

    /// Starts the time that one request of the program may take in the engine; past it, the
    /// statement running is interrupted, so that a hostile file (an endless view or trigger)
    /// cannot hang the program.
    void armDeadline();
    void setStatementTimeout(int milliseconds) { m_statementTimeout = std::chrono::milliseconds(milliseconds); }
    void setBusyTimeout(int milliseconds);

    bool inTransaction() const;
    /// Refuses a write once the change begun has ended without being saved or undone by the
    /// program: the engine ends one itself after some failures (a read or write error, a full
    /// disk), and a write then would be saved on its own, outside the change.
    void checkChangeHolds() const;
    bool changeEnded() const { return m_changeBegun && !inTransaction(); }
    /// A write takes the engine's immediate lock at once; a read takes its shared lock at its first read.
    void beginTransaction(bool write);
    /// Makes the transaction lasting. A refusal before the save is thrown; a failure after it
    /// (the save made, the sync of the journal's folder that follows it not) is given back: the
    /// change is in the file.
    std::optional<Failure> commitTransaction();
    void rollbackTransaction();

    void registerCursor(const std::shared_ptr<Cursor> &cursor);
    /// Ends every read in progress, so that a write outside a transaction commits as soon as it
    /// is done.
    void suspendReaders();
    void close() noexcept;

private:
    struct Closer {
        void operator()(sqlite3 *handle) const noexcept;
    };
    using Handle = std::unique_ptr<sqlite3, Closer>;

    Database(Handle handle, QString path, Opening opening);
    sqlite3 *handle() const;
    static int onProgress(void *database);
    // True when the rollback journal is beside the file: a change is not yet saved, or was undone.
    bool journalIsThere() const;

    Handle m_handle;
    Opening m_opening; // how the file was opened, for a second reader of it
    QString m_path;
    bool m_namesFile = false;
    std::shared_ptr<const HeldFile> m_held;
    std::unique_ptr<FileGuard> m_guard;
    std::shared_ptr<void> m_privateCopy;
    Limits m_limits{};
    std::vector<std::weak_ptr<Cursor>> m_cursors;
    std::chrono::milliseconds m_statementTimeout{30000};
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    BusyWait m_busyWait;
    // A change (a write transaction) was begun and not yet saved or undone by the program.
    bool m_changeBegun = false;
};

} // namespace olbra
