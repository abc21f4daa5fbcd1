/*
 * Registers itself as SQLite's default VFS, wrapping the one that was the default, and makes
 * chosen file operations fail on cue. Every engine call goes through FaultVfsCalls, which asks the
 * owning FaultVfs, through intercept() or powerGoesAt(), whether this call is the one to fail,
 * then passes it on. arm() picks the Fault and target count and clears all earlier record. In
 * PowerLoss mode, changes to the database, its journals and its log are recorded per file as
 * synced or unsynced bytes, and directory syncs decide which files exist; diskAfterPowerLoss()
 * builds what a crash would leave and putOnDisk() writes it.
 */
#include "support/FaultVfs.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <utility>

namespace {

// A file opened through the fault VFS: the engine sees this header; the default VFS's own file
// object lives right behind it.
struct ShimFile {
    // Must come first: the engine's file pointer is cast to ShimFile, and base.pMethods is the
    // table the engine calls.
    sqlite3_file base;
    // The FaultVfs whose counters and records each call of this file consults.
    FaultVfs *owner;
    // One of the names kindOfOpen() gives; injection records and the power-loss checks compare it
    // as text.
    const char *kind;
    // Points into the same block, headerSize bytes past its start.
    sqlite3_file *real;
    // The engine keeps the name it opened the file by until it closes it; none for a temporary file.
    const char *path;
    // As the default VFS does: a journal or log it created syncs the directory along with its
    // first sync, so that the file is found after a power loss.
    bool syncsDirectory;
};

// Rounds the header up to a multiple of 8 so the default VFS's file behind it stays 8-byte
// aligned; e.g. 41 bytes would take 48.
constexpr int headerSize = (sizeof(ShimFile) + 7) & ~7;

ShimFile *shim(sqlite3_file *file) { return reinterpret_cast<ShimFile *>(file); }

// An open with none of these flags is a "temporary file", which concernsPowerLoss() leaves out.
const char *kindOfOpen(int flags)
{
    if (flags & SQLITE_OPEN_MAIN_DB)
        return "database";
    if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        return "journal";
    if (flags & SQLITE_OPEN_WAL)
        return "write-ahead log";
    if (flags & SQLITE_OPEN_SUBJOURNAL)
        return "statement journal";
    if (flags & SQLITE_OPEN_SUPER_JOURNAL)
        return "super-journal";
    return "temporary file";
}

// Deletes and access checks get only a name, so the kind comes from its suffix; a name with
// neither suffix, or none at all, is taken for the database.
const char *kindOfName(const char *name)
{
    const QByteArray text(name ? name : "");
    if (text.endsWith("-journal"))
        return "journal";
    if (text.endsWith("-wal"))
        return "write-ahead log";
    return "database";
}

// The file's path as it stays after the run: the program names its files through a descriptor of
// their folder (/proc/self/fd/N/NAME), which ends with the run.
QString pathOf(const char *name)
{
    const QString path = QString::fromUtf8(name ? name : "");
    static const QRegularExpression held(QStringLiteral("^(/proc/self/fd/\\d+)/([^/]+)$"));
    const QRegularExpressionMatch match = held.match(path);
    if (!match.hasMatch())
        return path;
    // The descriptor's link gives the folder, e.g. /proc/self/fd/7/a.db with descriptor 7 on
    // /tmp/x becomes /tmp/x/a.db; when the link cannot be read the name stays as given.
    const QString folder = QFileInfo(match.captured(1)).symLinkTarget();
    return folder.isEmpty() ? path : folder + QLatin1Char('/') + match.captured(2);
}

// A change that reached the disk, in whole or in part, made to the bytes of the file.
void putInto(QByteArray &bytes, qint64 offset, const QByteArray &part)
{
    // A write past the end first pads the gap with zeros, as a file grows; e.g. 4 bytes at offset
    // 10 of a 6-byte array pad it to 14 bytes, then fill bytes 10 to 13.
    const qint64 end = offset + part.size();
    if (end > bytes.size())
        bytes.append(QByteArray(end - bytes.size(), '\0'));
    std::copy(part.begin(), part.end(), bytes.begin() + offset);
}

// A larger size extends with zeros; a smaller one cuts the tail.
void resize(QByteArray &bytes, qint64 size)
{
    if (size > bytes.size())
        bytes.append(QByteArray(size - bytes.size(), '\0'));
    else
        bytes.truncate(size);
}

} // namespace

