#include "support/StandInPlatform.h"

// The initializers follow declaration order, so m_facts already exists when m_starter is handed
// it, and m_boxes when m_end is handed it.
StandInPlatform::StandInPlatform()
    : m_boxes(*this), m_facts(*this), m_starter(*this), m_clock(*this), m_auditLog(*this), m_end(*this)
{
}

std::int16_t StandInPlatform::Boxes::messageBox(olbra::BoxKind kind, const QString &title, const QString &text)
{
    m_platform.boxes.append({kind, title, text});
    // The box is recorded before whenShown runs, so a callback that throws still leaves the box in
    // boxes.
    if (m_platform.whenShown)
        m_platform.whenShown(m_platform.boxes.last());
    if (kind != olbra::BoxKind::Question)
        return olbra::Answer::OK;
    // Only question boxes take a scripted answer, first in first out. With questionAnswers = {No},
    // two questions get No and then unscriptedAnswer (Yes unless changed); other kinds return OK
    // and leave the script alone.
    return m_platform.questionAnswers.isEmpty() ? m_platform.unscriptedAnswer : m_platform.questionAnswers.takeFirst();
}

QString StandInPlatform::Facts::programFile() const
{
    return m_platform.programFilePath.isEmpty() ? olbra::ProgramFacts::programFile() : m_platform.programFilePath;
}

olbra::ProgramFacts::Identity StandInPlatform::Facts::identity() const
{
    Identity who;
    // The ids are fixed at 1000 for real, effective and login user; only the names follow the user
    // field.
    who.uid = who.euid = 1000;
    who.user = who.effectiveUser = m_platform.user;
    who.loginUid = 1000;
    who.loginUser = m_platform.user;
    return who;
}

void StandInPlatform::Starter::startProgram(const QString &name, int showState)
{
    m_platform.starts.append({name, showState});
    if (m_platform.whenStarted)
        m_platform.whenStarted(m_platform.starts.last());
    // The real start runs only after the record and whenStarted, so a throwing whenStarted
    // prevents it.
    if (m_platform.startForReal)
        olbra::ProgramStarter::startProgram(name, showState);
}

QDate StandInPlatform::Clock::currentDate() const
{
    if (m_platform.whenDateAsked)
        m_platform.whenDateAsked();
    // whenDateAsked runs on every ask, even when a fixed date answers it.
    return m_platform.date ? *m_platform.date : olbra::Clock::currentDate();
}

void StandInPlatform::End::endProgram(olbra::ExitCode code)
{
    // Ending is only counted and its code recorded; the process goes on.
    ++m_platform.endCount;
    m_platform.exitCodes.append(olbra::toInt(code));
}

void StandInPlatform::End::endWithUncaughtFailure(const olbra::Failure &failure) { m_platform.uncaught.append(failure); }

QStringList StandInPlatform::incidents() const
{
    QStringList lines;
    // Lines are grouped by kind (boxes, then starts, ends, uncaught), not in the order they
    // happened; audit lines are not included.
    for (const Box &box : boxes)
        lines << QStringLiteral("box: ") + box.text;
    for (const Start &start : starts)
        lines << QStringLiteral("start: ") + start.name;
    for (int exitCode : exitCodes)
        lines << QStringLiteral("end: %1").arg(exitCode);
    for (const olbra::Failure &failure : uncaught)
        lines << QStringLiteral("uncaught: %1 %2").arg(failure.number()).arg(failure.description());
    return lines;
}

void StandInPlatform::clearRecords()
{
    boxes.clear();
    starts.clear();
    endCount = 0;
    exitCodes.clear();
    uncaught.clear();
    auditLines.clear();
    auditEntries.clear();
}
