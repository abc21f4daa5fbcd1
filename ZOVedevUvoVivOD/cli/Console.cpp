#include "Console.h"

#include "DataConnection.h"
#include "Output.h"

#include <cstdlib>

using olbra::Failure;

namespace CommandLine {

Console::Console(bool readOnly) : m_readOnly(readOnly) { olbra::setDesktopInUse(this); }

Console::~Console() { olbra::setDesktopInUse(nullptr); }

std::int16_t Console::messageBox(olbra::BoxKind kind, const QString &, const QString &text)
{
    QString line = text;
    Output::print(stderr, line.replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + QLatin1Char('\n'));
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

void Console::endWithUncaughtFailure(const Failure &failure)
{
    Output::print(stderr, QStringLiteral("Run-time error '%1':\n\n%2\n").arg(failure.number()).arg(failure.description()));
    std::_Exit(olbra::ExitCode::UncaughtFailure);
}

std::unique_ptr<olbra::DataConnection> Console::createDataConnection()
{
    auto connection = std::make_unique<olbra::DataConnection>();
    connection->setReadOnly(m_readOnly);
    return connection;
}

} // namespace CommandLine
