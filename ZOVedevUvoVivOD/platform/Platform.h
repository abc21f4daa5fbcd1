#pragma once

#include "DataConnection.h"
#include "Failure.h"
#include "Version.h"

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

struct ProgramVersion {
    int major;
    int minor;
    int revision;
};

/// The program's version as the build states it.
constexpr ProgramVersion programVersion() { return {version::Major, version::Minor, version::Revision}; }

/// The title of a message box that names none.
QString programTitle();

/// What the program asks of the desktop. The window's program uses the Desktop, the command line
/// its own; tests, the benchmark and the fuzz target stand in for both. Everything but the boxes
/// has a plain default here.
class Platform {
public:
    virtual ~Platform();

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

    /// The folder that holds the running program file, not the working folder.
    QString programFolder() const;
    /// The program file's name without folder and extension.
    QString executableName() const;
};

/// The desktop in use; none before one is set.
Platform &platform();
/// Sets the desktop in use; nullptr leaves none.
void setPlatform(Platform *desktop);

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
        platform().endWithUncaughtFailure(failure);
    } catch (const std::bad_alloc &) {
        platform().endWithUncaughtFailure(Failure(ErrorCode::OutOfMemory, QStringLiteral("Out of memory")));
    } catch (const std::exception &failure) {
        platform().endWithUncaughtFailure(Failure(ErrorCode::InternalError, QString::fromLocal8Bit(failure.what())));
    }
}

/// Exit codes of the program, the window's and the command line's alike.
namespace ExitCode {
inline constexpr int Normal = 0;
inline constexpr int NoDatabase = 1;
inline constexpr int WrongCommandLine = 2;
inline constexpr int UncaughtFailure = 3;
inline constexpr int NotApplied = 4;
inline constexpr int PartlyApplied = 5;
inline constexpr int DatabaseUnusable = 6;
/// No display to show the window on; said on standard error instead of Qt aborting.
inline constexpr int NoDisplay = 7;
/// The command line's report could not be written (standard output closed or full); said in one
/// line on standard error. What the database holds is then to be asked again.
inline constexpr int ReportLost = 10;
} // namespace ExitCode

} // namespace olbra
