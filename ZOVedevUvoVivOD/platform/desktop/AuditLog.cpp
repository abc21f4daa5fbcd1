#include "desktop/AuditLog.h"

#include <QByteArray>

#include <syslog.h>

namespace olbra {

AuditLog::~AuditLog() = default;

void AuditLog::writeAuditLine(const QString &line)
{
    // The log's own name for the program, kept for the process's life as openlog requires.
    static const QByteArray ident = QByteArrayLiteral("olbra-patch-nh0108");
    ::openlog(ident.constData(), LOG_PID, LOG_USER);
    ::syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
    ::closelog();
}

} // namespace olbra
