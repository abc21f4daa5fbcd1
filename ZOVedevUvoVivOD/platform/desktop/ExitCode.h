#pragma once

#include "data/Failure.h"

#include <QList>

namespace olbra {

/// Exit codes of the program, the window's and the command line's alike.
enum class ExitCode : int {
    Normal = 0,
    NoDatabase = 1,
    WrongCommandLine = 2,
    UncaughtFailure = 3,
    NotApplied = 4,
    PartlyApplied = 5,
    DatabaseUnusable = 6,
    /// No display to show the window on; said on standard error instead of Qt aborting.
    NoDisplay = 7,
    /// Refused: the database is newer than the patch, its version cannot be read, or its organism
    /// record is laid out so that the patch cannot use it. Nothing was saved; running again will
    /// not help.
    Refused = 8,
    /// Busy: another program held the database past the wait. Nothing was saved; try again later.
    Busy = 9,
    /// The command line's report could not be written (standard output closed or full); said in
    /// one line on standard error. What the database holds is then to be asked again.
    ReportLost = 10,
    /// --status (and a dry run of --restore): Apply (the restore) would fail for a reason of its
    /// own: a missing row, table or column, a rule of the database's, a run past its time.
    WouldFail = 11,
};

constexpr int toInt(ExitCode code) { return static_cast<int>(code); }

/// The one mapping from what went wrong to what to do next: Refused when one of the failures was a
/// refusal, Busy when one was another program's lock held past the wait, DatabaseUnusable when the
/// file could not be used, read or written, otherwise `otherwise` (what the run's stage ends with:
/// not applied after Apply, unusable at opening).
ExitCode exitCodeAfter(const QList<Reason> &reasons, ExitCode otherwise);

} // namespace olbra
