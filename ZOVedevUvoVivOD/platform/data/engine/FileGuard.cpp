#include "engine/FileGuard.h"

#include "data/HeldFile.h"

#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <set>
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
// The files held by their folders, under their engine names.
std::vector<std::pair<QByteArray, std::shared_ptr<const HeldFile>>> g_held;
thread_local QString t_refusal;

// The names of /proc that stand for a held folder are the kernel's, taken as they are.
bool isHeldName(const char *name) { return name && std::strncmp(name, "/proc/self/fd/", 14) == 0; }

// A name under a held folder's path, as a journal written by another program names its
// super-journal, taken through the folder's descriptor instead.
QByteArray throughHeldFolder(const QByteArray &name)
{
    const std::lock_guard lock(g_mutex);
    for (const auto &[engineName, held] : g_held) {
        const QByteArray folder = held->folderPath().endsWith('/') ? held->folderPath() : held->folderPath() + '/';
        if (name.startsWith(folder) && name.indexOf('/', folder.size()) < 0)
            return held->engineFolder() + '/' + name.mid(folder.size());
    }
    return name;
}

// Why a file the engine has just opened must not be used; empty when it may. The held database
// must still be the file held; what lies beside it must be a regular file of one name, of the
// run's user, root or the database's owner.
QString refusalOf(const char *path, int fd)
{
    const std::lock_guard lock(g_mutex);
    for (const auto &[engineName, held] : g_held) {
        const QByteArray name(path);
        if (!name.startsWith(engineName))
            continue;
        const QByteArray suffix = name.mid(engineName.size());
        const bool beside = suffix == "-journal" || suffix == "-wal" || suffix == "-shm" || FileGuard::isSuperJournalOf(name, engineName);
        if (!suffix.isEmpty() && !beside)
            continue;
        struct stat info {};
        const QString shown = held->resolvedPath() + QFile::decodeName(suffix);
        if (::fstat(fd, &info) != 0)
            return QStringLiteral("\"%1\" cannot be looked at").arg(shown);
        if (suffix.isEmpty())
            return held->isSameFile(info) ? QString() : QStringLiteral("\"%1\" was replaced by another file while it was opened").arg(shown);
        if (!S_ISREG(info.st_mode))
            return QStringLiteral("\"%1\" is not a regular file").arg(shown);
        if (info.st_nlink != 1)
            return QStringLiteral("\"%1\" has %2 names (hard links): the database engine keeps its own file there").arg(shown).arg(info.st_nlink);
        if (info.st_uid != 0 && info.st_uid != ::geteuid() && info.st_uid != held->info().st_uid)
            return QStringLiteral("\"%1\" belongs to user %2, neither the database's owner nor this program's").arg(shown).arg(info.st_uid);
        return {};
    }
    return {};
}

// The open(2) of the engine's own files: the file opened is the file checked, with no moment
// between the check and the open that another program could use.
using OpenCall = int (*)(const char *, int, int);
OpenCall g_realOpen = nullptr;

// The folder descriptor and the name that /proc's name of a held file stands for: the calls are
// made on the descriptor itself, so that what the kernel resolves is the folder held, by its name
// in it, and a trace of the calls names the folder.
std::optional<std::pair<int, const char *>> heldFolderAndName(const char *path)
{
    if (!isHeldName(path))
        return std::nullopt;
    char *end = nullptr;
    const long fd = std::strtol(path + 14, &end, 10);
    if (end == path + 14 || *end != '/' || fd < 0 || fd > INT_MAX || std::strchr(end + 1, '/') || end[1] == '\0')
        return std::nullopt;
    return std::pair{static_cast<int>(fd), end + 1};
}

int guardedOpen(const char *path, int flags, int mode)
{
    const auto held = heldFolderAndName(path);
    const int fd = held ? ::openat(held->first, held->second, flags, mode) : g_realOpen(path, flags, mode);
    if (fd < 0 || !held)
        return fd;
    const QString refusal = refusalOf(path, fd);
    if (refusal.isEmpty())
        return fd;
    ::close(fd);
    t_refusal = refusal;
    errno = EPERM;
    return -1;
}

