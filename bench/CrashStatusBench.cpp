/*
 * Measures how long the command's --status --json takes on a 1 GiB database with and without a hot
 * journal beside it, and how much disk the child's temporary folder uses meanwhile.
 * runCrashStatusBenchmark builds a clean database, copies it, and leaves a writer's journal beside
 * the copy. It then calls runStatus on the two files in turn. runStatus starts the command with
 * TMPDIR pointed at one shared scratch folder and measures that folder with allocatedUnder between
 * one-millisecond waits until the child ends. Medians of the timings and the crashed side's peak
 * scratch are printed as Markdown tables. Any failure throws std::runtime_error through fail.
 */
#include "CrashStatusBench.h"

#include "ProductDatabase.h"
#include "support/Leftovers.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

// The command under test, fixed at build time by the OLBRA_BENCH_COMMAND macro.
const QString Command = QStringLiteral(OLBRA_BENCH_COMMAND);

[[noreturn]] void fail(const QString &what) { throw std::runtime_error(what.toStdString()); }

void print(const QString &line = {}) { std::printf("%s\n", qPrintable(line)); }

// Takes the vector by value so that sorting leaves the caller's data alone. For {3, 1, 2}, the
// sorted middle index 1 gives 2. For {4, 1, 3, 2}, middle is 2 and the result is (2 + 3) / 2 =
// 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The bytes the files under `folder` take on the disk (holes not counted).
qint64 allocatedUnder(const QString &folder)
{
    qint64 bytes = 0;
    // Hidden and System bring in dot-files and non-regular entries too, and Subdirectories walks
    // the whole tree.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        struct stat info {};
        // lstat measures a symbolic link itself, not its target. A file that vanishes between
        // listing and lstat fails the call and is skipped. st_blocks counts 512-byte units
        // whatever the file system's block size.
        if (::lstat(QFile::encodeName(files.next()).constData(), &info) == 0)
            bytes += static_cast<qint64>(info.st_blocks) * 512;
    }
    return bytes;
}

// Wall time of one whole child process, and the largest allocatedUnder seen while it ran.
struct StatusRun {
    double seconds = 0;
    qint64 peakScratch = 0;
};

// One --status, its temporary folder looked at every millisecond while it runs.
StatusRun runStatus(const QString &database, const QString &scratch)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Sends a child that keeps its temporary files under TMPDIR into the folder that
    // allocatedUnder measures.
    environment.insert(QStringLiteral("TMPDIR"), scratch);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    StatusRun run;
    QElapsedTimer clock;
    // The clock starts before start(), so the child's own start-up counts in the time.
    clock.start();
    process.start(Command, {QStringLiteral("--status"), QStringLiteral("--json"), QStringLiteral("--database"), database});
    if (!process.waitForStarted())
        fail(QStringLiteral("cannot start %1").arg(Command));
    // waitForFinished(1) returns false while the child still runs, so each pass takes one sample.
    // The scan's own cost lengthens the period, and a peak shorter than one pass can be missed.
    while (!process.waitForFinished(1))
        run.peakScratch = std::max(run.peakScratch, allocatedUnder(scratch));
    run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // Exit code 4 is the only one accepted, on both files; anything else, or a crash, throws with
    // the child's standard error.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 4)
        fail(QStringLiteral("--status ended with %1: %2").arg(process.exitCode()).arg(QString::fromUtf8(process.readAllStandardError())));
    return run;
}

} // namespace

int runCrashStatusBenchmark(int runs)
{
    // QTemporaryDir removes the whole tree, both databases included, when this function returns or
    // throws.
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString clean = dir.filePath(QStringLiteral("clean/OLBRAData.mdb"));
    const QString crashed = dir.filePath(QStringLiteral("crashed/OLBRAData.mdb"));
    const QString scratch = dir.filePath(QStringLiteral("scratch"));
    for (const QString &folder : {QFileInfo(clean).path(), QFileInfo(crashed).path(), scratch})
        QDir().mkpath(folder);
    std::fprintf(stderr, "making a database of 1 GiB...\n");
    // 1LL << 30 is 1073741824 bytes of blobs on top of the demo data.
    makeBlobDatabase(clean, 1LL << 30);
    // A byte-for-byte copy, so the two files differ only by what dieMidway does next.
    copyFile(clean, crashed);
    // A writer that died a few pages into its change: the journal holds them, the file is hot.
    if (!dieMidway(QFile::encodeName(crashed), "BEGIN; UPDATE NHBASE SET PRO = 1 WHERE ID = 1; UPDATE Panels SET DBVersion = '2.09';"))
        fail(QStringLiteral("cannot leave a crash journal"));
    // QFileInfo reports 0 for a file that does not exist.
    const qint64 journal = QFileInfo(crashed + QStringLiteral("-journal")).size();

    std::vector<double> withJournal;
    std::vector<double> without;
    qint64 peak = 0;
    // The result of this warm-up run is discarded.
    runStatus(clean, scratch); // the file into the page cache, for both alike
    for (int run = 0; run < runs; ++run) {
        // Turns about, so that neither side always goes first.
        for (const bool crash : {run % 2 == 0, run % 2 != 0}) {
            const StatusRun measured = runStatus(crash ? crashed : clean, scratch);
            (crash ? withJournal : without).push_back(measured.seconds);
            if (crash)
                peak = std::max(peak, measured.peakScratch);
        }
    }
    // A ratio of medians: 0.150 s over 0.100 s gives 1.50.
    const double ratio = median(withJournal) / median(without);
    print(QStringLiteral("OLBRA patch benchmark, --status beside a crash's journal."));
    // The file size in decimal megabytes, one decimal.
    print(QStringLiteral("A database of %1 MB (the demo database and 1 GiB of random blobs); beside one copy, the journal of a")
              .arg(QFileInfo(clean).size() / 1e6, 0, 'f', 1));
    print(QStringLiteral("writer that died %1 bytes into its change. Whole processes, medians of %2 runs each, ms; the")
              .arg(journal)
              .arg(runs));
    print(QStringLiteral("scratch space is the most the run's temporary folder held, sampled every millisecond."));
    print();
    print(QStringLiteral("| --status | without a journal | with a crash's journal | ratio | scratch, peak | journal |"));
    print(QStringLiteral("|---|---:|---:|---:|---:|---:|"));
    // The medians are shown in milliseconds. peak and journal are in KiB by integer division, so
    // 1500 bytes shows as 1.
    print(QStringLiteral("| 1 GiB | %1 | %2 | %3 | %4 KiB | %5 KiB |")
              .arg(median(without) * 1000, 0, 'f', 1)
              .arg(median(withJournal) * 1000, 0, 'f', 1)
              .arg(ratio, 0, 'f', 2)
              .arg(peak / 1024)
              .arg(journal / 1024));
    print();
    print(QStringLiteral("| target | measured | |"));
    print(QStringLiteral("|---|---:|---|"));
    print(QStringLiteral("| with a crash's journal within 2 x without | %1 x | %2 |").arg(ratio, 0, 'f', 2).arg(ratio <= 2 ? "met" : "missed"));
    // The target is 16LL << 20 = 16777216 bytes. A peak below the journal size gives a negative
    // difference, which counts as met.
    print(QStringLiteral("| scratch within 16 MiB of the journal | %1 KiB more | %2 |")
              .arg((peak - journal) / 1024)
              .arg(peak - journal <= 16LL << 20 ? "met" : "missed"));
    return 0;
}

} // namespace bench
