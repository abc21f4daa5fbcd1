#include "patch/PatchPlan.h"

#include "data/ColumnKind.h"
#include "data/Transaction.h"
#include "patch/MlfFrequency.h"
#include "patch/RecordLayout.h"
#include "patch/VersionRule.h"
#include "patch/modPatch.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

using olbra::Failure;
using olbra::Recordset;
using olbra::Ref;
using olbra::Variant;

namespace modPatch {

namespace {

// The row of a part, read; one the database does not have is told by its table, as the first
// field Apply would set on it tells it.
Ref<Recordset> rowOf(olbra::DataConnection &connection, Part part)
{
    Ref<Recordset> recordset = connection.GetRecordset(TargetOf(part).query);
    if (recordset->isEOF())
        throw Failure(olbra::ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: there is no current row of table %1").arg(TargetOf(part).table));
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
    } catch (const Failure &) {
        // Refused already: a stamp that cannot be read (too large, of a kind the patch's values do
        // not fit) stays unknown.
        if (plan.refusal && olbra::isRefusal(plan.refusal->reason()))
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
            fields[fields.size() - values.size() + i].patched = InColumnKind(organism->Fields().Item(values[i].column), frequency);
    return organism;
}

// A part that would be written through a recordset that cannot save its row fails there, as
// saving it would tell it.
void refuseUnlessUpdatable(const Ref<Recordset> &row)
{
    if (!row->isUpdatable())
        throw Failure(olbra::ErrorCode::NotUpdatable, QStringLiteral("The recordset cannot be changed: its rows are not rows of one table that can be saved"));
}

} // namespace

PatchWrites WritesNeeded(WritePolicy policy, const QList<PatchedField> &fields, const HistoryFound &history)
{
    if (policy == WritePolicy::Designed)
        return {true, true, !history.last};
    const auto missing = [&fields](Part part) {
        return std::any_of(fields.cbegin(), fields.cend(), [part](const PatchedField &field) { return field.part == part && !field.carriesPatch(); });
    };
    return {missing(Part::Record), missing(Part::Stamp), !history.present};
}

void ReadHistoryPart(olbra::DataConnection &connection, const QString &historyKey, PatchPlan &plan, Ref<Recordset> &rows)
{
    HistoryFound &history = plan.history;
    // The history as Apply's history step reads it: the last row's reason first.
    rows = connection.GetRecordset(TargetOf(Part::History).query);
    if (!rows->isBOF() || !rows->isEOF()) {
        rows->MoveLast();
        // A last row without a reason is not this patch's entry.
        const Variant reason = rows->Fields().Item("Reason").Value();
        history.last = reason.kind() == olbra::Kind::Text && reason.toText() == historyKey;
        // The rest of the row only as far as the table has the columns: the step reads no other.
        for (const QString &column : HistoryColumns()) {
            try {
                history.lastRow.append({column, rows->Fields().Item(column).Value()});
            } catch (const Failure &) {
            }
        }
    }
    // Only the command line's rule asks whether any row names the patch.
    if (plan.policy == WritePolicy::OnlyMissing) {
        Ref<Recordset> named = connection.GetRecordset(QStringLiteral("Select Reason from updates where Reason = ?"), {Variant::ofText(historyKey)});
        history.present = !named->isEOF();
        CloseRecordset(named);
    } else {
        history.present = history.last;
    }
    plan.writes.history = !plan.refusal && WritesNeeded(plan.policy, plan.fields, history).history;
    if (plan.writes.history) {
        refuseUnlessUpdatable(rows);
        // A table about to be written whose pages the engine finds damaged is left as it is.
        connection.checkTable(TargetOf(Part::History).table);
    }
}

void WritePart(const PatchPlan &plan, Part part, PlanRows &rows, const QList<std::pair<QString, Variant>> &historyRow)
{
    if (part == Part::History) {
        rows.history->AddNew();
        for (const auto &[column, value] : historyRow)
            rows.history->Fields().Item(column).setValue(value);
        rows.history->Update();
        return;
    }
    Recordset &row = part == Part::Record ? *rows.organism : *rows.panel;
    for (const PatchedField &field : plan.fields)
        if (field.part == part)
            row.Fields().Item(field.column).setValue(field.patched);
    row.Update();
}

bool RulesMayRefuse(olbra::DataConnection &connection)
{
    // Only a look at the schema: a word that may be a rule counts as one, and costs a rehearsal.
    static const QStringList tables{TargetOf(Part::Record).table, TargetOf(Part::Stamp).table, TargetOf(Part::History).table};
    // A STRICT table refuses a value of another kind than its column's.
    static const QStringList words{QStringLiteral("CHECK"), QStringLiteral("UNIQUE"), QStringLiteral("GENERATED"), QStringLiteral("REFERENCES"),
                                   QStringLiteral("STRICT")};
    Ref<Recordset> schema = connection.GetRecordset(QStringLiteral("Select type, tbl_name, sql from sqlite_schema"));
    bool mayRefuse = false;
    for (; !mayRefuse && !schema->isEOF(); schema->MoveNext()) {
        const Variant sql = schema->Fields().Item("sql").Value();
        const QString type = schema->Fields().Item("type").Value().toText();
        const QString table = schema->Fields().Item("tbl_name").Value().toText();
        if (!tables.contains(table, Qt::CaseInsensitive) || sql.kind() != olbra::Kind::Text)
            continue;
        const QString text = sql.toText().toUpper();
        const bool history = table.compare(TargetOf(Part::History).table, Qt::CaseInsensitive) == 0;
        // A new history row leaves the columns the patch does not name to their defaults.
        mayRefuse = type == QLatin1String("trigger") || std::any_of(words.cbegin(), words.cend(), [&text](const QString &word) { return text.contains(word); })
            || (history && text.contains(QLatin1String("NOT NULL")));
    }
    CloseRecordset(schema);
    return mayRefuse;
}

std::optional<Failure> RehearsePlan(const QString &database, const QString &historyKey, WritePolicy policy, const QDate &today)
{
    olbra::DataConnection connection;
    connection.setAccess(olbra::DataConnection::Access::Rehearse);
    connection.setDataFile(database);
    connection.OpenConnection();
    const olbra::Transaction change(connection);
    PlanRows rows;
    try {
        const PatchPlan plan = ReadPlan(connection, historyKey, policy, &rows);
        if (plan.refusal)
            return plan.refusal;
        for (const Part part : {Part::Record, Part::Stamp})
            if (plan.writes.includes(part))
                WritePart(plan, part, rows);
        if (plan.historyFailure)
            return plan.historyFailure;
        if (plan.writes.history)
            WritePart(plan, Part::History, rows, HistoryRow(today, historyKey));
        return std::nullopt;
    } catch (const Failure &failure) {
        return failure;
    }
}

PatchPlan ReadPlan(olbra::DataConnection &connection, const QString &historyKey, WritePolicy policy, PlanRows *rows)
{
    PatchPlan plan;
    plan.policy = policy;
    PlanRows read;
    QList<PatchedField> stamp;
    // The order Apply meets them in: the version, then the record. Once the version is refused,
    // what cannot be read after it changes nothing: running again will not help either way.
    read.panel = readPanel(connection, plan, stamp);
    try {
        read.organism = readOrganism(connection, plan, plan.fields);
    } catch (const Failure &) {
        if (!plan.refusal || !olbra::isRefusal(plan.refusal->reason()))
            throw;
    }
    plan.fields << stamp;
    if (!plan.refusal) {
        const PatchWrites parts = WritesNeeded(policy, plan.fields, plan.history);
        plan.writes.record = parts.record;
        plan.writes.stamp = parts.stamp;
        if (plan.writes.record)
            refuseUnlessUpdatable(read.organism);
        if (plan.writes.stamp)
            refuseUnlessUpdatable(read.panel);
        // A table about to be written whose pages the engine finds damaged is left as it is.
        for (const Part part : {Part::Record, Part::Stamp})
            if (plan.writes.includes(part))
                connection.checkTable(TargetOf(part).table);
    }
    // The history is Apply's second step: what keeps it from being read or written is met there.
    if (!plan.refusal || !read.organism.isNone()) {
        try {
            ReadHistoryPart(connection, historyKey, plan, read.history);
        } catch (const Failure &failure) {
            // A failure that ended the change in the engine is met here: nothing may be written
            // after it.
            if (connection.ChangeEnded())
                throw;
            read.history.reset();
            plan.historyFailure = failure;
        }
    }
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
