/*
 * Wraps the engine's prepared statements and turns its result codes into the program's Failure
 * values. The constructor prepares the first statement of some SQL and records how much it
 * consumed, which callers use to find what follows. A statement must then be bound, stepped and
 * read in that order. step() resets the handle as soon as a run ends, so no finished statement
 * keeps a read open. engineFailure is the single place that decides whether an error means damage,
 * busy, timeout or read-only, and every throwing method here goes through it.
 */
#include "engine/Statement.h"

#include "data/RunBound.h"

#include <sqlite3.h>

#include <cstring>

#include <limits>

namespace olbra {

Failure engineFailure(sqlite3 *db, int resultCode, const QString &doing, const QString &file)
{
    // Extended codes carry the primary code in the low byte; SQLITE_IOERR_SHORT_READ is matched in
    // full because its primary, IOERR, alone does not mean damage.
    const int primary = resultCode & 0xFF;
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode));
    const bool damaged = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || resultCode == SQLITE_IOERR_SHORT_READ;
    // Damage is only worded as a damaged file when a file name is known; otherwise it falls to the
    // last case, still as Reason::Unusable.
    if (damaged && !file.isEmpty())
        return Failure(ErrorCode::fromEngine(resultCode),
                       QStringLiteral("The data file \"%1\" is damaged: %2 (while %3)").arg(file, message, doing), Reason::Unusable);
    // Past the run's bound, a step stopped or a wait given up is the bound's doing.
    if ((primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && RunBound::passed())
        return RunBound::failureWhile(doing);
    if (primary == SQLITE_INTERRUPT)
        return Failure(ErrorCode::fromEngine(resultCode),
                       QStringLiteral("The database did not finish in time and was interrupted (%1) while %2").arg(message, doing));
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return Failure(ErrorCode::fromEngine(resultCode),
                       QStringLiteral("The database is in use by another program (%1) while %2").arg(message, doing), Reason::Busy);
    // Example: SQLITE_READONLY gives Reason::CannotWrite, SQLITE_CORRUPT without a file gives
    // Unusable, and anything else gives Failed.
    return Failure(ErrorCode::fromEngine(resultCode), QStringLiteral("%1 (while %2)").arg(message, doing),
                   primary == SQLITE_READONLY ? Reason::CannotWrite : damaged ? Reason::Unusable : Reason::Failed);
}

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    // Example: a"b becomes "a""b", which the engine reads back as the identifier a"b.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace {
// Null unless logPrepares set it; while set, every statement constructed appends its SQL,
// including the rewrites other code prepares.
QList<QByteArray> *preparesLog = nullptr;
} // namespace

void Statement::Finalizer::operator()(sqlite3_stmt *statement) const noexcept { sqlite3_finalize(statement); }

void Statement::logPrepares(QList<QByteArray> *log) { preparesLog = log; }

Statement::Statement(sqlite3 *db, const QByteArray &sql, QString doing, QString file)
    : m_db(db), m_sql(sql), m_doing(std::move(doing)), m_file(std::move(file))
{
    if (!m_db)
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed when the connection is closed"));
    if (preparesLog)
        preparesLog->append(sql);
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, m_sql.constData(), static_cast<int>(m_sql.size()), &raw, &tail);
    // The handle is owned before the result is checked, so it is finalized even when preparing
    // throws.
    m_handle.reset(raw);
    if (rc != SQLITE_OK)
        throw engineFailure(m_db, rc, m_doing, m_file);
    // m_consumed is the byte length of the first statement; SQL of only blanks or comments leaves
    // a null handle, which handle() refuses.
    m_consumed = tail ? tail - m_sql.constData() : m_sql.size();
}

sqlite3_stmt *Statement::handle() const
{
    if (!m_handle)
        throw Failure(ErrorCode::TypeMismatch, QStringLiteral("The statement is empty"));
    return m_handle.get();
}

bool Statement::isReadOnly() const { return sqlite3_stmt_readonly(handle()) != 0; }

