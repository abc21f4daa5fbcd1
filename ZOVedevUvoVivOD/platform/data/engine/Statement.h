#pragma once

#include "data/Failure.h"
#include "data/Variant.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace olbra {

/// A refusal of the engine as the program's failure: the engine's own message and what the
/// program was doing. A damaged file (a malformed page, no database where one should be, a read
/// that came back short) is told with the name of `file`, when one is given, so that the report
/// says which file to restore.
Failure engineFailure(sqlite3 *db, int resultCode, const QString &doing, const QString &file = {});

/// A name made safe to stand in a statement's text.
QString quoteIdentifier(const QString &name);

/// One prepared statement of the engine, owned and finalized when it goes. Every prepare, bind and
/// step of the program goes through it, and every result code is checked: a refusal, an interrupt
/// or a busy database is a failure, never a quiet default or the end of the rows.
class Statement {
public:
    /// Prepares the first statement of the text. `doing` says what the program is doing, for the
    /// failures of the prepare and of later steps; `file`, when given, is the database file that a
    /// report of damage names.
    Statement(sqlite3 *db, const QByteArray &sql, QString doing, QString file = {});
    Statement(Statement &&) noexcept = default;
    Statement &operator=(Statement &&) noexcept = default;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() = default;

    /// For the tests: the text of every statement prepared from now on is appended to `log`; none
    /// ends the log. One log at a time, on one thread.
    static void logPrepares(QList<QByteArray> *log);

    /// True when the text held only blanks and comments: there is nothing to run.
    bool isEmpty() const { return !m_handle; }
    /// The text that follows the first statement.
    QByteArray tail() const { return m_sql.mid(m_consumed); }
    /// The first statement's own text, its closing semicolon included.
    QByteArray text() const { return m_sql.left(m_consumed); }
    bool isReadOnly() const;
    /// What the program is doing when a later step fails.
    void setDoing(QString doing) { m_doing = std::move(doing); }

    void bind(int parameter, const Variant &value);
    void bind(int parameter, std::int64_t value);
    /// How many values the statement's parameters take: the highest parameter number.
    int parameterCount() const;
    /// Binds each value, in its kind, to the parameter of its place: the first to the first `?`
    /// (or ?1), and so on. A number of values other than parameterCount() is refused before
    /// anything is bound, so that no parameter is left Null unseen and no value is dropped.
    void bindAll(const QList<Variant> &values);

    /// Moves to the next row: true on a row, false once the rows are done.
    bool step();
    /// Runs to the end a statement that gives no rows, or whose rows are not wanted.
    void exec();
    /// Back to before the first row; the bound values stay.
    void reset() noexcept;
    /// Gives the statement back to the engine; it can be used no more.
    void finalize() noexcept { m_handle.reset(); }

    int columnCount() const;
    QString columnName(int column) const;
    /// The column's declared type, or nullptr for an expression.
    const char *declaredType(int column) const;
    /// The table and column a result column comes from; empty for an expression.
    QString tableName(int column) const;
    QString originName(int column) const;
    std::int64_t int64(int column) const;
    QString text(int column) const;
    /// The value as the engine holds it: Null, a Long (a BigInt beyond 32 bits), a Double or Text.
    Variant value(int column) const;
    /// True when the column holds the same value, of the same kind and bytes, as `other`'s column.
    bool sameValue(int column, const Statement &other, int otherColumn) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt *statement) const noexcept;
    };
    sqlite3_stmt *handle() const;

    sqlite3 *m_db;
    QByteArray m_sql;
    qsizetype m_consumed = 0;
    QString m_doing;
    QString m_file;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_handle;
};

} // namespace olbra
