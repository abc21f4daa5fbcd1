#pragma once

#include "data/DataConnection.h"
#include "data/Failure.h"
#include "desktop/ExitCode.h"
#include "desktop/ProgramFacts.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>

namespace olbra {

/// The three kinds of message box: failure reports (stop icon, OK), notices (OK, no icon) and the
/// one question (Yes and No, Yes the default, no icon).
enum class BoxKind { Failure, Notice, Question };

namespace Answer {
inline constexpr std::int16_t OK = 1;
inline constexpr std::int16_t Yes = 6;
inline constexpr std::int16_t No = 7;
} // namespace Answer

/// Show state that asks a started program to come up minimized and active.
inline constexpr int ShowMinimized = 2;

/// What the program asks of its desktop. The window's program uses the WidgetsDesktop, the command
/// line its console; tests, the benchmark and the fuzz target stand in for both. Everything but the boxes
/// has a plain default here.
class Desktop {
public:
    virtual ~Desktop();

    /// Shows a modal box and returns its answer code (Answer::OK, Yes or No).
    virtual std::int16_t messageBox(BoxKind kind, const QString &title, const QString &text) = 0;
    /// Shows a failure report: the failure and where it happened, and the text of its box. By
    /// default the box; a desktop without boxes may keep the parts apart.
    virtual std::int16_t reportFailure(const Failure &failure, const QString &context, const QString &title, const QString &text);
    /// The absolute path of the running program file.
    virtual QString programFile() const;
    /// Starts a program by its bare file name without waiting for it.
    virtual void startProgram(const QString &name, int showState);
    /// Ends the program at once with the exit code: no further code of it runs. Callers return
    /// right after the call, so that a stand-in that only records it leaves nothing more to run.
    virtual void endProgram(int exitCode);
    /// Reports a failure that no routine caught, then ends the program (same contract).
    virtual void endWithUncaughtFailure(const Failure &failure);
    virtual std::unique_ptr<DataConnection> createDataConnection();
    virtual QDate currentDate() const;
    /// The name of the user the program runs as; the number when the system knows no name.
    virtual QString userName() const;
    /// Writes one line to the system log, where the workstation keeps its record of what changed;
    /// nothing when there is no log. The line is written as given: the caller escapes it.
    virtual void writeAuditLine(const QString &line);

    /// The folder that holds the running program file, not the working folder.
    QString programFolder() const;
    /// The program file's name without folder and extension.
    QString executableName() const;
};

/// The desktop in use; none before one is set.
Desktop &desktopInUse();
/// Sets the desktop in use; nullptr leaves none.
void setDesktopInUse(Desktop *desktop);

/// A modal box; an empty title shows the program's title.
std::int16_t MsgBox(BoxKind kind, const QString &text, const QString &title = {});

/// Runs a handler or start-up to its end; a failure that it does not catch ends the program
/// through the desktop's report, so that no exception ever crosses the event loop.
template <class Routine>
void runGuarded(Routine &&routine)
{
    try {
        routine();
    } catch (const Failure &failure) {
        desktopInUse().endWithUncaughtFailure(failure);
    } catch (const std::bad_alloc &) {
        desktopInUse().endWithUncaughtFailure(Failure(ErrorCode::OutOfMemory, QStringLiteral("Out of memory")));
    } catch (const std::exception &failure) {
        desktopInUse().endWithUncaughtFailure(Failure(ErrorCode::InternalError, QString::fromLocal8Bit(failure.what())));
    }
}


} // namespace olbra
