#pragma once

#include "data/ScratchFile.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace olbra {

class FileGuard;

/// A copy of a database and of what a crash left beside it (its journal, its log), taken as they
/// stood at one moment, for a connection that must read the database without writing to it or
/// beside it. It lives in a folder made for it under the temporary folder (for this user alone),
/// its files made new inside that folder; they go when the copy goes, or when a request to end the
/// program comes first.
class PrivateCopy {
public:
    /// Copies the database at `path` (a full path without links). A temporary folder that others
    /// could swap, a file that keeps changing or that cannot be read or written is thrown as the
    /// program's failure, its description one sentence for the refusal of the file.
    static std::unique_ptr<PrivateCopy> make(const QString &path);
    ~PrivateCopy();
    PrivateCopy(const PrivateCopy &) = delete;
    PrivateCopy &operator=(const PrivateCopy &) = delete;

    /// The copy of the database, for the engine to open.
    const QString &path() const { return m_path; }

    /// Why the temporary folder cannot hold a private copy: it, or a folder on its way, is not a
    /// folder, belongs to another user, or may be written by others without the sticky bit that
    /// keeps them from renaming what it holds. None when it can.
    static std::optional<QString> temporaryFolderRefusal(const QString &folder);

private:
    PrivateCopy() = default;
    // Makes the copy's folder, mode 0700, new under `base` (the temporary folder, resolved).
    void makeFolder(const QByteArray &base, const QString &temporary);
    // Copies the file at `original` and what lies beside it into the folder once; true when none
    // of them changed meanwhile.
    bool copyOnce(const QByteArray &original);

    static constexpr std::array<const char *, 4> Suffixes{"", "-journal", "-wal", "-shm"};
    int m_folderFd = -1;
    QByteArray m_folder;
    QString m_path;
    std::unique_ptr<ScratchFile> m_scratchFolder;
    std::unique_ptr<FileGuard> m_original;
    std::array<std::unique_ptr<ScratchFile>, Suffixes.size()> m_scratchFiles;
};

} // namespace olbra
