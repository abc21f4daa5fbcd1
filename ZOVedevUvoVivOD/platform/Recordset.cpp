/*
 * Implements recordsets over SQLite: converting values to a column's kind, preparing a query into
 * a Cursor, and reading, moving to the last row and saving rows. Cursor::create prepares the query
 * under an authorizer that records what it reads, refuses anything but one read-only query, and
 * rewrites a plain select of one table to deliver the rowid first, which makes it updatable.
 * Values are read in the engine's own storage types and converted to the declared kind on each
 * access. Edits wait in m_pending until update() writes them with INSERT or UPDATE … RETURNING and
 * takes the saved row back. Recordset owns its cursor; FieldCollection and Field hold weak
 * pointers and check on every call that it is alive and open.
 */
#include "Recordset.h"

#include "Engine.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace olbra {

// ---- conversions -------------------------------------------------------------------------------

Kind kindOfDeclaredType(const char *declaredType)
{
    // An expression column has no declared type and so no kind.
    if (!declaredType)
        return Kind::Empty;
    // Only the leading word counts: trimmed, cut at the first character outside letters, digits
    // and underscore, then uppercased. "varchar(255)" gives VARCHAR, so Text; "unsigned big int"
    // gives UNSIGNED, so Empty.
    const QString word = QString::fromUtf8(declaredType).trimmed().section(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), 0, 0).toUpper();
    static const std::map<QString, Kind> kinds = {
        {QStringLiteral("BYTE"), Kind::Byte},         {QStringLiteral("TINYINT"), Kind::Byte},
        {QStringLiteral("SHORT"), Kind::Integer},     {QStringLiteral("SMALLINT"), Kind::Integer},
        {QStringLiteral("INTEGER2"), Kind::Integer},  {QStringLiteral("LONG"), Kind::Long},
        {QStringLiteral("INT"), Kind::Long},          {QStringLiteral("INTEGER"), Kind::Long},
        {QStringLiteral("INTEGER4"), Kind::Long},     {QStringLiteral("COUNTER"), Kind::Long},
        {QStringLiteral("AUTOINCREMENT"), Kind::Long}, {QStringLiteral("SINGLE"), Kind::Single},
        {QStringLiteral("REAL"), Kind::Single},       {QStringLiteral("FLOAT4"), Kind::Single},
        {QStringLiteral("DOUBLE"), Kind::Double},     {QStringLiteral("FLOAT"), Kind::Double},
        {QStringLiteral("FLOAT8"), Kind::Double},     {QStringLiteral("NUMBER"), Kind::Double},
        {QStringLiteral("DATE"), Kind::Date},         {QStringLiteral("DATETIME"), Kind::Date},
        {QStringLiteral("TIME"), Kind::Date},         {QStringLiteral("TIMESTAMP"), Kind::Date},
        {QStringLiteral("TEXT"), Kind::Text},         {QStringLiteral("CHAR"), Kind::Text},
        {QStringLiteral("VARCHAR"), Kind::Text},      {QStringLiteral("MEMO"), Kind::Text},
        {QStringLiteral("LONGTEXT"), Kind::Text},     {QStringLiteral("BIT"), Kind::Boolean},
        {QStringLiteral("YESNO"), Kind::Boolean},     {QStringLiteral("LOGICAL"), Kind::Boolean},
        {QStringLiteral("BOOLEAN"), Kind::Boolean},
    };
    // Unknown words give Empty, which toColumnKind passes through without conversion.
    const auto found = kinds.find(word);
    return found == kinds.end() ? Kind::Empty : found->second;
}

