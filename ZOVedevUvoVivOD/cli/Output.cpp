#include "cli/Output.h"

#include "desktop/ExitCode.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace olbra {

namespace {

// Why standard output could not be written, once it could not.
std::optional<int> g_lost;
QString g_programName = QStringLiteral("olbra-patch-nh0108");

// Writes all the bytes; false with errno set when the stream refuses them.
bool writeAll(std::FILE *stream, const QByteArray &bytes)
{
    return std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream) == static_cast<size_t>(bytes.size())
        && std::fflush(stream) == 0;
}

} // namespace

void Output::guardStandardStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null != -1 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        if (fd == STDOUT_FILENO)
            g_lost = EBADF;
    }
}

void Output::setProgramName(const QString &name) { g_programName = name; }

const QString &Output::programName() { return g_programName; }

void Output::report(const QString &text)
{
    if (!writeAll(stdout, text.toLocal8Bit())) {
        if (!g_lost)
            g_lost = errno;
        std::clearerr(stdout);
    }
}

void Output::error(const QString &text)
{
    // Each line names the program, so that a log that mixes several programs' lines tells whose.
    QString lines;
    for (const QString &line : text.split(QLatin1Char('\n')))
        lines += g_programName + (line.isEmpty() ? QStringLiteral(":") : QStringLiteral(": ") + line) + QLatin1Char('\n');
    if (!writeAll(stderr, lines.toLocal8Bit()))
        std::clearerr(stderr);
}

bool Output::reportLost() { return g_lost.has_value(); }

int Output::endWithLostReport()
{
    error(QStringLiteral("the report could not be written to standard output (%1): exit %2")
              .arg(QString::fromLocal8Bit(std::strerror(g_lost.value_or(EIO))))
              .arg(toInt(ExitCode::ReportLost)));
    return toInt(ExitCode::ReportLost);
}

} // namespace olbra
