// How much of the patch a database carries, read without changing anything.
#include "data/ColumnKind.h"
#include "patch/modPatch.h"

#include <algorithm>

using olbra::Recordset;
using olbra::Ref;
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

PatchedField PatchedFieldOf(Recordset &recordset, const QString &table, const QString &key, const char *column, const Variant &written)
{
    const olbra::Field field = recordset.Fields().Item(column);
    return {table, key, QString::fromLatin1(column), shownValue(field), olbra::toColumnKind(written, field.ColumnKind())};
}

QString ValueText(const Variant &value)
{
    switch (value.kind()) {
    case olbra::Kind::Empty:
    case olbra::Kind::Null: return QStringLiteral("Null");
    case olbra::Kind::Text: return QLatin1Char('"') + value.toText() + QLatin1Char('"');
    case olbra::Kind::Single:
    case olbra::Kind::Double: return olbra::numberText(value.toDouble());
    case olbra::Kind::Byte:
    case olbra::Kind::Integer:
    case olbra::Kind::Long:
    case olbra::Kind::BigInt: return QString::number(value.toBigInt());
    case olbra::Kind::Boolean: return value.toBoolean() != 0 ? QStringLiteral("true") : QStringLiteral("false");
    case olbra::Kind::Date: return value.toDate().toIso();
    }
    return {};
}

PatchWrites PlannedWrites(const PatchPresence &presence)
{
    const bool valuesCarried =
        std::all_of(presence.fields.cbegin(), presence.fields.cend(), [](const PatchedField &field) { return field.carriesPatch(); });
    if (valuesCarried && presence.historyLast)
        return {};
    return {true, true, !presence.historyLast};
}

PatchPresence::State PatchPresence::state() const
{
    int carried = historyPresent ? 1 : 0;
    for (const PatchedField &field : fields)
        carried += field.carriesPatch() ? 1 : 0;
    if (carried == 0)
        return State::NotApplied;
    return carried == fields.size() + 1 ? State::Applied : State::PartlyApplied;
}

PatchPresence InspectPatch(olbra::DataConnection &connection)
{
    PatchPresence presence;
    const QString organism = QStringLiteral("ID = 1");
    Ref<Recordset> recordset = connection.GetRecordset(QStringLiteral("Select * from NHBASE where ID = 1"));
    const std::optional<olbra::Failure> layout = LayoutRefusal(*recordset);
    const PatchedField pro = PatchedFieldOf(*recordset, QStringLiteral("NHBASE"), organism, "PRO", Variant::ofInteger(Patched::PRO));
    const PatchedField res = PatchedFieldOf(*recordset, QStringLiteral("NHBASE"), organism, "RES", Variant::ofInteger(Patched::RES));
    const Variant mlf = shownValue(recordset->Fields().Item("MLF"));
    // The frequency the patch would store: the record's own percentages with the patch's two,
    // set on the recordset and never saved. None when the layout keeps the patch from computing it.
    Variant frequency;
    if (!layout) {
        recordset->Fields().Item("PRO").setValue(Variant::ofInteger(Patched::PRO));
        recordset->Fields().Item("RES").setValue(Variant::ofInteger(Patched::RES));
        frequency = olbra::toColumnKind(Variant::ofDouble(RoundMlf(ComputeMlf(*recordset))), recordset->Fields().Item("MLF").ColumnKind());
    }
    presence.fields << pro << res << PatchedField{QStringLiteral("NHBASE"), organism, QStringLiteral("MLF"), mlf, frequency};
    recordset.reset();

    const QString panel = QStringLiteral("panelcode = 'NH'");
    recordset = connection.GetRecordset(QStringLiteral("Select * from Panels where panelcode='NH'"));
    presence.fields << PatchedFieldOf(*recordset, QStringLiteral("Panels"), panel, "lastupdated", Variant::ofText(Patched::Stamp))
                    << PatchedFieldOf(*recordset, QStringLiteral("Panels"), panel, "DBVersion", Variant::ofText(Patched::DBVersion));
    CloseRecordset(recordset);

    // The same order of checks as Apply's: the version first.
    presence.refusal = VersionRefusal(connection);
    if (!presence.refusal)
        presence.refusal = layout;

    recordset = connection.GetRecordset(QStringLiteral("Select Reason from updates where Reason = ?"), {Variant::ofText(HistoryKey())});
    presence.historyPresent = !recordset->isEOF();
    CloseRecordset(recordset);
    recordset = connection.GetRecordset(QStringLiteral("Select * from updates"));
    if (!recordset->isBOF() || !recordset->isEOF()) {
        recordset->MoveLast();
        for (const char *column : {"Date", "Minor", "Build", "Reason"})
            presence.lastHistoryRow.append({QString::fromLatin1(column), recordset->Fields().Item(column).Value()});
        const Variant reason = recordset->Fields().Item("Reason").Value();
        presence.historyLast = reason.kind() == olbra::Kind::Text && reason.toText() == HistoryKey();
    }
    CloseRecordset(recordset);
    return presence;
}

} // namespace modPatch