namespace {

// The detail sits between the value's kind and "cannot be stored", e.g. "Type mismatch: Text "abc"
// is not a number and cannot be stored as Long".
[[noreturn]] void mismatch(const Variant &value, Kind columnKind, const QString &detail = {})
{
    throw Failure(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: %1%2 cannot be stored as %3")
                                               .arg(kindName(value.kind()), detail, kindName(columnKind)));
}

// A number for a numeric column: finite numbers as they are, text only when it wholly reads as one.
double numberFor(const Variant &value, Kind columnKind)
{
    // NaN is refused as a mismatch and infinity as an overflow, named Single for Single columns
    // and Double for every other kind, integer and boolean columns included.
    if (value.isNumber()) {
        const double number = value.toDouble();
        if (std::isnan(number))
            mismatch(value, columnKind, QStringLiteral(" nan is not a number and"));
        if (std::isinf(number))
            throw overflow(numberText(number), columnKind == Kind::Single ? Kind::Single : Kind::Double);
        return number;
    }
    if (value.kind() == Kind::Text) {
        if (const auto number = parseNumber(value.toText()))
            return *number;
        // Only the first 40 characters of the text are quoted in the message.
        mismatch(value, columnKind, QStringLiteral(" \"%1\" is not a number and").arg(value.toText().left(40)));
    }
    mismatch(value, columnKind);
}

// Whole numbers round half to even, as the database rounds a fraction stored into an integer column.
template <class Int>
Int wholeFor(const Variant &value, Kind columnKind)
{
    // Whole-number kinds and Boolean go through toLong with no detour over double, so large values
    // keep every digit before the range check against Int.
    switch (value.kind()) {
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::Boolean: {
        const std::int64_t whole = value.toLong();
        if (whole < std::numeric_limits<Int>::min() || whole > std::numeric_limits<Int>::max())
            throw overflow(QString::number(whole), columnKind);
        return static_cast<Int>(whole);
    }
    default: break;
    }
    const double number = numberFor(value, columnKind);
    // With the default rounding mode nearbyint rounds half to even: 2.5 becomes 2, 3.5 becomes 4,
    // and 255.5 becomes 256, which then overflows a Byte column.
    const double whole = std::nearbyint(number);
    // NaN was already refused by numberFor, so these comparisons see a real number.
    if (whole < std::numeric_limits<Int>::min() || whole > std::numeric_limits<Int>::max())
        throw overflow(numberText(number), columnKind);
    return static_cast<Int>(whole);
}

QString textFor(const Variant &value)
{
    switch (value.kind()) {
    // Booleans become "True" or "False", dates their ISO text; any kind not listed is refused.
    case Kind::Text: return value.toText();
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long: return QString::number(value.toLong());
    case Kind::Single: return numberText(value.toSingle());
    case Kind::Double: return numberText(value.toDouble());
    case Kind::Date: return value.toDate().toIso();
    case Kind::Boolean: return value.toBoolean() ? QStringLiteral("True") : QStringLiteral("False");
    default: mismatch(value, Kind::Text);
    }
}

bool booleanFor(const Variant &value)
{
    // The words are compared case-insensitively after trimming; any other text must read as a
    // number, nonzero meaning true: "2" gives true, "0" false, "maybe" a mismatch.
    if (value.kind() == Kind::Text) {
        const QString text = value.toText().trimmed();
        for (const char *yes : {"true", "yes", "on"})
            if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
                return true;
        for (const char *no : {"false", "no", "off"})
            if (text.compare(QLatin1String(no), Qt::CaseInsensitive) == 0)
                return false;
    }
    return numberFor(value, Kind::Boolean) != 0;
}

} // namespace

Variant toColumnKind(const Variant &value, Kind columnKind)
{
    // Null and Empty become Null for every column kind, so clearing a field never fails
    // conversion.
    if (value.isNull() || value.isEmpty())
        return Variant::ofNull();
    switch (columnKind) {
    case Kind::Empty:
    case Kind::Null:
        // The engine would store a NaN as Null: refused like any other number the column cannot hold.
        if (value.isNumber())
            numberFor(value, value.kind());
        return value;
    // std::uint8_t limits a Byte column to 0 through 255: -1 or 256 overflow.
    case Kind::Byte: return Variant::ofByte(wholeFor<std::uint8_t>(value, columnKind));
    case Kind::Integer: return Variant::ofInteger(wholeFor<std::int16_t>(value, columnKind));
    case Kind::Long: return Variant::ofLong(wholeFor<std::int32_t>(value, columnKind));
    case Kind::Single: {
        const double number = numberFor(value, columnKind);
        // Magnitudes beyond the largest float overflow, e.g. 1e39; a value already Single is
        // returned as it is, without a second rounding.
        if (std::fabs(number) > std::numeric_limits<float>::max())
            throw overflow(numberText(number), columnKind);
        return value.kind() == Kind::Single ? value : Variant::ofSingle(static_cast<float>(number));
    }
    case Kind::Double: return Variant::ofDouble(numberFor(value, columnKind));
    // A Date column takes a date or text that parseDate reads; numbers and other kinds are
    // refused.
    case Kind::Date:
        if (value.kind() == Kind::Date)
            return value;
        if (value.kind() == Kind::Text) {
            if (const auto date = parseDate(value.toText()))
                return Variant::ofDate(*date);
            mismatch(value, columnKind, QStringLiteral(" \"%1\" is not a date and").arg(value.toText().left(40)));
        }
        mismatch(value, columnKind);
    case Kind::Text: return Variant::ofText(textFor(value));
    case Kind::Boolean: return Variant::ofBoolean(booleanFor(value));
    }
    // Reached only for a column kind outside the cases above.
    mismatch(value, columnKind);
}

