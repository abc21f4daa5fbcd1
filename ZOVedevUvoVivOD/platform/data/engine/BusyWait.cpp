#include "engine/BusyWait.h"

#include "data/RunBound.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <array>

namespace olbra {

namespace {

// Short first waits, for a lock that is let go at once; then slices short enough for the window
// to keep up with its painting.
constexpr std::array<std::chrono::milliseconds, 7> Slices{std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                                          std::chrono::milliseconds(5), std::chrono::milliseconds(10),
                                                          std::chrono::milliseconds(15), std::chrono::milliseconds(20),
                                                          std::chrono::milliseconds(25)};

// The waits under way on the application's thread, for whoever handles an event meanwhile.
int g_waiting = 0;

} // namespace

bool BusyWait::isWaiting() { return g_waiting > 0; }

void BusyWait::install(sqlite3 *db, int timeoutMs)
{
    // Slept through the connection's own file system, as the engine's own wait would be.
    sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &m_vfs);
    if (!m_vfs)
        m_vfs = sqlite3_vfs_find(nullptr);
    m_timeout = std::chrono::milliseconds(std::max(timeoutMs, 0));
    sqlite3_busy_handler(db, &BusyWait::onBusy, this);
}

int BusyWait::onBusy(void *wait, int count) { return static_cast<BusyWait *>(wait)->waitOnce(count) ? 1 : 0; }

bool BusyWait::waitOnce(int count)
{
    using namespace std::chrono;
    if (count == 0) {
        m_started = steady_clock::now();
        m_slept = microseconds(0);
    }
    // The time waited is what was slept, or what passed on the clock when handling events took
    // longer; either way the wait ends at the timeout.
    const auto waited = std::max(duration_cast<microseconds>(steady_clock::now() - m_started), m_slept);
    const auto left = duration_cast<microseconds>(m_timeout) - waited;
    if (left <= microseconds(0) || !m_vfs || RunBound::passed())
        return false;

    // Only on the application's own thread: events belong to the thread that runs its loop.
    // Nothing handled here may use this connection; the program's events do not.
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        ++g_waiting;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        --g_waiting;
    }

    const auto slice = std::min<microseconds>(Slices[std::min<std::size_t>(static_cast<std::size_t>(count), Slices.size() - 1)], left);
    m_vfs->xSleep(m_vfs, static_cast<int>(slice.count()));
    m_slept += slice;
    return true;
}

} // namespace olbra
