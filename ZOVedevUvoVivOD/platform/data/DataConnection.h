#pragma once

#include "data/Failure.h"
#include "data/Recordset.h"
#include "data/Ref.h"
#include "data/Variant.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace olbra {

class Database;
class HeldFile;

/// The product's data connection: names the database file, opens it, and hands out recordsets.
/// Its members are virtual so that a stand-in can take its place.
class DataConnection {
public:
    DataConnection();
    virtual ~DataConnection();
    DataConnection(const DataConnection &) = delete;
    DataConnection &operator=(const DataConnection &) = delete;

    /// How the next files are opened.
    enum class Access {
        /// In place, for reading and writing.
        Write,
        /// For reading only: the engine writes nothing to the file or beside it, not even a
        /// journal, and a file that cannot be written is no reason to refuse it. What a crash left
        /// beside the file (a journal, a log), and a file in log mode it could not read in place,
        /// is recovered in a private view or copy that goes when the connection closes.
        Read,
        /// A private view or copy that may be written, the file never: a change rehearsed.
        Rehearse,
        /// A private copy of the file and what lies beside it, taken once and recovered there: a
        /// copy to check and restore from that nobody can change meanwhile.
        Snapshot,
    };

    /// Used by the next OpenConnection.
    virtual void setDataFile(const QString &path);
    /// The file is reached as HeldFile walks to it: held by its folder, through no link the run
    /// must not follow (refused, naming the link). A missing name, file or a folder leaves
    /// IsConnected false; a file that is not a usable product database raises a failure that
    /// names it, and so does a path that is not valid UTF-8 (Qt has put U+FFFD for its bytes) when
    /// a file answers to it. A connection that may write refuses a file whose folder cannot take
    /// the engine's journal.
    virtual void OpenConnection();
    virtual bool IsConnected() const;
    /// The path of the open database, every link resolved; empty when none is open.
    QString openFile() const;
    /// True when a database was open and is now closed.
    virtual Variant CloseConnection();
    /// The rows of a query without parameters; a query with parameters is refused here.
    virtual Ref<Recordset> GetRecordset(const QString &query);
    /// The rows of a query whose values are bound, never written into its text: each value, in its
    /// kind, to the `?` of its place (the first value to the first `?`). A number of values other
    /// than the query's parameters is refused with TypeMismatch. A stand-in that overrides one of
    /// the two should bring the other in with a using-declaration.
    virtual Ref<Recordset> GetRecordset(const QString &query, const QList<Variant> &parameters);

    /// Starts one write transaction under the engine's immediate lock: every save that follows
    /// is part of it until CommitTrans or RollbackTrans.
    virtual void BeginTrans();
    /// Starts one read: every read that follows sees the file as it was at the first of them,
    /// until CommitTrans or RollbackTrans. Other programs' reads go on, their commits wait.
    void BeginRead();
    /// Makes the transaction's saves lasting; a refusal leaves them unsaved.
    /// A failure after the save (the sync of the journal's folder) is given back, not thrown: the
    /// change is in the file.
    virtual std::optional<Failure> CommitTrans();
    /// Undoes the transaction's saves; nothing to do when none is in progress.
    virtual void RollbackTrans();
    /// True when a write transaction was begun and the engine has ended it unsaved, as it does
    /// after some failures (a read or write error, a full disk): whatever is saved after it would
    /// be saved on its own, so every save is then refused.
    bool ChangeEnded() const;

    void setAccess(Access access) { m_access = access; }
    /// Access::Read, or Access::Write.
    void setReadOnly(bool readOnly) { m_access = readOnly ? Access::Read : Access::Write; }
    /// How long a write waits for another program's lock before it fails; applies to the open
    /// database too.
    void setBusyTimeout(int milliseconds);
    /// How long one request may keep the engine busy before it is interrupted and fails.
    void setStatementTimeout(int milliseconds);
    /// True while one of the program's connections waits for another program's lock, letting the
    /// program's events through.
    static bool isWaitingForLock();
    /// The largest text or value the connection takes or gives: far above anything the product
    /// stores, far below what would let a hostile file's own code run for long over one value.
    static constexpr int MaxValueBytes = 1024 * 1024;

    /// A copy of the open database as it stands, written to a new file at `path` (BackupWriter):
    /// consistent under the open transaction's lock, taken before it writes. The SHA-256 of the copy.
    QByteArray WriteCopy(const QString &path);
    /// The first problem the engine's quick check finds in the open database; none when it finds
    /// it whole.
    std::optional<QString> damage();
    /// Throws an unusable file's failure, naming the table and what the engine found, when its
    /// quick check of the table and its indexes finds them damaged: nothing is written through
    /// pages that may point anywhere.
    void checkTable(const QString &table);
    /// True when both connections have the same file open (for a snapshot, the file it was taken of).
    bool isSameFile(const DataConnection &other) const;
    /// True when the two open databases hold the same schema and, table by table, the same rows
    /// in the same order: what a restore would leave is there already. Tables named in `first`
    /// are compared first, where a difference is likeliest.
    bool sameContents(DataConnection &other, const QStringList &first);
    /// The page size and the journal mode ("delete", "wal", ...) of the open database.
    qint64 pageSize();
    QString journalMode();
    /// Sets the journal mode of a connection that may write (a snapshot, before it is restored).
    void setJournalMode(const QString &mode);
    /// The SHA-256 of the file a snapshot was taken of, as it was copied; empty for any other.
    QByteArray snapshotSha256() const;
    /// True when a journal or a log lay beside the file a snapshot was taken of.
    bool snapshotHadJournal() const;

    /// What `check` is given: the database as it stands under the restore's write lock, through a
    /// connection that only reads. It answers whether the restore is to go on.
    using RestoreCheck = std::function<bool(DataConnection &now)>;
    /// Puts the contents of `source` (an open snapshot) in place of the open database's, in one
    /// change into the same file (its owner, mode, links stay). The engine's write lock is taken
    /// first; `check` sees the database under it, and when it answers false or throws, nothing is
    /// written.
    /// A lock held by another program past the wait, or a copy that cannot be read, is thrown and
    /// nothing is changed. A failure after the change is saved (the sync of the journal's folder)
    /// is given back: the change is in the file.
    std::optional<Failure> RestoreFrom(DataConnection &source, const RestoreCheck &check);

private:
    Database &openDatabase() const;

    QString m_dataFile;
    std::shared_ptr<const HeldFile> m_held; // the file the open database is, or was taken of
    std::shared_ptr<Database> m_database;
    int m_busyTimeoutMs = 5000;
    int m_statementTimeoutMs = 30000;
    Access m_access = Access::Write;
};

} // namespace olbra
