#pragma once

#include "cli/RunFacts.h"

#include <QString>

namespace olbra {

/// The version of the JSON object's keys.
inline constexpr int JsonSchema = 1;

/// The run's facts as one JSON object for scripts, its keys the same in every run, null where a
/// value is unknown: on one line, or indented for people.
QString JsonReport(const RunFacts &facts, bool pretty);

} // namespace olbra
