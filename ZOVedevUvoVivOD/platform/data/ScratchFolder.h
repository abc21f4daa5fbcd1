#pragma once

#include "data/ScratchFile.h"

#include <QByteArray>
#include <QString>

#include <list>
#include <memory>
#include <optional>

namespace olbra {

/// A folder the program makes for itself under the temporary folder, for this user alone (mode
/// 0700), for the files of a private copy: made new under a name no one can guess, held by its
/// descriptor and locked while the process lives, its files made new inside it. It goes with
/// what it holds when it goes, or when a request to end the program comes first. A folder of the
/// kind that no process holds any longer (its program was killed) is removed, with the files of
/// the kind it may hold and nothing else, by the next run that makes one.
class ScratchFolder {
public:
    /// A new folder; the temporary folder that cannot be used safely, or where no folder can be
    /// made, is thrown as the program's failure, its description one sentence.
    static std::unique_ptr<ScratchFolder> make();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    int fd() const { return m_fd; }
    /// The folder's path, and a file's in it.
    const QByteArray &path() const { return m_path; }
    QByteArray pathOf(const QByteArray &name) const { return m_path + '/' + name; }
    /// A new file of that name in the folder, for reading and writing; removed with the folder.
    /// -1 (errno set) when it cannot be made.
    int create(const QByteArray &name);
    /// Notes a file the engine will make in the folder (a journal), so that it goes with it.
    void expect(const QByteArray &name);
    /// The room left on the folder's file system, in bytes.
    qint64 room() const;

    /// Why the temporary folder cannot hold the program's files safely: it, or a folder on its
    /// way, is not a folder, belongs to another user, or may be written by others without the
    /// sticky bit that keeps them from renaming what it holds. None when it can.
    static std::optional<QString> temporaryFolderRefusal(const QString &folder);

private:
    ScratchFolder() = default;
    void removeLeftovers(const QByteArray &base) const;

    int m_fd = -1;
    QByteArray m_path;
    std::unique_ptr<ScratchFile> m_registered;
    std::list<std::pair<QByteArray, std::unique_ptr<ScratchFile>>> m_files;
};

} // namespace olbra