// The engine calls these; each one asks the owner whether the operation goes wrong, then passes it
// on to the default VFS.
struct FaultVfsCalls {
    // pAppData is set to the FaultVfs in its constructor.
    static FaultVfs *owner(sqlite3_vfs *vfs) { return static_cast<FaultVfs *>(vfs->pAppData); }

    static int open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        FaultVfs *self = owner(vfs);
        ShimFile *wrapper = shim(file);
        // Cleared first so that when the open is refused below, the engine finds no methods and
        // never calls close on this file.
        wrapper->base.pMethods = nullptr;
        const char *kind = kindOfOpen(flags);
        // A refused open never reaches the default VFS.
        if (const int code = self->intercept("Open", kind); code != SQLITE_OK)
            return code;
        wrapper->owner = self;
        wrapper->kind = kind;
        // The engine allocated szOsFile bytes: the header, then the default VFS's own file object.
        wrapper->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + headerSize);
        wrapper->path = name;
        wrapper->syncsDirectory = (flags & SQLITE_OPEN_CREATE)
            && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL));
        // Whether the open makes the file: remembered before it does.
        FaultVfs::Entry *entry = self->losesPower() && name && FaultVfs::concernsPowerLoss(kind) ? &self->entryOf(pathOf(name)) : nullptr;
        // entryOf() has already read the database, its journal and its log from disk, so a file
        // this open creates has no record yet.
        const int rc = self->m_real->xOpen(self->m_real, name, wrapper->real, flags, outFlags);
        // A newly made file gets an empty inode as it is now, while durable stays null until a
        // directory sync, so a power loss before one that does not keep directory changes drops
        // the file.
        if (entry && rc == SQLITE_OK && !entry->now)
            entry->now = std::make_shared<FaultVfs::Inode>();
        // A file the default VFS gave methods to must be closed, even after a failed open.
        if (wrapper->real->pMethods)
            wrapper->base.pMethods = &methods;
        return rc;
    }

    static int remove(sqlite3_vfs *vfs, const char *name, int syncDir)
    {
        FaultVfs *self = owner(vfs);
        const char *kind = kindOfName(name);
        // This Fault counts only deletes that ask for a directory sync; the one reaching the
        // target is carried out without the sync and then reported as a failed directory sync, so
        // the file is gone though the engine is told it failed. Later deletes pass again.
        if (self->m_armed && self->m_fault == FaultVfs::Fault::FolderSyncFailsAfterDelete) {
            if (!syncDir || ++self->m_counted != self->m_target)
                return self->m_real->xDelete(self->m_real, name, syncDir);
            const int rc = self->m_real->xDelete(self->m_real, name, 0);
            if (rc != SQLITE_OK)
                return rc;
            self->m_first = FaultVfs::Injection{QStringLiteral("Delete"), QString::fromLatin1(kind), SQLITE_IOERR_DIR_FSYNC};
            self->m_codes.append(SQLITE_IOERR_DIR_FSYNC);
            return SQLITE_IOERR_DIR_FSYNC;
        }
        if (const int code = self->intercept("Delete", kind); code != SQLITE_OK)
            return code;
        // Outside power-loss mode the delete is passed on as it came.
        if (!self->losesPower())
            return self->m_real->xDelete(self->m_real, name, syncDir);
        // Looked up before the delete so the file's bytes are read while it still exists.
        FaultVfs::Entry &entry = self->entryOf(pathOf(name));
        // The delete the power goes at is not made.
        if (self->powerGoesAt("Delete", kind))
            return SQLITE_IOERR_DELETE;
        const int rc = self->m_real->xDelete(self->m_real, name, syncDir);
        if (rc == SQLITE_OK) {
            // The file is gone as it is now but stays durable until a directory sync; syncDir
            // makes that sync part of this delete.
            entry.now.reset();
            if (syncDir)
                self->directorySynced();
        }
        return rc;
    }

    static int access(sqlite3_vfs *vfs, const char *name, int flags, int *result)
    {
        FaultVfs *self = owner(vfs);
        if (const int code = self->intercept("Access", kindOfName(name)); code != SQLITE_OK)
            return code;
        return self->m_real->xAccess(self->m_real, name, flags, result);
    }

    // These VFS calls are passed on unchanged: nothing is counted or failed.
    static int fullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
    {
        return owner(vfs)->m_real->xFullPathname(owner(vfs)->m_real, name, size, out);
    }
    static void *dlOpen(sqlite3_vfs *vfs, const char *name) { return owner(vfs)->m_real->xDlOpen(owner(vfs)->m_real, name); }
    static void dlError(sqlite3_vfs *vfs, int size, char *out) { owner(vfs)->m_real->xDlError(owner(vfs)->m_real, size, out); }
    static void (*dlSym(sqlite3_vfs *vfs, void *library, const char *symbol))(void)
    {
        return owner(vfs)->m_real->xDlSym(owner(vfs)->m_real, library, symbol);
    }
    static void dlClose(sqlite3_vfs *vfs, void *library) { owner(vfs)->m_real->xDlClose(owner(vfs)->m_real, library); }
    static int randomness(sqlite3_vfs *vfs, int size, char *out) { return owner(vfs)->m_real->xRandomness(owner(vfs)->m_real, size, out); }
    static int sleep(sqlite3_vfs *vfs, int microseconds)
    {
        // Called on every wait the engine makes, before the wait is spent or skipped.
        if (owner(vfs)->onWaitForLock)
            owner(vfs)->onWaitForLock();
        // A lock that this VFS refuses stays refused however long the engine waits: the wait is
        // counted in full but not spent, so that the busy timeout still runs its course.
        if (owner(vfs)->busyForGood())
            return microseconds;
        return owner(vfs)->m_real->xSleep(owner(vfs)->m_real, microseconds);
    }
    static int currentTime(sqlite3_vfs *vfs, double *now) { return owner(vfs)->m_real->xCurrentTime(owner(vfs)->m_real, now); }
    static int lastError(sqlite3_vfs *vfs, int size, char *out) { return owner(vfs)->m_real->xGetLastError(owner(vfs)->m_real, size, out); }
    static int currentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *now)
    {
        return owner(vfs)->m_real->xCurrentTimeInt64(owner(vfs)->m_real, now);
    }

    // ---- file methods ----

    static int check(sqlite3_file *file, const char *operation) { return shim(file)->owner->intercept(operation, shim(file)->kind); }
    static sqlite3_file *real(sqlite3_file *file) { return shim(file)->real; }

    // Close is never intercepted, so every file the default VFS opened is closed there.
    static int close(sqlite3_file *file) { return real(file)->pMethods->xClose(real(file)); }

    static int read(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
    {
        if (const int code = check(file, "Read"); code != SQLITE_OK)
            return code;
        return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
    }
    // Power-loss mode: a write or truncation is remembered as unsynced; the one the power goes at
    // is not made, but counts among them.
    static int changeUnderPowerLoss(sqlite3_file *file, const char *operation, const FaultVfs::Change &change)
    {
        FaultVfs *self = shim(file)->owner;
        const auto carryOut = [file, &change] {
            return change.truncation ? real(file)->pMethods->xTruncate(real(file), change.offset)
                                     : real(file)->pMethods->xWrite(real(file), change.bytes.constData(), int(change.bytes.size()), change.offset);
        };
        // After the power is lost this fails, as every operation does then.
        if (const int code = check(file, operation); code != SQLITE_OK)
            return code;
        // Files left out of power loss, and those with no name, are carried out without being
        // recorded.
        if (!shim(file)->path || !FaultVfs::concernsPowerLoss(shim(file)->kind))
            return carryOut();
        FaultVfs::Entry &entry = self->entryOf(pathOf(shim(file)->path));
        // Counted before recording, so the change the power goes at sits in the unsynced list and
        // may appear torn in the image though the default VFS never made it.
        const bool goes = self->powerGoesAt(operation, shim(file)->kind);
        // A file with no inode as it is now keeps no record of the change.
        if (entry.now)
            entry.now->unsynced.append(change);
        if (goes)
            return change.truncation ? SQLITE_IOERR_TRUNCATE : SQLITE_IOERR_WRITE;
        return carryOut();
    }

    static int write(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
    {
        FaultVfs *self = shim(file)->owner;
        if (self->losesPower())
            return changeUnderPowerLoss(file, "Write", {offset, QByteArray(static_cast<const char *>(buffer), amount), false});
        // Only writes to the database that end past its current size are counted; e.g. with the
        // file at 4096 bytes, 1024 bytes at offset 4096 count and 1024 at offset 0 do not. Other
        // kinds pass uncounted.
        if (self->countsGrowthOnly()) {
            sqlite3_int64 size = 0;
            if (qstrcmp(shim(file)->kind, "database") == 0 && real(file)->pMethods->xFileSize(real(file), &size) == SQLITE_OK
                && offset + amount > size)
                if (const int code = self->intercept("Write", shim(file)->kind); code != SQLITE_OK)
                    return code;
        } else if (const int code = check(file, "Write"); code != SQLITE_OK) {
            return code;
        }
        return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
    }
    static int truncate(sqlite3_file *file, sqlite3_int64 size)
    {
        if (shim(file)->owner->losesPower())
            return changeUnderPowerLoss(file, "Truncate", {size, {}, true});
        if (const int code = check(file, "Truncate"); code != SQLITE_OK)
            return code;
        return real(file)->pMethods->xTruncate(real(file), size);
    }
    static int sync(sqlite3_file *file, int flags)
    {
        if (const int code = check(file, "Sync"); code != SQLITE_OK)
            return code;
        FaultVfs *self = shim(file)->owner;
        // A sync made outside power-loss mode already synced the directory through the default
        // VFS, so a later sync in that mode must not count it again.
        if (!self->losesPower()) {
            const int rc = real(file)->pMethods->xSync(real(file), flags);
            if (rc == SQLITE_OK)
                shim(file)->syncsDirectory = false;
            return rc;
        }
        // In power-loss mode the default VFS's sync is never called; for files left out of power
        // loss that is all.
        if (!shim(file)->path || !FaultVfs::concernsPowerLoss(shim(file)->kind))
            return SQLITE_OK;
        FaultVfs::Entry &entry = self->entryOf(pathOf(shim(file)->path));
        // The sync the power goes at moves nothing to synced.
        if (self->powerGoesAt("Sync", shim(file)->kind))
            return SQLITE_IOERR_FSYNC;
        // Replays the unsynced changes in order onto the synced bytes, so a truncation followed by
        // a write ends as it did in the real file.
        if (entry.now) {
            for (const FaultVfs::Change &change : std::as_const(entry.now->unsynced)) {
                if (change.truncation)
                    resize(entry.now->synced, change.offset);
                else
                    putInto(entry.now->synced, change.offset, change.bytes);
            }
            entry.now->unsynced.clear();
        }
        // The first sync of a journal or log this open created makes every recorded file's present
        // state durable, not only this one's.
        if (shim(file)->syncsDirectory) {
            self->directorySynced();
            shim(file)->syncsDirectory = false;
        }
        return SQLITE_OK;
    }
    static int fileSize(sqlite3_file *file, sqlite3_int64 *size)
    {
        if (const int code = check(file, "FileSize"); code != SQLITE_OK)
            return code;
        return real(file)->pMethods->xFileSize(real(file), size);
    }
    static int lock(sqlite3_file *file, int level)
    {
        if (const int code = check(file, "Lock"); code != SQLITE_OK)
            return code;
        return real(file)->pMethods->xLock(real(file), level);
    }
    static int unlock(sqlite3_file *file, int level)
    {
        if (const int code = check(file, "Unlock"); code != SQLITE_OK)
            return code;
        return real(file)->pMethods->xUnlock(real(file), level);
    }
    static int checkReservedLock(sqlite3_file *file, int *result)
    {
        if (const int code = check(file, "CheckReservedLock"); code != SQLITE_OK)
            return code;
        return real(file)->pMethods->xCheckReservedLock(real(file), result);
    }
    // File controls are never counted or failed.
    static int fileControl(sqlite3_file *file, int operation, void *argument)
    {
        return real(file)->pMethods->xFileControl(real(file), operation, argument);
    }
    static int sectorSize(sqlite3_file *file) { return real(file)->pMethods->xSectorSize(real(file)); }
    static int deviceCharacteristics(sqlite3_file *file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); }

    // Shared memory and memory mapping are otherwise only passed on: the faults of a file's
    // contents lie in its reads, writes and syncs.
    static int shmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
    {
        const sqlite3_io_methods *m = real(file)->pMethods;
        // Version 2 adds the shared-memory methods; below it they cannot be called, so mapping and
        // locking report an error and unmapping does nothing.
        return m->iVersion >= 2 ? m->xShmMap(real(file), region, size, extend, out) : SQLITE_IOERR_SHMMAP;
    }
    // Only an exclusive acquisition is counted, named "Lock" of "shared memory" so failureCode()
    // gives a lock's code; shared locks and releases pass.
    static int shmLock(sqlite3_file *file, int offset, int count, int flags)
    {
        // With a write-ahead log, a writer's lock is taken on the shared memory rather than on
        // the file: another program keeping the lock shows there.
        if (shim(file)->owner->countsLocksOnly() && (flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE))
            if (const int code = shim(file)->owner->intercept("Lock", "shared memory"); code != SQLITE_OK)
                return code;
        const sqlite3_io_methods *m = real(file)->pMethods;
        return m->iVersion >= 2 ? m->xShmLock(real(file), offset, count, flags) : SQLITE_IOERR_SHMLOCK;
    }
    static void shmBarrier(sqlite3_file *file)
    {
        if (real(file)->pMethods->iVersion >= 2)
            real(file)->pMethods->xShmBarrier(real(file));
    }
    static int shmUnmap(sqlite3_file *file, int deleteFlag)
    {
        const sqlite3_io_methods *m = real(file)->pMethods;
        return m->iVersion >= 2 ? m->xShmUnmap(real(file), deleteFlag) : SQLITE_OK;
    }
    static int fetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out)
    {
        const sqlite3_io_methods *m = real(file)->pMethods;
        // Version 3 adds memory-mapped reads; without it a null pointer with SQLITE_OK tells the
        // engine to read the page instead.
        if (m->iVersion >= 3)
            return m->xFetch(real(file), offset, amount, out);
        *out = nullptr;
        return SQLITE_OK;
    }
    static int unfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
    {
        const sqlite3_io_methods *m = real(file)->pMethods;
        return m->iVersion >= 3 ? m->xUnfetch(real(file), offset, pointer) : SQLITE_OK;
    }

    static const sqlite3_io_methods methods;
};

