/*
 * Renders a RunFacts as the report a person reads, with one line per fact in a fixed order: the
 * database path, the fields, the history, the state, what Apply would do (--status only), the
 * backup, the restored copy and the outcome. A block with no facts is left out rather than printed
 * empty. Paths and error descriptions pass through VisibleText before they are printed.
 */
#include "cli/TextReport.h"

#include <QStringList>

using modPatch::ValueText;
using modPatch::VisibleText;

namespace olbra {

namespace {

// A value that was not read shows as "unknown" rather than as an empty text.
QString shown(const std::optional<Variant> &value) { return value ? ValueText(*value) : QStringLiteral("unknown"); }

QString fieldLine(const RunFacts &facts, const FieldFacts &field)
{
    const QString row = QStringLiteral("%1 %2: %3 ").arg(field.table, field.key, field.column);
    // Status puts the stored value beside the patch's and marks a mismatch. Apply and Restore show
    // the old and new values, for example "5 -> 7", with "unknown" for either one not read.
    if (facts.mode == Mode::Status)
        return row + QStringLiteral("%1 (the patch's: %2)%3").arg(shown(field.stored), ValueText(field.patch),
                                                                  field.carriesPatch ? QString() : QStringLiteral(", not the patch's"));
    return row + QStringLiteral("%1 -> %2").arg(shown(field.stored), shown(field.after));
}

QString historyLines(const HistoryFacts &history)
{
    QString out;
    if (history.added) {
        QStringList values;
        for (const auto &[column, value] : *history.added)
            values << column + QLatin1Char(' ') + ValueText(value);
        out += QStringLiteral("updates, a new row: %1\n").arg(values.join(QStringLiteral(", ")));
    }
    // The presence line is always written, whether or not a row was added.
    return out + QStringLiteral("updates: a row of this patch %1; %2\n")
                     .arg(history.present ? QStringLiteral("is there") : QStringLiteral("is not there"),
                          history.last ? QStringLiteral("it is the row added last") : QStringLiteral("the row added last is another"));
}

// What --status says --apply would do, on its last line.
QString wouldLine(const RunFacts &facts)
{
    // A description of several lines (the notice of a database not found) keeps its line breaks;
    // every other control character in it is shown escaped.
    const auto error = [](const Report &report) {
        // Splitting on the newline first and escaping each piece keeps the breaks while
        // VisibleText escapes every other control character.
        QStringList lines;
        for (const QString &line : report.description.split(QLatin1Char('\n')))
            lines << VisibleText(line);
        return QStringLiteral("error %1: %2").arg(report.number).arg(lines.join(QLatin1Char('\n')));
    };
    // A missing action counts as Fail, so the last error, if any, is still cited.
    switch (facts.action.value_or(Action::Fail)) {
    case Action::Write: return QStringLiteral("Apply would write %1.\n").arg(partsText(facts.writes));
    case Action::Nothing: return QStringLiteral("Apply would change nothing: the database carries the patch and a history row names it.\n");
    // Refuse with no kept refusal prints no line at all.
    case Action::Refuse: return facts.refusal ? QStringLiteral("Apply would refuse: %1\n").arg(error(*facts.refusal)) : QString();
    case Action::Fail: break;
    }
    // Fail with no kept errors prints nothing.
    return facts.errors.isEmpty() ? QString() : QStringLiteral("Apply would fail: %1\n").arg(error(facts.errors.last()));
}

} // namespace

QString TextReport(const RunFacts &facts)
{
    QString out;
    if (!facts.database.isEmpty())
        out += QStringLiteral("Product database: %1\n").arg(VisibleText(facts.database));
    for (const FieldFacts &field : facts.fields)
        out += fieldLine(facts, field) + QLatin1Char('\n');
    if (facts.history)
        out += historyLines(*facts.history);
    if (facts.state)
        out += QStringLiteral("State: %1\n").arg(stateName(*facts.state));
    if (facts.mode == Mode::Status)
        out += wouldLine(facts);
    if (facts.backup)
        out += QStringLiteral("Backup: %1\nBackup SHA-256: %2\n").arg(VisibleText(facts.backup->path), QString::fromLatin1(facts.backup->sha256.toHex()));
    if (facts.restored)
        out += QStringLiteral("Restored from: %1\nCopy SHA-256: %2\n").arg(VisibleText(facts.restored->path), QString::fromLatin1(facts.restored->sha256.toHex()));
    if (facts.outcome) {
        out += modPatch::SentenceOf(*facts.outcome) + QLatin1Char('\n');
        // A restore that put a copy back warns that later writes are gone. A Restore run with no
        // copy restored says nothing changed. The Nothing sentence can follow either one.
        if (facts.restored)
            out += QStringLiteral("What was written to the database since the copy was made is lost.\n");
        else if (facts.mode == Mode::Restore)
            out += QStringLiteral("Nothing was changed.\n");
        if (facts.action == Action::Nothing)
            out += QStringLiteral("Nothing was changed: the database already carries the patch.\n");
    }
    return out;
}

} // namespace olbra