namespace {

Variant naturalValue(sqlite3_stmt *statement, int column)
{
    // The engine's storage class of this one value decides, not the column's declared type.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: return Variant::ofNull();
    case SQLITE_INTEGER: {
        const sqlite3_int64 number = sqlite3_column_int64(statement, column);
        // Integers within 32 bits become Long; larger ones become Double, e.g. 3000000000, and
        // lose exactness past 2^53.
        if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max())
            return Variant::ofLong(static_cast<std::int32_t>(number));
        return Variant::ofDouble(static_cast<double>(number));
    }
    case SQLITE_FLOAT: return Variant::ofDouble(sqlite3_column_double(statement, column));
    default: {
        // Text, and anything else as the engine reads it as text.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        // The byte count is asked after sqlite3_column_text, as SQLite requires, so it measures
        // the UTF-8 text just produced.
        return Variant::ofText(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    }
}

void bindValue(const Database &database, sqlite3_stmt *statement, int parameter, const Variant &value)
{
    int rc = SQLITE_OK;
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: rc = sqlite3_bind_null(statement, parameter); break;
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    // Whole kinds and Boolean are all bound as 64-bit integers.
    case Kind::Boolean: rc = sqlite3_bind_int64(statement, parameter, value.toLong()); break;
    case Kind::Single:
    case Kind::Double: rc = sqlite3_bind_double(statement, parameter, value.toDouble()); break;
    // Dates are stored as their ISO text, the same form textFor gives.
    case Kind::Date: {
        const QByteArray text = value.toDate().toIso().toUtf8();
        // SQLITE_TRANSIENT has SQLite take its own copy, since text is a local that ends with this
        // case.
        rc = sqlite3_bind_text(statement, parameter, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case Kind::Text: {
        const QByteArray text = value.toText().toUtf8();
        rc = sqlite3_bind_text(statement, parameter, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK)
        throw engineFailure(database.handle(), rc, QStringLiteral("binding a value"));
}

// What the query reads, as the engine reports it while preparing.
struct QueryShape {
    // The first table of the main schema that the query reads; oneTable is cleared by a second
    // table or by a table of another schema.
    QString table;
    bool oneTable = true;
    // One for each SELECT the engine compiles, so subqueries and compound parts raise it above 1.
    int selects = 0;
    bool pragma = false;
};

// Installed as the authorizer while the query is prepared; it returns SQLITE_OK for every action,
// so it only observes and refuses nothing.
int watchShape(void *shape, int action, const char *table, const char *, const char *database, const char *)
{
    auto *seen = static_cast<QueryShape *>(shape);
    if (action == SQLITE_PRAGMA)
        seen->pragma = true;
    if (action == SQLITE_SELECT)
        ++seen->selects;
    if (action == SQLITE_READ && table) {
        const QString name = QString::fromUtf8(table);
        // A null schema name is taken as the main schema.
        if (database && qstrcmp(database, "main") != 0)
            seen->oneTable = false;
        else if (seen->table.isEmpty())
            seen->table = name;
        else if (seen->table != name)
            seen->oneTable = false;
    }
    return SQLITE_OK;
}

// Whether the query names one of the keywords outside quotes and comments.
bool mentionsKeyword(const QString &sql, std::initializer_list<QStringView> keywords)
{
    // Walks the text once, skipping quoted strings, quoted identifiers and comments, and compares
    // whole words: "SELECT "group" FROM t" has no GROUP, "… GROUP BY a" has, and order_date is one
    // word, not ORDER.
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
                // Inside quotes a doubled quote character, as in 'it''s', stays in the string;
                // brackets have no such doubling.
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
            // An unclosed block comment runs to the end of the text.
            i = end < 0 ? size : end + 2;
        } else if (c.isLetter() || c == u'_') {
            const qsizetype start = i;
            // After its first letter or underscore a word may hold digits, underscores and dollar
            // signs.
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

std::optional<QString> rowidNameFor(const Database &database, const QString &table)
{
    Statement info = database.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"), QStringLiteral("reading the table"));
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(info.get(), 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    QStringList columns;
    while (sqlite3_step(info.get()) == SQLITE_ROW)
        columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 0)));
    // The first of rowid, _rowid_ and oid that no column takes names the rowid: a table with a
    // column rowid gets _rowid_; with all three taken the query stays read-only.
    for (const char *candidate : {"rowid", "_rowid_", "oid"})
        if (!columns.contains(QLatin1String(candidate), Qt::CaseInsensitive))
            return QString::fromLatin1(candidate);
    return std::nullopt;
}

} // namespace

// ---- cursor ------------------------------------------------------------------------------------

std::shared_ptr<Cursor> Cursor::create(std::shared_ptr<Database> database, const QString &query)
{
    // The request's time starts before any engine work on the query.
    sqlite3 *db = database->handle();
    database->armDeadline();
    const QByteArray sql = query.toUtf8();
    QueryShape shape;
    // The authorizer watches only this prepare and is removed right after, whatever its result, so
    // shape, a local, is never reached later.
    sqlite3_set_authorizer(db, watchShape, &shape);
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &raw, &tail);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    // Owned before rc is checked, so the statement is finalized on every path out.
    Statement plain(raw);
    if (rc != SQLITE_OK)
        throw engineFailure(db, rc, QStringLiteral("running the query"));
    // tail points just past the first statement; its length in bytes bounds the text later matched
    // as the plain select.
    const qsizetype firstLength = tail ? tail - sql.constData() : sql.size();
    // Text that is empty or only comments prepares with SQLITE_OK and no statement.
    if (!plain)
        throw Failure(ErrorCode::TypeMismatch, QStringLiteral("The query is empty"));
    // What follows the query may be blanks and comments, but no second statement. A pragma can
    // change the connection or the file (locking_mode, optimize) although the engine counts some as
    // reading only.
    bool more = false;
    const char *end = sql.constData() + sql.size();
    // Each remaining piece is prepared only to see whether it holds a statement: "SELECT 1; --
    // end" passes, "SELECT 1; SELECT 2" does not, and a piece that fails to prepare counts as
    // more.
    while (!more && tail && tail < end) {
        sqlite3_stmt *next = nullptr;
        const int nextRc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, &tail);
        more = nextRc != SQLITE_OK || next != nullptr;
        sqlite3_finalize(next);
    }
    if (more || shape.pragma || !sqlite3_stmt_readonly(plain.get()) || sqlite3_column_count(plain.get()) == 0)
        throw Failure(ErrorCode::TypeMismatch, QStringLiteral("A recordset takes one query that only reads: %1").arg(query.left(200)));