// Declared version 3 so the engine calls the shared-memory and fetch entries, each of which checks
// the default file's own version before passing on.
const sqlite3_io_methods FaultVfsCalls::methods = {
    3,
    FaultVfsCalls::close,
    FaultVfsCalls::read,
    FaultVfsCalls::write,
    FaultVfsCalls::truncate,
    FaultVfsCalls::sync,
    FaultVfsCalls::fileSize,
    FaultVfsCalls::lock,
    FaultVfsCalls::unlock,
    FaultVfsCalls::checkReservedLock,
    FaultVfsCalls::fileControl,
    FaultVfsCalls::sectorSize,
    FaultVfsCalls::deviceCharacteristics,
    FaultVfsCalls::shmMap,
    FaultVfsCalls::shmLock,
    FaultVfsCalls::shmBarrier,
    FaultVfsCalls::shmUnmap,
    FaultVfsCalls::fetch,
    FaultVfsCalls::unfetch,
};

FaultVfs::FaultVfs()
{
    // The default VFS at construction becomes the one every call is passed to.
    m_real = sqlite3_vfs_find(nullptr);
    if (!m_real)
        throw std::runtime_error("no default SQLite VFS");
    m_vfs.iVersion = 2;
    // Each file block holds the header and, behind it, the default VFS's file, so the engine
    // allocates both at once.
    m_vfs.szOsFile = headerSize + m_real->szOsFile;
    m_vfs.mxPathname = m_real->mxPathname;
    m_vfs.zName = name();
    m_vfs.pAppData = this;
    m_vfs.xOpen = FaultVfsCalls::open;
    m_vfs.xDelete = FaultVfsCalls::remove;
    m_vfs.xAccess = FaultVfsCalls::access;
    m_vfs.xFullPathname = FaultVfsCalls::fullPathname;
    m_vfs.xDlOpen = FaultVfsCalls::dlOpen;
    m_vfs.xDlError = FaultVfsCalls::dlError;
    m_vfs.xDlSym = FaultVfsCalls::dlSym;
    m_vfs.xDlClose = FaultVfsCalls::dlClose;
    m_vfs.xRandomness = FaultVfsCalls::randomness;
    m_vfs.xSleep = FaultVfsCalls::sleep;
    m_vfs.xCurrentTime = FaultVfsCalls::currentTime;
    m_vfs.xGetLastError = FaultVfsCalls::lastError;
    m_vfs.xCurrentTimeInt64 = FaultVfsCalls::currentTimeInt64;
    // Registered as the default, so every connection opened without a VFS name goes through it.
    if (sqlite3_vfs_register(&m_vfs, 1) != SQLITE_OK)
        throw std::runtime_error("cannot register the fault VFS");
}

