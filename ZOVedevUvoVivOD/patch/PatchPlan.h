#pragma once

#include "data/DataConnection.h"
#include "data/Failure.h"
#include "data/Recordset.h"
#include "data/Ref.h"
#include "patch/PatchPresence.h"
#include "patch/PatchWrites.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace modPatch {

/// What Apply writes of what it finds.
enum class WritePolicy {
    /// The window's: the record and the stamp every time, and a history row unless the history's
    /// last row names the patch.
    Designed,
    /// The command line's: only what the database lacks (a part whose values are not all the
    /// patch's, a history row unless one names the patch), nothing when it carries the patch.
    OnlyMissing,
};

/// What the database holds of the patch and what Apply must write to carry it, read once.
struct PatchPlan {
    WritePolicy policy = WritePolicy::OnlyMissing;
    /// Why Apply must not write: the version first (newer or unreadable), then the record's layout.
    std::optional<olbra::Failure> refusal;
    /// Every value the patch writes, in the patch table's order: as stored and as the patch would
    /// store it (the frequency computed from the record with the patch's percentages).
    QList<PatchedField> fields;
    HistoryFound history;
    /// Why the history could not be read, or cannot take its row: Apply meets it at its history
    /// step, after the record and the stamp.
    std::optional<olbra::Failure> historyFailure;
    /// What Apply would write: nothing when refused, no history row when the history failed.
    PatchWrites writes;

    PatchedState state() const { return StateOf(fields, history); }
};

/// What Apply writes to a database that holds these, by the policy.
PatchWrites WritesNeeded(WritePolicy policy, const QList<PatchedField> &fields, const HistoryFound &history);

/// The rows a plan was read from, open and on the rows it read, for Apply to write through.
struct PlanRows {
    olbra::Ref<olbra::Recordset> organism; // PRO and RES set, unsaved, for the frequency
    olbra::Ref<olbra::Recordset> panel;
    olbra::Ref<olbra::Recordset> history;  // on the last row
};

/// Reads what the database behind the connection holds of the patch: the version of every NH row,
/// the organism record (its layout, its values, the frequency the patch would store), the NH
/// panel's stamp and the history, and what the policy writes of it. It changes nothing in the
/// file. With `rows`, the recordsets stay open there for writing; without, they are closed. A
/// failure to read the record or the stamp passes to the caller, one of the history is kept in the
/// plan; a missing organism record or NH row is told by its table.
PatchPlan ReadPlan(olbra::DataConnection &connection, const QString &historyKey, WritePolicy policy, PlanRows *rows = nullptr);
/// The history's part of a plan, read into `plan` and through `rows`: what the history holds of
/// the patch, whether the policy adds a row, and whether that row can be written. A failure
/// passes to the caller.
void ReadHistoryPart(olbra::DataConnection &connection, const QString &historyKey, PatchPlan &plan, olbra::Ref<olbra::Recordset> &rows);

/// The one writer of the patch: writes the part through its row of `rows`, the record's and the
/// stamp's fields set to the plan's values and saved, or `historyRow` added to the history, each
/// column set by name in its order.
void WritePart(const PatchPlan &plan, Part part, PlanRows &rows, const QList<std::pair<QString, olbra::Variant>> &historyRow = {});

/// Whether the database's own rules on the tables the patch writes (triggers, CHECK, UNIQUE and
/// foreign-key constraints, generated columns, STRICT tables, NOT NULL columns of the history the
/// patch leaves to their defaults) could refuse a write that the plan cannot foresee by reading.
bool RulesMayRefuse(olbra::DataConnection &connection);
/// Carries the plan out by the policy on a private view or copy of the database, never on the file
/// itself, and drops it: the refusal or failure Apply would meet; none when Apply would go
/// through. A view that cannot be made is thrown.
std::optional<olbra::Failure> RehearsePlan(const QString &database, const QString &historyKey, WritePolicy policy, const QDate &today);

} // namespace modPatch
