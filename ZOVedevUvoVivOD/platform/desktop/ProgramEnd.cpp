/*
 * Ends the process through std::_Exit, which runs no destructors or atexit handlers, so every C
 * stream is flushed first.
 */
#include "desktop/ProgramEnd.h"

#include "desktop/MessageBoxes.h"

#include <cstdio>
#include <cstdlib>

namespace olbra {

ProgramEnd::~ProgramEnd() = default;

void ProgramEnd::endProgram(ExitCode code)
{
    std::fflush(nullptr);
    std::_Exit(toInt(code));
}

void ProgramEnd::endWithUncaughtFailure(const Failure &failure)
{
    const QString text = QStringLiteral("Run-time error '%1':\n\n%2").arg(failure.number()).arg(failure.description());
    // Standard error comes before the box, so the report survives when no box can be shown or
    // showing it throws.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(nullptr);
    try {
        m_boxes.messageBox(BoxKind::Failure, programTitle(), text);
    } catch (...) {
        // The report on standard error stands; the program ends all the same.
    }
    std::_Exit(toInt(ExitCode::UncaughtFailure));
}

} // namespace olbra
