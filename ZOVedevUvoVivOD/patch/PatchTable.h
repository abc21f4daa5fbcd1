#pragma once

#include "data/Variant.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace modPatch {

/// The parts of the product database the patch writes, each a row it selects with its own query.
enum class Part {
    Record, // organism record 1 of NHBASE: PRO, RES and MLF
    Stamp,  // the NH row of Panels: lastupdated and DBVersion
    History // a row of the update history, table updates
};

/// Where a part is written: its table, the row as the reports name it, and the query that selects
/// it (the history's selects every row, to read the last).
struct PatchTarget {
    Part part;
    QString table;
    QString key;
    QString query;
};

/// A value the patch writes into a field of a part's row: a fixed one, or (Empty) the frequency of
/// the record's most likely reaction pattern, which the record's percentages give once the fixed
/// ones are set.
struct PatchValue {
    Part part;
    QString column;
    olbra::Variant value;
    bool isFrequency() const { return value.isEmpty(); }
};

/// The product database's file name, beside the product's program.
inline const QString DataFileName = QStringLiteral("OLBRAData.mdb");

/// What the patch writes, part by part, in the order Apply sets them: the one table that Apply,
/// the status, the audit line and the reports all walk.
const QList<PatchTarget> &PatchTargets();
const PatchTarget &TargetOf(Part part);
const QList<PatchValue> &PatchValues();
QList<PatchValue> ValuesOf(Part part);

/// The columns of the history row the patch adds, in the order they are set.
const QStringList &HistoryColumns();
/// The history row the patch adds, column by column in the order they are set: the day it is
/// written, the program's minor version and revision, and the history key.
QList<std::pair<QString, olbra::Variant>> HistoryRow(const QDate &today, const QString &key);

/// How Apply (or the restore of a copy) ends, and the sentence that tells it.
enum class Outcome { Applied, NotApplied, Restored, NotRestored, AlreadyRestored };
QString SentenceOf(Outcome outcome);

} // namespace modPatch
