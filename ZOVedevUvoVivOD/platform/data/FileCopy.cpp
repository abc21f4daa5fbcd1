#include "data/FileCopy.h"

#include "data/Sha256.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace olbra {

namespace {

constexpr qint64 Piece = 1024 * 1024;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Hashes `length` zero bytes: a hole as the file reads it.
void hashZeros(Sha256 &hash, qint64 length)
{
    static const std::vector<char> zeros(Piece, '\0');
    for (qint64 done = 0; done < length; done += Piece)
        hash.addData(zeros.data(), std::min(Piece, length - done));
}

} // namespace

std::optional<QString> copyExtents(int from, int to, qint64 room, Sha256 *hash)
{
    struct stat info {};
    if (::fstat(from, &info) != 0)
        return systemError(errno);
    const qint64 size = info.st_size;
    // What the disk holds of it: a copy needs that much room, and no more.
    const qint64 held = std::min<qint64>(size, static_cast<qint64>(info.st_blocks) * 512);
    if (to >= 0 && room >= 0 && held > room)
        return QStringLiteral("the temporary folder has %1 bytes free, and a copy needs %2").arg(room).arg(held);
    if (to >= 0 && ::ftruncate(to, size) != 0)
        return systemError(errno);
    std::vector<char> buffer(Piece);
    qint64 at = 0;
    while (at < size) {
        qint64 data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            data = size; // only a hole up to the end
        else if (data < 0)
            data = at;   // a file system that cannot tell: all of it is data
        qint64 hole = data < size ? ::lseek(from, data, SEEK_HOLE) : size;
        if (hole < 0)
            hole = size;
        if (hash)
            hashZeros(*hash, data - at);
        for (qint64 offset = data; offset < hole;) {
            const ssize_t got = ::pread(from, buffer.data(), static_cast<size_t>(std::min(Piece, hole - offset)), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return systemError(errno);
            if (got == 0) {
                hole = offset; // the file was cut meanwhile
                break;
            }
            if (hash)
                hash->addData(buffer.data(), got);
            for (ssize_t written = 0; to >= 0 && written < got;) {
                const ssize_t put = ::pwrite(to, buffer.data() + written, static_cast<size_t>(got - written), offset + written);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return systemError(put == 0 ? ENOSPC : errno);
                written += put;
            }
            offset += got;
        }
        at = std::max(hole, data);
    }
    return std::nullopt;
}

} // namespace olbra
