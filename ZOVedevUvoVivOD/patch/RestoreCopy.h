#pragma once

#include "patch/ApplyResult.h"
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
    /// Every check, the database's under the restore's lock included, and nothing written.
    bool dryRun = false;
};

/// What a restore found and did.
struct RestoreResult {
    /// The database's path, as opened.
    QString databasePath;
    /// What the database held, read under the patch's lock; none when it could not be read.
    std::optional<PatchPlan> database;
    /// What the copy holds; none when it could not be read.
    std::optional<PatchPlan> copy;
    /// The copy's SHA-256, once read.
    QByteArray sha256;
    /// The database held the copy's contents already: nothing was (or would be) written.
    bool alreadyThere = false;
    /// The checks passed: the copy went back (or, in a dry run, would go back).
    bool restored = false;
    /// How it ended (a dry run: NotRestored), the failures it reported in order, and what it ends
    /// with because of them.
    Outcome outcome = Outcome::NotRestored;
    QList<olbra::Report> reports;
    olbra::Decision decision{olbra::ExitCode::NotApplied, std::nullopt, std::nullopt};
};

/// Puts a copy made before the patch back into the open database (gConn), through the engine, all
/// or nothing, into the same file (its owner, group, mode, links stay). The copy is read once, into
/// a snapshot of the program's own (its journal or log recovered there), and everything is checked
/// and restored from that snapshot: it must be whole, have the checksum given and the database's
/// page size, and not carry the patch; the database, read under the lock the restore writes
/// under, must carry it (both unless forced). So this undoes the patch and nothing else, and
/// whatever the product wrote since the copy is lost with it. A database that already holds the
/// copy's contents is left as it is. Failures are reported; a failure after the save leaves the
/// copy restored. The connection is closed and the run's audit line written (not for a dry run).
RestoreResult RestoreCopy(PatchState &run, const RestoreOptions &options);

} // namespace modPatch