FaultVfs::~FaultVfs()
{
    sqlite3_vfs_unregister(&m_vfs);
    // Unregistering the default made another one the default; it must be the one that was.
    sqlite3_vfs_register(m_real, 1);
}

// Starts a fresh count, so a target of 3 fails the third counted operation, and forgets what an
// earlier arm injected, lost or recorded; emptying m_files makes power-loss records start from the
// files as they are on disk when first used.
void FaultVfs::arm(Fault fault, int target)
{
    m_fault = fault;
    m_target = target;
    m_counted = 0;
    m_first.reset();
    m_codes.clear();
    m_powerLost = false;
    m_powerLossPoints.clear();
    m_files.clear();
    m_armed = true;
}

// The record of injections and power-loss state stays for the test to read; only arm() clears it.
void FaultVfs::disarm() { m_armed = false; }

// Only these kinds are recorded for power loss and so appear in the disk image.
bool FaultVfs::concernsPowerLoss(const char *kind)
{
    for (const char *durable : {"database", "journal", "write-ahead log", "super-journal"})
        if (qstrcmp(kind, durable) == 0)
            return true;
    return false;
}

// Every call is a point, named e.g. "Write of the journal", so a test sees where the power could
// go; the call whose count equals the target marks the power lost and records it with the code
// that operation gets when failing.
bool FaultVfs::powerGoesAt(const char *operation, const char *kind)
{
    ++m_counted;
    ++m_powerLossPoints[QStringLiteral("%1 of the %2").arg(QLatin1String(operation), QLatin1String(kind))];
    if (m_counted != m_target)
        return false;
    m_powerLost = true;
    const int code = failureCode(QString::fromLatin1(operation), Fault::FailFromThen);
    m_first = Injection{QString::fromLatin1(operation), QString::fromLatin1(kind), code};
    m_codes.append(code);
    return true;
}

