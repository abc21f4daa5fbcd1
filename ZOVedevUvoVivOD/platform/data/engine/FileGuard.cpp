#include "engine/FileGuard.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace olbra {

namespace {

// One guard over each file system that was the default when a database was opened (the engine's
// own, or a test's that stands in for it), registered under a name of its own and kept for the
// process's life, as the engine requires of a registered file system.
struct Guard {
    sqlite3_vfs vfs{};
    sqlite3_vfs *real = nullptr;
    std::string name;
};

std::mutex g_mutex;
std::list<Guard> g_guards;
std::vector<std::pair<QByteArray, FileGuard::Deletes>> g_databases;

sqlite3_vfs *realOf(sqlite3_vfs *vfs) { return static_cast<Guard *>(vfs->pAppData)->real; }

bool isRegularOrAbsent(const char *name)
{
    struct stat info {};
    return ::lstat(name, &info) != 0 || S_ISREG(info.st_mode);
}

// How a deletion of the file goes: for real, told done and left, or refused (none).
std::optional<FileGuard::Deletes> deletionOf(const QByteArray &name)
{
    const std::lock_guard lock(g_mutex);
    for (const auto &[database, deletes] : g_databases)
        if (name == database + "-journal" || name == database + "-wal" || FileGuard::isSuperJournalOf(name, database))
            return deletes;
    return std::nullopt;
}

int guardOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    // Opened by path a moment later: a FIFO would block the open itself, a link would lead the
    // engine's writes elsewhere.
    if (name && !isRegularOrAbsent(name)) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    sqlite3_vfs *real = realOf(vfs);
    return real->xOpen(real, name, file, flags, outFlags);
}

int guardDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    const std::optional<FileGuard::Deletes> deletion = name ? deletionOf(QByteArray(name)) : std::nullopt;
    if (!deletion)
        return SQLITE_IOERR_DELETE;
    if (*deletion == FileGuard::Deletes::Pretended)
        return SQLITE_OK;
    sqlite3_vfs *real = realOf(vfs);
    return real->xDelete(real, name, syncDir);
}

int guardAccess(sqlite3_vfs *vfs, const char *name, int flags, int *result)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xAccess(real, name, flags, result);
}

int guardFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xFullPathname(real, name, size, out);
}

void *guardDlOpen(sqlite3_vfs *vfs, const char *name)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xDlOpen(real, name);
}

void guardDlError(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *real = realOf(vfs);
    real->xDlError(real, size, out);
}

void (*guardDlSym(sqlite3_vfs *vfs, void *library, const char *symbol))(void)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xDlSym(real, library, symbol);
}

void guardDlClose(sqlite3_vfs *vfs, void *library)
{
    sqlite3_vfs *real = realOf(vfs);
    real->xDlClose(real, library);
}

int guardRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xRandomness(real, size, out);
}

int guardSleep(sqlite3_vfs *vfs, int microseconds)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xSleep(real, microseconds);
}

int guardCurrentTime(sqlite3_vfs *vfs, double *now)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xCurrentTime(real, now);
}

int guardGetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xGetLastError ? real->xGetLastError(real, size, out) : 0;
}

int guardCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *now)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xCurrentTimeInt64(real, now);
}

int guardSetSystemCall(sqlite3_vfs *vfs, const char *name, sqlite3_syscall_ptr call)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xSetSystemCall(real, name, call);
}

sqlite3_syscall_ptr guardGetSystemCall(sqlite3_vfs *vfs, const char *name)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xGetSystemCall(real, name);
}

const char *guardNextSystemCall(sqlite3_vfs *vfs, const char *name)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xNextSystemCall(real, name);
}

// The guard over the default file system of the moment, made and registered at its first use.
Guard &guardOfDefault()
{
    sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
    const std::lock_guard lock(g_mutex);
    for (Guard &guard : g_guards)
        if (guard.real == real)
            return guard;
    Guard &guard = g_guards.emplace_back();
    guard.real = real;
    guard.name = "olbra-guard-" + std::to_string(g_guards.size()) + "-" + real->zName;
    sqlite3_vfs &vfs = guard.vfs;
    // Only the calls the real file system has; a later version's are left out.
    vfs.iVersion = std::min(real->iVersion, 3);
    vfs.szOsFile = real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = guard.name.c_str();
    vfs.pAppData = &guard;
    vfs.xOpen = guardOpen;
    vfs.xDelete = guardDelete;
    vfs.xAccess = guardAccess;
    vfs.xFullPathname = guardFullPathname;
    vfs.xDlOpen = guardDlOpen;
    vfs.xDlError = guardDlError;
    vfs.xDlSym = guardDlSym;
    vfs.xDlClose = guardDlClose;
    vfs.xRandomness = guardRandomness;
    vfs.xSleep = guardSleep;
    vfs.xCurrentTime = guardCurrentTime;
    vfs.xGetLastError = guardGetLastError;
    if (vfs.iVersion >= 2)
        vfs.xCurrentTimeInt64 = guardCurrentTimeInt64;
    if (vfs.iVersion >= 3) {
        vfs.xSetSystemCall = guardSetSystemCall;
        vfs.xGetSystemCall = guardGetSystemCall;
        vfs.xNextSystemCall = guardNextSystemCall;
    }
    sqlite3_vfs_register(&vfs, 0);
    return guard;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

} // namespace

const char *FileGuard::vfsName() { return guardOfDefault().vfs.zName; }

FileGuard::FileGuard(QByteArray database, Deletes deletes) : m_database(std::move(database)), m_deletes(deletes)
{
    const std::lock_guard lock(g_mutex);
    // The latest first: a copy's pretence outranks what an earlier connection allows.
    g_databases.insert(g_databases.begin(), {m_database, m_deletes});
}

FileGuard::~FileGuard()
{
    const std::lock_guard lock(g_mutex);
    const auto found = std::find(g_databases.begin(), g_databases.end(), std::make_pair(m_database, m_deletes));
    if (found != g_databases.end())
        g_databases.erase(found);
}

bool FileGuard::isSuperJournalOf(const QByteArray &name, const QByteArray &database)
{
    // "-mj%06X9%02X" after the database's own name.
    constexpr qsizetype SuffixLength = 12;
    if (database.isEmpty() || name.size() != database.size() + SuffixLength || !name.startsWith(database + "-mj"))
        return false;
    const QByteArray digits = name.right(SuffixLength - 3);
    return digits.at(6) == '9' && std::all_of(digits.cbegin(), digits.cend(), isUpperHex);
}

} // namespace olbra
