#pragma once

#include "cli/Console.h"
#include "patch/modPatch.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace CommandLine {

/// The patch's short name, as the command line writes it.
inline const QString ProgramName = QStringLiteral("OLBRA Patch NH0108");

/// What --apply does, or what --status says it would do.
enum class Action {
    Unknown, // nothing was read to tell
    Write,   // writes the parts named in `writes`
    Nothing, // the database carries every value and the history row last: nothing is written
    Refuse,  // a newer or unreadable version, or a record layout the patch cannot use
    Fail,    // the file or its folder cannot be written, or another failure
};

/// What one run of --status or --apply found, and what it tells.
struct RunReport {
    bool apply = false;
    /// When the run started, in local time.
    QDateTime started;
    /// The file's absolute path; empty when none was found.
    QString database;
    /// What the database held when Apply took its lock (--apply only).
    std::optional<modPatch::PatchPresence> before;
    /// What it holds now: after Apply, or as --status found it.
    std::optional<modPatch::PatchPresence> after;
    Action action = Action::Unknown;
    /// The parts --apply writes (--status) or wrote (--apply).
    modPatch::PatchWrites writes;
    /// True when --apply saved a change.
    bool changed = false;
    /// The copy --apply wrote before its first write.
    std::optional<modPatch::PatchState::Backup> backup;
    /// Apply's outcome sentence (--apply only).
    std::optional<QString> outcome;
    QList<Report> errors;
    int exitCode = olbra::ExitCode::UncaughtFailure;

    /// Why the run did not end with 0, or why --apply would not go through: "newer", "busy",
    /// "missing", ...; empty when there is nothing to tell.
    QString reason() const;
    /// The refusal that --apply met or would meet.
    std::optional<Report> refusal() const;

    /// The text a person reads.
    QString text() const;
    /// One JSON object, for scripts; its keys are the same in every run.
    QString json() const;
};

/// The version of the JSON object's keys.
inline constexpr int JsonSchema = 1;

/// "applied", "not applied" or "partly applied".
QString stateName(modPatch::PatchPresence::State state);
/// The exit code --status ends with for the state found.
int exitCodeOf(modPatch::PatchPresence::State state);

} // namespace CommandLine