FaultVfs::Entry &FaultVfs::entryOf(const QString &path)
{
    // The database and the files beside it are remembered together, so that each one is found
    // as the power loss left it, even one the engine never touched since.
    QString database = path;
    // A journal or log name is turned back into its database's name; e.g. /d/a.db-wal gives
    // /d/a.db.
    for (const QLatin1String suffix : {QLatin1String("-journal"), QLatin1String("-wal")})
        if (path.endsWith(suffix))
            database.chop(suffix.size());
    // Each of the three not yet known is read from disk once: one that exists starts with its
    // bytes synced and durable, one that does not starts with no inode.
    for (const QString &each : {database, database + QStringLiteral("-journal"), database + QStringLiteral("-wal")}) {
        if (m_files.contains(each))
            continue;
        Entry entry;
        QFile file(each);
        if (file.open(QIODevice::ReadOnly)) {
            entry.now = std::make_shared<Inode>();
            entry.now->synced = file.readAll();
            entry.durable = entry.now;
        }
        m_files.insert(each, entry);
    }
    return m_files[path];
}

void FaultVfs::directorySynced()
{
    // durable now shares the inode with now, so later writes and syncs to that inode show through
    // both until the file is deleted or made again.
    for (Entry &entry : m_files)
        entry.durable = entry.now;
}

