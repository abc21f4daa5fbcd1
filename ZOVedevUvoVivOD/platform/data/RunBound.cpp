/*
 * Bounds one run's wall-clock time with a watcher thread. The constructor resets the process-wide
 * flags and starts the watcher. The watcher sets g_passed when the bound passes, then ends the
 * process after the grace period. The destructor wakes it and joins it, so it returns without
 * acting.
 */
#include "data/RunBound.h"

#include "data/ScratchFile.h"

#include <atomic>

#include <unistd.h>

namespace olbra {

namespace {

// Process-wide, so the static passed() and failureWhile() can read them; each constructor resets
// both.
std::atomic<bool> g_passed{false};
std::atomic<long long> g_boundSeconds{0};

} // namespace

RunBound::RunBound(std::chrono::milliseconds bound, std::chrono::milliseconds grace, LastWords lastWords)
    : m_bound(bound), m_grace(grace), m_lastWords(std::move(lastWords))
{
    g_passed = false;
    // Rounded up for the message, so 1500 ms reads as 2 s.
    g_boundSeconds = std::chrono::ceil<std::chrono::seconds>(bound).count();
    // Started last, once every member watch() reads is set.
    m_thread = std::thread([this] { watch(); });
}

RunBound::~RunBound()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool RunBound::passed() { return g_passed.load(std::memory_order_relaxed); }

Failure RunBound::failureWhile(const QString &doing)
{
    return Failure(ErrorCode::TimedOut,
                   QStringLiteral("The run went past its time bound of %1 s and was stopped while %2").arg(g_boundSeconds.load()).arg(doing),
                   Reason::TimedOut);
}

void RunBound::watch()
{
    std::unique_lock lock(m_mutex);
    const auto started = std::chrono::steady_clock::now();
    // A true predicate means the destructor asked to stop before the bound.
    if (m_changed.wait_until(lock, started + m_bound, [this] { return m_ending; }))
        return;
    g_passed = true;
    if (m_changed.wait_until(lock, started + m_bound + m_grace, [this] { return m_ending; }))
        return;
    // Still under the lock: the run's own end waits, and says nothing over these words.
    const int status = m_lastWords ? m_lastWords() : 1;
    ScratchFile::removeAllNow();
    ::_exit(status);
}

} // namespace olbra
