#include "desktop/AuditLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace olbra {

namespace {

constexpr char Identifier[] = "olbra-patch-nh0108";

// A field in the journal's own format that takes any bytes: the name, a newline, the value's length
// as 64 bits little-endian, the value, a newline.
void appendField(QByteArray &datagram, const QByteArray &name, const QByteArray &value)
{
    datagram += name + '\n';
    std::uint64_t length = static_cast<std::uint64_t>(value.size());
    for (int byte = 0; byte < 8; ++byte, length >>= 8)
        datagram += static_cast<char>(length & 0xFF);
    datagram += value + '\n';
}

// True when a datagram socket listens at `path`.
bool listensAt(const QByteArray &path)
{
    sockaddr_un address{};
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool there = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return there;
}

} // namespace

AuditLog::AuditLog(QByteArray journalSocket, QByteArray syslogSocket)
    : m_journalSocket(std::move(journalSocket)), m_syslogSocket(std::move(syslogSocket))
{
}

AuditLog::~AuditLog() = default;

bool AuditLog::sendToJournal(const Entry &entry) const
{
    sockaddr_un address{};
    if (m_journalSocket.isEmpty() || static_cast<std::size_t>(m_journalSocket.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_journalSocket.constData(), static_cast<std::size_t>(m_journalSocket.size()));
    QByteArray datagram;
    appendField(datagram, "MESSAGE", entry.line.toUtf8());
    appendField(datagram, "MESSAGE_ID", MessageId);
    appendField(datagram, "PRIORITY", QByteArray::number(LOG_NOTICE));
    appendField(datagram, "SYSLOG_FACILITY", QByteArray::number(LOG_USER >> 3));
    appendField(datagram, "SYSLOG_IDENTIFIER", Identifier);
    appendField(datagram, "SYSLOG_PID", QByteArray::number(::getpid()));
    for (const auto &[name, value] : entry.fields)
        appendField(datagram, name, value.toUtf8());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, datagram.constData(), static_cast<std::size_t>(datagram.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::close(fd);
    return sent == datagram.size();
}

void AuditLog::write(const Entry &entry)
{
    if (sendToJournal(entry))
        return;
    if (listensAt(m_syslogSocket)) {
        // The log's own name for the program, kept for the process's life as openlog requires.
        ::openlog(Identifier, LOG_PID, LOG_USER);
        ::syslog(LOG_NOTICE, "%s", entry.line.toUtf8().constData());
        ::closelog();
        return;
    }
    // Neither log is there: the record goes where whoever ran the program sees it, after the name
    // the program was started by, as its other lines there.
    const QByteArray told = QByteArray(program_invocation_short_name) + ": audit: " + entry.line.toUtf8() + '\n';
    std::fwrite(told.constData(), 1, static_cast<std::size_t>(told.size()), stderr);
    std::fflush(stderr);
}

} // namespace olbra
