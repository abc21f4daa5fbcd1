#include "cli/Output.h"

#include "desktop/Desktop.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace CommandLine::Output {

namespace {

// Why standard output could not be written, once it could not.
std::optional<int> g_lost;

} // namespace

void guardStandardStreams()
{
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

void print(std::FILE *stream, const QString &text)
{
    if (std::fputs(text.toLocal8Bit().constData(), stream) == EOF || std::fflush(stream) != 0) {
        if (stream == stdout && !g_lost)
            g_lost = errno;
        std::clearerr(stream);
    }
}

bool reportLost() { return g_lost.has_value(); }

int endWithLostReport()
{
    std::fprintf(stderr, "%s: the report could not be written to standard output (%s): exit %d\n",
                 qPrintable(QCoreApplication::applicationName()), std::strerror(g_lost.value_or(EIO)), olbra::ExitCode::ReportLost);
    return olbra::ExitCode::ReportLost;
}

} // namespace CommandLine::Output
