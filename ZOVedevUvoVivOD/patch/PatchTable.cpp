/*
 * Holds the patch's fixed tables: the three rows it writes with the query that selects each, the
 * values set in them, and the history row it adds. PatchTargets and PatchValues build their lists
 * once, as function-local statics, and TargetOf and ValuesOf pick from them by part while keeping
 * the table's order. HistoryRow pairs HistoryColumns with the day, the program's minor version and
 * revision, and the key, matched by position. SentenceOf turns an outcome into the sentence that
 * reports it.
 */
#include "patch/PatchTable.h"

#include "data/Failure.h"
#include "desktop/ProgramFacts.h"

#include <algorithm>

using olbra::Variant;

namespace modPatch {

const QList<PatchTarget> &PatchTargets()
{
    static const QList<PatchTarget> targets{
        {Part::Record, QStringLiteral("NHBASE"), QStringLiteral("ID = 1"), QStringLiteral("Select * from NHBASE where ID = 1")},
        {Part::Stamp, QStringLiteral("Panels"), QStringLiteral("panelcode = 'NH'"), QStringLiteral("Select * from Panels where panelcode='NH'")},
        {Part::History, QStringLiteral("updates"), QString(), QStringLiteral("Select * from updates")},
    };
    return targets;
}

const PatchTarget &TargetOf(Part part)
{
    const QList<PatchTarget> &targets = PatchTargets();
    // The result of find_if is dereferenced unchecked, which holds because each of the three Part
    // values has exactly one row in the list above.
    return *std::find_if(targets.cbegin(), targets.cend(), [part](const PatchTarget &target) { return target.part == part; });
}

// MLF's empty value marks it as the frequency, computed from the record's percentages once PRO and
// RES are set, not as a fixed value.
const QList<PatchValue> &PatchValues()
{
    // The stamp is handed over as text, not as a date: the database converts it to its column.
    static const QList<PatchValue> values{
        {Part::Record, QStringLiteral("PRO"), Variant::ofInteger(98)},
        {Part::Record, QStringLiteral("RES"), Variant::ofInteger(4)},
        {Part::Record, QStringLiteral("MLF"), Variant()},
        {Part::Stamp, QStringLiteral("lastupdated"), Variant::ofText(QStringLiteral("01/18/2008"))},
        {Part::Stamp, QStringLiteral("DBVersion"), Variant::ofText(QStringLiteral("2.08"))},
    };
    return values;
}

QList<PatchValue> ValuesOf(Part part)
{
    QList<PatchValue> values;
    for (const PatchValue &value : PatchValues())
        if (value.part == part)
            values << value;
    return values;
}

const QStringList &HistoryColumns()
{
    static const QStringList columns{QStringLiteral("Date"), QStringLiteral("Minor"), QStringLiteral("Build"), QStringLiteral("Reason")};
    return columns;
}

QList<std::pair<QString, Variant>> HistoryRow(const QDate &today, const QString &key)
{
    const olbra::ProgramVersion version = olbra::programVersion();
    // These four values line up with HistoryColumns by index: Date takes today, Minor the
    // version's minor, Build its revision, and Reason the key.
    const QList<Variant> values{Variant::ofDate(today), Variant::ofInteger(static_cast<std::int16_t>(version.minor)),
                                Variant::ofInteger(static_cast<std::int16_t>(version.revision)), Variant::ofText(key)};
    QList<std::pair<QString, Variant>> row;
    for (qsizetype i = 0; i < values.size(); ++i)
        row.append({HistoryColumns().at(i), values.at(i)});
    return row;
}

QString SentenceOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Applied: return QStringLiteral("Patch successfully applied.");
    case Outcome::Restored: return QStringLiteral("The copy was restored.");
    case Outcome::NotRestored: return QStringLiteral("The copy was not restored.");
    case Outcome::AlreadyRestored: return QStringLiteral("The database already holds the copy: nothing was changed.");
    case Outcome::NotApplied: break;
    }
    // NotApplied falls through to this sentence, as does any value outside the enum's listed ones.
    return QStringLiteral("Patch was not applied.");
}

} // namespace modPatch
