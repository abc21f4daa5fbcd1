#pragma once

#include "data/Transaction.h"
#include "patch/ApplyResult.h"
#include "patch/PatchPlan.h"
#include "patch/PatchState.h"

#include <memory>

namespace modPatch {

/// What one Apply works with while it runs, from its first step to its last: its change (undone
/// when dropped unsaved), the rows its plan was read from, what the change holds so far, and the
/// result it hands back.
struct ApplyWork {
    ApplyOptions options;
    std::unique_ptr<olbra::Transaction> change;
    PlanRows rows;
    PatchWrites pending;
    ApplyResult result;
};

/// Apply, the window's and the command line's alike: its steps (PatchDatabase, WriteUpdateHistory
/// and FinishPatch) carry out the plan read once under the change's lock, by the options' policy,
/// with the progress between them, and its line goes to the audit log. The window, the command
/// line, the benchmark and the fuzz target all run it.
ApplyResult ApplyPatch(PatchState &run, const ApplyOptions &options = {});

/// What a run that reported these failures, and got as far as `outcome`, ends with.
olbra::Decision DecisionOf(const QList<olbra::Report> &reports, Outcome outcome);

} // namespace modPatch
