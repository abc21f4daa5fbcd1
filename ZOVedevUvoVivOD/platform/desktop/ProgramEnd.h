#pragma once

#include "data/Failure.h"
#include "desktop/ExitCode.h"

#include <exception>
#include <new>

namespace olbra {

class MessageBoxes;

/// How the program ends before its window would have ended it.
class ProgramEnd {
public:
    /// The boxes report a failure that no routine caught.
    explicit ProgramEnd(MessageBoxes &boxes) : m_boxes(boxes) {}
    virtual ~ProgramEnd();

    /// Ends the program at once with the exit code: no further code of it runs. Callers return
    /// right after the call, so that a stand-in that only records it leaves nothing more to run.
    virtual void endProgram(ExitCode code);
    /// Reports a failure that no routine caught on standard error and in a box, then ends the
    /// program with UncaughtFailure (same contract).
    virtual void endWithUncaughtFailure(const Failure &failure);

protected:
    MessageBoxes &m_boxes;
};

/// Runs a handler or start-up to its end; a failure that it does not catch ends the program
/// through `end`, so that no exception ever crosses the event loop.
template <class Routine>
void runGuarded(ProgramEnd &end, Routine &&routine)
{
    try {
        routine();
    } catch (const Failure &failure) {
        end.endWithUncaughtFailure(failure);
    } catch (const std::bad_alloc &) {
        end.endWithUncaughtFailure(Failure(ErrorCode::OutOfMemory, QStringLiteral("Out of memory")));
    } catch (const std::exception &failure) {
        end.endWithUncaughtFailure(Failure(ErrorCode::InternalError, QString::fromLocal8Bit(failure.what())));
    }
}

} // namespace olbra
