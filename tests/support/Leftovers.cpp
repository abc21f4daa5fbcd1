/*
 * Leaves beside a database what a crashed or foreign program would leave there. A forked child
 * runs SQL and leaves without any cleanup, a crash journal gets a super-journal's name appended to
 * it, and a FIFO or a bound Unix socket is made as a file. Each helper reports success as a bool
 * and makes no other use of the test's state.
 */
#include "support/Leftovers.h"

#include <QFile>

#include <sqlite3.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

} // namespace

bool dieMidway(const QByteArray &path, const char *sql, bool closeFirst)
{
    // The fork comes first so that the parent's connection state is never touched; a failed fork
    // reports false at once.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (closeFirst)
            sqlite3_close(db);
        // Straight out, no handler of the test's run in the child: nothing of the test's own may run twice.
        _exit(rc == SQLITE_OK ? 0 : 1);
    }
    int status = 0;
    // True only for a normal exit with status 0, so a child killed by a signal also counts as
    // failure.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool nameSuperJournal(const QString &journal, const QByteArray &super)
{
    quint32 sum = 0;
    // The sum wraps modulo 2^32; a super-journal named "ab" sums to 97 + 98 = 195.
    for (const char c : super)
        sum += static_cast<quint32>(c);
    QFile file(journal);
    // The tail appended is a 4-byte number, then the name, then its length, then the sum, then 8
    // fixed bytes. A name of 10 bytes gives 4 + 10 + 4 + 4 + 8 = 30 bytes after the journal's own
    // contents.
    const QByteArray tail = bigEndian32(262145) + super + bigEndian32(static_cast<quint32>(super.size())) + bigEndian32(sum)
        + QByteArray::fromHex("d9d505f920a163d7");
    return file.open(QIODevice::Append) && file.write(tail) == tail.size();
}

// Fails when anything already exists at the path. Mode 0600 is further narrowed by the process
// umask.
bool makeFifo(const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

bool makeSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a name exactly as long as sun_path is
    // refused.
    if (static_cast<size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The +1 copies the NUL that constData() ends with.
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()) + 1);
    // bind makes the socket file, and closing the descriptor leaves that file in place.
    const bool made = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return made;
}
