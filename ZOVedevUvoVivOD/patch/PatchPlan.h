#pragma once

#include "data/DataConnection.h"
#include "data/Failure.h"
#include "data/Recordset.h"
#include "data/Ref.h"
#include "patch/PatchPresence.h"
#include "patch/PatchState.h"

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

/// Adds the patch's history row through the history's recordset: the day, the program's minor
/// version and revision, and the history key, each set by name; noted in the run's Apply.
void AddHistoryRow(PatchState &run, olbra::Recordset &history);

} // namespace modPatch
