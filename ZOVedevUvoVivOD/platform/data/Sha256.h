#pragma once

#include <QByteArray>
#include <QCryptographicHash>

#include <memory>

namespace olbra {

/// SHA-256 of the copies the program writes and reads back, some as large as the database. The
/// system's cryptography library, loaded at the first use, hashes several times faster than Qt's
/// own code (it uses the processor's SHA instructions); without it Qt's own gives the same digest.
/// Loaded only when a hash is needed, so that a run that makes no copy loads nothing more.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const char *data, qsizetype size);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    /// The 32 bytes of the digest; the hash takes no more data afterwards.
    QByteArray result();

    /// The digest of a whole file read through the descriptor from its start; empty, with errno
    /// set, when it cannot be read.
    static QByteArray ofFile(int fd);

private:
    struct Library;
    void *m_context = nullptr; // the library's, when it is there
    std::unique_ptr<QCryptographicHash> m_fallback;
};

} // namespace olbra
