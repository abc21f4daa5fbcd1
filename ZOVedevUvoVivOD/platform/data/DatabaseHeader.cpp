#include "data/DatabaseHeader.h"

#include <unistd.h>

namespace olbra {

namespace {

constexpr qint64 HeaderSize = 100;
// How far a file may run past the pages its header counts before it is taken for one that claims
// what is not there: a change that a crash cut short may have grown it, never by this much.
constexpr qint64 Slack = 64 * 1024 * 1024;

} // namespace

DatabaseHeader DatabaseHeader::read(int fd)
{
    QByteArray bytes(HeaderSize, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), HeaderSize, 0);
    return DatabaseHeader(got == HeaderSize ? bytes : QByteArray());
}

quint32 DatabaseHeader::number(int offset, int length) const
{
    quint32 value = 0;
    for (int i = 0; i < length; ++i)
        value = (value << 8) | static_cast<unsigned char>(m_bytes.at(offset + i));
    return value;
}

bool DatabaseHeader::isWriteAheadLog() const { return m_bytes.size() == HeaderSize && m_bytes.at(19) == 2; }

qint64 DatabaseHeader::pageSize() const
{
    if (m_bytes.size() != HeaderSize)
        return 0;
    const quint32 raw = number(16, 2);
    const qint64 size = raw == 1 ? 65536 : raw;
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

std::optional<qint64> DatabaseHeader::countedBytes() const
{
    // The count holds only when the header was written by an engine that keeps it: the number of
    // the change it was written at equals the file's change counter.
    if (pageSize() == 0 || number(92, 4) != number(24, 4) || number(28, 4) == 0)
        return std::nullopt;
    return pageSize() * static_cast<qint64>(number(28, 4));
}

std::optional<QString> DatabaseHeader::sizeRefusal(qint64 fileSize) const
{
    const std::optional<qint64> counted = countedBytes();
    if (!counted || fileSize <= 2 * *counted + Slack)
        return std::nullopt;
    return QStringLiteral("the file is %1 bytes long, far more than the %2 bytes of the pages its header counts; nothing was read or changed")
        .arg(fileSize)
        .arg(*counted);
}

} // namespace olbra
