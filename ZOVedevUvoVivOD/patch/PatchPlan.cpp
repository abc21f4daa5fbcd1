#include "patch/PatchPlan.h"

#include "data/ColumnKind.h"
#include "patch/MlfFrequency.h"
#include "patch/RecordLayout.h"
#include "patch/VersionRule.h"
#include "patch/modPatch.h"

#include <algorithm>

using olbra::Failure;
using olbra::Recordset;
using olbra::Ref;
using olbra::Variant;

namespace modPatch {

namespace {

// The row of a part, read; one the database does not have is told by its table.
Ref<Recordset> rowOf(olbra::DataConnection &connection, Part part)
{
    Ref<Recordset> recordset = connection.GetRecordset(TargetOf(part).query);
    if (recordset->isEOF()) {
        const PatchTarget &target = TargetOf(part);
        throw Failure(olbra::ErrorCode::NoCurrentRecord,
                      QStringLiteral("Either BOF or EOF is True: table %1 has no row %2").arg(target.table, target.key));
    }
    return recordset;
}

// The version of every NH row first, then the first row's stamp. A row too large to read has been
// refused as a version that cannot be read; its stamp stays unknown.
Ref<Recordset> readPanel(olbra::DataConnection &connection, PatchPlan &plan, QList<PatchedField> &fields)
{
    plan.refusal = VersionRefusal(connection);
    try {
        Ref<Recordset> panel = rowOf(connection, Part::Stamp);
        for (const PatchValue &value : ValuesOf(Part::Stamp))
            fields << PatchedFieldOf(*panel, value, value.value);
        return panel;
    } catch (const Failure &failure) {
        if (plan.refusal && olbra::ErrorCode::isTooBig(failure.number()))
            return {};
        throw;
    }
}

// The organism record's values as stored, then the frequency the patch would store: the record's
// own percentages with the patch's set on the recordset, never saved. Unknown (Null) when the
// layout keeps the patch from computing it.
Ref<Recordset> readOrganism(olbra::DataConnection &connection, PatchPlan &plan, QList<PatchedField> &fields)
{
    Ref<Recordset> organism = rowOf(connection, Part::Record);
    const std::optional<Failure> layout = LayoutRefusal(*organism);
    if (!plan.refusal)
        plan.refusal = layout;
    const QList<PatchValue> values = ValuesOf(Part::Record);
    for (const PatchValue &value : values)
        fields << PatchedFieldOf(*organism, value, value.value);
    if (layout)
        return organism;
    for (const PatchValue &value : values)
        if (!value.isFrequency())
            organism->Fields().Item(value.column).setValue(value.value);
    const Variant frequency = Variant::ofDouble(RoundMlf(ComputeMlf(*organism)));
    for (qsizetype i = 0; i < values.size(); ++i)
        if (values[i].isFrequency())
            fields[fields.size() - values.size() + i].patched = olbra::toColumnKind(frequency, organism->Fields().Item(values[i].column).ColumnKind());
    return organism;
}

Ref<Recordset> readHistory(olbra::DataConnection &connection, const QString &key, HistoryFound &history)
{
    Ref<Recordset> named = connection.GetRecordset(QStringLiteral("Select Reason from updates where Reason = ?"), {Variant::ofText(key)});
    history.present = !named->isEOF();
    CloseRecordset(named);
    Ref<Recordset> rows = connection.GetRecordset(TargetOf(Part::History).query);
    if (!rows->isBOF() || !rows->isEOF()) {
        rows->MoveLast();
        for (const QString &column : HistoryColumns())
            history.lastRow.append({column, rows->Fields().Item(column).Value()});
        const Variant reason = rows->Fields().Item("Reason").Value();
        history.last = reason.kind() == olbra::Kind::Text && reason.toText() == key;
    }
    return rows;
}

} // namespace

PatchWrites WritesNeeded(const QList<PatchedField> &fields, const HistoryFound &history)
{
    const auto missing = [&fields](Part part) {
        const QString &table = TargetOf(part).table;
        return std::any_of(fields.cbegin(), fields.cend(), [&table](const PatchedField &field) { return field.table == table && !field.carriesPatch(); });
    };
    return {missing(Part::Record), missing(Part::Stamp), !history.present};
}

void AddHistoryRow(PatchState &run, Recordset &history)
{
    history.AddNew();
    run.applied.historyRow = HistoryRow(run.desktop.clock.currentDate(), run.historyKey());
    for (const auto &[column, value] : std::as_const(run.applied.historyRow))
        history.Fields().Item(column).setValue(value);
    history.Update();
    run.applied.pending.history = true;
}

PatchPlan ReadPlan(olbra::DataConnection &connection, const QString &historyKey, PlanRows *rows)
{
    PatchPlan plan;
    PlanRows read;
    QList<PatchedField> stamp;
    // The order Apply meets them in: the version, then the record.
    read.panel = readPanel(connection, plan, stamp);
    read.organism = readOrganism(connection, plan, plan.fields);
    plan.fields << stamp;
    read.history = readHistory(connection, historyKey, plan.history);
    if (!plan.refusal)
        plan.writes = WritesNeeded(plan.fields, plan.history);
    if (rows) {
        *rows = std::move(read);
    } else {
        CloseRecordset(read.organism);
        CloseRecordset(read.panel);
        CloseRecordset(read.history);
    }
    return plan;
}

} // namespace modPatch
