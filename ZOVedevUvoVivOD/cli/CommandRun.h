#pragma once

#include "cli/Console.h"
#include "cli/RunFacts.h"
#include "data/Failure.h"
#include "patch/ApplyPatch.h"
#include "patch/PatchPlan.h"
#include "patch/PatchState.h"
#include "patch/RestoreCopy.h"

#include <QString>

#include <mutex>
#include <optional>

namespace olbra {

/// What the command line was asked to do.
struct CommandOptions {
    Mode mode = Mode::Status;
    /// The database file to use instead of looking for one.
    std::optional<QString> database;
    /// With --apply: where the copy goes before the first write (an absolute path).
    std::optional<QString> backup;
    /// With Mode::Restore: the copy to put back, and how it is checked.
    modPatch::RestoreOptions restore;
};

/// One run of --status, --apply or --restore. It opens the database as start-up does (the file given, or the
/// one beside the program, then the one the settings name), reads it once into a plan, and shows
/// the plan (--status) or carries it out (--apply), under the patch's lock when it writes. Read
/// access is enough to ask, and to find nothing to do.
class CommandRun {
public:
    explicit CommandRun(const CommandOptions &options);
    CommandRun(const CommandRun &) = delete;
    CommandRun &operator=(const CommandRun &) = delete;

    /// Does what was asked and tells all of it. A failure no routine caught ends the run with
    /// UncaughtFailure, kept among its errors.
    RunFacts execute();

    /// Called from the run's time bound while the run is stuck in a step it cannot leave: what the
    /// run knew when it began that step, as a failed run past its time tells it (the audit line of
    /// an Apply or a restore written). The run itself must not go on afterwards.
    RunFacts stoppedAtBound();

private:
    void work();
    // The file start-up would open: the one given, or the first of the places looked in that holds
    // a file. Empty when there is none.
    QString fileToOpen() const;
    // Where the file was looked for, and the settings file that named the second place.
    QString placesLooked() const;
    std::optional<modPatch::PatchPlan> readPlan(const QString &context);
    void status(const std::optional<modPatch::PatchPlan> &plan);
    void applyWithoutWriting(const std::optional<modPatch::PatchPlan> &plan);
    void applyPlan();
    void restore();
    // The plan's values and history, as found and (with an Apply) as the file holds them after it.
    void describe(const modPatch::PatchPlan &plan, const modPatch::ApplyResult *applied);
    void finish();
    // The audit line of a run that got no further than `facts` tell (and `plan`, when read).
    void writeAuditLine(const RunFacts &facts, const Decision &decision, const modPatch::PatchPlan *plan);

    CommandOptions m_options;
    Console m_console;
    modPatch::PatchState m_run;
    std::optional<modPatch::PatchPlan> m_plan;
    std::optional<Failure> m_writeRefusal;
    bool m_writable = false;
    bool m_audited = false;
    // What the stage the run reached ends with when its reports do not decide otherwise.
    ExitCode m_reached = ExitCode::UncaughtFailure;
    // Set by an Apply or a restore, which decide their own end.
    std::optional<Decision> m_decision;
    RunFacts m_facts;
    // What stoppedAtBound() tells: the run's facts as they stood once the database was known.
    std::mutex m_knownMutex;
    RunFacts m_known;
};

} // namespace olbra
