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
        return std::any_of(fields.cbegin(), fields.cend(), [part](const PatchedField &field) { return field.part == part && !field.carriesPatch(); });
    };
    return {missing(Part::Record), missing(Part::Stamp), !history.present};
}

void AddHistoryRow(Recordset &history, const QList<std::pair<QString, Variant>> &row)
{
    history.AddNew();
    for (const auto &[column, value] : row)
        history.Fields().Item(column).setValue(value);
    history.Update();
}

void WritePart(const PatchPlan &plan, Part part, Recordset &row)
{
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

std::optional<Failure> RehearsePlan(const QString &database, const QString &historyKey, const QDate &today)
{
    olbra::DataConnection connection;
    connection.setAccess(olbra::DataConnection::Access::Rehearse);
    connection.setDataFile(database);
    connection.OpenConnection();
    const olbra::Transaction change(connection);
    PlanRows rows;
    try {
        const PatchPlan plan = ReadPlan(connection, historyKey, &rows);
        if (plan.refusal)
            return plan.refusal;
        if (plan.writes.record)
            WritePart(plan, Part::Record, *rows.organism);
        if (plan.writes.stamp)
            WritePart(plan, Part::Stamp, *rows.panel);
        if (plan.writes.history)
            AddHistoryRow(*rows.history, HistoryRow(today, historyKey));
        return std::nullopt;
    } catch (const Failure &failure) {
        return failure;
    }
}

PatchPlan ReadPlan(olbra::DataConnection &connection, const QString &historyKey, PlanRows *rows)
{
    PatchPlan plan;
    PlanRows read;
    QList<PatchedField> stamp;
    // The order Apply meets them in: the version, then the record. Once the version is refused,
    // what cannot be read after it changes nothing: running again will not help either way.
    read.panel = readPanel(connection, plan, stamp);
    try {
        read.organism = readOrganism(connection, plan, plan.fields);
        plan.fields << stamp;
        read.history = readHistory(connection, historyKey, plan.history);
    } catch (const Failure &) {
        if (!plan.refusal || !olbra::isRefusal(plan.refusal->reason()))
            throw;
        plan.fields << stamp;
    }
    if (!plan.refusal) {
        plan.writes = WritesNeeded(plan.fields, plan.history);
        // A part that would be written through a recordset that cannot save its row fails there.
        const auto refuseUnless = [](bool updatable, Part part) {
            if (!updatable)
                throw Failure(olbra::ErrorCode::NotUpdatable,
                              QStringLiteral("The recordset cannot be changed: its rows are not rows of one table that can be saved (table %1)")
                                  .arg(TargetOf(part).table));
        };
        if (plan.writes.record)
            refuseUnless(read.organism->isUpdatable(), Part::Record);
        if (plan.writes.stamp)
            refuseUnless(read.panel->isUpdatable(), Part::Stamp);
        if (plan.writes.history)
            refuseUnless(read.history->isUpdatable(), Part::History);
        // A table about to be written whose pages the engine finds damaged is left as it is.
        for (const Part part : {Part::Record, Part::Stamp, Part::History})
            if (plan.writes.includes(part))
                connection.checkTable(TargetOf(part).table);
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
