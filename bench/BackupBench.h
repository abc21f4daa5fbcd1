#pragma once

#include <QString>

namespace bench {

/// The command's --apply --backup on a product database grown by a table of random blobs, at 10 MiB
/// and at 1 GiB, beside the sqlite3 shell's .backup of the same file and --apply without a backup:
/// whole processes through the launcher beside `self`, `runs` rounds at 1 GiB and five times as many
/// at 10 MiB; with strace installed, where each run's time goes. Prints the tables and returns 0
/// when every run did its work, whether or not the targets were met.
int runBackupBenchmark(const QString &self, int runs);

} // namespace bench
