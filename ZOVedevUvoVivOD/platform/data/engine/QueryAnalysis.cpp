#include "engine/QueryAnalysis.h"

#include "engine/Database.h"

#include <sqlite3.h>

#include <QRegularExpression>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace olbra {

namespace {

// What the query reads, as the engine reports it while preparing.
struct QueryShape {
    QString table;
    bool oneTable = true;
    int selects = 0;
    bool pragma = false;

    void note(int action, const char *readTable, const char *database)
    {
        if (action == SQLITE_PRAGMA)
            pragma = true;
        if (action == SQLITE_SELECT)
            ++selects;
        if (action == SQLITE_READ && readTable) {
            const QString name = QString::fromUtf8(readTable);
            if (database && qstrcmp(database, "main") != 0)
                oneTable = false;
            else if (table.isEmpty())
                table = name;
            else if (table != name)
                oneTable = false;
        }
    }
};

// Each word and each other character of the query outside quotes and comments, in order: `see`
// is given the word (empty for another character) and the character, and answers true to stop.
// Scanned by hand: the engine gives no parse tree, and the questions need only words, strings and
// comments told apart.
template <typename See>
void scanWords(const QString &sql, See see)
{
    const qsizetype size = sql.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            const QChar close = c == u'[' ? QChar(u']') : c;
            ++i;
            while (i < size) {
                if (sql[i++] != close)
                    continue;
                if (close != u']' && i < size && sql[i] == close) {
                    ++i; // a doubled quote stands for itself
                    continue;
                }
                break;
            }
        } else if (c == u'-' && i + 1 < size && sql[i + 1] == u'-') {
            while (i < size && sql[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < size && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? size : end + 2;
        } else if (c.isLetter() || c == u'_') {
            const qsizetype start = i;
            while (i < size && (sql[i].isLetterOrNumber() || sql[i] == u'_' || sql[i] == u'$'))
                ++i;
            if (see(QStringView(sql).mid(start, i - start), c))
                return;
        } else {
            if (see(QStringView(), c))
                return;
            ++i;
        }
    }
}

// Whether the query names one of the keywords outside quotes and comments.
bool mentionsKeyword(const QString &sql, std::initializer_list<QStringView> keywords)
{
    bool found = false;
    scanWords(sql, [&](QStringView word, QChar) {
        for (const QStringView keyword : keywords)
            if (!word.isEmpty() && word.compare(keyword, Qt::CaseInsensitive) == 0)
                found = true;
        return found;
    });
    return found;
}

// Whether the query reads from one source: no join, and no comma between the sources after its
// FROM. A table named twice (a join with itself) has no one rowid for its rows.
bool readsOneSource(const QString &sql)
{
    bool one = true;
    int depth = 0;
    bool inFrom = false;
    scanWords(sql, [&](QStringView word, QChar c) {
        if (word.isEmpty()) {
            if (c == u'(')
                ++depth;
            else if (c == u')')
                --depth;
            else if (c == u',' && depth == 0 && inFrom)
                one = false;
            return !one;
        }
        const auto is = [&word](const char *keyword) { return word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0; };
        if (is("JOIN"))
            one = false;
        else if (depth == 0 && is("FROM"))
            inFrom = true;
        else if (depth == 0 && (is("WHERE") || is("GROUP") || is("HAVING") || is("WINDOW") || is("ORDER") || is("LIMIT")))
            inFrom = false;
        return !one;
    });
    return one;
}

// What follows the query may be blanks, comments and semicolons, but no second statement.
bool anotherStatementFollows(Database &database, QByteArray rest)
{
    while (!rest.trimmed().isEmpty()) {
        try {
            const Statement next = database.prepare(rest, QStringLiteral("running the query"));
            if (!next.isEmpty() || next.tail().size() >= rest.size())
                return true;
            rest = next.tail();
        } catch (const Failure &) {
            return true;
        }
    }
    return false;
}

// The name under which the table's rowid can be read: one that no column of it takes.
std::optional<QString> rowidNameFor(Database &database, const QString &table)
{
    Statement info = database.prepare(QByteArrayLiteral("SELECT name FROM pragma_table_info(?)"), QStringLiteral("reading the table"));
    info.bind(1, Variant::ofText(table));
    QStringList columns;
    while (info.step())
        columns << info.text(0);
    for (const char *candidate : {"rowid", "_rowid_", "oid"})
        if (!columns.contains(QLatin1String(candidate), Qt::CaseInsensitive))
            return QString::fromLatin1(candidate);
    return std::nullopt;
}

// Every column from `first` on (after the rowid, when it comes first) comes straight from a
// column of the table.
bool columnsAreTheTables(const Statement &statement, const QString &table, int first = 1)
{
    for (int i = first; i < statement.columnCount(); ++i)
        if (statement.tableName(i) != table || statement.originName(i).isEmpty())
            return false;
    return true;
}

AnalysedQuery readOnly(Statement statement, const QList<Variant> &parameters)
{
    return {std::move(statement), false, {}, {}, {}, parameters};
}

// The query prepared as given, and what it reads; refused unless it is one query that only reads.
Statement preparePlain(Database &database, const QString &query, const QList<Variant> &parameters, QueryShape &shape)
{
    const QByteArray sql = query.toUtf8();
    Statement plain = database.prepareWatched(sql, QStringLiteral("running the query"),
                                              [&shape](int action, const char *table, const char *in) { shape.note(action, table, in); });
    if (plain.isEmpty())
        throw Failure(ErrorCode::TypeMismatch, QStringLiteral("The query is empty"));
    // A pragma can change the connection or the file (locking_mode, optimize) although the engine
    // counts some as reading only.
    if (anotherStatementFollows(database, plain.tail()) || shape.pragma || !plain.isReadOnly() || plain.columnCount() == 0)
        throw Failure(ErrorCode::TypeMismatch, QStringLiteral("A recordset takes one query that only reads: %1").arg(query.left(200)));
    plain.bindAll(parameters);
    plain.setDoing(QStringLiteral("reading a row"));
    return plain;
}

// What follows SELECT in the first statement, when the query is a plain SELECT of one table (no
// DISTINCT or ALL, no grouping): the body a rowid can be put before. None otherwise.
std::optional<QString> plainBody(const Statement &plain, const QString &query, const QueryShape &shape)
{
    static const QRegularExpression plainSelect(QStringLiteral(R"(^\s*select\s+(?!distinct\b|all\b))"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QString first = QString::fromUtf8(plain.text());
    const QRegularExpressionMatch select = plainSelect.match(first);
    if (!shape.oneTable || shape.selects != 1 || shape.table.isEmpty() || !select.hasMatch()
        // A row of a grouping query stands for many rows of the table, and a bare column of it
        // names none of them.
        || mentionsKeyword(query, {u"GROUP", u"HAVING"}))
        return std::nullopt;
    QString body = first.mid(select.capturedLength()).trimmed();
    if (body.endsWith(u';'))
        body.chop(1);
    return body;
}

// A limit picks its rows in the engine's order, which an ordering put around it would not change;
// such a query keeps that order, as does one that orders its rows itself.
bool deliveredInRowidOrder(const QString &query) { return !mentionsKeyword(query, {u"ORDER", u"LIMIT"}); }

QByteArray withRowidFirst(const QString &rowidName, const QString &body) { return (QStringLiteral("SELECT %1, ").arg(rowidName) + body).toUtf8(); }

} // namespace

AnalysedQuery analyseQuery(Database &database, const QString &query, const QList<Variant> &parameters)
{
    QueryShape shape;
    Statement plain = preparePlain(database, query, parameters, shape);
    const std::optional<QString> body = plainBody(plain, query, shape);
    std::optional<QString> rowidName;
    if (!body || !(rowidName = rowidNameFor(database, shape.table)))
        return readOnly(std::move(plain), parameters);

    const QByteArray rewritten = withRowidFirst(*rowidName, *body);
    const bool inRowidOrder = deliveredInRowidOrder(query);
    // The rowid query orders nothing and has no limit: the ordering is put after it, on a line of its
    // own (after a comment that ends the query), with no query around it for the engine to flatten.
    const QByteArray delivered = inRowidOrder ? rewritten + QByteArrayLiteral("\nORDER BY 1") : rewritten;
    try {
        Statement withRowid = database.prepare(delivered, QStringLiteral("running the query"));
        // The rewrite only puts the rowid before the query's own columns and orders it by that, so
        // its parameters are the query's, in the same order.
        if (!columnsAreTheTables(withRowid, shape.table) || withRowid.parameterCount() != plain.parameterCount())
            return readOnly(std::move(plain), parameters);
        withRowid.bindAll(parameters);
        withRowid.setDoing(QStringLiteral("reading a row"));
        return {std::move(withRowid), true, shape.table, *rowidName, inRowidOrder ? rewritten : QByteArray(), parameters, true};
    } catch (const Failure &) {
        // A table without rowids: its rows are read as they are, and cannot be saved.
        return readOnly(std::move(plain), parameters);
    }
}

AnalysedQuery analyseQueryToRead(Database &database, const QString &query, const QList<Variant> &parameters)
{
    QueryShape shape;
    Statement plain = preparePlain(database, query, parameters, shape);
    const std::optional<QString> body = plainBody(plain, query, shape);
    std::optional<QString> rowidName;
    // Told from the engine's schema and the query's own statement, as analyseQuery would find it
    // by preparing the rewrite: one source, a rowid table, every column one of its columns.
    if (!body || !readsOneSource(query) || !(rowidName = database.rowidName(shape.table)) || !columnsAreTheTables(plain, shape.table, 0))
        return readOnly(std::move(plain), parameters);
    return {std::move(plain), true, shape.table, *rowidName, deliveredInRowidOrder(query) ? withRowidFirst(*rowidName, *body) : QByteArray(),
            parameters, false};
}

QByteArray highestRowidQuery(const QByteArray &rowidQuery)
{
    return rowidQuery + QByteArrayLiteral("\nORDER BY 1 DESC LIMIT 1");
}

} // namespace olbra
