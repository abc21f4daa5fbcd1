#pragma once

#include "data/Failure.h"
#include "data/Recordset.h"
#include "data/Ref.h"
#include "data/Variant.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace olbra {

class Database;

/// The product's data connection: names the database file, opens it, and hands out recordsets.
/// Its members are virtual so that a stand-in can take its place.
class DataConnection {
public:
    DataConnection();
    virtual ~DataConnection();
    DataConnection(const DataConnection &) = delete;
    DataConnection &operator=(const DataConnection &) = delete;

    /// Used by the next OpenConnection.
    virtual void setDataFile(const QString &path);
    /// A missing name, file or a folder leaves IsConnected false; a file that is not a usable
    /// product database raises a failure that names it, and so does a path that is not valid UTF-8
    /// (Qt has put U+FFFD for its bytes) when a file answers to it. A connection that may write
    /// refuses a file whose folder cannot take the engine's journal.
    virtual void OpenConnection();
    virtual bool IsConnected() const;
    /// The absolute path of the open database; empty when none is open.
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

    /// Opens the next files for reading only: the engine writes nothing to them, not even a
    /// journal, and a file that cannot be written is no reason to refuse it. What a crash left
    /// beside the file (a journal, a log), and a file in log mode it could not read in place, is
    /// recovered in a private copy that goes when the connection closes.
    void setReadOnly(bool readOnly);
    /// Opens the next files as copies nobody writes (a backup to restore): read in place, for
    /// reading only, without locks and whatever lies beside them.
    void setImmutable(bool immutable);
    /// How long a write waits for another program's lock before it fails; applies to the open
    /// database too.
    void setBusyTimeout(int milliseconds);
    /// How long one request may keep the engine busy before it is interrupted and fails.
    void setStatementTimeout(int milliseconds);
    /// True while one of the program's connections waits for another program's lock, letting the
    /// program's events through.
    static bool isWaitingForLock();
    /// The largest text or value the connection takes or gives.
    static constexpr int MaxValueBytes = 16 * 1024 * 1024;

    /// A copy of the open database as it stands, written to a new file at `path` (BackupWriter):
    /// consistent under the open transaction's lock, taken before it writes. The SHA-256 of the copy.
    QByteArray WriteCopy(const QString &path);
    /// The first problem the engine's quick check finds in the open database; none when it finds
    /// it whole.
    std::optional<QString> damage();
    /// Puts the copy at `path` (a database file, read as immutable) in place of the open
    /// database's contents, in one change into the same file. A lock held by another program past
    /// the wait, or a copy that cannot be read, is thrown and nothing is changed.
    void RestoreFrom(const QString &path);

    /// The product database's file name.
    static QString fileName() { return QStringLiteral("OLBRAData.mdb"); }

private:
    Database &openDatabase() const;

    QString m_dataFile;
    std::shared_ptr<Database> m_database;
    int m_busyTimeoutMs = 5000;
    int m_statementTimeoutMs = 30000;
    bool m_readOnly = false;
    bool m_immutable = false;
};

} // namespace olbra
