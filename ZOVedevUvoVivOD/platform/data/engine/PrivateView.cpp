/*
 * Gives the engine a private, in-memory copy of a rollback-journal database. The engine can
 * recover and rehearse changes in it while the real file and its journal stay untouched. make()
 * opens the file read-only and takes the engine's shared lock on it. It copies any journal beside
 * the file into a scratch folder and registers the view in g_views under its scratch-folder name.
 * The view's file system (vfsName()) finds the view through that name in viewOpen. Its io methods
 * then route reads, writes and truncates to read(), write() and truncate(). Written pages live in
 * m_blocks, and unwritten ones are read lazily from the locked file.
 */
#include "engine/PrivateView.h"

#include "engine/FileGuard.h"
#include "data/DatabaseHeader.h"
#include "data/Failure.h"
#include "data/FileCopy.h"
#include "data/HeldFile.h"
#include "data/RunBound.h"
#include "data/ScratchFolder.h"

#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace olbra {

namespace {

// The bytes of the file that the engine's locks stand on.
constexpr off_t PendingByte = 0x40000000;
// The reserved byte sits just past the pending byte, and the shared range starts right after it;
// writerHoldsTheFile() probes the reserved byte.
constexpr off_t ReservedByte = PendingByte + 1;
constexpr off_t SharedFirst = PendingByte + 2;
// Allowance on top of the copied journal's size; make() sets m_maxBytes to their sum, and
// blockFor() refuses a new block past it.
constexpr off_t SharedSize = 510;
// What a view may keep of written pages beyond the journal it recovers.
constexpr qint64 WrittenAllowance = 64 * 1024 * 1024;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void fail(int engineCode, const QString &reason, Reason why = Reason::Failed)
{
    // Every failure in this file leaves by exception, so make() never returns a half-built view.
    throw Failure(ErrorCode::fromEngine(engineCode), reason, why);
}

// Uses open-file-description locks, so the locks belong to this descriptor rather than the
// process, and closing it drops them.
bool lockRange(int fd, short type, off_t start, off_t length, int command = F_OFD_SETLK)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, command, &lock) == 0;
}

// The engine's shared lock on the file, as its readers take it: first a read lock on the pending
// byte (a program about to save holds it for writing), then on the shared range, then the pending
// byte let go. Tried again for as long as the wait allows.
bool takeSharedLock(int fd, int busyTimeoutMs)
{
    // With a wait of 0 the deadline is already reached after the first failed try, so there is
    // exactly one attempt before EBUSY.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    for (;;) {
        if (lockRange(fd, F_RDLCK, PendingByte, 1)) {
            const bool shared = lockRange(fd, F_RDLCK, SharedFirst, SharedSize);
            // The pending byte is released whether or not the shared range was won, so a program
            // about to save is blocked only while the two locks are being taken.
            lockRange(fd, F_UNLCK, PendingByte, 1);
            if (shared)
                return true;
        }
        // EAGAIN or EACCES means another lock conflicts and is worth waiting out; any other errno
        // is a real failure and is passed back as is.
        if (errno != EAGAIN && errno != EACCES)
            return false;
        if (std::chrono::steady_clock::now() >= until || RunBound::passed()) {
            errno = EBUSY;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The views open now, by the names the engine opens them with.
std::mutex g_mutex;
// Raw pointers: make() adds each view and the destructor removes it, so a name lookup never finds
// a destroyed view.
std::vector<PrivateView *> g_views;

PrivateView *viewNamed(const char *name)
{
    const std::lock_guard lock(g_mutex);
    for (PrivateView *view : g_views)
        if (name && view->name() == name)
            return view;
    return nullptr;
}

// base must come first: the engine hands out a pointer to the sqlite3_file, and viewOf casts it
// back to this struct to reach the view.
struct ViewFile {
    sqlite3_file base;
    PrivateView *view;
};

PrivateView *viewOf(sqlite3_file *file) { return reinterpret_cast<ViewFile *>(file)->view; }

int viewClose(sqlite3_file *) { return SQLITE_OK; }
int viewRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset) { return viewOf(file)->read(static_cast<char *>(buffer), amount, offset); }
int viewWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    return viewOf(file)->write(static_cast<const char *>(buffer), amount, offset);
}
int viewTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    viewOf(file)->truncate(size);
    return SQLITE_OK;
}
// Nothing is ever written to disk, so there is nothing to sync.
int viewSync(sqlite3_file *, int) { return SQLITE_OK; }
int viewFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    *size = viewOf(file)->size();
    return SQLITE_OK;
}
// Nobody else knows the view: its own locks are the engine's bookkeeping alone.
int viewLock(sqlite3_file *, int) { return SQLITE_OK; }
// Reporting another program's write lock tells the engine that the journal beside the file belongs
// to a live writer, not a crash.
int viewCheckReservedLock(sqlite3_file *file, int *reserved)
{
    *reserved = viewOf(file)->writerHoldsTheFile() ? 1 : 0;
    return SQLITE_OK;
}
int viewFileControl(sqlite3_file *, int, void *) { return SQLITE_NOTFOUND; }
int viewSectorSize(sqlite3_file *) { return 4096; }
int viewDeviceCharacteristics(sqlite3_file *) { return 0; }