    // A query of one table gets the rowid delivered first, so that a save writes exactly its row.
    // When it orders nothing itself it is delivered in rising rowid order, the order in which the
    // rows were added, whatever indexes and statistics the file holds: its last row is then the
    // newest, and the highest rowid finds it without reading the rest.
    Statement withRowid;
    QByteArray rowidQuery;
    std::optional<QString> rowidName;
    // SELECT DISTINCT and SELECT ALL do not match, so they are never rewritten and stay read-only.
    static const QRegularExpression plainSelect(QStringLiteral(R"(^\s*select\s+(?!distinct\b|all\b))"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QString firstStatement = QString::fromUtf8(sql.constData(), firstLength);
    const QRegularExpressionMatch select = plainSelect.match(firstStatement);
    // The assignment to rowidName runs last, only once the one-table, one-select, plain-select and
    // no-grouping tests have passed.
    if (shape.oneTable && shape.selects == 1 && !shape.table.isEmpty() && select.hasMatch()
        // A row of a grouping query stands for many rows of the table, and a bare column of it
        // names none of them.
        && !mentionsKeyword(query, {u"GROUP", u"HAVING"})
        && (rowidName = rowidNameFor(*database, shape.table))) {
        // With rowid free, "SELECT a, b FROM t WHERE a > 1;" becomes "SELECT rowid, a, b FROM t
        // WHERE a > 1", and without ORDER or LIMIT is delivered as "SELECT * FROM (…\n) ORDER BY
        // 1".
        QString body = firstStatement.mid(select.capturedLength()).trimmed();
        if (body.endsWith(u';'))
            body.chop(1);
        const QByteArray rewritten = (QStringLiteral("SELECT %1, ").arg(*rowidName) + body).toUtf8();
        QByteArray delivered = rewritten;
        // A limit picks its rows in the engine's order, which an ordering put around it would not
        // change; such a query keeps that order and is walked to its end.
        if (!mentionsKeyword(query, {u"ORDER", u"LIMIT"})) {
            rowidQuery = rewritten;
            // The newline before the closing parenthesis keeps a trailing line comment of the body
            // from swallowing it.
            delivered = QByteArrayLiteral("SELECT * FROM (") + rewritten + QByteArrayLiteral("\n) ORDER BY 1");
        }
        raw = nullptr;
        // A rewrite that does not prepare leaves withRowid empty: the plain statement is used and
        // the recordset is read-only.
        if (sqlite3_prepare_v2(db, delivered.constData(), static_cast<int>(delivered.size()), &raw, nullptr) == SQLITE_OK)
            withRowid.reset(raw);
        else
            sqlite3_finalize(raw);
    }
    // Every column after the rowid must come straight from a column of that table; a computed
    // column such as a + 1 or a constant has no origin and makes the recordset read-only.
    if (withRowid) {
        const int count = sqlite3_column_count(withRowid.get());
        for (int i = 1; i < count && withRowid; ++i) {
            const char *table = sqlite3_column_table_name(withRowid.get(), i);
            const char *origin = sqlite3_column_origin_name(withRowid.get(), i);
            if (!table || !origin || QString::fromUtf8(table) != shape.table)
                withRowid.reset();
        }
    }

    const bool updatable = static_cast<bool>(withRowid);
    // The constructor is private, hence new rather than make_shared.
    std::shared_ptr<Cursor> cursor(new Cursor(database, updatable ? std::move(withRowid) : std::move(plain)));
    sqlite3_stmt *statement = cursor->m_statement.get();
    cursor->m_updatable = updatable;
    // With 1 the rowid column stays out of the fields: field 0 is statement column 1.
    cursor->m_firstColumn = updatable ? 1 : 0;
    if (updatable) {
        cursor->m_table = shape.table;
        cursor->m_rowidName = *rowidName;
        cursor->m_rowidQuery = rowidQuery;
    }
    // Origin stays empty for columns that are not table columns; their kind comes from the
    // declared type, Empty for expressions.
    for (int i = cursor->m_firstColumn; i < sqlite3_column_count(statement); ++i) {
        const char *origin = sqlite3_column_origin_name(statement, i);
        cursor->m_columns.push_back({QString::fromUtf8(sqlite3_column_name(statement, i)),
                                     origin ? QString::fromUtf8(origin) : QString(),
                                     kindOfDeclaredType(sqlite3_column_decltype(statement, i))});
    }
    // Registered so that suspendReaders can reach it before a write.
    database->registerCursor(cursor);
    // The first row is read at once: a query with no rows opens with BOF and EOF both true.
    cursor->m_bof = cursor->m_eof = !cursor->step();
    return cursor;
}

// On any result but a row the statement is reset, so the next step starts again from the first
// row; an engine failure is thrown only after that reset.
bool Cursor::step()
{
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW) {
        m_live = true;
        readRow();
        return true;
    }
    m_live = false;
    sqlite3_reset(m_statement.get());
    if (rc != SQLITE_DONE)
        throw engineFailure(m_database->handle(), rc, QStringLiteral("reading a row"));
    return false;
}

// When updatable the rowid comes from column 0 and every field is read one column further on.
void Cursor::readRow()
{
    sqlite3_stmt *statement = m_statement.get();
    if (m_updatable)
        m_rowid = sqlite3_column_int64(statement, 0);
    m_row.resize(m_columns.size());
    for (int i = 0; i < columnCount(); ++i)
        m_row[i] = naturalValue(statement, i + m_firstColumn);
}

// Reads one row straight from the table by its rowid, selecting the columns' origins in field
// order, so m_row matches m_columns as a statement row would.
void Cursor::refetch(std::int64_t rowid)
{
    QStringList names;
    for (const ColumnInfo &column : m_columns)
        names << quoteIdentifier(column.origin);
    Statement row = m_database->prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                            .arg(names.join(QStringLiteral(", ")), quoteIdentifier(m_table), m_rowidName),
                                        QStringLiteral("reading the saved row"));
    sqlite3_bind_int64(row.get(), 1, rowid);
    const int rc = sqlite3_step(row.get());
    // No row means the rowid is gone from the table.
    if (rc == SQLITE_DONE)
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("The row no longer exists in table %1").arg(m_table));
    if (rc != SQLITE_ROW)
        throw engineFailure(m_database->handle(), rc, QStringLiteral("reading the saved row"));
    m_rowid = rowid;
    m_row.resize(m_columns.size());
    for (int i = 0; i < columnCount(); ++i)
        m_row[i] = naturalValue(row.get(), i);
}

