#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>

/// A file system for the database engine that passes every call on to the default one and, once
/// armed, counts the file operations and makes the Nth one go wrong. It registers itself as the
/// default for its lifetime, so that every connection opened meanwhile goes through it; such
/// connections must be closed before it goes.
///
/// Counted operations: Open, Delete, Access, Read, Write, Truncate, Sync, FileSize, Lock, Unlock
/// and CheckReservedLock. Closing a file is never counted: the engine cannot act on its failure.
///
/// A power loss (Fault::PowerLoss) is modelled on what a disk keeps: what was on the disk when it
/// was armed counts as synced; from then on it remembers, for the database, its journal and its
/// log, every write and truncation since the file's last sync, and which creations and deletions
/// of files the directory was synced after. When the power goes, the engine is stopped (every
/// later operation fails) and diskAfterPowerLoss() tells what the disk would hold on the next
/// start, unsynced writes dropped or torn at sector boundaries; putOnDisk() makes it so.
class FaultVfs {
public:
    enum class Fault {
        /// The Nth operation fails with the engine's code for its kind; later ones succeed.
        FailOnce,
        /// The Nth operation and every one after it fail: the disk has gone.
        FailFromThen,
        /// Only locks are counted (of the file, or exclusive ones of its shared memory): the Nth
        /// lock and every later one are refused as busy, as when another program takes the file
        /// and keeps it.
        BusyFromThen,
        /// The process is killed with SIGKILL just before the Nth operation would run.
        Kill,
        /// Only writes that make the database file longer are counted: the Nth and every later
        /// one is refused as "disk full", as when the disk has no room for another page.
        FullWhenTheDatabaseGrows,
        /// The process is killed just before the Nth write that makes the database file longer.
        KillWhenTheDatabaseGrows,
        /// Only deletes that ask for their folder to be synced are counted: the Nth deletes the
        /// file, then its folder's sync fails, as when the disk fails just after the save.
        FolderSyncFailsAfterDelete,
        /// Only writes, truncations, syncs and deletes of the database, its journal and its log are
        /// counted: the power goes at the Nth (0: never, unless loseThePower() is called). That
        /// operation was under way: a write or truncation counts among the unsynced ones, a sync
        /// made nothing durable, a delete did not happen. Every later operation fails. Until then
        /// files are written as usual but never synced for real: what is durable is what this
        /// file system remembers, and the disk is not waited for.
        PowerLoss,
    };

    /// Which of the writes since a file's last sync reached the disk. The disk writes sectors of
    /// SectorSize bytes, each one whole or not at all; truncations count as reaching it, except
    /// when nothing unsynced does.
    enum class Tear {
        /// None of them.
        Dropped,
        /// Of each write, the sectors of its first half, rounded up: a write of one sector whole.
        FrontHalves,
        /// Of each write, only the sectors of its second half, rounded down: the other sectors
        /// of FrontHalves; a write of one sector not at all.
        BackHalves,
    };
    /// Whether the creations and deletions of files that the directory was not synced after
    /// reached the disk.
    enum class DirectoryChanges {
        /// Every one of them, as the engine's own crash tests assume.
        Kept,
        /// None of them: a file created since appears never made, a file deleted since is back
        /// with its synced contents.
        LostUnlessSynced,
    };
    static constexpr int SectorSize = 512;
    /// Each file a power loss concerns, by its path: its contents after it, or none when it is
    /// not there.
    using DiskImage = QMap<QString, std::optional<QByteArray>>;

    struct Injection {
        QString operation; // "Write", "Sync", ...
        QString file;      // "database", "journal", ...
        int code;          // the result code handed to the engine
    };

    FaultVfs();
    ~FaultVfs();
    FaultVfs(const FaultVfs &) = delete;
    FaultVfs &operator=(const FaultVfs &) = delete;

    /// Starts counting from zero; the target'th counted operation is the first that goes wrong.
    void arm(Fault fault, int target);
    /// Stops counting and injecting; files stay open and work as usual.
    void disarm();

    /// Called each time the engine waits for another program's lock; unset: nothing.
    std::function<void()> onWaitForLock;

    /// Counted operations since arm().
    int counted() const { return m_counted; }
    /// The first operation that was made to fail, if any.
    const std::optional<Injection> &firstInjection() const { return m_first; }
    /// The result codes of every operation that was made to fail since arm().
    const QList<int> &injectedCodes() const { return m_codes; }

    /// The engine's result code with which a failed operation of that kind is reported.
    static int failureCode(const QString &operation, Fault fault);
    /// The name under which it is registered.
    static const char *name() { return "olbra-fault"; }

    /// Power-loss mode: the power goes now, when the target lay beyond the last operation.
    void loseThePower() { m_powerLost = true; }
    bool powerLost() const { return m_powerLost; }
    /// Power-loss mode: the operations that were points where the power could go, by operation
    /// and file ("Sync of the journal"), and how many of each.
    const QMap<QString, int> &powerLossPoints() const { return m_powerLossPoints; }
    /// Power-loss mode: what the disk holds after the power loss, for the database, its journal,
    /// its log (as they would be found) and its shared memory (never: it lives in memory).
    DiskImage diskAfterPowerLoss(Tear tear, DirectoryChanges directory) const;
    /// Writes each file of the image, removes the absent ones; an error's text, or nothing.
    static QString putOnDisk(const DiskImage &image);

private:
    friend struct FaultVfsCalls;
    // A file's data as the disk holds it: what its last sync made durable, and the changes since.
    struct Change {
        qint64 offset; // of a truncation: the new size
        QByteArray bytes;
        bool truncation = false;
    };
    struct Inode {
        QByteArray synced;
        QList<Change> unsynced;
    };
    // A path: the file there now, and the file there as far as the synced directory knows.
    struct Entry {
        std::shared_ptr<Inode> now;
        std::shared_ptr<Inode> durable;
    };

    int intercept(const char *operation, const char *file);
    bool losesPower() const { return m_armed && m_fault == Fault::PowerLoss; }
    static bool concernsPowerLoss(const char *kind);
    // Counts a point where the power may go; true when it goes there.
    bool powerGoesAt(const char *operation, const char *kind);
    // The path's entry, remembered from the disk as it is when first asked for; the database's
    // journal and log are remembered along with it.
    Entry &entryOf(const QString &path);
    void directorySynced();
    bool countsLocksOnly() const { return m_armed && m_fault == Fault::BusyFromThen; }
    bool countsGrowthOnly() const
    {
        return m_armed && (m_fault == Fault::FullWhenTheDatabaseGrows || m_fault == Fault::KillWhenTheDatabaseGrows);
    }
    bool busyForGood() const { return m_armed && m_fault == Fault::BusyFromThen && m_first.has_value(); }

    sqlite3_vfs m_vfs{};
    sqlite3_vfs *m_real = nullptr;
    bool m_armed = false;
    Fault m_fault = Fault::FailOnce;
    int m_target = 0;
    int m_counted = 0;
    std::optional<Injection> m_first;
    QList<int> m_codes;
    bool m_powerLost = false;
    QMap<QString, int> m_powerLossPoints;
    QMap<QString, Entry> m_files;
};
