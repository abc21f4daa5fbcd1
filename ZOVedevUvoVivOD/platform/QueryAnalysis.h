#pragma once

#include "Statement.h"

#include <QByteArray>
#include <QString>

namespace olbra {

class Database;

/// A recordset's query as the engine will run it, and whether its rows can be saved.
struct AnalysedQuery {
    /// What the recordset steps through: for rows that can be saved, the rowid comes first.
    Statement statement;
    /// Its rows are rows of one table, each saved by its rowid.
    bool updatable = false;
    QString table;
    QString rowidName;
    /// Set when the rows come in rising rowid order (a query of one table that orders nothing
    /// itself): the query with the rowid first, from which the last row is found directly.
    QByteArray rowidQuery;
};

/// Prepares a recordset's query. Refuses anything but one query that only reads; a plain query of
/// one rowid table, without grouping, is rewritten to deliver the rowid first, and, when it orders
/// nothing itself, to deliver its rows in the order they were added, whatever indexes and
/// statistics the file holds.
AnalysedQuery analyseQuery(Database &database, const QString &query);

/// The query that finds the last row of a query delivered in rowid order: its highest rowid,
/// read from the end of the table.
QByteArray highestRowidQuery(const QByteArray &rowidQuery);

} // namespace olbra
