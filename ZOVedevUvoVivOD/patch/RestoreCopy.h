#pragma once

#include "patch/PatchPlan.h"
#include "patch/PatchState.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace modPatch {

/// The context a restore's failures are reported under.
inline const QString RestoreContext = QStringLiteral("Restore the Copy to DataFile");

/// What the command line asks of a restore.
struct RestoreOptions {
    /// The copy made by --apply --backup before the patch.
    QString copy;
    /// The copy's SHA-256 as its report gave it; none: not checked.
    std::optional<QByteArray> sha256;
    /// Restores whatever the database and the copy carry of the patch.
    bool force = false;
};

/// What a restore found and did.
struct RestoreResult {
    /// What the database held, read under the patch's lock; none when it could not be read.
    std::optional<PatchPlan> database;
    /// What the copy holds; none when it could not be read.
    std::optional<PatchPlan> copy;
    /// The copy's SHA-256, once read.
    QByteArray sha256;
    bool restored = false;
};

/// Puts a copy made before the patch back into the open database (gConn), through the engine, all
/// or nothing, into the same file (its owner, group, mode, links stay). The copy is checked first:
/// it must be whole, have the checksum given, and not carry the patch, where the database must
/// carry it (both unless forced): this undoes the patch and nothing else, and whatever the
/// product wrote since the copy is lost with it. Failures are reported; the connection is closed
/// and the run's audit line written.
RestoreResult RestoreCopy(PatchState &run, const RestoreOptions &options);

} // namespace modPatch
