#pragma once

#include "data/DataConnection.h"
#include "data/Failure.h"
#include "data/Recordset.h"
#include "data/Ref.h"
#include "patch/PatchPresence.h"
#include "patch/PatchState.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace modPatch {

/// What the database holds of the patch and what Apply must write to carry it, read once.
struct PatchPlan {
    /// Why Apply must not write: the version first (newer or unreadable), then the record's layout.
    std::optional<olbra::Failure> refusal;
    /// Every value the patch writes, in the patch table's order: as stored and as the patch would
    /// store it (the frequency computed from the record with the patch's percentages).
    QList<PatchedField> fields;
    HistoryFound history;
    /// What Apply would write: nothing when refused.
    PatchWrites writes;

    PatchedState state() const { return StateOf(fields, history); }
};

/// What Apply writes to a database that holds these: nothing when every value is the patch's and a
/// history row names the patch; otherwise each part whose values are not all the patch's, and a
/// history row unless one names the patch already.
PatchWrites WritesNeeded(const QList<PatchedField> &fields, const HistoryFound &history);

/// The rows a plan was read from, open and on the rows it read, for Apply to write through.
struct PlanRows {
    olbra::Ref<olbra::Recordset> organism; // PRO and RES set, unsaved, for the frequency
    olbra::Ref<olbra::Recordset> panel;
    olbra::Ref<olbra::Recordset> history;  // on the last row
};

/// Reads what the database behind the connection holds of the patch: the version of every NH row,
/// the organism record (its layout, its values, the frequency the patch would store), the NH
/// panel's stamp and the history. It changes nothing in the file. With `rows`, the recordsets stay
/// open there for writing; without, they are closed. A failure to read passes to the caller; a
/// missing organism record or NH row is told by its table.
PatchPlan ReadPlan(olbra::DataConnection &connection, const QString &historyKey, PlanRows *rows = nullptr);

/// Adds the history row through the history's recordset, each column set by name in its order.
void AddHistoryRow(olbra::Recordset &history, const QList<std::pair<QString, olbra::Variant>> &row);
/// Sets the part's fields to the plan's values and saves the row.
void WritePart(const PatchPlan &plan, Part part, olbra::Recordset &row);

/// Whether the database's own rules on the tables the patch writes (triggers, CHECK, UNIQUE and
/// foreign-key constraints, generated columns, STRICT tables, NOT NULL columns of the history the
/// patch leaves to their defaults) could refuse a write that the plan cannot foresee by reading.
bool RulesMayRefuse(olbra::DataConnection &connection);
/// Carries the plan out on a private view or copy of the database, never on the file itself, and
/// drops it: the refusal or failure Apply would meet; none when Apply would go through. A view
/// that cannot be made is thrown.
std::optional<olbra::Failure> RehearsePlan(const QString &database, const QString &historyKey, const QDate &today);

} // namespace modPatch
