#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

/// What a script sees of one run of a built program.
struct ProgramRun {
    /// Whether it ran to its end, by exiting or by a signal.
    bool ended = false;
    /// The exit code; -1 when the program did not run to its end, -2 when a signal ended it.
    int exitCode = -1;
    /// The signal that ended it; 0 when it exited.
    int signal = 0;
    QString out;
    /// Standard error without the audit record (below).
    QString err;
    /// The audit record's lines ("NAME: audit: ..."), which the program writes on standard error
    /// where the machine has neither the journal nor the system log.
    QString audit;

    /// How it ended and the start of its standard error, for a check's message.
    QString told() const;
};

/// How a run is started: as a lab's script or a user starts it, with no display, no session bus and
/// no window platform named, and its settings under `configHome`. The program, its arguments and
/// its folders are bytes, so that names that are not UTF-8 reach it as a shell would pass them.
struct ProgramStart {
    /// A path, or a name looked for on PATH.
    QByteArray program;
    QList<QByteArray> arguments;
    QByteArray configHome;
    /// TMPDIR of the run; empty: the test's own.
    QByteArray temporary;
    /// Its working folder; empty: the test's.
    QByteArray folder;
    /// -1: the test's own.
    int umask = -1;
    /// As user nobody (no supplementary groups) when the tests run as root, who is not held back by
    /// file modes; as the tests' own user otherwise.
    bool asAnotherUser = false;
    /// Standard output a pipe whose reader has already gone.
    bool readerGone = false;
    /// Only keeps a run that blocks (on a planted FIFO, say) from holding up the suite: nothing is
    /// measured against it. Past it the run is killed and told as not ended.
    int hangGuardMs = 300000;
};

/// Standard error split: its lines without the audit record's, which go to `audit` when given.
QByteArray withoutAuditLines(const QByteArray &err, QByteArray *audit = nullptr);

/// Runs the program as `start` says and waits for its end. Requests to end (SIGINT, SIGTERM,
/// SIGHUP) and a lost reader (SIGPIPE) reach it as they reach it from a terminal, whatever the test
/// runner itself ignores or blocks.
ProgramRun runProgram(const ProgramStart &start);

/// The same for a program, arguments and settings folder given as text.
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QString &configHome);
