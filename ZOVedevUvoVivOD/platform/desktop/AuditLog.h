#pragma once

#include <QString>

namespace olbra {

/// Where the workstation keeps its record of what changed: the system log.
class AuditLog {
public:
    virtual ~AuditLog();
    /// Writes one line, as given (the caller escapes it): facility user, level notice, the tag
    /// olbra-patch-nh0108. Nothing when there is no log; never a console.
    virtual void writeAuditLine(const QString &line);
};

} // namespace olbra
