/*
 * Builds the program's Failure with its what() text, and names each Reason as scripts and the
 * audit line read it.
 */
#include "data/Failure.h"

namespace olbra {

// what() points into m_what, made once here from the number and the description: 3704 with
// "Closed" gives "3704 Closed", and an engine number such as fromEngine(5), which is 0x80040005,
// prints negative as "-2147221499".
Failure::Failure(std::int32_t number, QString description, Reason reason)
    : m_number(number)
    , m_description(std::move(description))
    , m_reason(reason)
    , m_what(std::to_string(number) + ' ' + m_description.toStdString())
{
}

QString reasonName(Reason reason)
{
    switch (reason) {
    case Reason::Busy: return QStringLiteral("busy");
    case Reason::CannotWrite: return QStringLiteral("read-only");
    case Reason::Unusable: return QStringLiteral("unusable");
    case Reason::Missing: return QStringLiteral("missing");
    case Reason::BackupFailed: return QStringLiteral("backup");
    case Reason::RefusedNewer: return QStringLiteral("newer");
    case Reason::RefusedUnreadable: return QStringLiteral("unreadable version");
    case Reason::RefusedLayout: return QStringLiteral("record layout");
    case Reason::RefusedRestore: return QStringLiteral("not restorable");
    case Reason::RefusedLink: return QStringLiteral("link");
    case Reason::TimedOut: return QStringLiteral("timed out");
    case Reason::Usage: return QStringLiteral("usage");
    // Failed, and any value outside the enum, fall through to "failed".
    case Reason::Failed: break;
    }
    return QStringLiteral("failed");
}

} // namespace olbra