void Statement::bind(int parameter, const Variant &value)
{
    sqlite3_stmt *statement = handle();
    int rc = SQLITE_OK;
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: rc = sqlite3_bind_null(statement, parameter); break;
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::BigInt:
    case Kind::Boolean: rc = sqlite3_bind_int64(statement, parameter, value.toBigInt()); break;
    case Kind::Single:
    case Kind::Double: rc = sqlite3_bind_double(statement, parameter, value.toDouble()); break;
    case Kind::Date:
    case Kind::Text: {
        // Dates are bound as ISO text; SQLITE_TRANSIENT makes the engine copy the bytes before the
        // local array goes away.
        const QByteArray text = (value.kind() == Kind::Date ? value.toDate().toIso() : value.toText()).toUtf8();
        rc = sqlite3_bind_text(statement, parameter, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK)
        throw engineFailure(m_db, rc, QStringLiteral("binding a value"), m_file);
}

void Statement::bind(int parameter, std::int64_t value)
{
    const int rc = sqlite3_bind_int64(handle(), parameter, value);
    if (rc != SQLITE_OK)
        throw engineFailure(m_db, rc, QStringLiteral("binding a value"), m_file);
}

int Statement::parameterCount() const { return sqlite3_bind_parameter_count(handle()); }

// Parameters are numbered from 1, each bound from values[i-1].
void Statement::bindAll(const QList<Variant> &values)
{
    const int wanted = parameterCount();
    if (values.size() != wanted) {
        const auto counted = [](qsizetype count, const char *one, const char *many, const char *none) {
            // Example: 2 parameters and 1 value give "The query has 2 parameters, but 1 value was
            // given to bind".
            return count == 0 ? QString::fromLatin1(none)
                              : QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
        };
        throw Failure(ErrorCode::TypeMismatch, QStringLiteral("The query has %1, but %2 given to bind: %3")
                                                   .arg(counted(wanted, "parameter", "parameters", "no parameters"),
                                                        counted(values.size(), "value was", "values were", "no value was"),
                                                        QString::fromUtf8(text()).trimmed().left(200)));
    }
    for (int i = 0; i < wanted; ++i)
        bind(i + 1, values[i]);
}

bool Statement::step()
{
    const int rc = sqlite3_step(handle());
    if (rc == SQLITE_ROW)
        return true;
    // Reset at once, so that a statement that ended holds no read of the file.
    sqlite3_reset(m_handle.get());
    if (rc == SQLITE_DONE)
        return false;
    throw engineFailure(m_db, rc, m_doing, m_file);
}

void Statement::exec()
{
    while (step()) {
    }
}

void Statement::reset() noexcept
{
    if (m_handle)
        sqlite3_reset(m_handle.get());
}

int Statement::columnCount() const { return sqlite3_column_count(handle()); }

QString Statement::columnName(int column) const { return QString::fromUtf8(sqlite3_column_name(handle(), column)); }

const char *Statement::declaredType(int column) const { return sqlite3_column_decltype(handle(), column); }

QString Statement::tableName(int column) const { return QString::fromUtf8(sqlite3_column_table_name(handle(), column)); }

QString Statement::originName(int column) const { return QString::fromUtf8(sqlite3_column_origin_name(handle(), column)); }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(handle(), column); }

QString Statement::text(int column) const
{
    sqlite3_stmt *statement = handle();
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement, column));
}

Variant Statement::value(int column) const
{
    sqlite3_stmt *statement = handle();
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: return Variant::ofNull();
    case SQLITE_INTEGER: {
        const sqlite3_int64 number = sqlite3_column_int64(statement, column);
        // Integers that fit 32 bits become Long and the rest BigInt; 3000000000, for example,
        // becomes BigInt.
        if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max())
            return Variant::ofLong(static_cast<std::int32_t>(number));
        return Variant::ofBigInt(number);
    }
    case SQLITE_FLOAT: return Variant::ofDouble(sqlite3_column_double(statement, column));
    default:
        // Text, and anything else as the engine reads it as text.
        return Variant::ofText(text(column));
    }
}

// Compares a column of this row with a column of another statement's row by engine type and exact
// bytes.
bool Statement::sameValue(int column, const Statement &other, int otherColumn) const
{
    sqlite3_stmt *mine = handle();
    sqlite3_stmt *theirs = other.handle();
    const int type = sqlite3_column_type(mine, column);
    // A value of a different storage type is never equal, even when the two would compare equal in
    // SQL (1 against 1.0).
    if (type != sqlite3_column_type(theirs, otherColumn))
        return false;
    switch (type) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: return sqlite3_column_int64(mine, column) == sqlite3_column_int64(theirs, otherColumn);
    case SQLITE_FLOAT: {
        const double a = sqlite3_column_double(mine, column);
        const double b = sqlite3_column_double(theirs, otherColumn);
        // Bitwise, so 0.0 and -0.0 differ while two identical NaNs match.
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    default: {
        const void *a = sqlite3_column_blob(mine, column);
        const int size = sqlite3_column_bytes(mine, column);
        const void *b = sqlite3_column_blob(theirs, otherColumn);
        // Text and blobs compare as raw bytes; the size-0 test skips memcmp, since an empty
        // value's pointer may be null.
        return size == sqlite3_column_bytes(theirs, otherColumn) && (size == 0 || std::memcmp(a, b, static_cast<size_t>(size)) == 0);
    }
    }
}

} // namespace olbra
