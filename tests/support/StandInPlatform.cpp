#include "support/StandInPlatform.h"

StandInPlatform::StandInPlatform() { olbra::setDesktopInUse(this); }

StandInPlatform::~StandInPlatform() { olbra::setDesktopInUse(nullptr); }

std::int16_t StandInPlatform::messageBox(olbra::BoxKind kind, const QString &title, const QString &text)
{
    boxes.append({kind, title, text});
    if (kind != olbra::BoxKind::Question)
        return olbra::Answer::OK;
    return questionAnswers.isEmpty() ? unscriptedAnswer : questionAnswers.takeFirst();
}

QString StandInPlatform::programFile() const
{
    return programFilePath.isEmpty() ? olbra::Desktop::programFile() : programFilePath;
}

void StandInPlatform::startProgram(const QString &name, int showState)
{
    starts.append({name, showState});
    if (startForReal)
        olbra::Desktop::startProgram(name, showState);
}

void StandInPlatform::endProgram(int exitCode)
{
    ++endCount;
    exitCodes.append(exitCode);
}

void StandInPlatform::endWithUncaughtFailure(const olbra::Failure &failure) { uncaught.append(failure); }

std::unique_ptr<olbra::DataConnection> StandInPlatform::createDataConnection()
{
    return connectionFactory ? connectionFactory() : olbra::Desktop::createDataConnection();
}

QDate StandInPlatform::currentDate() const { return date ? *date : olbra::Desktop::currentDate(); }

QStringList StandInPlatform::incidents() const
{
    QStringList lines;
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
}
