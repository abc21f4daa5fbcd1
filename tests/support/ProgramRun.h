#pragma once

#include <QString>
#include <QStringList>

/// What a script sees of one run of a built program.
struct ProgramRun {
    /// The exit code; -1 when the program did not run to its end, -2 when a signal ended it.
    int exitCode = -1;
    QString out;
    /// Standard error without the audit record (below).
    QString err;
    /// The audit record's lines ("NAME: audit: ..."), which the program writes on standard error
    /// where the machine has neither the journal nor the system log.
    QString audit;
};

/// Standard error split: its lines without the audit record's, which go to `audit` when given.
QByteArray withoutAuditLines(const QByteArray &err, QByteArray *audit = nullptr);

/// Runs `program` as a lab's script would: with no display, no session bus and no window platform
/// named, and its settings under `configHome`. Waits for its end only (two minutes at most).
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QString &configHome);
