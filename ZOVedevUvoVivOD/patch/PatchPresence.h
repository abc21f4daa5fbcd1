#pragma once

#include "data/DataConnection.h"
#include "data/Recordset.h"
#include "data/Failure.h"
#include "data/Variant.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace modPatch {

/// One value the patch writes, as the database holds it and as the patch would store it there
/// (in the column's kind).
struct PatchedField {
    QString table;
    QString key; // the row, as the patch selects it
    QString column;
    olbra::Variant stored;
    olbra::Variant patched;
    bool carriesPatch() const { return stored == patched; }
};

/// How much of the patch a database carries.
struct PatchPresence {
    enum class State { NotApplied, PartlyApplied, Applied };

    /// PRO, RES and MLF of organism record 1, lastupdated and DBVersion of the first NH panel row.
    QList<PatchedField> fields;
    /// A row of the history names this patch ...
    bool historyPresent = false;
    /// ... and it is the row added last.
    bool historyLast = false;
    /// The columns the patch writes of the history's last row (Date, Minor, Build, Reason).
    QList<std::pair<QString, olbra::Variant>> lastHistoryRow;

    /// Why Apply would refuse to write (a newer or unreadable version, a record layout the
    /// frequency cannot be computed from); none when it would go on.
    std::optional<olbra::Failure> refusal;

    /// Applied when every field and the history row are the patch's, not applied when none is.
    State state() const;
};

/// What the database behind the connection holds of the patch. It only reads: the frequency the
/// patch would store is computed on the record without saving it. Failures pass to the caller.
PatchPresence InspectPatch(olbra::DataConnection &connection);

/// The parts of the database Apply writes.
struct PatchWrites {
    bool record = false;  // PRO, RES and MLF of organism record 1
    bool stamp = false;   // lastupdated and DBVersion of the NH panel
    bool history = false; // a row of the update history
    bool any() const { return record || stamp || history; }
    bool operator==(const PatchWrites &) const = default;
};

/// The field `column` of the recordset's current row: as it is held (as the file holds it when it
/// does not fit its column) and as `written` would be stored there, in the column's kind. Reads
/// only the row already read; a missing column or row is a failure.
PatchedField PatchedFieldOf(olbra::Recordset &recordset, const QString &table, const QString &key, const char *column,
                            const olbra::Variant &written);

/// A value as the reports and the audit line show it: Null, a text in quotes, a number in its
/// shortest form, a date as year-month-day.
QString ValueText(const olbra::Variant &value);

/// What Apply writes to a database that holds `presence`, when it writes only what is missing:
/// nothing when every value is the patch's and the history's last row is the patch's; otherwise
/// the record and the stamp, and a history row unless the last one is the patch's.
PatchWrites PlannedWrites(const PatchPresence &presence);

} // namespace modPatch