const sqlite3_io_methods ViewMethods = {
    1,        viewClose,       viewRead,        viewWrite,       viewTruncate, viewSync, viewFileSize, viewLock, viewLock, viewCheckReservedLock,
    viewFileControl, viewSectorSize, viewDeviceCharacteristics,
    nullptr,  nullptr,         nullptr,         nullptr,         nullptr,      nullptr,
};

// Journals and every other non-main file go to the file system that FileGuard names.
sqlite3_vfs *below() { return sqlite3_vfs_find(FileGuard::vfsName()); }

// The view's own file by its name; everything else (its journal in the view's folder) as the
// program's file system has it.
int viewOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    if (flags & SQLITE_OPEN_MAIN_DB) {
        PrivateView *view = viewNamed(name);
        // Cleared before any failure return, so the engine finds no methods to call on a file it
        // failed to open.
        file->pMethods = nullptr;
        if (!view)
            return SQLITE_CANTOPEN;
        reinterpret_cast<ViewFile *>(file)->view = view;
        file->pMethods = &ViewMethods;
        if (outFlags)
            *outFlags = flags;
        return SQLITE_OK;
    }
    // Journal and other non-main files open on disk, so the copied journal is read, rolled back
    // and deleted inside the scratch folder.
    return below()->xOpen(below(), name, file, flags, outFlags);
}

int viewDelete(sqlite3_vfs *, const char *name, int syncDir) { return below()->xDelete(below(), name, syncDir); }
int viewAccess(sqlite3_vfs *, const char *name, int flags, int *result) { return below()->xAccess(below(), name, flags, result); }
int viewFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    // The name is returned unchanged so it still equals the view's m_name when viewOpen looks it
    // up. The engine's journal name is derived from it, giving the "view-journal" that make()
    // prepares.
    if (static_cast<int>(std::strlen(name)) >= size)
        return SQLITE_CANTOPEN;
    std::strcpy(out, name);
    return SQLITE_OK;
}
int viewRandomness(sqlite3_vfs *, int size, char *out) { return below()->xRandomness(below(), size, out); }
int viewSleep(sqlite3_vfs *, int microseconds) { return below()->xSleep(below(), microseconds); }
int viewCurrentTime(sqlite3_vfs *, double *now) { return below()->xCurrentTime(below(), now); }
int viewGetLastError(sqlite3_vfs *, int, char *) { return 0; }

// Copies the journal beside the held file into the view's folder, holes as holes; false when there
// is none.
bool copyJournal(const HeldFile &held, ScratchFolder &folder, const QByteArray &name)
{
    struct stat beside {};
    if (!held.statBeside("-journal", beside))
        return false;
    // The journal's descriptor is closed on every path: on throw in the catch, otherwise just
    // before returning.
    const int from = ::openat(held.folder(), (held.name() + "-journal").constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
        fail(SQLITE_IOERR_READ, QStringLiteral("its journal cannot be read (%1)").arg(systemError(errno)));
    const int to = folder.create(name);
    try {
        if (to < 0)
            fail(SQLITE_CANTOPEN, QStringLiteral("a copy of its journal cannot be made (%1)").arg(systemError(errno)));
        // copyExtents is bounded by the scratch folder's room; a refusal becomes SQLITE_FULL.
        if (const std::optional<QString> refusal = copyExtents(from, to, folder.room()))
            fail(SQLITE_FULL, QStringLiteral("its journal cannot be copied to read it: %1").arg(*refusal));
    } catch (...) {
        ::close(from);
        if (to >= 0)
            ::close(to);
        throw;
    }
    ::close(from);
    ::close(to);
    return true;
}

} // namespace