// Both the recordset and its connection must be open.
void Cursor::checkOpen() const
{
    if (!m_open)
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed when the recordset is closed"));
    if (!m_database->isOpen())
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed when the connection is closed"));
}

void Cursor::checkUpdatable() const
{
    if (!m_updatable)
        throw Failure(ErrorCode::NotUpdatable,
                      QStringLiteral("The recordset cannot be changed: its rows are not rows of one table that can be saved"));
}

void Cursor::checkCurrentRow() const
{
    // A new row being added counts as current even at BOF or EOF.
    if (m_edit != Edit::New && (m_bof || m_eof))
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: there is no current row"));
}

void Cursor::checkNoPendingEdit() const
{
    if (m_edit != Edit::None)
        throw Failure(ErrorCode::NotUpdatable, QStringLiteral("The current row has unsaved changes: call Update first"));
}

const ColumnInfo &Cursor::column(int index) const
{
    checkOpen();
    // Positions run from 0 to columnCount() - 1.
    if (index < 0 || index >= columnCount())
        throw Failure(ErrorCode::ItemNotFound,
                      QStringLiteral("Item cannot be found: no field at position %1 of %2").arg(index).arg(columnCount()));
    return m_columns[index];
}

int Cursor::indexOf(const QString &name) const
{
    checkOpen();
    // Names compare case-insensitively and the first match wins when two fields share a name.
    for (int i = 0; i < columnCount(); ++i)
        if (m_columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw Failure(ErrorCode::ItemNotFound, QStringLiteral("Item cannot be found: no field named '%1'").arg(name));
}

Failure Cursor::fieldFailure(const Failure &failure, int index) const
{
    // Keeps the number and adds the field's name, e.g. "… cannot be stored as Long (field
    // 'price')".
    return Failure(failure.number(), QStringLiteral("%1 (field '%2')").arg(failure.description(), m_columns[index].name));
}

Variant Cursor::value(int index) const
{
    const ColumnInfo &info = column(index);
    checkCurrentRow();
    // Pending values were already converted by setValue.
    if (const auto pending = m_pending.find(index); pending != m_pending.end())
        return pending->second;
    // Fields of a new row not set yet read Null.
    if (m_edit == Edit::New)
        return Variant::ofNull();
    try {
        // Converted on every read: text "abc" stored in an INTEGER column fails here, with the
        // field's name.
        return toColumnKind(m_row[index], info.kind);
    } catch (const Failure &failure) {
        throw fieldFailure(failure, index);
    }
}

void Cursor::setValue(int index, const Variant &value)
{
    const ColumnInfo &info = column(index);
    checkUpdatable();
    checkCurrentRow();
    Variant converted;
    try {
        // Converting now makes a bad value fail at the assignment, not later at Update.
        converted = toColumnKind(value, info.kind);
    } catch (const Failure &failure) {
        throw fieldFailure(failure, index);
    }
    // A second assignment to the same field replaces the first.
    m_pending[index] = std::move(converted);
    if (m_edit == Edit::None)
        m_edit = Edit::Change;
}

void Cursor::moveLast()
{
    checkOpen();
    m_database->armDeadline();
    checkNoPendingEdit();
    // Both flags true means the recordset has no rows, from the start or after a restart found
    // none.
    if (m_bof && m_eof)
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: the recordset has no rows"));
    // Not live after a save, after a suspend, or once the statement was read to its end.
    if (!m_live) {
        // Start the query again: after a save, or once it was read to its end.
        if (!step()) {
            m_bof = m_eof = true;
            throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: the recordset has no rows"));
        }
    }
    sqlite3_stmt *statement = m_statement.get();
    // In rowid order the last row has the highest rowid, found by a separate query; the statement
    // is reset, and the row is read from the table only when the cursor is not already on it.
    if (!m_rowidQuery.isEmpty()) {
        const std::int64_t last = highestRowid();
        m_live = false;
        sqlite3_reset(statement);
        if (last != m_rowid)
            refetch(last);
    } else if (m_updatable) {
        // Only the rowid of each row is read on the way; the last row is fetched once at the end,
        // so that the time and memory of the walk do not depend on the rows' contents.
        std::int64_t last = m_rowid;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            last = sqlite3_column_int64(statement, 0);
        m_live = false;
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE)
            throw engineFailure(m_database->handle(), rc, QStringLiteral("moving to the last row"));
        if (last != m_rowid)
            refetch(last);
    } else {
        // A read-only recordset has no rowid to refetch by, so every row is read in full up to the
        // last.
        while (m_live)
            step();
        // step() left the last row read; the statement has ended.
    }
    // Every path that reaches here stands on a row.
    m_bof = m_eof = false;
}

