/*
 * Renders one run of --status or --apply, held in a RunReport, as text for a person or as an
 * indented JSON object for scripts. Both renderings pick their snapshot through the same helpers:
 * before is what Apply saw under its lock, and after is what the file holds at the end, which is
 * the only snapshot --status fills. reason and refusal scan the kept errors, so the text and the
 * JSON agree on why a run stopped. The JSON sets every key in every run, with null where nothing
 * is known, while the text leaves out lines it has nothing for.
 */
#include "cli/RunReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>

using olbra::Kind;
using olbra::Variant;
using modPatch::PatchPresence;

namespace CommandLine {

namespace {

// Empty and Null become JSON null, and the four integer kinds all pass through toBigInt into a
// 64-bit number, so a Byte 7 and a Long 7 both print as 7. A Boolean is true when toBoolean is
// nonzero, and a date becomes its ISO text.
QJsonValue jsonOf(const Variant &value)
{
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: return QJsonValue::Null;
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::BigInt: return QJsonValue(static_cast<qint64>(value.toBigInt()));
    case Kind::Single:
    case Kind::Double: return value.toDouble();
    case Kind::Boolean: return value.toBoolean() != 0;
    case Kind::Date: return value.toDate().toIso();
    case Kind::Text: return value.toText();
    }
    return QJsonValue::Null;
}

// An empty text, such as the path when no database was found or the name of an Unknown action,
// becomes null rather than "".
QJsonValue jsonOrNull(const QString &text) { return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text); }

// What the database held before the run: as Apply found it under its lock; when Apply stopped
// before reading it and changed nothing, as read afterwards.
const std::optional<PatchPresence> &found(const RunReport &report)
{
    // --status has only the after snapshot.
    if (!report.apply)
        return report.after;
    // Apply uses before when it has one. When Apply saved a change without a before snapshot, the
    // empty before is returned, because after then shows the changed file and not what was found.
    // Otherwise after stands in.
    return report.before || report.changed ? report.before : report.after;
}

// The fields as the report lists them: as found, else as read afterwards.
const std::optional<PatchPresence> &listed(const RunReport &report) { return found(report) ? found(report) : report.after; }

// A row counts as added only when Apply was to write history, saved a change, and has an after
// snapshot whose lastHistoryRow can be read as that row.
bool historyAdded(const RunReport &report) { return report.apply && report.writes.history && report.changed && report.after; }