// For each recorded file, takes the inode as it is now or as of the last directory sync, starts
// from its synced bytes and, unless the tear is Dropped, lays part of each unsynced change over
// them; each database's -shm file is listed for removal.
FaultVfs::DiskImage FaultVfs::diskAfterPowerLoss(Tear tear, DirectoryChanges directory) const
{
    DiskImage image;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        if (qstrcmp(kindOfName(it.key().toUtf8().constData()), "database") == 0)
            image.insert(it.key() + QStringLiteral("-shm"), std::nullopt);
        const std::shared_ptr<Inode> &inode = directory == DirectoryChanges::Kept ? it->now : it->durable;
        if (!inode) {
            image.insert(it.key(), std::nullopt);
            continue;
        }
        QByteArray bytes = inode->synced;
        if (tear != Tear::Dropped) {
            for (const Change &change : inode->unsynced) {
                if (change.truncation) {
                    resize(bytes, change.offset);
                    continue;
                }
                if (change.bytes.isEmpty())
                    continue;
                const qint64 first = change.offset / SectorSize;
                const qint64 last = (change.offset + change.bytes.size() - 1) / SectorSize;
                // A change over sectors 2 to 6 gives (6-2+2)/2 = 3 front sectors: FrontHalves
                // keeps 2, 3 and 4, any other tear but Dropped keeps 5 and 6. A one-sector change
                // is kept only by FrontHalves.
                const qint64 frontSectors = (last - first + 2) / 2;
                for (qint64 sector = first; sector <= last; ++sector) {
                    if ((sector < first + frontSectors) != (tear == Tear::FrontHalves))
                        continue;
                    // Clipped to the change, so only its own bytes within the sector are laid
                    // down.
                    const qint64 from = std::max(change.offset, sector * SectorSize);
                    const qint64 to = std::min(change.offset + change.bytes.size(), (sector + 1) * SectorSize);
                    putInto(bytes, from, change.bytes.mid(from - change.offset, to - from));
                }
            }
        }
        image.insert(it.key(), bytes);
    }
    return image;
}

