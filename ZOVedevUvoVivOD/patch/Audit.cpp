// Apply's line in the system log: what a workstation keeps of what the patch changed, by whom.
#include "patch/modPatch.h"

#include "desktop/Desktop.h"

#include <QStringList>

using olbra::Variant;

namespace modPatch {

namespace {

// Escapes the text first and then wraps it in double quotes, so a quote inside cannot end the
// field early: a"b becomes "a\"b".
QString quoted(const QString &text) { return QLatin1Char('"') + AuditEscape(text) + QLatin1Char('"'); }

// Only text is quoted here; every other kind is written in ValueText's form.
QString valueText(const Variant &value) { return value.kind() == olbra::Kind::Text ? quoted(value.toText()) : ValueText(value); }

// "NHBASE.PRO=98 ...": the values of the fields of one part, stored or patched.
QStringList fieldValues(const QList<PatchedField> &fields, const QString &table, bool patched)
{
    QStringList values;
    for (const PatchedField &field : fields)
        if (field.table == table)
            values << QStringLiteral("%1.%2=%3").arg(field.table, field.column, valueText(patched ? field.patched : field.stored));
    return values;
}

} // namespace

QString AuditEscape(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'\\' || unit == u'"')
            escaped += QLatin1Char('\\') + c;
        else if (unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0) || unit == 0x2028 || unit == 0x2029)
            escaped += unit < 0x100 ? QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'))
                                    : QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QString AuditLine(const QString &database)
{
    PatchState &state = State();
    olbra::Desktop &desktop = olbra::desktopInUse();
    QStringList line{QStringLiteral("Apply of %1").arg(quoted(state.gPatchTitle)),
                     QStringLiteral("database=%1").arg(database.isEmpty() ? QStringLiteral("none") : quoted(database)),
                     QStringLiteral("user=%1").arg(quoted(desktop.userName()))};
    // Added only when the variable is set and not empty.
    if (const QString through = qEnvironmentVariable("SUDO_USER"); !through.isEmpty())
        line << QStringLiteral("sudo_user=%1").arg(quoted(through));

    // All that the command line's Apply read under its lock, else what Apply read as it went.
    const QList<PatchedField> &fields = state.found ? state.found->fields : state.overwritten;
    // Taken from state.found when that exists, else from state.historyWasLast, which may itself be
    // none.
    const std::optional<bool> historyLast = state.found ? std::optional<bool>(state.found->historyLast) : state.historyWasLast;
    line << QStringLiteral("found:");
    // "unknown" appears only when no fields are known and the history flag is none; when fields
    // are known but the history is not, the stored values are still listed.
    if (fields.isEmpty() && !historyLast)
        line << QStringLiteral("unknown");
    // Stored values, with the NHBASE fields listed before the Panels fields.
    line << fieldValues(fields, QStringLiteral("NHBASE"), false) << fieldValues(fields, QStringLiteral("Panels"), false);
    if (historyLast)
        line << QStringLiteral("updates.last=%1").arg(*historyLast ? QStringLiteral("this-patch") : QStringLiteral("other"));

    const PatchWrites &written = state.written;
    line << QStringLiteral("written:");
    if (!written.any())
        line << QStringLiteral("nothing");
    // The written values are the fields' patched values, listed per saved part: record gives the
    // NHBASE fields, stamp gives the Panels fields.
    if (written.record)
        line << fieldValues(fields, QStringLiteral("NHBASE"), true);
    if (written.stamp)
        line << fieldValues(fields, QStringLiteral("Panels"), true);
    if (written.history)
        for (const auto &[column, value] : state.historyRow)
            line << QStringLiteral("updates.%1=%2").arg(column, valueText(value));
    if (state.backup)
        line << QStringLiteral("backup=%1 sha256=%2").arg(quoted(state.backup->path), QString::fromLatin1(state.backup->sha256.toHex()));
    // Here the outcome is one of only two values: NotApplied when the state has reported that,
    // otherwise Applied.
    line << QStringLiteral("outcome=%1").arg(quoted(state.reportedNotApplied ? Outcome::NotApplied : Outcome::Applied))
         << QStringLiteral("exit=%1").arg(RunExitCode());
    return line.join(QLatin1Char(' '));
}

void WriteAuditLine(const QString &database)
{
    // The record of the change must never undo or hide the change's own outcome.
    try {
        // The line is also built inside the try, so a Failure raised while assembling it is
        // dropped too.
        olbra::desktopInUse().writeAuditLine(AuditLine(database));
    } catch (const olbra::Failure &) {
    }
}

} // namespace modPatch