// "2026-12-13T01:02:03+01:00": local time with its offset, "+00:00" rather than "Z" in UTC.
QString timeText(const QDateTime &time)
{
    // offsetFromUtc is in seconds: 3600 gives 60 minutes and the suffix "+01:00", while -19800
    // gives 330 minutes and "-05:30".
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    // The sign is taken before abs, and hours and minutes are each padded to two digits, so UTC
    // prints as "+00:00".
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral("%1%2:%3").arg(QChar(offset < 0 ? u'-' : u'+')).arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Unknown has no name, and its empty string becomes null in the JSON action key.
QString actionName(Action action)
{
    switch (action) {
    case Action::Write: return QStringLiteral("write");
    case Action::Nothing: return QStringLiteral("nothing");
    case Action::Refuse: return QStringLiteral("refuse");
    case Action::Fail: return QStringLiteral("fail");
    case Action::Unknown: break;
    }
    return {};
}

// "the record, the stamp and a history row".
QString partsText(const modPatch::PatchWrites &writes)
{
    QStringList parts;
    if (writes.record)
        parts << QStringLiteral("the record");
    if (writes.stamp)
        parts << QStringLiteral("the stamp");
    if (writes.history)
        parts << QStringLiteral("a history row");
    if (parts.size() < 2)
        return parts.join(QString());
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

// The empty string after the switch is returned only for a value outside the three states.
QString stateName(PatchPresence::State state)
{
    switch (state) {
    case PatchPresence::State::Applied: return QStringLiteral("applied");
    case PatchPresence::State::PartlyApplied: return QStringLiteral("partly applied");
    case PatchPresence::State::NotApplied: return QStringLiteral("not applied");
    }
    return {};
}

// A value outside the three states ends the run as UncaughtFailure.
int exitCodeOf(PatchPresence::State state)
{
    switch (state) {
    case PatchPresence::State::Applied: return olbra::ExitCode::Normal;
    case PatchPresence::State::PartlyApplied: return olbra::ExitCode::PartlyApplied;
    case PatchPresence::State::NotApplied: return olbra::ExitCode::NotApplied;
    }
    return olbra::ExitCode::UncaughtFailure;
}

// Returns the first kept error that IsRefusal accepts, in report order, so a later refusal is
// never the one reported.
std::optional<Report> RunReport::refusal() const
{
    const auto found = std::find_if(errors.cbegin(), errors.cend(), [](const Report &error) { return modPatch::IsRefusal(error.number); });
    if (found != errors.cend())
        return *found;
    return std::nullopt;
}

// The checks run in a fixed priority: a refusal, then busy, a missing database, a write refusal, a
// failed backup, an unusable database, and last any other error. The first match names the reason,
// so a run that is both busy and read-only reads "busy".
QString RunReport::reason() const
{
    // any runs a test on the number of each kept error, and one match anywhere in the list is
    // enough.
    const auto any = [this](auto &&test) { return std::any_of(errors.cbegin(), errors.cend(), [&](const Report &error) { return test(error.number); }); };
    if (const std::optional<Report> refused = refusal()) {
        switch (refused->number) {
        case olbra::ErrorCode::NewerDatabase: return QStringLiteral("newer");
        case olbra::ErrorCode::UnreadableVersion: return QStringLiteral("unreadable version");
        // Every refusal other than a newer database or an unreadable version is reported as the
        // record layout.
        default: return QStringLiteral("record layout");
        }
    }
    if (any(olbra::ErrorCode::isBusy))
        return QStringLiteral("busy");
    // Missing and unusable come from the exit code, not from the errors, so they depend on
    // exitCode being set before rendering.
    if (exitCode == olbra::ExitCode::NoDatabase)
        return QStringLiteral("missing");
    if (any(olbra::ErrorCode::isWriteRefusal))
        return QStringLiteral("read-only");
    if (any([](qint32 number) { return number == olbra::ErrorCode::BackupFailed; }))
        return QStringLiteral("backup");
    if (exitCode == olbra::ExitCode::DatabaseUnusable)
        return QStringLiteral("unusable");
    if (!errors.isEmpty())
        return QStringLiteral("failed");
    // A run with no errors and neither of those exit codes has no reason: empty here, null in the
    // JSON.
    return {};
}

QString RunReport::text() const
{
    QString out;
    if (!database.isEmpty())
        out += QStringLiteral("Product database: %1\n").arg(database);
    // Fields come from the found snapshot, else from after, so a run that read nothing lists no
    // fields.
    if (const auto &presence = listed(*this)) {
        for (qsizetype i = 0; i < presence->fields.size(); ++i) {
            const modPatch::PatchedField &field = presence->fields[i];
            const QString row = QStringLiteral("%1 %2: %3 ").arg(field.table, field.key, field.column);
            // --status shows the stored value beside the patch's and marks a value that does not
            // carry it. Apply shows the old value and the new one, for example "5 -> 7".
            if (!apply) {
                out += row + QStringLiteral("%1 (the patch's: %2)%3\n")
                                 .arg(modPatch::ValueText(field.stored), modPatch::ValueText(field.patched),
                                      field.carriesPatch() ? QString() : QStringLiteral(", not the patch's"));
            } else {
                // An old value with no found snapshot shows as "unknown". The new value is read
                // from after at the same index i, so both snapshots must list the same fields in
                // the same order.
                const QString was = found(*this) ? modPatch::ValueText(field.stored) : QStringLiteral("unknown");
                const QString now = after ? modPatch::ValueText(after->fields[i].stored) : QStringLiteral("unknown");
                out += row + QStringLiteral("%1 -> %2\n").arg(was, now);
            }
        }
        if (historyAdded(*this)) {
            QStringList values;
            for (const auto &[column, value] : after->lastHistoryRow)
                values << column + QLatin1Char(' ') + modPatch::ValueText(value);
            out += QStringLiteral("updates, a new row: %1\n").arg(values.join(QStringLiteral(", ")));
        }
    }
    // History and state come from after, else from before, so an Apply that ended without a final
    // read still shows what it found.
    if (const auto &presence = after ? after : before) {
        out += QStringLiteral("updates: a row of this patch %1; %2\n")
                   .arg(presence->historyPresent ? QStringLiteral("is there") : QStringLiteral("is not there"),
                        presence->historyLast ? QStringLiteral("it is the row added last") : QStringLiteral("the row added last is another"));
        out += QStringLiteral("State: %1\n").arg(stateName(presence->state()));
    }
    // Only --status says what Apply would do. Refuse and Fail print nothing when there is no error
    // to cite, and Unknown never prints.
    if (!apply) {
        switch (action) {
        case Action::Write: out += QStringLiteral("Apply would write %1.\n").arg(partsText(writes)); break;
        case Action::Nothing: out += QStringLiteral("Apply would change nothing: the database carries the patch, its history row last.\n"); break;
        case Action::Refuse:
            if (const std::optional<Report> refused = refusal())
                out += QStringLiteral("Apply would refuse: error %1: %2\n").arg(refused->number).arg(refused->description);
            break;
        case Action::Fail:
            if (!errors.isEmpty())
                out += QStringLiteral("Apply would fail: error %1: %2\n").arg(errors.last().number).arg(errors.last().description);
            break;
        case Action::Unknown: break;
        }
    }
    // The hash prints as lowercase hex of the sha256 bytes.
    if (backup)
        out += QStringLiteral("Backup: %1\nBackup SHA-256: %2\n").arg(backup->path, QString::fromLatin1(backup->sha256.toHex()));
    if (outcome) {
        out += *outcome + QLatin1Char('\n');
        // Printed only when an outcome exists, so only Apply adds this sentence after its outcome.
        if (action == Action::Nothing)
            out += QStringLiteral("Nothing was changed: the database already carries the patch.\n");
    }
    return out;
}

QString RunReport::json() const
{
    // mode here is only "apply" or "status", taken from the apply flag. The host name is read at
    // render time, while time comes from started.
    QJsonObject report{{QStringLiteral("schema"), JsonSchema},
                       {QStringLiteral("program"), ProgramName},
                       {QStringLiteral("version"), QLatin1String(olbra::version::Text)},
                       {QStringLiteral("mode"), apply ? QStringLiteral("apply") : QStringLiteral("status")},
                       {QStringLiteral("host"), QSysInfo::machineHostName()},
                       {QStringLiteral("time"), timeText(started)},
                       {QStringLiteral("database"), jsonOrNull(database)}};
    // This is the same choice the text makes: with neither snapshot, state is null and both
    // history flags are false.
    const auto &presence = after ? after : before;
    report[QStringLiteral("state")] = presence ? QJsonValue(stateName(presence->state())) : QJsonValue(QJsonValue::Null);
    report[QStringLiteral("action")] = jsonOrNull(actionName(action));
    report[QStringLiteral("changed")] = changed;
    report[QStringLiteral("writes")] =
        QJsonObject{{QStringLiteral("record"), writes.record}, {QStringLiteral("stamp"), writes.stamp}, {QStringLiteral("history"), writes.history}};
    report[QStringLiteral("reason")] = jsonOrNull(reason());
    const std::optional<Report> refused = refusal();
    report[QStringLiteral("refusal")] = refused ? QJsonValue(QJsonObject{{QStringLiteral("number"), refused->number},
                                                                         {QStringLiteral("description"), refused->description}})
                                                : QJsonValue(QJsonValue::Null);
    QJsonArray fieldList;
    if (const auto &fields = listed(*this)) {
        for (qsizetype i = 0; i < fields->fields.size(); ++i) {
            const modPatch::PatchedField &field = fields->fields[i];
            // stored is null without a found snapshot, and after is filled only for Apply with an
            // after snapshot, indexed by the same i as the listed fields.
            fieldList.append(QJsonObject{{QStringLiteral("table"), field.table},
                                         {QStringLiteral("key"), field.key},
                                         {QStringLiteral("column"), field.column},
                                         {QStringLiteral("stored"), found(*this) ? jsonOf(field.stored) : QJsonValue(QJsonValue::Null)},
                                         {QStringLiteral("patch"), jsonOf(field.patched)},
                                         {QStringLiteral("after"), apply && after ? jsonOf(after->fields[i].stored) : QJsonValue(QJsonValue::Null)}});
        }
    }
    report[QStringLiteral("fields")] = fieldList;
    // added stays null unless historyAdded holds; when it holds, the object's keys are the history
    // row's column names.
    QJsonValue added = QJsonValue::Null;
    if (historyAdded(*this)) {
        QJsonObject row;
        for (const auto &[column, value] : after->lastHistoryRow)
            row[column] = jsonOf(value);
        added = row;
    }
    report[QStringLiteral("history")] = QJsonObject{{QStringLiteral("present"), presence && presence->historyPresent},
                                                    {QStringLiteral("last"), presence && presence->historyLast},
                                                    {QStringLiteral("added"), added}};
    report[QStringLiteral("backup")] = backup ? QJsonValue(QJsonObject{{QStringLiteral("path"), backup->path},
                                                                        {QStringLiteral("sha256"), QString::fromLatin1(backup->sha256.toHex())}})
                                              : QJsonValue(QJsonValue::Null);
    // Apply that did not get as far as an outcome has not applied the patch.
    report[QStringLiteral("outcome")] = outcome ? QJsonValue(*outcome) : apply ? QJsonValue(modPatch::Outcome::NotApplied) : QJsonValue(QJsonValue::Null);
    report[QStringLiteral("exit")] = exitCode;
    QJsonArray errorList;
    // Each kept report is listed in order with its context, which the text report never prints.
    for (const Report &error : errors)
        errorList.append(QJsonObject{{QStringLiteral("number"), error.number},
                                     {QStringLiteral("description"), error.description},
                                     {QStringLiteral("context"), error.context}});
    report[QStringLiteral("errors")] = errorList;
    // The indented JSON bytes are UTF-8 and are decoded back into a QString for the caller.
    return QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented));
}

} // namespace CommandLine
