// The patch's benchmark. Without arguments it measures and prints its tables; the other forms are
// the children it starts of itself, and can be run by hand to profile one of them.
#include "BackupBench.h"
#include "Benchmark.h"
#include "ChildModes.h"
#include "CrashStatusBench.h"

#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Written to standard error; every caller returns 2 after it.
void usage()
{
    std::fputs("usage: olbra_bench [--runs N] [--command-line | --backup | --crash-status]\n"
               "       olbra_bench --child-apply FOLDER | --child-click FOLDER | --child-start-up FOLDER\n"
               "       olbra_bench --child-bare-dialog | --child-idle\n"
               "FOLDER holds the OLBRAData.mdb to work on. --command-line measures the command line alone,\n"
               "--backup the command's --apply --backup alone (on files of 10 MiB and 1 GiB), --crash-status\n"
               "--status on 1 GiB with and without a crash's journal.\n",
               stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    // Called first, on every path, the child modes included.
    bench::markMainEntered();
    // False when index is past the last argument, so no check reads beyond argv.
    const auto is = [&](int index, const char *word) { return argc > index && std::strcmp(argv[index], word) == 0; };
    try {
        // Child modes match only at their exact argument count. "--child-apply X --runs 3" falls
        // through to the option loop and ends in usage.
        if (argc == 3 && is(1, "--child-apply"))
            return bench::childApply(QString::fromLocal8Bit(argv[2]));
        if (argc == 3 && is(1, "--child-click"))
            return bench::childClick(QString::fromLocal8Bit(argv[2]));
        if (argc == 3 && is(1, "--child-start-up"))
            return bench::childStartUp(QString::fromLocal8Bit(argv[2]));
        if (argc == 2 && is(1, "--child-bare-dialog"))
            return bench::childBareDialog();
        // Starts, does nothing and exits 0.
        if (argc == 2 && is(1, "--child-idle"))
            return 0;
        int runs = 7;
        bool commandLineOnly = false;
        bool backupOnly = false;
        bool crashStatus = false;
        for (int index = 1; index < argc; ++index) {
            if (is(index, "--runs") && index + 1 < argc) {
                // toInt gives 0 for text that is not a number, and the runs < 1 check below
                // rejects it. A trailing "--runs" with no value reaches usage.
                runs = QString::fromLocal8Bit(argv[++index]).toInt();
            } else if (is(index, "--command-line")) {
                commandLineOnly = true;
            } else if (is(index, "--backup")) {
                backupOnly = true;
            } else if (is(index, "--crash-status")) {
                crashStatus = true;
            } else {
                usage();
                return 2;
            }
        }
        // At most one mode; with none, the full benchmark runs.
        if (runs < 1 || int(commandLineOnly) + int(backupOnly) + int(crashStatus) > 1) {
            usage();
            return 2;
        }
        // The children are this very file, whatever the name it was started by.
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        if (backupOnly)
            return bench::runBackupBenchmark(self, runs);
        if (crashStatus)
            return bench::runCrashStatusBenchmark(runs);
        return bench::runBenchmark(self, runs, commandLineOnly);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "olbra_bench: %s\n", failure.what());
        return 2;
    }
}
