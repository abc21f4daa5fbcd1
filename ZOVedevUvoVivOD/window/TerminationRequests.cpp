/*
 * SIGTERM reaches the event loop through a self-pipe: the handler writes one byte to a
 * non-blocking pipe, and a socket notifier watching the pipe's read end calls onRequest. onRequest
 * drains the pipe, then closes the window given to closeOnRequest, or marks the request pending
 * until a window is given. A second signal, a lock wait, an open modal box or a failed close
 * restores the default action and raises the signal again instead.
 */
#include "window/TerminationRequests.h"

#include "data/DataConnection.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace olbra {

namespace {

int g_pipe[2] = {-1, -1};
// Requests so far: only the first is left to the event loop, so that none is ever ignored.
volatile sig_atomic_t g_requests = 0;

// The default disposition is restored first, so the raised signal ends the process instead of
// running onSignal again.
void endAtOnce(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void onSignal(int signal)
{
    // Only what a signal handler may do; the event loop does the rest.
    const bool first = g_requests == 0;
    g_requests = 1;
    if (first && g_pipe[1] >= 0) {
        // errno is kept around the write, because the code the signal interrupted may be about to
        // read it.
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
        errno = saved;
        return;
    }
    endAtOnce(signal);
}

} // namespace

TerminationRequests::TerminationRequests()
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &TerminationRequests::onRequest);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

TerminationRequests::~TerminationRequests() { m_window = nullptr; }

void TerminationRequests::closeOnRequest(QWidget &window)
{
    m_window = &window;
    if (m_pending)
        QTimer::singleShot(0, this, &TerminationRequests::closeWindow);
}

void TerminationRequests::onRequest()
{
    char byte;
    while (::read(g_pipe[0], &byte, 1) > 0) {
    }
    if (DataConnection::isWaitingForLock() || QApplication::activeModalWidget())
        endAtOnce(SIGTERM);
    if (!m_window)
        m_pending = true;
    else
        closeWindow();
}

void TerminationRequests::closeWindow()
{
    const bool closed = !QApplication::activeModalWidget() && m_window->isVisible() && m_window->close();
    if (!closed)
        endAtOnce(SIGTERM);
}

} // namespace olbra
