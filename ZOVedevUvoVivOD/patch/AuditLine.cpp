// Apply's line in the system log: what a workstation keeps of what the patch changed, by whom.
#include "patch/AuditLine.h"

#include "desktop/Version.h"
#include "patch/PatchState.h"

#include <QStringList>

#include <algorithm>

using olbra::Variant;

namespace modPatch {

namespace {

// Bounds on what one value may take of the line, so that the line always fits the log's socket:
// a path, any other value; and the line itself, as a last guard.
constexpr qsizetype PathBound = 1024;
constexpr qsizetype ValueBound = 200;
constexpr qsizetype LineBound = 7680;

// A text cut to the bound, the cut marked with how much was left out.
QString bounded(const QString &text, qsizetype bound)
{
    if (text.size() <= bound)
        return text;
    // The marker comes after the cut, so the result can run past the bound. For example, 250
    // characters with a bound of 200 gives the first 200 characters plus "...[50 more]".
    return text.left(bound) + QStringLiteral("...[%1 more]").arg(text.size() - bound);
}

// The bound counts escaped characters, and the quotes are added outside the bound.
QString quoted(const QString &text, qsizetype bound = ValueBound) { return QLatin1Char('"') + bounded(EscapedText(text), bound) + QLatin1Char('"'); }

// Values that are not text are cut to the same bound but are not quoted.
QString valueText(const Variant &value) { return value.kind() == olbra::Kind::Text ? quoted(value.toText()) : bounded(ValueText(value), ValueBound); }

// "found.NHBASE.PRO=0": a field's value under the key of its account, found or written.
QString fieldEntry(const char *account, const PatchedField &field, const Variant &value)
{
    return QStringLiteral("%1.%2.%3=%4").arg(QLatin1String(account), field.table, field.column, valueText(value));
}

QStringList whoEntries(const olbra::ProgramFacts::Identity &who)
{
    QStringList entries{QStringLiteral("user=%1 uid=%2").arg(quoted(who.user)).arg(who.uid)};
    // The effective user is listed only when the euid differs from the uid.
    if (who.euid != who.uid)
        entries << QStringLiteral("effective_user=%1 euid=%2").arg(quoted(who.effectiveUser)).arg(who.euid);
    // With no login uid known, only login_uid=none is written.
    entries << (who.loginUid ? QStringLiteral("login_user=%1 login_uid=%2").arg(quoted(who.loginUser)).arg(*who.loginUid)
                             : QStringLiteral("login_uid=none"));
    // Any caller may set it: kept only as what was claimed.
    if (const QString claimed = qEnvironmentVariable("SUDO_USER"); !claimed.isEmpty())
        entries << QStringLiteral("sudo_user_claimed=%1").arg(quoted(claimed));
    return entries;
}

QStringList foundEntries(const AuditFacts &facts)
{
    QStringList entries;
    // This single entry appears only when neither the found fields nor the history flag is known.
    // An empty found list with a known history flag still lists that flag.
    if (!facts.found && !facts.historyLast)
        return {QStringLiteral("found=unknown")};
    // When nothing was found, value_or gives an empty list, so no field entries are added.
    for (const PatchedField &field : facts.found.value_or(QList<PatchedField>()))
        entries << fieldEntry("found", field, field.stored);
    if (facts.historyLast)
        entries << QStringLiteral("found.updates.last=%1").arg(*facts.historyLast ? QStringLiteral("this-patch") : QStringLiteral("other"));
    return entries;
}

QStringList writtenEntries(const AuditFacts &facts)
{
    if (!facts.written.any())
        return {QStringLiteral("written=nothing")};
    QStringList entries;
    // Only fields whose part was saved are listed, each with its patched value. The list comes
    // from the found fields, so it is empty when none were read.
    for (const PatchedField &field : facts.found.value_or(QList<PatchedField>()))
        if (facts.written.includes(field.part))
            entries << fieldEntry("written", field, field.patched);
    if (facts.written.history)
        for (const auto &[column, value] : facts.historyRow)
            entries << QStringLiteral("written.updates.%1=%2").arg(column, valueText(value));
    return entries;
}

} // namespace

// historyLast is set only when the plan was read and its history read without failure. Otherwise
// it stays none, and foundEntries can end up at found=unknown.
AuditFacts AuditOf(const ApplyResult &result)
{
    AuditFacts facts;
    facts.database = result.database;
    if (result.plan) {
        facts.found = result.plan->fields;
        if (!result.plan->historyFailure)
            facts.historyLast = result.plan->history.last;
    }
    facts.written = result.written;
    facts.historyRow = result.historyRow;
    facts.backup = result.backup;
    facts.outcome = result.outcome;
    facts.reports = result.reports;
    facts.decision = result.decision;
    return facts;
}

// Each found field's patched value is replaced, by index and up to the shorter list, with the
// value the copy holds. Record and stamp are marked written only when the outcome is Restored, and
// history is never marked written.
AuditFacts AuditOf(const RestoreResult &result, const RestoreOptions &options)
{
    AuditFacts facts;
    facts.action = QStringLiteral("Restore");
    facts.database = result.databasePath;
    if (result.database) {
        QList<PatchedField> fields = result.database->fields;
        // What the restore wrote is what the copy holds.
        for (qsizetype i = 0; result.copy && i < fields.size() && i < result.copy->fields.size(); ++i)
            fields[i].patched = result.copy->fields[i].stored;
        facts.found = fields;
        facts.historyLast = result.database->history.last;
    }
    if (result.outcome == Outcome::Restored)
        facts.written = {true, true, false};
    // Set on every restore, even one that did not go back. An empty sha256 is shown as "unknown"
    // in the line.
    facts.copy = RestoredCopy{options.copy, result.sha256, options.force};
    facts.outcome = result.outcome;
    facts.reports = result.reports;
    facts.decision = result.decision;
    return facts;
}

QString AuditLine(const AuditFacts &facts, const QString &patchTitle, const olbra::ProgramFacts::Identity &who)
{
    // Paths use the larger PathBound; every other quoted value uses ValueBound.
    QStringList line{QStringLiteral("%1 of %2 version=%3").arg(facts.action, quoted(patchTitle), QLatin1String(olbra::version::Text)),
                     QStringLiteral("database=%1").arg(facts.database.isEmpty() ? QStringLiteral("none") : quoted(facts.database, PathBound))};
    line << whoEntries(who) << foundEntries(facts) << writtenEntries(facts);
    if (facts.backup)
        line << QStringLiteral("backup=%1 backup_sha256=%2").arg(quoted(facts.backup->path, PathBound), QString::fromLatin1(facts.backup->sha256.toHex()));
    if (facts.copy)
        line << QStringLiteral("copy=%1 copy_sha256=%2 force=%3")
                    .arg(quoted(facts.copy->path, PathBound),
                         facts.copy->sha256.isEmpty() ? QStringLiteral("unknown") : QString::fromLatin1(facts.copy->sha256.toHex()),
                         facts.copy->force ? QStringLiteral("yes") : QStringLiteral("no"));
    line << QStringLiteral("outcome=%1 exit=%2").arg(quoted(SentenceOf(facts.outcome))).arg(olbra::toInt(facts.decision.exit));
    // The error entry is added only when the decision names a report index inside the reports. The
    // reason shown is the decision's own reason when it has one, else that report's reason.
    if (const std::optional<qsizetype> deciding = facts.decision.deciding; deciding && *deciding < facts.reports.size())
        line << QStringLiteral("error=%1 reason=%2 errors=%3")
                    .arg(facts.reports[*deciding].number)
                    .arg(quoted(olbra::reasonName(facts.decision.reason.value_or(facts.reports[*deciding].reason))))
                    .arg(facts.reports.size());
    // The last guard: the joined line is cut to LineBound with the usual marker.
    return bounded(line.join(QLatin1Char(' ')), LineBound);
}

void WriteAuditLine(PatchState &run, const AuditFacts &facts)
{
    try {
        // Read inside the try, so a failure to read the identity also drops the entry.
        const olbra::ProgramFacts::Identity who = run.desktop.facts.identity();
        olbra::AuditLog::Entry entry{AuditLine(facts, QLatin1String(olbra::version::ProgramName), who), {}};
        // The journal's fields: what IT filters on without reading the line.
        entry.fields = {{"OLBRA_ACTION", facts.action},
                        {"OLBRA_VERSION", QLatin1String(olbra::version::Text)},
                        {"OLBRA_DATABASE", facts.database},
                        {"OLBRA_USER", who.user},
                        {"OLBRA_OUTCOME", SentenceOf(facts.outcome)},
                        {"OLBRA_EXIT", QString::number(olbra::toInt(facts.decision.exit))}};
        // The same condition as in AuditLine, so the journal fields and the line agree on the
        // deciding error.
        if (const std::optional<qsizetype> deciding = facts.decision.deciding; deciding && *deciding < facts.reports.size()) {
            entry.fields.append({"OLBRA_ERROR", QString::number(facts.reports[*deciding].number)});
            entry.fields.append({"OLBRA_REASON", olbra::reasonName(facts.decision.reason.value_or(facts.reports[*deciding].reason))});
        }
        run.desktop.auditLog.write(entry);
    } catch (const olbra::Failure &) {
    }
}

} // namespace modPatch
