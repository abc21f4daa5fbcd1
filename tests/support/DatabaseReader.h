#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

#include <optional>

/// A database file read back with plain SQL through a connection of its own, never the program's,
/// so that what a check sees is what the next program to open the file finds.
class DatabaseReader {
public:
    struct Options {
        /// Opened for reading and writing unless set: a writer also rolls back or replays what a
        /// crash left beside the file before it reads.
        bool readOnly = false;
        /// Made when missing.
        bool create = false;
        /// How long a statement waits for another program's lock; 0: not at all.
        int busyTimeoutMs = 0;
        /// The engine's file system by name; null: the default one in force.
        const char *vfs = nullptr;
    };

    /// One value of a row: its text as the engine gives it, its storage class ("integer", "real",
    /// "text", "blob" or "null"), and the value itself: qlonglong, double, QString (a blob too, as
    /// its text) or QVariant() for Null.
    struct Value {
        QString text;
        QString storageClass;
        QVariant value;
        bool isNull() const { return storageClass == QLatin1String("null"); }
    };

    /// All a query gave: its columns, its rows, and the engine's message when it refused, either
    /// at once (prepared false, no rows) or part way (the rows before it are kept).
    struct Result {
        QStringList names;
        QStringList declaredTypes; // empty for a column that is an expression
        QList<QList<Value>> rows;
        QString error;
        bool prepared = false;
        bool ok() const { return error.isEmpty(); }
    };

    explicit DatabaseReader(const QString &path);
    DatabaseReader(const QString &path, const Options &options);
    virtual ~DatabaseReader();
    DatabaseReader(const DatabaseReader &) = delete;
    DatabaseReader &operator=(const DatabaseReader &) = delete;

    bool isOpen() const { return m_openError.isEmpty(); }
    /// Why the file could not be opened; empty when it is open.
    const QString &openError() const { return m_openError; }

    Result query(const QString &sql) const;

    /// Every row, its values as text joined by '|', a Null as `null`; a refusal of the engine as a
    /// last line "error: <message>".
    QStringList rows(const QString &sql, const QString &null = QStringLiteral("NULL")) const;
    /// rows(), or nothing when the engine refused the query or the file did not open.
    std::optional<QStringList> rowsIfRead(const QString &sql, const QString &null = QStringLiteral("NULL")) const;
    /// The same with each value as "<text>:<storage class>", so that 98 and '98' differ.
    QStringList typedRows(const QString &sql) const;

    /// Runs statements; throws std::runtime_error("test SQL failed: <message>") on a refusal.
    void exec(const QString &sql) const;
    /// The first column of the first row as the engine returns it (QVariant() for Null or no row):
    /// qlonglong, double or QString; throws std::runtime_error on a refusal.
    QVariant scalar(const QString &sql) const;
    /// typeof() of the first column of the first row.
    QString storageClass(const QString &sql) const;

    /// What the engine's integrity check says of a file, through a connection of its own that
    /// first recovers whatever a crash left beside it; "cannot check: <message>" when it cannot.
    static QString integrity(const QString &path);

private:
    sqlite3 *m_db = nullptr;
    QString m_openError;
};
