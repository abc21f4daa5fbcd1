#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace olbra {

/// Where the workstation keeps its record of what changed: the systemd journal, with fields of the
/// program's own beside the line, where the journal listens; the system log (syslog) otherwise;
/// and, when neither is there, the line on standard error, so that it is never lost without a word.
class AuditLog {
public:
    /// One record: the line as the system log shows it (the caller escapes it), and the fields the
    /// journal keeps beside it, by name ("OLBRA_OUTCOME", ...).
    struct Entry {
        QString line;
        QList<std::pair<QByteArray, QString>> fields;
    };

    /// The journal's and the system log's sockets: the system's own unless given (a test's).
    explicit AuditLog(QByteArray journalSocket = QByteArrayLiteral("/run/systemd/journal/socket"),
                      QByteArray syslogSocket = QByteArrayLiteral("/dev/log"));
    virtual ~AuditLog();

    /// Writes the entry where the workstation keeps it: the journal (priority notice, facility
    /// user, identifier olbra-patch-nh0108, MESSAGE_ID MessageId), else syslog, else standard error.
    virtual void write(const Entry &entry);

    /// The journal's message id of every audit record, for `journalctl MESSAGE_ID=...`.
    static constexpr char MessageId[] = "5b1f0c8e7a2d4e6f9c3b81d24a7e06f3";

private:
    bool sendToJournal(const Entry &entry) const;

    QByteArray m_journalSocket;
    QByteArray m_syslogSocket;
};

} // namespace olbra
