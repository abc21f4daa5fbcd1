#pragma once

#include <QString>

namespace bench {

/// Runs every comparison `runs` times (the command line's five times as often), re-running `self`
/// for the patch's children, and prints the tables; with commandLineOnly, only the command line's.
/// Returns 0 when every run did its work, whether or not the targets were met.
int runBenchmark(const QString &self, int runs, bool commandLineOnly = false);

} // namespace bench
