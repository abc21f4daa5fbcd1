/*
 * Runs a program as a child process with a chosen environment, collects its standard output and
 * error under a deadline, and reports how it ended. runProgram builds argv, envp and the pipes
 * before forking, so the child only adjusts signals, umask, folder and user before exec. The
 * parent reads both pipes, then polls waitpid against the same deadline and kills the child if it
 * runs past it. Audit records are split out of standard error into their own field.
 */
#include "support/ProgramRun.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The uid and gid the child switches to when asAnotherUser is set and the caller is root.
constexpr uid_t Nobody = 65534;

// Reads both streams to their ends, or until the guard runs out.
void readStreams(int outFd, int errFd, QByteArray &out, QByteArray &err, const QDeadlineTimer &guard)
{
    // A stream that has ended gets fd -1, which poll skips.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    QByteArray *into[2] = {&out, &err};
    int open = 2;
    while (open > 0 && !guard.hasExpired()) {
        // Waits at most one second at a time, so the guard is rechecked at least once a second.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<qint64>(guard.remainingTime(), 1000)));
        // EINTR just loops again; any other poll error stops reading and keeps what was read.
        if (ready < 0 && errno != EINTR)
            return;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so the final read returns 0 or fails and closes
            // that stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

QString ProgramRun::told() const
{
    // For example "exit 3; standard error: ...", with at most 2000 characters of the error text.
    const QString how = !ended ? QStringLiteral("did not end")
        : signal ? QStringLiteral("ended by signal %1").arg(signal)
                 : QStringLiteral("exit %1").arg(exitCode);
    return how + QStringLiteral("; standard error: ") + err.left(2000);
}

ProgramRun runProgram(const ProgramStart &start)
{
    // Everything the child needs is made before it is forked: it only calls what is safe there.
    QList<QByteArray> environment;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        const QByteArray name = variable.left(variable.indexOf('='));
        // Drops display, session-bus and config-home variables, and drops TMPDIR when a
        // replacement is given. The values appended below are then the only ones the child sees.
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" && name != "DBUS_SESSION_BUS_ADDRESS"
            && name != "XDG_CONFIG_HOME" && !(name == "TMPDIR" && !start.temporary.isEmpty()))
            environment << variable;
    }
    environment << "XDG_CONFIG_HOME=" + start.configHome;
    if (!start.temporary.isEmpty())
        environment << "TMPDIR=" + start.temporary;
    // The leak check of a sanitized build cannot run under the tracer; the rest of it does.
    if (start.program == "strace")
        for (QByteArray &variable : environment)
            if (variable.startsWith("ASAN_OPTIONS="))
                variable += ":detect_leaks=0";
    // argv[0] is the program itself. The pointers point into start and environment, which outlive
    // the fork in this frame.
    std::vector<char *> argv{const_cast<char *>(start.program.constData())};
    for (const QByteArray &argument : start.arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const QByteArray &variable : std::as_const(environment))
        envp.push_back(const_cast<char *>(variable.constData()));
    envp.push_back(nullptr);
    // Changing user needs root; otherwise asAnotherUser is ignored and the child runs as the
    // current user.
    const bool another = start.asAnotherUser && ::geteuid() == 0;

    ProgramRun result;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends from surviving exec. The copies dup2 makes carry no such flag,
    // so only stdout and stderr stay open in the program.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        result.err = QStringLiteral("no pipe for its streams");
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // 126 marks a failure in preparing the child, and 127 marks a failed exec.
        if (::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(err[1], STDERR_FILENO) < 0)
            _exit(126);
        // Stdout becomes a pipe whose read end nobody holds, so the program's writes fail with
        // EPIPE or, with the default disposition restored below, kill it with SIGPIPE.
        if (start.readerGone) {
            int ends[2];
            if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0)
                _exit(126);
            ::close(ends[0]);
            ::close(ends[1]);
        }
        // Ignored signals and the blocked mask survive exec, so the defaults are restored here.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::sigaction(signal, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // A negative umask leaves the inherited one in place.
        if (start.umask >= 0)
            ::umask(static_cast<mode_t>(start.umask));
        if (!start.folder.isEmpty() && ::chdir(start.folder.constData()) != 0)
            _exit(126);
        // Groups and gid are dropped before uid, because after setuid the process could no longer
        // change them.
        if (another && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            _exit(126);
        ::execvpe(start.program.constData(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The write ends are closed before this check, so that reading later sees end of file once the
    // child is gone.
    if (child < 0) {
        ::close(out[0]);
        ::close(err[0]);
        result.err = QStringLiteral("could not be started");
        return result;
    }
    // One deadline covers both reading and waiting, so the whole run lasts at most hangGuardMs.
    const QDeadlineTimer guard(start.hangGuardMs);
    QByteArray outBytes;
    QByteArray errBytes;
    readStreams(out[0], err[0], outBytes, errBytes, guard);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    pid_t waited = 0;
    // Polls every 10 ms rather than blocking, so that the deadline can end the wait.
    while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 && !guard.hasExpired())
        ::usleep(10000);
    // Also reached when waitpid returns -1; the child is killed and reaped either way.
    if (waited != child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        result.err = QStringLiteral("the program did not run to its end");
        return result;
    }
    result.ended = true;
    if (WIFSIGNALED(status)) {
        // A killed program reports exit code -2 and its signal number.
        result.exitCode = -2;
        result.signal = WTERMSIG(status);
    } else {
        result.exitCode = WEXITSTATUS(status);
    }
    result.out = QString::fromUtf8(outBytes);
    QByteArray audit;
    result.err = QString::fromUtf8(withoutAuditLines(errBytes, &audit));
    result.audit = QString::fromUtf8(audit);
    return result;
}

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QString &configHome)
{
    ProgramStart start;
    start.program = QFile::encodeName(program);
    for (const QString &argument : arguments)
        start.arguments << QFile::encodeName(argument);
    start.configHome = QFile::encodeName(configHome);
    start.hangGuardMs = 120000;
    return runProgram(start);
}

// A line is moved to audit when it starts with a word free of colons, spaces and newlines followed
// by ": audit: ", such as "prog: audit: opened".
QByteArray withoutAuditLines(const QByteArray &err, QByteArray *audit)
{
    static const QRegularExpression record(QStringLiteral("^[^: \n]+: audit: "));
    QByteArray kept;
    for (const QByteArray &line : err.split('\n')) {
        if (record.match(QString::fromUtf8(line)).hasMatch()) {
            if (audit)
                *audit += line + '\n';
        } else {
            kept += line + '\n';
        }
    }
    // "a\nb" splits into "a" and "b" and is rebuilt as "a\nb\n", and the chop restores "a\nb". A
    // trailing newline survives, because "a\n" splits into "a" and "".
    kept.chop(1); // the split's last piece ends the text
    return kept;
}
