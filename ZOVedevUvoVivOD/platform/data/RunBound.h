#pragma once

#include "data/Failure.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace olbra {

/// A bound on the wall-clock time of one run, the waits for another program's lock included.
/// Once it has passed, the engine's statements stop at their next step and its waits end, each
/// with failureWhile()'s failure, so that the run ends as any failed run does. A run still going
/// `grace` later (one step of the database's own code that does not return, which nothing can
/// stop from inside) is ended by its last words and _exit, its scratch files removed first: the
/// engine's own journal then stands for what was begun, and the database's next opening undoes it.
/// One at a time, for the run's length.
class RunBound {
public:
    /// Says what happened and gives the exit status; called on the bound's own thread while the
    /// run is stuck in its step.
    using LastWords = std::function<int()>;

    RunBound(std::chrono::milliseconds bound, std::chrono::milliseconds grace, LastWords lastWords);
    /// Ends the watch: the run has ended in time, or is about to say so.
    ~RunBound();
    RunBound(const RunBound &) = delete;
    RunBound &operator=(const RunBound &) = delete;

    /// True once the bound of the run under way has passed.
    static bool passed();
    /// The failure of a step stopped by the bound.
    static Failure failureWhile(const QString &doing);

private:
    void watch();

    std::chrono::milliseconds m_bound;
    std::chrono::milliseconds m_grace;
    LastWords m_lastWords;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace olbra
