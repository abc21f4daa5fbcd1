#pragma once

#include <QString>

namespace bench {

/// --status on a database of 1 GiB with a crash's journal of a few pages beside it, against --status
/// on the same database without one: the time of each and the most scratch space the first took.
int runCrashStatusBenchmark(int runs);

} // namespace bench
