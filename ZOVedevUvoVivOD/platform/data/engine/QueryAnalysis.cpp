#include "engine/QueryAnalysis.h"

#include "engine/Database.h"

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

// Whether the query names one of the keywords outside quotes and comments. Scanned by hand: the
// engine gives no parse tree, and the question needs only words, strings and comments told apart.
bool mentionsKeyword(const QString &sql, std::initializer_list<QStringView> keywords)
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
            const QStringView word = QStringView(sql).mid(start, i - start);
            for (const QStringView keyword : keywords)
                if (word.compare(keyword, Qt::CaseInsensitive) == 0)
                    return true;
        } else {
            ++i;
        }
    }
    return false;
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

// Every column after the rowid comes straight from a column of the table.
bool columnsAreTheTables(const Statement &statement, const QString &table)
{
    for (int i = 1; i < statement.columnCount(); ++i)
        if (statement.tableName(i) != table || statement.originName(i).isEmpty())
            return false;
    return true;
}

AnalysedQuery readOnly(Statement statement, const QList<Variant> &parameters)
{
    return {std::move(statement), false, {}, {}, {}, parameters};
}

} // namespace

AnalysedQuery analyseQuery(Database &database, const QString &query, const QList<Variant> &parameters)
{
    const QByteArray sql = query.toUtf8();
    QueryShape shape;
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

    static const QRegularExpression plainSelect(QStringLiteral(R"(^\s*select\s+(?!distinct\b|all\b))"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QString first = QString::fromUtf8(plain.text());
    const QRegularExpressionMatch select = plainSelect.match(first);
    std::optional<QString> rowidName;
    if (!shape.oneTable || shape.selects != 1 || shape.table.isEmpty() || !select.hasMatch()
        // A row of a grouping query stands for many rows of the table, and a bare column of it
        // names none of them.
        || mentionsKeyword(query, {u"GROUP", u"HAVING"}) || !(rowidName = rowidNameFor(database, shape.table)))
        return readOnly(std::move(plain), parameters);

    QString body = first.mid(select.capturedLength()).trimmed();
    if (body.endsWith(u';'))
        body.chop(1);
    const QByteArray rewritten = (QStringLiteral("SELECT %1, ").arg(*rowidName) + body).toUtf8();
    // A limit picks its rows in the engine's order, which an ordering put around it would not
    // change; such a query keeps that order, as does one that orders its rows itself.
    const bool inRowidOrder = !mentionsKeyword(query, {u"ORDER", u"LIMIT"});
    const QByteArray delivered = inRowidOrder ? QByteArrayLiteral("SELECT * FROM (") + rewritten + QByteArrayLiteral("\n) ORDER BY 1") : rewritten;
    try {
        Statement withRowid = database.prepare(delivered, QStringLiteral("running the query"));
        // The rewrite only puts the rowid before the query's own columns and wraps it whole, so
        // its parameters are the query's, in the same order.
        if (!columnsAreTheTables(withRowid, shape.table) || withRowid.parameterCount() != plain.parameterCount())
            return readOnly(std::move(plain), parameters);
        withRowid.bindAll(parameters);
        withRowid.setDoing(QStringLiteral("reading a row"));
        return {std::move(withRowid), true, shape.table, *rowidName, inRowidOrder ? rewritten : QByteArray(), parameters};
    } catch (const Failure &) {
        // A table without rowids: its rows are read as they are, and cannot be saved.
        return readOnly(std::move(plain), parameters);
    }
}

QByteArray highestRowidQuery(const QByteArray &rowidQuery)
{
    return QByteArrayLiteral("SELECT * FROM (") + rowidQuery + QByteArrayLiteral("\n) ORDER BY 1 DESC LIMIT 1");
}

} // namespace olbra