// The rows come in rising rowid order, so the last one is the highest rowid the query keeps; the
// engine finds it by reading the table backwards from its end. Asked while the statement still
// stands on a row, it sees the same rows as a walk to the end would.
std::int64_t Cursor::highestRowid() const
{
    // For rowidQuery "SELECT rowid, a FROM t WHERE a > 1" this gives "SELECT * FROM (SELECT rowid,
    // a FROM t WHERE a > 1\n) ORDER BY 1 DESC LIMIT 1".
    const QByteArray last = QByteArrayLiteral("SELECT * FROM (") + m_rowidQuery + QByteArrayLiteral("\n) ORDER BY 1 DESC LIMIT 1");
    Statement highest = m_database->prepare(QString::fromUtf8(last), QStringLiteral("moving to the last row"));
    const int rc = sqlite3_step(highest.get());
    if (rc == SQLITE_ROW)
        return sqlite3_column_int64(highest.get(), 0);
    // No row here means the rows the recordset had are gone.
    if (rc == SQLITE_DONE)
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: the recordset has no rows"));
    throw engineFailure(m_database->handle(), rc, QStringLiteral("moving to the last row"));
}

// Needs no current row; fields read Null until set, and Update inserts the row.
void Cursor::addNew()
{
    checkOpen();
    checkUpdatable();
    checkNoPendingEdit();
    m_edit = Edit::New;
    m_pending.clear();
}

