#pragma once

#include "data/Failure.h"
#include "data/Variant.h"
#include "desktop/ExitCode.h"
#include "errors/modERR.h"
#include "patch/PatchPlan.h"
#include "patch/PatchTable.h"
#include "patch/PatchWrites.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace modPatch {

/// What one Apply did, handed back whole: the window's captions, the command line's text and JSON
/// and the audit line all render it.
struct ApplyResult {
    /// The database's path, as opened.
    QString database;
    /// The plan Apply read under its change's lock; none when it could not be read.
    std::optional<PatchPlan> plan;
    /// The parts its save made lasting.
    PatchWrites written;
    /// The history row it added, column by column (saved when `written.history`).
    QList<std::pair<QString, olbra::Variant>> historyRow;
    /// The copy written before the change.
    std::optional<Backup> backup;
    Outcome outcome = Outcome::NotApplied;
    /// The failures it reported, in order.
    QList<olbra::Report> reports;
    /// What it ends with, decided from those reports and its outcome.
    olbra::Decision decision{olbra::ExitCode::NotApplied, std::nullopt, std::nullopt};
};

/// What a caller asks of its Apply.
struct ApplyOptions {
    WritePolicy policy = WritePolicy::Designed;
    /// Where a copy of the database goes before the first write; none: no copy.
    std::optional<QString> backupFile;
};

} // namespace modPatch
