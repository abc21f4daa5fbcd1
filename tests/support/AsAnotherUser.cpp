/*
 * Runs a piece of work and returns the bytes it produces, as user and group 65534 when the caller
 * is root. A forked child drops its supplementary groups and ids, runs the work and writes the
 * result down a pipe. The parent reads the pipe to the end, then reaps the child. Without root,
 * the work runs in this process. Failures return nullopt, with a reason in why when given.
 */
#include "support/AsAnotherUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr uid_t Nobody = 65534;
} // namespace

std::optional<QByteArray> bytesAsAnotherUser(const std::function<QByteArray()> &work, QString *why)
{
    const auto fail = [why](const QString &reason) -> std::optional<QByteArray> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Without root the ids cannot change, so the work runs here and any exception it throws
    // reaches the caller.
    if (geteuid() != 0)
        return work();
    int channel[2];
    if (pipe(channel) != 0)
        return fail(QStringLiteral("no pipe"));
    const pid_t child = fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return fail(QStringLiteral("no child"));
    }
    if (child == 0) {
        ::close(channel[0]);
        // setgroups and setgid need root, so they must come before setuid gives it up.
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)
            _exit(2);
        const QByteArray bytes = work();
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t count = ::write(channel[1], bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
            if (count <= 0)
                _exit(3);
            sent += count;
        }
        // Straight out: nothing of the test's own may run twice.
        _exit(0);
    }
    ::close(channel[1]);
    QByteArray bytes;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0)
        bytes.append(buffer, count);
    ::close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit codes 2 and 3, or death by a signal, come back as the raw wait status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail(QStringLiteral("the child process failed (status %1)").arg(status));
    return bytes;
}
