#include "cli/Console.h"

#include "cli/Output.h"

namespace olbra {

std::int16_t Console::Boxes::messageBox(BoxKind kind, const QString &, const QString &text)
{
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Output::error(line);
    if (kind == BoxKind::Notice)
        m_console.m_notices.append(line);
    return kind == BoxKind::Question ? Answer::No : Answer::OK;
}

std::int16_t Console::Boxes::reportFailure(const Failure &failure, const QString &context, const QString &title, const QString &text)
{
    m_console.m_reports.append({failure.number(), failure.description(), context, failure.reason()});
    return messageBox(BoxKind::Failure, title, text);
}

void Console::keep(const Report &report)
{
    m_reports.append(report);
    Output::error(QStringLiteral("Error : %1 %2\n%3").arg(report.number).arg(report.description, report.context));
}

void Console::tell(const QString &line) { Output::error(line); }

void Console::Starter::startProgram(const QString &name, int)
{
    throw Failure(ErrorCode::ProgramNotStarted, QStringLiteral("The command line starts no program: %1").arg(name));
}

// The command line decides its own exit code from what start-up tells it; nothing ends it early.
void Console::End::endProgram(ExitCode) {}

// Kept for the summary, which still comes as one whole report; the run ends with UncaughtFailure.
void Console::End::endWithUncaughtFailure(const Failure &failure)
{
    Output::error(QStringLiteral("Run-time error '%1':\n\n%2").arg(failure.number()).arg(failure.description()));
    m_console.m_reports.append({failure.number(), failure.description(), QStringLiteral("Run-time error"), failure.reason()});
}

} // namespace olbra
