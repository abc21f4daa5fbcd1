/*
 * Turns a run's facts into the JSON report: a fixed header, then one key for each fact, null
 * wherever the fact is unknown. Variant values are mapped by their kind, and optional facts go
 * through orNull, which calls its maker only when a value is present. Errors carry their context;
 * the refusal does not. The document is compact with a trailing newline, or indented.
 */
#include "cli/JsonReport.h"

#include "desktop/Version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace olbra {

namespace {

QJsonValue jsonOf(const Variant &value)
{
    // Each integer kind is widened to qint64 through toBigInt. Empty, Null and any kind outside
    // the switch give null.
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: return QJsonValue::Null;
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::BigInt: return QJsonValue(static_cast<qint64>(value.toBigInt()));
    case Kind::Single:
    case Kind::Double: return value.toDouble();
    // Compared against 0, so any non-zero boolean is written as true.
    case Kind::Boolean: return value.toBoolean() != 0;
    case Kind::Date: return value.toDate().toIso();
    case Kind::Text: return value.toText();
    }
    return QJsonValue::Null;
}

template <class T, class Make>
QJsonValue orNull(const std::optional<T> &value, Make &&make)
{
    // make runs only when a value is present; a missing fact is written as null, never as an empty
    // object.
    return value ? QJsonValue(make(*value)) : QJsonValue(QJsonValue::Null);
}

// An empty database path, as when no file was found, is written as null.
QJsonValue textOrNull(const QString &text) { return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text); }

// "2026-12-13T01:02:03+01:00": local time with its offset, "+00:00" rather than "Z" in UTC.
QString timeText(const QDateTime &time)
{
    // offsetFromUtc is in seconds. The sign comes from the offset itself and the minutes from its
    // absolute value: for example -5400 gives 90 minutes, written "-01:30".
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral("%1%2:%3").arg(QChar(offset < 0 ? u'-' : u'+')).arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QJsonObject rowOf(const QList<std::pair<QString, Variant>> &row)
{
    QJsonObject object;
    // Columns become keys; a column named twice keeps its last value.
    for (const auto &[column, value] : row)
        object[column] = jsonOf(value);
    return object;
}

QJsonArray fieldsOf(const RunFacts &facts)
{
    QJsonArray fields;
    const auto value = [](const Variant &v) { return jsonOf(v); };
    // Every field has the same six keys. stored and after are null when unknown; patch is always
    // mapped, so it is null only for an Empty or Null variant.
    for (const FieldFacts &field : facts.fields)
        fields.append(QJsonObject{{QStringLiteral("table"), field.table},
                                  {QStringLiteral("key"), field.key},
                                  {QStringLiteral("column"), field.column},
                                  {QStringLiteral("stored"), orNull(field.stored, value)},
                                  {QStringLiteral("patch"), jsonOf(field.patch)},
                                  {QStringLiteral("after"), orNull(field.after, value)}});
    return fields;
}

QJsonObject reportOf(const Report &report, bool withContext)
{
    QJsonObject object{{QStringLiteral("number"), report.number}, {QStringLiteral("description"), report.description}};
    // Only the errors carry context; the refusal is told without it.
    if (withContext)
        object[QStringLiteral("context")] = report.context;
    return object;
}

} // namespace

QString JsonReport(const RunFacts &facts, bool pretty)
{
    // These keys are written on every run, even with empty host, user or mode values.
    QJsonObject report{{QStringLiteral("schema"), JsonSchema},
                       {QStringLiteral("program"), QLatin1String(version::ProgramName)},
                       {QStringLiteral("version"), QLatin1String(version::Text)},
                       {QStringLiteral("mode"), modeName(facts.mode)},
                       {QStringLiteral("host"), facts.host},
                       {QStringLiteral("user"), facts.user},
                       {QStringLiteral("time"), timeText(facts.time)},
                       {QStringLiteral("database"), textOrNull(facts.database)}};
    report[QStringLiteral("state")] = orNull(facts.state, stateName);
    report[QStringLiteral("action")] = orNull(facts.action, actionName);
    report[QStringLiteral("changed")] = facts.changed;
    report[QStringLiteral("writes")] = QJsonObject{{QStringLiteral("record"), facts.writes.record},
                                                   {QStringLiteral("stamp"), facts.writes.stamp},
                                                   {QStringLiteral("history"), facts.writes.history}};
    report[QStringLiteral("reason")] = orNull(facts.reason, reasonName);
    report[QStringLiteral("refusal")] = orNull(facts.refusal, [](const Report &refusal) { return reportOf(refusal, false); });
    report[QStringLiteral("fields")] = fieldsOf(facts);
    report[QStringLiteral("history")] = orNull(facts.history, [](const HistoryFacts &history) {
        return QJsonObject{{QStringLiteral("present"), history.present},
                           {QStringLiteral("last"), history.last},
                           {QStringLiteral("added"), history.added ? QJsonValue(rowOf(*history.added)) : QJsonValue(QJsonValue::Null)}};
    });
    const auto copy = [](const modPatch::Backup &backup) {
        return QJsonObject{{QStringLiteral("path"), backup.path}, {QStringLiteral("sha256"), QString::fromLatin1(backup.sha256.toHex())}};
    };
    report[QStringLiteral("backup")] = orNull(facts.backup, copy);
    report[QStringLiteral("restored")] = orNull(facts.restored, copy);
    report[QStringLiteral("outcome")] = orNull(facts.outcome, modPatch::SentenceOf);
    // The exit is written as its number, the same one the process ends with.
    report[QStringLiteral("exit")] = toInt(facts.exit);
    QJsonArray errors;
    for (const Report &error : facts.errors)
        errors.append(reportOf(error, true));
    report[QStringLiteral("errors")] = errors;
    // Null for a run that wrote no audit line, such as --status or a dry run.
    report[QStringLiteral("audit")] = facts.audit ? QJsonValue(*facts.audit) : QJsonValue(QJsonValue::Null);
    // Indented output from QJsonDocument already ends in a newline; compact output does not, so
    // one is added and each report fills exactly one line.
    return QString::fromUtf8(QJsonDocument(report).toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact))
        + (pretty ? QString() : QStringLiteral("\n"));
}

} // namespace olbra
