#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>

namespace olbra {

/// A file reached by its path once and held from then on by a descriptor of its folder. Every
/// folder on the way is opened without following a link the run must not trust, and every later
/// look at the file and at what lies beside it (the engine's journal, log and index included) goes
/// through that descriptor, never through the path again: a link or a folder swapped in meanwhile
/// leads nowhere.
///
/// Which links are followed: a run on a file of its own user follows every link, as any program
/// of that user does. A run with more rights than the file's owner (root, or a user the file's
/// mode lets in) follows only links of root, of its own user and of the file's owner; a link of
/// anyone else on the way is refused.
class HeldFile {
public:
    enum class Found {
        File,       // a regular file
        Nothing,    // no such file (its folder is held all the same, when there is one)
        Folder,     // a folder stands there
        NotRegular, // a FIFO, a socket, a device
    };

    /// Walks `path` (absolute, or relative to the working folder). A link the run must not follow
    /// is thrown as the program's failure (Reason::RefusedLink), naming the link, where it leads
    /// and whose it is; so is a folder on the way that cannot be entered for another reason than
    /// its absence. `shown` names the file in those reports.
    static std::shared_ptr<const HeldFile> walk(const QString &path);
    /// The same for a file the run is to make for `owner`'s file (a backup of it): a run as another
    /// user than `owner` follows only links of root, of its own user and of `owner`, and a link at
    /// the path itself is not followed but found (Found::NotRegular). `what` begins the refusals
    /// ("The backup").
    static std::shared_ptr<const HeldFile> walkFor(const QString &path, uid_t owner, const QString &what);
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    Found found() const { return m_found; }
    /// The descriptor of the folder that holds the file (opened as a path only); -1 when no folder
    /// on the way exists.
    int folder() const { return m_folder; }
    /// The file's name within its folder.
    const QByteArray &name() const { return m_name; }
    /// The file's path with every link resolved, as the kernel names its folder now: what the
    /// reports show.
    QString resolvedPath() const;
    /// The name under which the database engine opens the file: the folder's descriptor as the
    /// kernel offers it under /proc, then the name, so that the engine reaches the held folder and
    /// nothing else. A file beside it is this followed by its suffix.
    QByteArray engineName() const;
    /// The folder's part of engineName(), and the folder's path as the kernel names it now.
    QByteArray engineFolder() const;
    const QByteArray &folderPath() const { return m_folderPath; }
    /// The file as the walk found it (not followed when it is a link); zeroed when nothing is there.
    const struct stat &info() const { return m_info; }
    /// True when `other` is the file the walk found: the same device and inode.
    bool isSameFile(const struct stat &other) const { return other.st_dev == m_info.st_dev && other.st_ino == m_info.st_ino; }
    /// True when the run has more rights than the file's owner: it runs as another user.
    bool isPrivileged() const;

    /// Opens the file through the held folder, never through a link, never blocking on what is not
    /// a regular file, and only when it is still the file the walk found: -1 (errno ESTALE when it
    /// was replaced) otherwise.
    int openFile(int flags) const;
    /// The entry `suffix` names beside the file ("-journal", ...), looked at through the held folder
    /// without following a link; false (errno set) when there is none.
    bool statBeside(const char *suffix, struct stat &info) const;

private:
    HeldFile() = default;

    Found m_found = Found::Nothing;
    int m_folder = -1;
    QByteArray m_name;
    QByteArray m_folderPath; // as the kernel names it, for the reports
    struct stat m_info {};
};

} // namespace olbra
