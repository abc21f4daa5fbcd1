#pragma once

#include "data/Recordset.h"
#include "data/Variant.h"
#include "patch/EscapedText.h"
#include "patch/PatchTable.h"

#include <QList>
#include <QString>

#include <utility>

namespace modPatch {

/// One value the patch writes, as the database holds it and as the patch would store it there
/// (in the column's kind).
struct PatchedField {
    Part part;
    QString table;
    QString key; // the row, as the patch selects it
    QString column;
    olbra::Variant stored;
    olbra::Variant patched;
    bool carriesPatch() const { return stored == patched; }
};

/// What the update history holds of the patch.
struct HistoryFound {
    /// A row names the patch ...
    bool present = false;
    /// ... and it is the row added last.
    bool last = false;
    /// The columns the patch writes of the row added last (Date, Minor, Build, Reason); none when
    /// the history is empty.
    QList<std::pair<QString, olbra::Variant>> lastRow;
};

/// How much of the patch a database carries: applied when every value and a history row naming the
/// patch are there, not applied when none of them is.
enum class PatchedState { NotApplied, PartlyApplied, Applied };
PatchedState StateOf(const QList<PatchedField> &fields, const HistoryFound &history);

/// The value as the field's column would store it; one the column cannot take is told as setting
/// it would tell it, the field named.
olbra::Variant InColumnKind(const olbra::Field &field, const olbra::Variant &value);

/// The field of the recordset's current row that `value` names: as it is held (as the file holds
/// it when it does not fit its column) and as `patched` would be stored there, in the column's
/// kind. Reads only the row already read; a missing column or row is a failure.
PatchedField PatchedFieldOf(olbra::Recordset &recordset, const PatchValue &value, const olbra::Variant &patched);

} // namespace modPatch
