/*
 * Turns the run's enums into the words the reports print, maps the state --status found to its
 * exit code, and names the parts --apply writes as an English list. Each switch lets its last
 * enumerator break out to the return after it, so a value outside the enumeration gives that same
 * word or code.
 */
#include "cli/RunFacts.h"

#include <QStringList>

namespace olbra {

QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::Apply: return QStringLiteral("apply");
    case Mode::Restore: return QStringLiteral("restore");
    case Mode::Status: break;
    }
    return QStringLiteral("status");
}

QString stateName(modPatch::PatchedState state)
{
    switch (state) {
    case modPatch::PatchedState::Applied: return QStringLiteral("applied");
    case modPatch::PatchedState::PartlyApplied: return QStringLiteral("partly applied");
    case modPatch::PatchedState::NotApplied: break;
    }
    return QStringLiteral("not applied");
}

QString actionName(Action action)
{
    switch (action) {
    case Action::Write: return QStringLiteral("write");
    case Action::Nothing: return QStringLiteral("nothing");
    case Action::Refuse: return QStringLiteral("refuse");
    case Action::Fail: break;
    }
    return QStringLiteral("fail");
}

ExitCode exitCodeOf(modPatch::PatchedState state)
{
    switch (state) {
    case modPatch::PatchedState::Applied: return ExitCode::Normal;
    case modPatch::PatchedState::PartlyApplied: return ExitCode::PartlyApplied;
    case modPatch::PatchedState::NotApplied: break;
    }
    return ExitCode::NotApplied;
}

QString partsText(const modPatch::PatchWrites &writes)
{
    QStringList parts;
    if (writes.record)
        parts << QStringLiteral("the record");
    if (writes.stamp)
        parts << QStringLiteral("the stamp");
    if (writes.history)
        parts << QStringLiteral("a history row");
    // With no parts the result is empty, and with one part it is that part alone, so no comma or
    // "and" is needed.
    if (parts.size() < 2)
        return parts.join(QString());
    // With all three parts set, the first two are joined by a comma and the last by "and": "the
    // record, the stamp and a history row"; two parts are joined by "and" alone.
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace olbra