// Returns why at the first file that cannot be removed or written; empty when every file matches
// the image. A file already missing counts as removed, and each written file is truncated first,
// so nothing of its old bytes stays.
QString FaultVfs::putOnDisk(const DiskImage &image)
{
    for (auto it = image.cbegin(); it != image.cend(); ++it) {
        QFile file(it.key());
        if (!it.value()) {
            if (file.exists() && !file.remove())
                return QStringLiteral("cannot remove %1: %2").arg(it.key(), file.errorString());
            continue;
        }
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*it.value()) != it.value()->size())
            return QStringLiteral("cannot write %1: %2").arg(it.key(), file.errorString());
    }
    return {};
}

// A Lock gives busy under BusyFromThen and a lock error otherwise, even under
// FullWhenTheDatabaseGrows; any other operation under that Fault gives disk full; the rest come
// from the table by name, an unlisted name giving plain SQLITE_IOERR.
int FaultVfs::failureCode(const QString &operation, Fault fault)
{
    if (operation == QLatin1String("Lock"))
        return fault == Fault::BusyFromThen ? SQLITE_BUSY : SQLITE_IOERR_LOCK;
    if (fault == Fault::FullWhenTheDatabaseGrows)
        return SQLITE_FULL;
    static const struct {
        const char *operation;
        int code;
    } codes[] = {
        {"Open", SQLITE_CANTOPEN},
        {"Delete", SQLITE_IOERR_DELETE},
        {"Access", SQLITE_IOERR_ACCESS},
        {"Read", SQLITE_IOERR_READ},
        {"Write", SQLITE_IOERR_WRITE},
        {"Truncate", SQLITE_IOERR_TRUNCATE},
        {"Sync", SQLITE_IOERR_FSYNC},
        {"FileSize", SQLITE_IOERR_FSTAT},
        {"Unlock", SQLITE_IOERR_UNLOCK},
        {"CheckReservedLock", SQLITE_IOERR_CHECKRESERVEDLOCK},
    };
    for (const auto &entry : codes)
        if (operation == QLatin1String(entry.operation))
            return entry.code;
    return SQLITE_IOERR;
}

