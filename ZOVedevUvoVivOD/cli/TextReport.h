#pragma once

#include "cli/RunFacts.h"

#include <QString>

namespace olbra {

/// The run's facts as a person reads them: the database, each value found (beside the patch's, or
/// as it was and is), the history, the state, what Apply would do or did, the backup and the
/// outcome. Every text from the file is escaped, never cut.
QString TextReport(const RunFacts &facts);

} // namespace olbra
