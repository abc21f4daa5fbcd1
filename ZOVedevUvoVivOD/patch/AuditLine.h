#pragma once

#include "data/Failure.h"
#include "desktop/ExitCode.h"
#include "desktop/ProgramFacts.h"
#include "patch/ApplyResult.h"
#include "patch/PatchPresence.h"
#include "patch/PatchWrites.h"
#include "patch/RestoreCopy.h"

#include <QList>
#include <QString>

#include <optional>

namespace modPatch {

class PatchState;

/// The copy a restore was given: its path, its SHA-256 once read, and whether --force was given.
struct RestoredCopy {
    QString path;
    QByteArray sha256;
    bool force = false;
};

/// What a run's line in the system log tells of one Apply (or of one that could not start).
struct AuditFacts {
    /// "Apply", or "Restore" of a copy made before the patch.
    QString action = QStringLiteral("Apply");
    /// The database's path; empty when none was found.
    QString database;
    /// The values Apply found, before it wrote; none when it read none.
    std::optional<QList<PatchedField>> found;
    /// Whether the history's last row named the patch; none when it was not read.
    std::optional<bool> historyLast;
    /// The parts saved, their values those of `found` as patched, and the history row added.
    PatchWrites written;
    QList<std::pair<QString, olbra::Variant>> historyRow;
    std::optional<Backup> backup;
    /// The copy a restore was given, whether it went back or not.
    std::optional<RestoredCopy> copy;
    Outcome outcome = Outcome::NotApplied;
    /// The failures reported, in order, and what the run ends with because of them.
    QList<olbra::Report> reports;
    olbra::Decision decision{olbra::ExitCode::NotApplied, std::nullopt, std::nullopt};
};

/// The facts of an Apply, or of a run that got no further than `result` tells (no plan read,
/// nothing written): what it found, wrote, and how it ended.
AuditFacts AuditOf(const ApplyResult &result);
/// The facts of a restore of `options.copy`: the database's values as found and as the copy holds
/// them, and how it ended.
AuditFacts AuditOf(const RestoreResult &result, const RestoreOptions &options);

/// The line: the program's version, the database, who ran it (from the process's ids and the
/// kernel's login user; SUDO_USER only as claimed), the values found and written under keys of
/// their own, the backup, the outcome, the exit code and the failure that decided it. Every text
/// from outside is quoted and escaped (EscapedText) and cut to a bound with a mark, so that the
/// line always fits the log socket.
QString AuditLine(const AuditFacts &facts, const QString &patchTitle, const olbra::ProgramFacts::Identity &who);

/// Writes the line to the run's audit log. The record of the change never undoes or hides the
/// change's own outcome: a failure to write it is dropped.
void WriteAuditLine(PatchState &run, const AuditFacts &facts);

} // namespace modPatch
