#pragma once

#include "patch/PatchPlan.h"
#include "patch/PatchState.h"

#include <QString>

#include <optional>

namespace modPatch {

/// Apply as the window's button runs it, whole: the change, the history row when the change went
/// through, the save and the outcome, with the progress between the steps, and its line in the
/// audit log. The window, the benchmark and the fuzz target all run it. What it did.
ApplyRecord ApplyPatch(PatchState &run);

/// What the command line asks of its Apply.
struct ApplyOptions {
    /// Where a copy of the database goes before the first write; none: no copy.
    std::optional<QString> backupFile;
};

/// The command line's Apply: what it read and what it did.
struct PlannedApply {
    /// The plan read under the change's lock; none when it could not be read.
    std::optional<PatchPlan> plan;
    ApplyRecord applied;
};

/// Apply as the command line runs it: under the change's lock it reads the database once into a
/// plan, then writes only what the plan finds missing (nothing at all when nothing is), after the
/// backup asked for; a refusal writes nothing. Failures are reported with the window's contexts;
/// the save, the outcome and the audit line are the window's Apply's.
PlannedApply ApplyPlan(PatchState &run, const ApplyOptions &options);

} // namespace modPatch
