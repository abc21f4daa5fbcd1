#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace olbra {

class FileGuard;
class HeldFile;
class ScratchFolder;

/// A copy of a database and of what lies beside it (its journal, its log), taken as they stood at
/// one moment, in a scratch folder of its own, for a connection that must read the database without
/// writing to it or beside it, or for a copy to check and restore from that nobody can change in
/// the meantime. Holes are copied as holes, a file far larger than its header says is refused, and
/// so is a copy the temporary folder has no room for.
class PrivateCopy {
public:
    /// Copies the held file and what lies beside it. A file that keeps changing, that cannot be
    /// read or copied, is thrown as the program's failure, its description one sentence for the
    /// refusal of the file.
    static std::unique_ptr<PrivateCopy> make(std::shared_ptr<const HeldFile> held);
    ~PrivateCopy();
    PrivateCopy(const PrivateCopy &) = delete;
    PrivateCopy &operator=(const PrivateCopy &) = delete;

    /// The copy of the database, for the engine to open.
    const QByteArray &path() const { return m_path; }
    /// The SHA-256 of the file itself as it was copied (holes read as zeros).
    const QByteArray &sha256() const { return m_sha256; }
    /// True when a journal or a log lay beside the file.
    bool hadJournal() const { return m_hadJournal; }

private:
    PrivateCopy() = default;
    // Copies the file and what lies beside it once; true when none of them changed meanwhile.
    bool copyOnce(const HeldFile &held);

    std::unique_ptr<ScratchFolder> m_folder;
    std::unique_ptr<FileGuard> m_original;
    QByteArray m_path;
    QByteArray m_sha256;
    bool m_hadJournal = false;
};

} // namespace olbra
