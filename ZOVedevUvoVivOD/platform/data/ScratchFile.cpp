#include "data/ScratchFile.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace olbra {

namespace {

// Slots a signal handler may read at any moment: a path is written whole before its slot is
// marked taken, and a slot is marked free before it is reused.
struct Slot {
    char path[PATH_MAX];
    volatile sig_atomic_t kind; // 0 free, 1 file, 2 folder
};
constexpr int SlotCount = 64;
Slot g_slots[SlotCount];

void removeAll()
{
    for (const int kind : {1, 2})
        for (Slot &slot : g_slots)
            if (slot.kind == kind)
                kind == 1 ? ::unlink(slot.path) : ::rmdir(slot.path);
}

void onTermination(int signal)
{
    const int saved = errno;
    removeAll();
    errno = saved;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

ScratchFile::ScratchFile(const QByteArray &path, Kind kind)
{
    if (path.size() >= PATH_MAX)
        return;
    for (int i = 0; i < SlotCount; ++i) {
        if (g_slots[i].kind != 0)
            continue;
        std::memcpy(g_slots[i].path, path.constData(), static_cast<size_t>(path.size()) + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_slots[i].kind = kind == Kind::File ? 1 : 2;
        m_slot = i;
        return;
    }
}

ScratchFile::~ScratchFile()
{
    if (m_slot >= 0)
        g_slots[m_slot].kind = 0;
}

void ScratchFile::removeAllNow() { removeAll(); }

void ScratchFile::removeOnTermination()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onTermination;
        sigemptyset(&action.sa_mask);
        // While one request removes the files, the others wait for it.
        for (const int blocked : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&action.sa_mask, blocked);
        ::sigaction(signal, &action, nullptr);
    }
}

QByteArray ScratchFile::randomName(int length)
{
    QByteArray name;
    for (int i = 0; i < length; ++i)
        name += "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::system()->bounded(36)];
    return name;
}

} // namespace olbra
