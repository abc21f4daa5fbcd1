/*
 * Lets the engine write a database into a file descriptor the program already holds, by
 * registering a file system under which the name made of the prefix and a decimal descriptor opens
 * that descriptor as the main database. Reads and writes go by offset through pread and pwrite and
 * are retried when interrupted. Lock, sync and close do nothing, and deletion is refused.
 * Randomness, sleep and time come from the engine's "unix" file system. vfsName must have
 * registered the file system before a name from fileNameFor is opened with it.
 */
#include "engine/CopySink.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace olbra {

namespace {

constexpr char Prefix[] = "olbra-copy-sink:";

// The engine hands over a block of szOsFile bytes, so base must stay first for the cast back from
// sqlite3_file to reach fd.
struct SinkFile {
    sqlite3_file base;
    int fd;
};

int fdOf(sqlite3_file *file) { return reinterpret_cast<SinkFile *>(file)->fd; }

int sinkClose(sqlite3_file *) { return SQLITE_OK; } // the descriptor is the program's to close

int sinkRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    auto *bytes = static_cast<char *>(buffer);
    int done = 0;
    while (done < amount) {
        // Partial transfers are resumed at offset + done until amount bytes are in, so a read of
        // 4096 that returns 1000 goes on for the other 3096.
        const ssize_t got = ::pread(fdOf(file), bytes + done, static_cast<size_t>(amount - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SQLITE_IOERR_READ;
        if (got == 0) {
            // The engine expects the rest zeroed when the file ends early.
            std::memset(bytes + done, 0, static_cast<size_t>(amount - done));
            return SQLITE_IOERR_SHORT_READ;
        }
        done += static_cast<int>(got);
    }
    return SQLITE_OK;
}

int sinkWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    const auto *bytes = static_cast<const char *>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t put = ::pwrite(fdOf(file), bytes + done, static_cast<size_t>(amount - done), offset + done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that moves no bytes, or fails with ENOSPC, is reported as a full disk; any other
        // error is a write error.
        if (put <= 0)
            return put == 0 || errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        done += static_cast<int>(put);
    }
    return SQLITE_OK;
}

int sinkTruncate(sqlite3_file *file, sqlite3_int64 size) { return ::ftruncate(fdOf(file), size) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE; }

int sinkSync(sqlite3_file *, int) { return SQLITE_OK; }

int sinkFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    struct stat info {};
    if (::fstat(fdOf(file), &info) != 0)
        return SQLITE_IOERR_FSTAT;
    *size = info.st_size;
    return SQLITE_OK;
}

int sinkLock(sqlite3_file *, int) { return SQLITE_OK; }

int sinkCheckReservedLock(sqlite3_file *, int *reserved)
{
    *reserved = 0;
    return SQLITE_OK;
}

int sinkFileControl(sqlite3_file *, int, void *) { return SQLITE_NOTFOUND; }

int sinkSectorSize(sqlite3_file *) { return 4096; }

int sinkDeviceCharacteristics(sqlite3_file *) { return 0; }

// Version 1 methods: lock and unlock share the same no-op, and the slots for later versions stay
// null.
const sqlite3_io_methods SinkMethods = {
    1,         sinkClose, sinkRead, sinkWrite, sinkTruncate, sinkSync, sinkFileSize, sinkLock, sinkLock, sinkCheckReservedLock,
    sinkFileControl, sinkSectorSize, sinkDeviceCharacteristics,
    nullptr,   nullptr,   nullptr,  nullptr,   nullptr,      nullptr,
};

int sinkOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    // Left null on every refusal, so that the engine does not call close on a file it never
    // opened.
    file->pMethods = nullptr;
    // Only the database itself: with its journal off, the engine asks for no other file.
    if (!name || !(flags & SQLITE_OPEN_MAIN_DB) || std::strncmp(name, Prefix, sizeof Prefix - 1) != 0)
        return SQLITE_CANTOPEN;
    char *end = nullptr;
    // "olbra-copy-sink:12" gives descriptor 12; trailing characters such as "12x" or a negative
    // number are refused.
    const long fd = std::strtol(name + sizeof Prefix - 1, &end, 10);
    if (!end || *end != '\0' || fd < 0)
        return SQLITE_CANTOPEN;
    reinterpret_cast<SinkFile *>(file)->fd = static_cast<int>(fd);
    file->pMethods = &SinkMethods;
    if (outFlags)
        *outFlags = flags;
    return SQLITE_OK;
}

int sinkDelete(sqlite3_vfs *, const char *, int) { return SQLITE_IOERR_DELETE; }

int sinkAccess(sqlite3_vfs *, const char *, int, int *result)
{
    *result = 0;
    return SQLITE_OK;
}

// The name must fit with its terminator in the engine's buffer, which mxPathname bounds at 64
// bytes.
int sinkFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    if (static_cast<int>(std::strlen(name)) >= size)
        return SQLITE_CANTOPEN;
    std::strcpy(out, name);
    return SQLITE_OK;
}

sqlite3_vfs *real() { return sqlite3_vfs_find("unix"); }

int sinkRandomness(sqlite3_vfs *, int size, char *out) { return real()->xRandomness(real(), size, out); }
int sinkSleep(sqlite3_vfs *, int microseconds) { return real()->xSleep(real(), microseconds); }
int sinkCurrentTime(sqlite3_vfs *, double *now) { return real()->xCurrentTime(real(), now); }
int sinkGetLastError(sqlite3_vfs *, int, char *) { return 0; }

} // namespace

const char *CopySink::vfsName()
{
    // The structure is static because the engine keeps the pointer for as long as it is
    // registered; call_once registers it only once even across threads, and the 0 leaves the
    // default file system as it was.
    static std::once_flag registered;
    static sqlite3_vfs vfs{};
    std::call_once(registered, [] {
        vfs.iVersion = 1;
        vfs.szOsFile = sizeof(SinkFile);
        vfs.mxPathname = 64;
        vfs.zName = "olbra-copy-sink";
        vfs.xOpen = sinkOpen;
        vfs.xDelete = sinkDelete;
        vfs.xAccess = sinkAccess;
        vfs.xFullPathname = sinkFullPathname;
        vfs.xRandomness = sinkRandomness;
        vfs.xSleep = sinkSleep;
        vfs.xCurrentTime = sinkCurrentTime;
        vfs.xGetLastError = sinkGetLastError;
        sqlite3_vfs_register(&vfs, 0);
    });
    return "olbra-copy-sink";
}

// Builds exactly the form sinkOpen parses back into a descriptor.
QByteArray CopySink::fileNameFor(int fd) { return QByteArray(Prefix) + QByteArray::number(fd); }

} // namespace olbra
