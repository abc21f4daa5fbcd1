#pragma once

#include "cli/Console.h"
#include "data/Failure.h"
#include "data/Variant.h"
#include "desktop/ExitCode.h"
#include "patch/PatchPresence.h"
#include "patch/PatchWrites.h"
#include "patch/PatchTable.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace olbra {

/// What a run of the command line was asked to do.
enum class Mode { Status, Apply, Restore };

/// What --apply (or --restore) does, or what --status says --apply would do.
enum class Action {
    Write,   // writes the parts named in `writes`
    Nothing, // the database carries the patch: nothing is written
    Refuse,  // a newer or unreadable version, or a record layout the patch cannot use
    Fail,    // the file or its folder cannot be written, or another failure
};

/// One value the patch writes: as found, as the patch writes it, and as the file holds it after
/// --apply. None where it is not known.
struct FieldFacts {
    QString table;
    QString key;
    QString column;
    std::optional<Variant> stored;
    Variant patch;
    std::optional<Variant> after;
    bool carriesPatch = false;
};

/// What the update history holds of the patch, and the row --apply added.
struct HistoryFacts {
    bool present = false;
    bool last = false;
    std::optional<QList<std::pair<QString, Variant>>> added;
};

/// Everything one run of --status or --apply tells, computed once; the text and the JSON only
/// render it.
struct RunFacts {
    Mode mode = Mode::Status;
    QDateTime time;
    QString host;
    QString user;
    /// The file's absolute path; empty when none was found.
    QString database;
    /// What the file holds: as found (--status) or now (--apply).
    std::optional<modPatch::PatchedState> state;
    std::optional<Action> action;
    /// The parts --apply writes (--status) or wrote (--apply).
    modPatch::PatchWrites writes;
    /// True when --apply saved a change.
    bool changed = false;
    /// Why the run did not end with 0, or why --apply would not go through.
    std::optional<Reason> reason;
    /// The refusal that --apply met or would meet.
    std::optional<Report> refusal;
    QList<FieldFacts> fields;
    std::optional<HistoryFacts> history;
    std::optional<modPatch::Backup> backup;
    /// The copy --restore put back.
    std::optional<modPatch::Backup> restored;
    std::optional<modPatch::Outcome> outcome;
    ExitCode exit = ExitCode::UncaughtFailure;
    QList<Report> errors;
    /// The line the run wrote to the system log; none for --status and a dry run.
    std::optional<QString> audit;
};

/// "status", "apply" or "restore".
QString modeName(Mode mode);
/// "applied", "partly applied" or "not applied".
QString stateName(modPatch::PatchedState state);
/// "write", "nothing", "refuse" or "fail".
QString actionName(Action action);
/// The exit code --status ends with for the state found.
ExitCode exitCodeOf(modPatch::PatchedState state);
/// "the record, the stamp and a history row".
QString partsText(const modPatch::PatchWrites &writes);

} // namespace olbra
