#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace olbra {

/// The first 100 bytes of a database file, as far as the program reads them itself before the
/// engine does: the page size, the pages the file counts, and its journal mode.
class DatabaseHeader {
public:
    /// The header read through the descriptor; an empty one when the file is shorter.
    static DatabaseHeader read(int fd);
    explicit DatabaseHeader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    /// True for a header that says the file is in write-ahead-log mode.
    bool isWriteAheadLog() const;
    /// The page size in bytes; 0 when the header gives none that the engine takes.
    qint64 pageSize() const;
    /// The bytes the pages the header counts fill; none when the header's count is not one the
    /// engine trusts (a file an old engine wrote, a damaged one).
    std::optional<qint64> countedBytes() const;
    /// Why a file of `fileSize` bytes with this header is refused: far larger than its header
    /// counts (a few kilobytes on disk that claim gigabytes). None when it is not.
    std::optional<QString> sizeRefusal(qint64 fileSize) const;

private:
    quint32 number(int offset, int length) const;

    QByteArray m_bytes;
};

} // namespace olbra
