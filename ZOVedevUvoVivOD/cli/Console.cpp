#include "cli/Console.h"

#include "data/DataConnection.h"
#include "cli/Output.h"

using olbra::Failure;

namespace CommandLine {

Console::Console(bool readOnly) : m_readOnly(readOnly) { olbra::setDesktopInUse(this); }

Console::~Console() { olbra::setDesktopInUse(nullptr); }

std::int16_t Console::messageBox(olbra::BoxKind kind, const QString &, const QString &text)
{
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Output::print(stderr, line + QLatin1Char('\n'));
    if (kind == olbra::BoxKind::Notice)
        m_notices.append(line);
    // Nothing is asked on the command line; the only question would start OLBRA.
    return kind == olbra::BoxKind::Question ? olbra::Answer::No : olbra::Answer::OK;
}

std::int16_t Console::reportFailure(const Failure &failure, const QString &context, const QString &title, const QString &text)
{
    m_reports.append({failure.number(), failure.description(), context});
    return messageBox(olbra::BoxKind::Failure, title, text);
}

void Console::startProgram(const QString &name, int)
{
    throw Failure(olbra::ErrorCode::ProgramNotStarted, QStringLiteral("The command line starts no program: %1").arg(name));
}

// The command line decides its own exit code from what start-up tells it; nothing ends it early.
void Console::endProgram(int) {}

// Kept for the summary, which still comes as one whole report; the run ends with UncaughtFailure.
void Console::endWithUncaughtFailure(const Failure &failure)
{
    Output::print(stderr, QStringLiteral("Run-time error '%1':\n\n%2\n").arg(failure.number()).arg(failure.description()));
    m_reports.append({failure.number(), failure.description(), QStringLiteral("Run-time error")});
}

std::unique_ptr<olbra::DataConnection> Console::createDataConnection()
{
    auto connection = std::make_unique<olbra::DataConnection>();
    connection->setReadOnly(m_readOnly);
    return connection;
}

} // namespace CommandLine
