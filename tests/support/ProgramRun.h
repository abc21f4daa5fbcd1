#pragma once

#include <QString>
#include <QStringList>

/// What a script sees of one run of a built program.
struct ProgramRun {
    /// The exit code; -1 when the program did not run to its end, -2 when a signal ended it.
    int exitCode = -1;
    QString out;
    QString err;
};

/// Runs `program` as a lab's script would: with no display, no session bus and no window platform
/// named, and its settings under `configHome`. Waits for its end only (two minutes at most).
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QString &configHome);
