#include "engine/Cursor.h"

#include "data/ColumnKind.h"
#include "engine/Database.h"
#include "engine/QueryAnalysis.h"

#include <QStringList>

namespace olbra {

std::shared_ptr<Cursor> Cursor::create(std::shared_ptr<Database> database, const QString &query, const QList<Variant> &parameters)
{
    // A connection that only reads writes no row: its recordsets prepare their query alone.
    const bool readsOnly = database->isReadOnly();
    AnalysedQuery analysed = readsOnly ? analyseQueryToRead(*database, query, parameters) : analyseQuery(*database, query, parameters);
    std::shared_ptr<Cursor> cursor(new Cursor(database, std::move(analysed.statement)));
    cursor->m_readsOnly = readsOnly;
    cursor->m_updatable = analysed.updatable;
    cursor->m_firstColumn = analysed.rowidFirst ? 1 : 0;
    cursor->m_table = analysed.table;
    cursor->m_rowidName = analysed.rowidName;
    cursor->m_rowidQuery = analysed.rowidQuery;
    cursor->m_parameters = std::move(analysed.parameters);
    const Statement &statement = cursor->m_statement;
    for (int i = cursor->m_firstColumn; i < statement.columnCount(); ++i)
        cursor->m_columns.push_back({statement.columnName(i), statement.originName(i), kindOfDeclaredType(statement.declaredType(i))});
    database->registerCursor(cursor);
    cursor->m_bof = cursor->m_eof = !cursor->step();
    return cursor;
}

bool Cursor::step()
{
    m_live = false;
    if (!m_statement.step())
        return false;
    m_live = true;
    if (m_firstColumn == 1)
        m_rowid = m_statement.int64(0);
    m_row.resize(m_columns.size());
    for (int i = 0; i < columnCount(); ++i)
        m_row[i] = m_statement.value(i + m_firstColumn);
    return true;
}

void Cursor::refetch(std::int64_t rowid)
{
    QStringList names;
    for (const ColumnInfo &column : m_columns)
        names << quoteIdentifier(column.origin);
    Statement row = m_database->prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                            .arg(names.join(QStringLiteral(", ")), quoteIdentifier(m_table), m_rowidName)
                                            .toUtf8(),
                                        QStringLiteral("reading the saved row"));
    row.bind(1, rowid);
    if (!row.step())
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("The row no longer exists in table %1").arg(m_table));
    m_rowid = rowid;
    m_row.resize(m_columns.size());
    for (int i = 0; i < columnCount(); ++i)
        m_row[i] = row.value(i);
}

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
    // Named by its table where it has one, so that a report tells which row was missing.
    if (m_edit != Edit::New && (m_bof || m_eof))
        throw Failure(ErrorCode::NoCurrentRecord, m_table.isEmpty() ? QStringLiteral("Either BOF or EOF is True: there is no current row")
                                                                    : QStringLiteral("Either BOF or EOF is True: there is no current row of table %1").arg(m_table));
}

void Cursor::checkWrites() const
{
    if (m_readsOnly)
        throw Failure(ErrorCode::NotUpdatable,
                      QStringLiteral("The recordset cannot be changed: its connection was opened for reading only")
                          + (m_table.isEmpty() ? QString() : QStringLiteral(" (table %1)").arg(m_table)));
    m_database->checkChangeHolds();
}

void Cursor::checkNoPendingEdit() const
{
    if (m_edit != Edit::None)
        throw Failure(ErrorCode::NotUpdatable, QStringLiteral("The current row has unsaved changes: call Update first"));
}

const ColumnInfo &Cursor::column(int index) const
{
    checkOpen();
    if (index < 0 || index >= columnCount())
        throw Failure(ErrorCode::ItemNotFound,
                      QStringLiteral("Item cannot be found: no field at position %1 of %2").arg(index).arg(columnCount()));
    return m_columns[index];
}

int Cursor::indexOf(const QString &name) const
{
    checkOpen();
    for (int i = 0; i < columnCount(); ++i)
        if (m_columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw Failure(ErrorCode::ItemNotFound, QStringLiteral("Item cannot be found: no field named '%1'").arg(name));
}

Failure Cursor::fieldFailure(const Failure &failure, int index) const
{
    return Failure(failure.number(), QStringLiteral("%1 (field '%2')").arg(failure.description(), m_columns[index].name));
}

Variant Cursor::value(int index) const
{
    const ColumnInfo &info = column(index);
    checkCurrentRow();
    if (const auto pending = m_pending.find(index); pending != m_pending.end())
        return pending->second;
    if (m_edit == Edit::New)
        return Variant::ofNull();
    try {
        return toColumnKind(m_row[index], info.kind);
    } catch (const Failure &failure) {
        throw fieldFailure(failure, index);
    }
}

Variant Cursor::storedValue(int index) const
{
    column(index);
    checkCurrentRow();
    return m_edit == Edit::New ? Variant::ofNull() : m_row[index];
}

void Cursor::setValue(int index, const Variant &value)
{
    const ColumnInfo &info = column(index);
    checkUpdatable();
    checkCurrentRow();
    Variant converted;
    try {
        converted = toColumnKind(value, info.kind);
    } catch (const Failure &failure) {
        throw fieldFailure(failure, index);
    }
    m_pending[index] = std::move(converted);
    if (m_edit == Edit::None)
        m_edit = Edit::Change;
}

void Cursor::moveNext()
{
    checkOpen();
    m_database->armDeadline();
    checkNoPendingEdit();
    if (m_eof)
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: there is no next row"));
    // A read that a save or a move ended cannot go on from where it stood.
    if (!m_live)
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("The read of the rows has ended: there is no next row"));
    m_bof = false;
    m_eof = !step();
}

