#include "patch/PatchPresence.h"

#include "data/ColumnKind.h"
#include "data/Failure.h"

#include <algorithm>

using olbra::Variant;

namespace modPatch {

namespace {

// A value that does not fit its column (70000 in a SMALLINT, "n/a" in an INTEGER) is shown as the
// file holds it: telling what is there never fails on it.
Variant shownValue(const olbra::Field &field)
{
    try {
        return field.Value();
    } catch (const olbra::Failure &) {
        return field.StoredValue();
    }
}

} // namespace

PatchedState StateOf(const QList<PatchedField> &fields, const HistoryFound &history)
{
    const auto carried = std::count_if(fields.cbegin(), fields.cend(), [](const PatchedField &field) { return field.carriesPatch(); })
        + (history.present ? 1 : 0);
    if (carried == 0)
        return PatchedState::NotApplied;
    return carried == fields.size() + 1 ? PatchedState::Applied : PatchedState::PartlyApplied;
}

Variant InColumnKind(const olbra::Field &field, const Variant &value)
{
    try {
        return olbra::toColumnKind(value, field.ColumnKind());
    } catch (const olbra::Failure &failure) {
        throw olbra::Failure(failure.number(), QStringLiteral("%1 (field '%2')").arg(failure.description(), field.Name()), failure.reason());
    }
}

PatchedField PatchedFieldOf(olbra::Recordset &recordset, const PatchValue &value, const Variant &patched)
{
    const olbra::Field field = recordset.Fields().Item(value.column);
    const PatchTarget &target = TargetOf(value.part);
    return {value.part, target.table, target.key, value.column, shownValue(field), InColumnKind(field, patched)};
}

} // namespace modPatch
