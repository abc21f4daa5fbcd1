#pragma once

#include "data/Failure.h"
#include "engine/Statement.h"
#include "data/Variant.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace olbra {

class Database;

struct ColumnInfo {
    QString name;   // as the query names it
    QString origin; // the table's column it comes from (updatable recordsets only)
    Kind kind;
};

/// The state behind a Recordset: one statement read row by row, the current row, and its edits.
class Cursor {
public:
    /// The rows of the query, its parameters bound to the values, in order.
    static std::shared_ptr<Cursor> create(std::shared_ptr<Database> database, const QString &query, const QList<Variant> &parameters);

    bool isOpen() const { return m_open; }
    void checkOpen() const;
    bool isBOF() const { return m_bof; }
    bool isEOF() const { return m_eof; }
    /// Whether its rows can be saved: on a connection that only reads, whether they could be through
    /// one that writes (setValue is taken, AddNew and Update are refused).
    bool isUpdatable() const { return m_updatable; }

    int columnCount() const { return static_cast<int>(m_columns.size()); }
    const ColumnInfo &column(int index) const;
    int indexOf(const QString &name) const;

    Variant value(int index) const;
    Variant storedValue(int index) const;
    void setValue(int index, const Variant &value);
    void moveNext();
    void moveLast();
    void addNew();
    void update();
    void close() noexcept;
    /// Ends the read in progress; the current row stays as it was read.
    void suspend() noexcept;

private:
    enum class Edit { None, Change, New };

    Cursor(std::shared_ptr<Database> database, Statement statement) : m_database(std::move(database)), m_statement(std::move(statement)) {}
    bool step();
    void refetch(std::int64_t rowid);
    std::int64_t highestRowid() const;
    void checkUpdatable() const;
    void checkCurrentRow() const;
    void checkNoPendingEdit() const;
    void checkWrites() const;
    Failure fieldFailure(const Failure &failure, int index) const;

    std::shared_ptr<Database> m_database;
    Statement m_statement;
    bool m_open = true;
    std::vector<ColumnInfo> m_columns;
    int m_firstColumn = 0; // 1 when the statement delivers the rowid first
    bool m_updatable = false;
    bool m_readsOnly = false; // the connection only reads: the query alone, in the engine's order
    QString m_table;
    QString m_rowidName;
    QByteArray m_rowidQuery; // the query with the rowid first, when it is delivered (or, reading only, last) in rowid order
    QList<Variant> m_parameters; // the query's values, bound again to each statement made from it

    bool m_bof = true;
    bool m_eof = true;
    bool m_live = false; // the statement stands on a row and more may follow
    std::vector<Variant> m_row;
    std::int64_t m_rowid = 0;
    Edit m_edit = Edit::None;
    std::map<int, Variant> m_pending;
};

} // namespace olbra