void Cursor::moveLast()
{
    checkOpen();
    m_database->armDeadline();
    checkNoPendingEdit();
    if (m_bof && m_eof)
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: the recordset has no rows"));
    if (!m_live) {
        // Start the query again: after a save, or once it was read to its end.
        if (!step()) {
            m_bof = m_eof = true;
            throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: the recordset has no rows"));
        }
    }
    if (m_readsOnly && !m_rowidQuery.isEmpty()) {
        // Read as a whole from the end of the table: the row with the highest rowid the query
        // keeps, the one the rowid order would deliver last.
        Statement highest = m_database->prepare(highestRowidQuery(m_rowidQuery), QStringLiteral("moving to the last row"));
        highest.bindAll(m_parameters);
        if (!highest.step())
            throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: the recordset has no rows"));
        std::vector<Variant> row(m_columns.size());
        for (int i = 0; i < columnCount(); ++i)
            row[i] = highest.value(i + 1);
        suspend();
        m_rowid = highest.int64(0);
        m_row = std::move(row);
    } else if (!m_rowidQuery.isEmpty()) {
        const std::int64_t last = highestRowid();
        suspend();
        if (last != m_rowid)
            refetch(last);
    } else if (m_firstColumn == 1) {
        // Only the rowid of each row is read on the way; the last row is fetched once at the end,
        // so that the time and memory of the walk do not depend on the rows' contents.
        std::int64_t last = m_rowid;
        {
            // The walk ends the read, however it ends; later steps are reads of rows again.
            struct Walk {
                Cursor &cursor;
                ~Walk()
                {
                    cursor.m_live = false;
                    cursor.m_statement.setDoing(QStringLiteral("reading a row"));
                }
            } walk{*this};
            m_statement.setDoing(QStringLiteral("moving to the last row"));
            while (m_statement.step())
                last = m_statement.int64(0);
        }
        if (last != m_rowid)
            refetch(last);
    } else {
        while (m_live)
            step();
        // step() left the last row read; the statement has ended.
    }
    m_bof = m_eof = false;
}

// The rows come in rising rowid order, so the last one is the highest rowid the query keeps; the
// engine finds it by reading the table backwards from its end. Asked while the statement still
// stands on a row, it sees the same rows as a walk to the end would.
std::int64_t Cursor::highestRowid() const
{
    Statement highest = m_database->prepare(highestRowidQuery(m_rowidQuery), QStringLiteral("moving to the last row"));
    highest.bindAll(m_parameters);
    if (!highest.step())
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: the recordset has no rows"));
    return highest.int64(0);
}

void Cursor::addNew()
{
    checkOpen();
    checkUpdatable();
    checkWrites();
    checkNoPendingEdit();
    m_edit = Edit::New;
    m_pending.clear();
}

void Cursor::update()
{
    checkOpen();
    m_database->armDeadline();
    checkCurrentRow();
    if (m_edit == Edit::None || (m_edit == Edit::Change && m_pending.empty())) {
        m_edit = Edit::None;
        return;
    }
    checkUpdatable();
    checkWrites();

    QStringList names;
    for (const auto &[index, value] : m_pending)
        names << quoteIdentifier(m_columns[index].origin);
    // The saved row comes back from the same statement, as the file now holds it, and by its rowid
    // even when the save changed that (a new key in an INTEGER PRIMARY KEY column).
    QStringList saved{m_rowidName};
    for (const ColumnInfo &column : m_columns)
        saved << quoteIdentifier(column.origin);
    QString sql;
    if (m_edit == Edit::New) {
        sql = names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdentifier(m_table))
                              : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(quoteIdentifier(m_table), names.join(QStringLiteral(", ")),
                                         QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    } else {
        for (QString &name : names)
            name += QStringLiteral(" = ?");
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                  .arg(quoteIdentifier(m_table), names.join(QStringLiteral(", ")), m_rowidName);
    }
    sql += QStringLiteral(" RETURNING ") + saved.join(QStringLiteral(", "));

    // A read still in progress would hold the write back in an open transaction.
    m_database->suspendReaders();
    Statement write = m_database->prepare(sql.toUtf8(), QStringLiteral("saving the row"));
    int parameter = 0;
    for (const auto &[index, value] : m_pending)
        write.bind(++parameter, value);
    if (m_edit == Edit::Change)
        write.bind(++parameter, m_rowid);
    if (!write.step())
        throw Failure(ErrorCode::NoCurrentRecord, QStringLiteral("The row no longer exists in table %1").arg(m_table));
    const std::int64_t rowid = write.int64(0);
    std::vector<Variant> row(m_columns.size());
    for (int i = 0; i < columnCount(); ++i)
        row[i] = write.value(i + 1);
    // The statement's end finishes the save; a failure there (another program's lock) undoes it,
    // and the changes stay to be saved again.
    write.exec();

    m_edit = Edit::None;
    m_pending.clear();
    m_rowid = rowid;
    m_row = std::move(row);
    m_bof = m_eof = false;
}

void Cursor::suspend() noexcept
{
    if (m_live) {
        m_statement.reset();
        m_live = false;
    }
}

void Cursor::close() noexcept
{
    m_statement.finalize();
    m_open = false;
    m_live = false;
    m_row.clear();
    m_pending.clear();
    m_edit = Edit::None;
}

} // namespace olbra