void Cursor::update()
{
    checkOpen();
    m_database->armDeadline();
    checkCurrentRow();
    // Nothing to save: the edit state is cleared with no engine work. A call with no current row
    // fails above even then.
    if (m_edit == Edit::None || (m_edit == Edit::Change && m_pending.empty())) {
        m_edit = Edit::None;
        return;
    }
    checkUpdatable();

    // m_pending is ordered by field index, so the names here and the bindings below come in the
    // same order and the placeholders line up.
    QStringList names;
    for (const auto &[index, value] : m_pending)
        names << quoteIdentifier(m_columns[index].origin);
    // The saved row comes back from the same statement, as the file now holds it, and by its rowid
    // even when the save changed that (a new key in an INTEGER PRIMARY KEY column).
    QStringList saved{m_rowidName};
    // The rowid name first and then every field's origin, so column 0 of RETURNING is the rowid
    // and column i + 1 is field i.
    for (const ColumnInfo &column : m_columns)
        saved << quoteIdentifier(column.origin);
    QString sql;
    if (m_edit == Edit::New) {
        // Pending {0: x, 2: y} with origins a and c gives INSERT INTO t (a, c) VALUES (?, ?),
        // names quoted; with nothing set the table's defaults fill the row.
        sql = names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdentifier(m_table))
                              : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(quoteIdentifier(m_table), names.join(QStringLiteral(", ")),
                                         QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    } else {
        for (QString &name : names)
            name += QStringLiteral(" = ?");
        // The rowid name is one of the three built-in names and goes in unquoted; its value is the
        // last parameter, bound below.
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                  .arg(quoteIdentifier(m_table), names.join(QStringLiteral(", ")), m_rowidName);
    }
    sql += QStringLiteral(" RETURNING ") + saved.join(QStringLiteral(", "));

    // A read still in progress would hold the write back in an open transaction.
    m_database->suspendReaders();
    Statement write = m_database->prepare(sql, QStringLiteral("saving the row"));
    int parameter = 0;
    for (const auto &[index, value] : m_pending)
        bindValue(*m_database, write.get(), ++parameter, value);
    if (m_edit == Edit::Change)
        sqlite3_bind_int64(write.get(), ++parameter, m_rowid);
    int rc = sqlite3_step(write.get());
    // An UPDATE that matched no row returns none: the row was deleted since it was read.
    if (rc == SQLITE_DONE)
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("The row no longer exists in table %1").arg(m_table));
    if (rc != SQLITE_ROW)
        throw engineFailure(m_database->handle(), rc, QStringLiteral("saving the row"));
    const std::int64_t rowid = sqlite3_column_int64(write.get(), 0);
    std::vector<Variant> row(m_columns.size());
    for (int i = 0; i < columnCount(); ++i)
        row[i] = naturalValue(write.get(), i + 1);
    // The statement's end commits the save; a failure there (another program's lock) undoes it,
    // and the changes stay to be saved again.
    rc = sqlite3_step(write.get());
    if (rc != SQLITE_DONE)
        throw engineFailure(m_database->handle(), rc, QStringLiteral("saving the row"));
    // The write statement is finalized before the cursor's state changes.
    write.reset();

    // Only reached after the save succeeded; an earlier failure leaves the edit and its values in
    // place for another Update.
    m_edit = Edit::None;
    m_pending.clear();
    m_rowid = rowid;
    m_row = std::move(row);
    // The cursor now stands on the saved row, even after adding one while at BOF or EOF.
    m_bof = m_eof = false;
}

