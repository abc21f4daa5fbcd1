#pragma once

#include "engine/Statement.h"
#include "data/Variant.h"

#include <QByteArray>
#include <QList>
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
    /// The values bound to the query's parameters, in order. Every statement made from the query
    /// (the one delivered, the rowid query and the one made from it) keeps the query's parameters
    /// in the same order, and is bound with these.
    QList<Variant> parameters;
    /// The statement delivers the rowid first, before the query's own columns.
    bool rowidFirst = false;
};

/// Prepares a recordset's query. Refuses anything but one query that only reads; a plain query of
/// one rowid table, without grouping, is rewritten to deliver the rowid first, and, when it orders
/// nothing itself, to deliver its rows in the order they were added, whatever indexes and
/// statistics the file holds. The parameters' values are bound as given, each in its kind; a
/// number of values other than the query's parameters is refused.
AnalysedQuery analyseQuery(Database &database, const QString &query, const QList<Variant> &parameters);

/// Prepares a recordset's query for a connection that only reads: the query alone, as given, its
/// rows in the engine's order. Refuses what analyseQuery refuses. Whether its rows could be saved
/// through a connection that writes (updatable), the table, the rowid's name and the rowid query
/// are told as analyseQuery tells them, from the engine's schema and the query's own statement,
/// without preparing anything else; the statement does not deliver the rowid (rowidFirst false).
AnalysedQuery analyseQueryToRead(Database &database, const QString &query, const QList<Variant> &parameters);

/// The query that finds the last row of a query delivered in rowid order: its highest rowid,
/// read from the end of the table. It holds the rowid query's parameters, in their order.
QByteArray highestRowidQuery(const QByteArray &rowidQuery);

} // namespace olbra