using UnlinkCall = int (*)(const char *);
UnlinkCall g_realUnlink = nullptr;

int guardedUnlink(const char *path)
{
    const auto held = heldFolderAndName(path);
    return held ? ::unlinkat(held->first, held->second, 0) : g_realUnlink(path);
}

// Puts guardedOpen and guardedUnlink in place of the open(2) and unlink(2) of the engine's own
// file system, once for the process.
void guardTheOpenCall()
{
    static std::once_flag guarded;
    std::call_once(guarded, [] {
        sqlite3_vfs *unix = sqlite3_vfs_find("unix");
        if (!unix || unix->iVersion < 3)
            return;
        g_realOpen = reinterpret_cast<OpenCall>(unix->xGetSystemCall(unix, "open"));
        if (g_realOpen)
            unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&guardedOpen));
        g_realUnlink = reinterpret_cast<UnlinkCall>(unix->xGetSystemCall(unix, "unlink"));
        if (g_realUnlink)
            unix->xSetSystemCall(unix, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&guardedUnlink));
    });
}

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

// A name that lives as long as the process, ending in two NULs as the engine's file names do: the
// engine keeps the name of a file it opens for as long as the file is open.
const char *interned(const QByteArray &name)
{
    static std::set<QByteArray> names;
    const std::lock_guard lock(g_mutex);
    return names.insert(name + '\0').first->constData();
}

int guardOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    // The database itself is opened by the name the program gave; a file a journal names, through
    // the held folder.
    const char *path = name;
    if (name && !(flags & SQLITE_OPEN_MAIN_DB)) {
        const QByteArray through = throughHeldFolder(QByteArray(name));
        if (through != name)
            path = interned(through);
    }
    // Opened by path a moment later: a FIFO would block the open itself, a link would lead the
    // engine's writes elsewhere.
    if (path && !isRegularOrAbsent(path)) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    sqlite3_vfs *real = realOf(vfs);
    return real->xOpen(real, path, file, flags, outFlags);
}

int guardDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    const QByteArray path = name ? throughHeldFolder(QByteArray(name)) : QByteArray();
    const std::optional<FileGuard::Deletes> deletion = name ? deletionOf(path) : std::nullopt;
    if (!deletion)
        return SQLITE_IOERR_DELETE;
    if (*deletion == FileGuard::Deletes::Pretended)
        return SQLITE_OK;
    sqlite3_vfs *real = realOf(vfs);
    return real->xDelete(real, path.constData(), syncDir);
}

int guardAccess(sqlite3_vfs *vfs, const char *name, int flags, int *result)
{
    sqlite3_vfs *real = realOf(vfs);
    return real->xAccess(real, name ? throughHeldFolder(QByteArray(name)).constData() : name, flags, result);
}

int guardFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    // Resolving /proc's name of a held folder would give the engine the folder's path again.
    if (isHeldName(name)) {
        if (static_cast<int>(std::strlen(name)) >= size)
            return SQLITE_CANTOPEN;
        std::strcpy(out, name);
        return SQLITE_OK;
    }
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

const char *FileGuard::vfsName()
{
    guardTheOpenCall();
    return guardOfDefault().vfs.zName;
}

FileGuard::FileGuard(QByteArray database, Deletes deletes, std::shared_ptr<const HeldFile> held)
    : m_database(std::move(database)), m_deletes(deletes), m_held(std::move(held))
{
    const std::lock_guard lock(g_mutex);
    // The latest first: a copy's pretence outranks what an earlier connection allows.
    g_databases.insert(g_databases.begin(), {m_database, m_deletes});
    if (m_held)
        g_held.insert(g_held.begin(), {m_database, m_held});
}

FileGuard::~FileGuard()
{
    const std::lock_guard lock(g_mutex);
    const auto found = std::find(g_databases.begin(), g_databases.end(), std::make_pair(m_database, m_deletes));
    if (found != g_databases.end())
        g_databases.erase(found);
    if (m_held) {
        const auto held = std::find(g_held.begin(), g_held.end(), std::make_pair(m_database, m_held));
        if (held != g_held.end())
            g_held.erase(held);
    }
}

QString FileGuard::takeRefusal() { return std::exchange(t_refusal, QString()); }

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
