#pragma once

#include <QByteArray>

namespace olbra {

/// A file or folder the program makes for itself while it runs (a private copy to read, a backup
/// not yet given its name): its owner removes it when done, and a request to end the program
/// (SIGINT, SIGTERM, SIGHUP) removes it on the way out, once removeOnTermination() has been asked
/// for. Files go before folders.
class ScratchFile {
public:
    enum class Kind { File, Folder };

    /// Registers the path (absolute, at most PATH_MAX bytes) for removal at a request to end.
    explicit ScratchFile(const QByteArray &path, Kind kind = Kind::File);
    /// Forgets it; the file itself stays, for its owner to remove or keep.
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    /// `length` random letters and digits, for the name of a new scratch file or folder that no
    /// one can guess.
    static QByteArray randomName(int length);

    /// From now on SIGINT, SIGTERM and SIGHUP remove every registered scratch file, then end the
    /// program as the signal would have (its exit status tells which). Signals that are ignored
    /// stay ignored.
    static void removeOnTermination();
    /// Removes every registered scratch file now, for a program about to end without unwinding.
    static void removeAllNow();

private:
    int m_slot = -1;
};

} // namespace olbra
