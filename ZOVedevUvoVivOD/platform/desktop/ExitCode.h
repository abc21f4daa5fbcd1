#pragma once

#include "data/Failure.h"

#include <QList>
#include <QString>

#include <optional>

namespace olbra {

/// Exit codes of the program, the window's and the command line's alike; what each means to
/// whoever runs the program is told once, in exitMeanings().
enum class ExitCode : int {
    Normal = 0,
    NoDatabase = 1,
    WrongCommandLine = 2,
    UncaughtFailure = 3,
    NotApplied = 4,
    PartlyApplied = 5,
    DatabaseUnusable = 6,
    NoDisplay = 7,
    Refused = 8,
    Busy = 9,
    ReportLost = 10,
    WouldFail = 11,
};

/// One exit code and what it means, as the help and the manual page tell it.
struct ExitMeaning {
    ExitCode code;
    QString meaning;
};
/// Every exit code in order, then a closing note on how --status chooses among them.
const QList<ExitMeaning> &exitMeanings();
QString exitMeaningsNote();

constexpr int toInt(ExitCode code) { return static_cast<int>(code); }

/// What a run ends with, decided once from the failures it reported: the exit code, the reason
/// scripts read, and which report decided them (its index in the order reported).
struct Decision {
    ExitCode exit = ExitCode::Normal;
    std::optional<Reason> reason;
    std::optional<qsizetype> deciding;
    bool operator==(const Decision &) const = default;
};

/// The one decision. `reported` are the reasons of the failures reported, in order; `reached` is
/// what the run's stage ends with when none of them decides otherwise: Normal once the change is
/// saved (or a dry run found nothing to fail), NotApplied after an Apply that was not saved,
/// WouldFail for a dry run that met a failure, DatabaseUnusable at opening.
///
/// The report that decides is the first refusal (running again will not help), else the first run
/// past its time, else the first lock held past the wait, else the first file not found, else the
/// first file that could not be used or written, else the first failed backup, else the first
/// report. A refusal ends with Refused, a lock with Busy, a missing file with NoDatabase, an
/// unusable or unwritable file with DatabaseUnusable; any other with `reached`. A run whose change
/// was saved ends with Normal and no reason, whatever was reported after the save.
Decision decide(const QList<Reason> &reported, ExitCode reached);
} // namespace olbra
