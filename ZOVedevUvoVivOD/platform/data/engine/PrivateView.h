#pragma once

#include <QByteArray>

#include <map>
#include <memory>

namespace olbra {

class FileGuard;
class HeldFile;
class ScratchFolder;

/// A view of a database in rollback-journal mode that the engine may recover and write without
/// writing the file or anything beside it: the file's pages are read from it as they are needed,
/// and every page the engine writes (rolling back a crash's journal, a rehearsed change) is kept
/// in memory. A journal beside the file is copied into a scratch folder of the view's own first,
/// for the engine to roll back and delete there. So a view costs the pages written and the journal,
/// whatever the file's size.
///
/// While the view lives it holds a shared lock on the file, as a reader of the engine holds one:
/// no program can roll the journal back or save a change into the file under it, so every page the
/// view reads belongs to one moment. A program that holds the file's write lock keeps its journal
/// from being taken for a crash's.
class PrivateView {
public:
    /// A view of `held`; the lock waits up to `busyTimeoutMs` for a program that is saving. A
    /// file far larger than its header says, a journal too large for the temporary folder, a lock
    /// held past the wait or a file that cannot be read is thrown as the program's failure.
    static std::unique_ptr<PrivateView> make(std::shared_ptr<const HeldFile> held, int busyTimeoutMs);
    ~PrivateView();
    PrivateView(const PrivateView &) = delete;
    PrivateView &operator=(const PrivateView &) = delete;

    /// The name to open the view with, through vfsName().
    const QByteArray &name() const { return m_name; }
    static const char *vfsName();

    // The view's file, as the file system below the engine works it.
    int read(char *buffer, int amount, qint64 offset) const;
    int write(const char *buffer, int amount, qint64 offset);
    void truncate(qint64 size);
    qint64 size() const { return m_size; }
    /// True when another program holds the file's write lock (its journal is then no crash's).
    bool writerHoldsTheFile() const;

private:
    PrivateView() = default;
    char *blockFor(qint64 index);

    std::shared_ptr<const HeldFile> m_held;
    std::unique_ptr<ScratchFolder> m_folder;
    std::unique_ptr<FileGuard> m_original;
    QByteArray m_name;
    int m_fd = -1; // the file, read only, with the shared lock on it
    qint64 m_size = 0;
    qint64 m_fileEnds = 0; // past this the view holds what it wrote or nothing: the file was cut there
    qint64 m_blockSize = 4096;
    qint64 m_maxBytes = 0;
    std::map<qint64, QByteArray> m_blocks;
};

} // namespace olbra