int FaultVfs::intercept(const char *operation, const char *file)
{
    // That fault is the deletes' own, counted where they are made.
    if (!m_armed || m_fault == Fault::FolderSyncFailsAfterDelete)
        return SQLITE_OK;
    // Before the power goes, only its points are counted, where they are made; after, nothing works.
    if (m_fault == Fault::PowerLoss) {
        if (!m_powerLost)
            return SQLITE_OK;
        // Every operation after the loss fails with its own code, while m_first keeps the one the
        // power went at.
        const int code = failureCode(QString::fromLatin1(operation), Fault::FailFromThen);
        if (!m_codes.contains(code))
            m_codes.append(code);
        return code;
    }
    const bool isLock = qstrcmp(operation, "Lock") == 0;
    // BusyFromThen counts only calls named Lock.
    if (m_fault == Fault::BusyFromThen && !isLock)
        return SQLITE_OK;
    // Growing writes are counted where they are made; every other operation passes.
    if (countsGrowthOnly() && qstrcmp(operation, "Write") != 0)
        return SQLITE_OK;
    ++m_counted;
    const bool sticky = m_fault == Fault::FailFromThen || m_fault == Fault::BusyFromThen || m_fault == Fault::FullWhenTheDatabaseGrows;
    // With target 3, the first two counted operations pass and the third fails; after it only a
    // sticky Fault keeps failing, e.g. FailFromThen fails the fourth and every later one, while
    // the others let them pass.
    if (m_counted < m_target || (m_counted > m_target && !sticky))
        return SQLITE_OK;
    // Kill faults end the process at the target before anything returns, as a crash mid-operation
    // would.
    if (m_fault == Fault::Kill || m_fault == Fault::KillWhenTheDatabaseGrows)
        std::raise(SIGKILL);
    const int code = failureCode(QString::fromLatin1(operation), m_fault);
    // Only the first failure is kept in m_first; m_codes holds each distinct code once, in the
    // order first seen.
    if (!m_first)
        m_first = Injection{QString::fromLatin1(operation), QString::fromLatin1(file), code};
    if (!m_codes.contains(code))
        m_codes.append(code);
    return code;
}
