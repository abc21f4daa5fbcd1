#pragma once

#include <chrono>

struct sqlite3;
struct sqlite3_vfs;

namespace olbra {

/// How a connection waits for another program's lock: in short slices, up to its timeout, with
/// the program's events handled between them, so that a window keeps painting while it waits.
/// Input from the user is left queued until the wait is over.
class BusyWait {
public:
    /// The engine asks this wait whenever the connection finds the file locked; a timeout of zero
    /// or less reports the lock at once.
    void install(sqlite3 *db, int timeoutMs);
    /// True while a wait of the program lets events through.
    static bool isWaiting();

private:
    static int onBusy(void *wait, int count);
    bool waitOnce(int count);

    sqlite3_vfs *m_vfs = nullptr;
    std::chrono::milliseconds m_timeout{0};
    std::chrono::steady_clock::time_point m_started;
    std::chrono::microseconds m_slept{0};
};

} // namespace olbra
