/*
 * Opens a database file through an SQLite connection of its own and reads query results back as
 * text, storage class and typed value. The text helpers rows(), rowsIfRead() and typedRows() all
 * run query() and format through one row-joining helper, while exec() and scalar() turn a refusal
 * into std::runtime_error. A failed open leaves no connection but keeps its message, which every
 * later query reports as its error. integrity() makes a fresh reader for each call.
 */
#include "support/DatabaseReader.h"

#include <QFile>

#include <functional>
#include <stdexcept>

namespace {

// Maps the engine's type code to the names Value::storageClass holds; any code not listed,
// SQLITE_NULL included, becomes "null", which is what Value::isNull() tests.
QString storageClassName(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return QStringLiteral("integer");
    case SQLITE_FLOAT: return QStringLiteral("real");
    case SQLITE_TEXT: return QStringLiteral("text");
    case SQLITE_BLOB: return QStringLiteral("blob");
    default: return QStringLiteral("null");
    }
}

// A null handle means the open could not even allocate a connection, so there is nothing to ask
// for a message.
QString engineMessage(sqlite3 *db) { return QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"); }

} // namespace

DatabaseReader::DatabaseReader(const QString &path) : DatabaseReader(path, Options{}) {}

DatabaseReader::DatabaseReader(const QString &path, const Options &options)
{
    // Options{} gives read-write without create, so a missing file fails to open rather than being
    // made.
    const int flags = (options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | (options.create ? SQLITE_OPEN_CREATE : 0);
    // A failed open can still leave a handle carrying the message, so the message is read first
    // and the handle closed after; m_db is then nulled so query() and the destructor see no
    // connection.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, options.vfs) != SQLITE_OK) {
        m_openError = QStringLiteral("cannot open: ") + engineMessage(m_db);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return;
    }
    // Without a timeout, a statement that meets another connection's lock fails at once with busy.
    if (options.busyTimeoutMs > 0)
        sqlite3_busy_timeout(m_db, options.busyTimeoutMs);
}

// Closing a null handle does nothing, so a reader whose open failed is destroyed the same way.
DatabaseReader::~DatabaseReader() { sqlite3_close_v2(m_db); }

// Only the first statement in sql is prepared; text after it is ignored. A prepare failure returns
// with prepared false and no rows; a step failure keeps the rows read before it.
DatabaseReader::Result DatabaseReader::query(const QString &sql) const
{
    Result result;
    if (!m_db) {
        result.error = m_openError;
        return result;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        result.error = engineMessage(m_db);
        // Finalize accepts the null statement a failed prepare leaves.
        sqlite3_finalize(statement);
        return result;
    }
    result.prepared = true;
    const int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
        result.names << QString::fromUtf8(sqlite3_column_name(statement, i));
        result.declaredTypes << QString::fromLatin1(sqlite3_column_decltype(statement, i));
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        QList<Value> row;
        for (int i = 0; i < columns; ++i) {
            // The class first: asking for the text converts a number's value to text.
            const int type = sqlite3_column_type(statement, i);
            QVariant value;
            if (type == SQLITE_INTEGER)
                value = static_cast<qlonglong>(sqlite3_column_int64(statement, i));
            else if (type == SQLITE_FLOAT)
                value = sqlite3_column_double(statement, i);
            // Text is read for every class, so an integer or real also gets the engine's own
            // rendering in Value::text; for a null column the pointer is null and the text empty.
            // The length is asked after the text so that it measures the converted UTF-8.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
            const QString asText = QString::fromUtf8(text, text ? sqlite3_column_bytes(statement, i) : 0);
            // A null column leaves value as an invalid QVariant; a blob's value is its bytes
            // decoded as UTF-8.
            if (type == SQLITE_TEXT || type == SQLITE_BLOB)
                value = asText;
            row.append({asText, storageClassName(type), value});
        }
        result.rows.append(row);
    }
    // Anything but SQLITE_DONE, such as busy or a constraint, ends the loop with the engine's
    // message, and the rows already read stay in result.
    if (rc != SQLITE_DONE)
        result.error = engineMessage(m_db);
    sqlite3_finalize(statement);
    return result;
}

namespace {

// Example: rows (1,'a') and (2,NULL) through rows() give "1|a" and "2|NULL"; an error becomes a
// last line so that a comparison of the lines shows it.
QStringList lines(const DatabaseReader::Result &result, const std::function<QString(const DatabaseReader::Value &)> &text)
{
    QStringList lines;
    for (const QList<DatabaseReader::Value> &row : result.rows) {
        QStringList values;
        for (const DatabaseReader::Value &value : row)
            values << text(value);
        lines << values.join(u'|');
    }
    if (!result.ok())
        lines << QStringLiteral("error: ") + result.error;
    return lines;
}

} // namespace

QStringList DatabaseReader::rows(const QString &sql, const QString &null) const
{
    return lines(query(sql), [&null](const Value &value) { return value.isNull() ? null : value.text; });
}

// Unlike rows(), a refusal gives nothing instead of a trailing error line, so a caller can tell a
// refused query from one that returned rows.
std::optional<QStringList> DatabaseReader::rowsIfRead(const QString &sql, const QString &null) const
{
    const Result result = query(sql);
    if (!result.ok())
        return std::nullopt;
    return lines(result, [&null](const Value &value) { return value.isNull() ? null : value.text; });
}

QStringList DatabaseReader::typedRows(const QString &sql) const
{
    // Example: SELECT 98, '98' gives "98:integer|98:text".
    return lines(query(sql), [](const Value &value) { return value.text + u':' + value.storageClass; });
}

void DatabaseReader::exec(const QString &sql) const
{
    if (!m_db)
        throw std::runtime_error(("test SQL failed: " + m_openError).toStdString());
    char *error = nullptr;
    // sqlite3_exec runs each statement in sql in turn and stops at the first refusal; its message
    // is freed before the throw.
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("test SQL failed: " + message);
    }
}

QVariant DatabaseReader::scalar(const QString &sql) const
{
    const Result result = query(sql);
    if (!result.ok())
        throw std::runtime_error(("test query failed: " + result.error).toStdString());
    // A query with no rows, or rows with no columns, reads as Null rather than throwing.
    if (result.rows.isEmpty() || result.rows.first().isEmpty())
        return {};
    return result.rows.first().first().value;
}

QString DatabaseReader::storageClass(const QString &sql) const
{
    // sql becomes a scalar subquery inside typeof(); e.g. "SELECT 1.5" is asked as "SELECT
    // typeof((SELECT 1.5))" and gives "real".
    return scalar(QStringLiteral("SELECT typeof((%1))").arg(sql)).toString();
}

QString DatabaseReader::integrity(const QString &path)
{
    // Default options open read-write, so a journal or log left beside the file is recovered
    // before the check runs.
    const DatabaseReader reader(path);
    const Result result = reader.query(QStringLiteral("PRAGMA integrity_check"));
    QStringList lines;
    for (const QList<Value> &row : result.rows)
        lines << row.value(0).text;
    // An open failure reaches here as result.error; a check that answered no rows is reported as
    // "no answer".
    if (!result.ok() || lines.isEmpty())
        return QStringLiteral("cannot check: ") + (result.ok() ? QStringLiteral("no answer") : result.error);
    return lines.join(u'\n');
}
