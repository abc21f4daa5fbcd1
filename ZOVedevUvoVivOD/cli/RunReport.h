#pragma once

#include "Console.h"
#include "modPatch.h"

#include <QString>

#include <optional>

namespace CommandLine {

/// The patch's short name, as the command line writes it.
inline const QString ProgramName = QStringLiteral("OLBRA Patch NH0108");

/// What one run of --status or --apply found, and what it tells.
struct RunReport {
    bool apply = false;
    /// The file's absolute path; empty when none was found.
    QString database;
    /// What the database held just before Apply (--apply only).
    std::optional<modPatch::PatchPresence> before;
    /// What it holds now: after Apply, or as --status found it.
    std::optional<modPatch::PatchPresence> after;
    /// Apply's outcome sentence (--apply only).
    std::optional<QString> outcome;
    QList<Report> errors;

    /// The text a person reads.
    QString text() const;
    /// One JSON object, for scripts.
    QString json() const;
};

/// "applied", "not applied" or "partly applied".
QString stateName(modPatch::PatchPresence::State state);
/// The exit code --status ends with for the state found.
int exitCodeOf(modPatch::PatchPresence::State state);

} // namespace CommandLine