void Cursor::suspend() noexcept
{
    // Only the statement is reset: the current row stays in m_row and readable, and the next move
    // starts the query again.
    if (m_live && m_statement) {
        sqlite3_reset(m_statement.get());
        m_live = false;
    }
}

void Cursor::close() noexcept
{
    // Finalizes the statement and drops unsaved edits without writing them; the database stays
    // shared.
    m_statement.reset();
    m_open = false;
    m_live = false;
    m_row.clear();
    m_pending.clear();
    m_edit = Edit::None;
}

// ---- the public handles ------------------------------------------------------------------------

Recordset::Recordset(std::shared_ptr<Cursor> cursor) : m_cursor(std::move(cursor)) {}

Recordset::~Recordset()
{
    // Released without Close: the statement goes, nothing unsaved is written.
    m_cursor->close();
}

// Every public call but State passes through here, so a closed recordset or connection fails with
// ObjectClosed.
const std::shared_ptr<Cursor> &Recordset::open() const
{
    m_cursor->checkOpen();
    return m_cursor;
}

FieldCollection Recordset::Fields() const { return FieldCollection(open()); }
bool Recordset::isBOF() const { return open()->isBOF(); }
bool Recordset::isEOF() const { return open()->isEOF(); }
// Reports Closed instead of failing, so it can be asked of a closed recordset.
std::int32_t Recordset::State() const { return m_cursor->isOpen() ? Open : Closed; }
bool Recordset::isUpdatable() const { return open()->isUpdatable(); }
void Recordset::MoveLast() { open()->moveLast(); }
void Recordset::AddNew() { open()->addNew(); }
void Recordset::Update() { open()->update(); }

void Recordset::Close()
{
    // Closing one already closed fails in open().
    open()->close();
}

std::shared_ptr<Cursor> FieldCollection::cursor() const
{
    // A weak pointer, so a Field or collection outliving its Recordset fails with ObjectClosed
    // instead of reaching a destroyed cursor.
    auto cursor = m_cursor.lock();
    if (!cursor)
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed: the recordset was released"));
    cursor->checkOpen();
    return cursor;
}

int FieldCollection::Count() const { return cursor()->columnCount(); }

Field FieldCollection::Item(int position) const
{
    // Called only for its range check: an invalid position fails before a Field is made.
    cursor()->column(position);
    return Field(m_cursor, position);
}

// The name is resolved to a position once, when the Field is made.
Field FieldCollection::Item(const QString &name) const { return Field(m_cursor, cursor()->indexOf(name)); }

std::shared_ptr<Cursor> Field::cursor() const
{
    auto cursor = m_cursor.lock();
    if (!cursor)
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed: the recordset was released"));
    cursor->checkOpen();
    return cursor;
}

QString Field::Name() const { return cursor()->column(m_index).name; }
Kind Field::ColumnKind() const { return cursor()->column(m_index).kind; }
Variant Field::Value() const { return cursor()->value(m_index); }
void Field::setValue(const Variant &value) { cursor()->setValue(m_index, value); }

} // namespace olbra