const char *PrivateView::vfsName()
{
    static std::once_flag registered;
    static sqlite3_vfs vfs{};
    std::call_once(registered, [] {
        vfs.iVersion = 1;
        // Each open file slot must fit either a ViewFile for the main database or the underlying
        // file system's own file for a journal.
        vfs.szOsFile = std::max(static_cast<int>(sizeof(ViewFile)), below()->szOsFile);
        vfs.mxPathname = below()->mxPathname;
        vfs.zName = "olbra-private-view";
        vfs.xOpen = viewOpen;
        vfs.xDelete = viewDelete;
        vfs.xAccess = viewAccess;
        vfs.xFullPathname = viewFullPathname;
        vfs.xRandomness = viewRandomness;
        vfs.xSleep = viewSleep;
        vfs.xCurrentTime = viewCurrentTime;
        vfs.xGetLastError = viewGetLastError;
        // Registered once and not as the default, so only connections that name this file system
        // use it.
        sqlite3_vfs_register(&vfs, 0);
    });
    return "olbra-private-view";
}

std::unique_ptr<PrivateView> PrivateView::make(std::shared_ptr<const HeldFile> held, int busyTimeoutMs)
{
    std::unique_ptr<PrivateView> view(new PrivateView);
    // ESTALE from openFile is reported as the file having been swapped out between being found and
    // being opened.
    view->m_fd = held->openFile(O_RDONLY);
    if (view->m_fd < 0)
        fail(SQLITE_CANTOPEN, errno == ESTALE ? QStringLiteral("it was replaced by another file while it was opened")
                                              : QStringLiteral("it cannot be read (%1)").arg(systemError(errno)),
             Reason::Unusable);
    if (!takeSharedLock(view->m_fd, busyTimeoutMs)) {
        // errno is saved before close() can overwrite it.
        const int error = errno;
        ::close(view->m_fd);
        view->m_fd = -1;
        if (error == EBUSY)
            fail(SQLITE_BUSY, QStringLiteral("another program held it past the wait while saving a change"), Reason::Busy);
        fail(SQLITE_IOERR_LOCK, QStringLiteral("it cannot be locked to be read (%1)").arg(systemError(error)), Reason::Unusable);
    }
    struct stat info {};
    ::fstat(view->m_fd, &info);
    // m_fileEnds starts at the file's size; only truncate() lowers it.
    view->m_size = view->m_fileEnds = info.st_size;
    const DatabaseHeader header = DatabaseHeader::read(view->m_fd);
    if (const std::optional<QString> refusal = header.sizeRefusal(info.st_size))
        fail(SQLITE_TOOBIG, *refusal, Reason::Unusable);
    // Blocks match the database page size when the header gives one, otherwise they stay 4096
    // bytes, so a page write normally fills one block.
    if (header.pageSize() > 0)
        view->m_blockSize = header.pageSize();

    view->m_held = held;
    view->m_folder = ScratchFolder::make();
    view->m_name = view->m_folder->pathOf("view");
    // The folder's "view" file exists but is only a placeholder; the view's contents never go to
    // it.
    const int placeholder = view->m_folder->create("view");
    if (placeholder >= 0)
        ::close(placeholder);
    view->m_folder->expect("view-journal");
    // The journal names the file's super-journal, if any: recovering the view leaves it.
    view->m_original = std::make_unique<FileGuard>(held->engineName(), FileGuard::Deletes::Pretended, held);
    struct stat journal {};
    const bool withJournal = copyJournal(*held, *view->m_folder, "view-journal");
    if (withJournal)
        held->statBeside("-journal", journal);
    // Example: a 1 MiB journal gives a cap of 65 MiB, which with 4096-byte blocks is 16640 written
    // blocks.
    view->m_maxBytes = (withJournal ? journal.st_size : 0) + WrittenAllowance;
    {
        const std::lock_guard lock(g_mutex);
        // Registered only after every step that can throw, so a failed make() leaves nothing in
        // g_views.
        g_views.push_back(view.get());
    }
    // Ensures the file system is registered before the caller opens the name with it.
    vfsName();
    return view;
}

PrivateView::~PrivateView()
{
    {
        const std::lock_guard lock(g_mutex);
        // Unregistered before the descriptor closes, so no lookup reaches a view that has lost its
        // lock.
        std::erase(g_views, this);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PrivateView::writerHoldsTheFile() const
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = ReservedByte;
    lock.l_len = 1;
    // True when another open file description holds a lock on the reserved byte that would block a
    // write lock there. The view's own locks never cover that byte.
    return ::fcntl(m_fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Returns a writable copy of block `index`, creating it on first write from the file's bytes or
// zeros, or nullptr when the cap would be passed.
char *PrivateView::blockFor(qint64 index)
{
    auto found = m_blocks.find(index);
    if (found != m_blocks.end())
        return found->second.data();
    // Example: with a 64 KiB cap and 4096-byte blocks, 16 blocks fit; the 17th gives 17*4096 =
    // 69632 > 65536 and is refused.
    if (static_cast<qint64>(m_blocks.size() + 1) * m_blockSize > m_maxBytes)
        return nullptr;
    QByteArray block(m_blockSize, '\0');
    const qint64 start = index * m_blockSize;
    // Bytes at or past m_fileEnds stay zero, as do any the file fails to give (the loop stops on
    // error or end of file).
    if (start < m_fileEnds) {
        const qint64 wanted = std::min(m_blockSize, m_fileEnds - start);
        for (qint64 done = 0; done < wanted;) {
            const ssize_t got = ::pread(m_fd, block.data() + done, static_cast<size_t>(wanted - done), start + done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
    }
    return m_blocks.emplace(index, std::move(block)).first->second.data();
}

int PrivateView::read(char *buffer, int amount, qint64 offset) const
{
    int done = 0;
    while (done < amount) {
        const qint64 at = offset + done;
        // Past the logical size the rest of the buffer is zero-filled and a short read is
        // reported, as the engine expects from a file system.
        if (at >= m_size) {
            std::memset(buffer + done, 0, static_cast<size_t>(amount - done));
            return SQLITE_IOERR_SHORT_READ;
        }
        const qint64 index = at / m_blockSize;
        const qint64 within = at % m_blockSize;
        // Example: block 4096, offset 5000, amount 100 gives index 1, within 904, and a piece of
        // min(3192, 100, m_size-5000) bytes.
        const int piece = static_cast<int>(std::min<qint64>({m_blockSize - within, amount - done, m_size - at}));
        const auto found = m_blocks.find(index);
        // Written blocks win; past the cut point is zero; anything else is read straight from the
        // locked file without being cached.
        if (found != m_blocks.end()) {
            std::memcpy(buffer + done, found->second.constData() + within, static_cast<size_t>(piece));
        } else if (at >= m_fileEnds) {
            std::memset(buffer + done, 0, static_cast<size_t>(piece));
        } else {
            // A short pread advances only by what it got, and the loop recomputes block and piece
            // from there.
            const ssize_t got = ::pread(m_fd, buffer + done, static_cast<size_t>(std::min<qint64>(piece, m_fileEnds - at)), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return SQLITE_IOERR_READ;
            if (got == 0) {
                std::memset(buffer + done, 0, static_cast<size_t>(amount - done));
                return SQLITE_IOERR_SHORT_READ;
            }
            done += static_cast<int>(got);
            continue;
        }
        done += piece;
    }
    return SQLITE_OK;
}

int PrivateView::write(const char *buffer, int amount, qint64 offset)
{
    int done = 0;
    while (done < amount) {
        const qint64 at = offset + done;
        const qint64 index = at / m_blockSize;
        const qint64 within = at % m_blockSize;
        const int piece = static_cast<int>(std::min<qint64>(m_blockSize - within, amount - done));
        // A write that spans blocks copies piece by piece; on SQLITE_FULL the pieces already
        // copied stay and m_size is not grown.
        char *block = blockFor(index);
        if (!block)
            return SQLITE_FULL;
        std::memcpy(block + within, buffer + done, static_cast<size_t>(piece));
        done += piece;
    }
    m_size = std::max(m_size, offset + amount);
    return SQLITE_OK;
}

void PrivateView::truncate(qint64 size)
{
    // Drops every block that starts at or past `size`. Example: size 10000 with 4096-byte blocks
    // erases blocks 3 and up, and block 2 is zeroed from 1808 to its end.
    m_blocks.erase(m_blocks.lower_bound((size + m_blockSize - 1) / m_blockSize), m_blocks.end());
    if (size % m_blockSize != 0) {
        const auto last = m_blocks.find(size / m_blockSize);
        if (last != m_blocks.end())
            std::memset(last->second.data() + size % m_blockSize, 0, static_cast<size_t>(m_blockSize - size % m_blockSize));
    }
    m_size = size;
    // Lowering m_fileEnds makes file bytes past the cut read as zeros, even if the view grows
    // again later.
    m_fileEnds = std::min(m_fileEnds, size);
}

} // namespace olbra
