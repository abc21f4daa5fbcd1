/*
 * Times the command's --backup against the sqlite3 shell's .backup and against the command without
 * a backup, on a 10 MiB and a 1 GiB blob database, and prints tables of medians, ranges, peak
 * memory, traced pieces and met or missed targets. For each size, BackupBench builds a source
 * database and gives every run a fresh synced copy of it. It launches each side through the
 * launcher and checks what the run left, then files seconds and peak KiB into Samples under the
 * side's name. When strace is found, more runs are traced, and readTrace and splitRun break their
 * time into pieces. runBackupBenchmark drives the sizes and reduces each list of samples to its
 * median.
 */
#include "BackupBench.h"

#include "ChildProcess.h"
#include "support/PatchTexts.h"
#include "ProductDatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

const QString Shell = QStringLiteral("sqlite3");
const QString Command = QStringLiteral(OLBRA_BENCH_COMMAND);

// What each run is, in the order the sides take turns going first.
enum class Side { Backup, Shell, Plain };
// measure picks sides from this array by a rotating index (modulo 3, or modulo 2 for the traced
// runs, which leave Plain out), so its order decides which side goes first in each round.
constexpr Side Sides[] = {Side::Backup, Side::Shell, Side::Plain};

// These names are the keys in Samples and the column heads of the report; Plain leaves the switch
// and reaches the final return.
QString nameOf(Side side)
{
    switch (side) {
    case Side::Backup:
        return QStringLiteral("--apply --backup");
    case Side::Shell:
        return QStringLiteral("shell .backup");
    case Side::Plain:
        break;
    }
    return QStringLiteral("--apply");
}

struct Size {
    QString label;
    qint64 blobBytes;
    // roundsPerRun is multiplied by the bench's run count: with runs 3, the 10 MiB size counts 15
    // rounds and the 1 GiB size counts 3.
    int roundsPerRun; // a short run is noisier: more of them
};

/// Samples by name, one value per run.
using Samples = std::map<QString, std::vector<double>>;

// Sorts its own copy of the values. An even count averages the two middle values: {4, 1, 3, 2}
// sorts to 1 2 3 4 and gives (2 + 3) / 2 = 2.5. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Two decimals below 100 ms and one decimal above: 0.0421 s prints 42.10 and 0.25 s prints 250.0.
QString milliseconds(double seconds) { return QString::number(seconds * 1000, 'f', seconds < 0.1 ? 2 : 1); }

void print(const QString &line = {}) { std::printf("%s\n", qPrintable(line)); }

// The first three fields of /proc/loadavg are the 1, 5 and 15 minute averages; "unknown" is
// returned when the file cannot be opened.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Every failure is thrown as std::runtime_error, and nothing in this file catches it, so it leaves
// runBackupBenchmark.
[[noreturn]] void fail(const QString &what) { throw std::runtime_error(what.toStdString()); }

struct DatabaseCloser {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Handle = std::unique_ptr<sqlite3, DatabaseCloser>;

Handle openFile(const QString &path, int flags)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    // The handle is wrapped before rc is checked, so a handle that sqlite3_open_v2 hands back
    // together with an error is still closed when fail throws.
    Handle db(raw);
    if (rc != SQLITE_OK)
        fail(QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errstr(rc))));
    return db;
}

// What the patch's writes leave and how much of the blobs there is: a copy of the file before the
// change shows what the file showed, down to the last blob's length.
QString contentState(const QString &path)
{
    const Handle db = openFile(path, SQLITE_OPEN_READONLY);
    sqlite3_stmt *raw = nullptr;
    // Row count and byte total are read as one text value. On an empty table sum is NULL, which
    // makes the whole concatenation NULL.
    if (sqlite3_prepare_v2(db.get(), "SELECT count(*) || ' rows, ' || sum(length(b)) || ' bytes' FROM blobs", -1, &raw, nullptr) != SQLITE_OK)
        fail(QStringLiteral("%1 has no blobs: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db.get()))));
    // The statement is finalized on every way out of the function, including a throw from what
    // follows.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(raw, &sqlite3_finalize);
    const QString blobs = sqlite3_step(raw) == SQLITE_ROW ? QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(raw, 0)))
                                                          : QString();
    return writtenState(path) + QStringLiteral(" | blobs: ") + blobs;
}

// The file is fed to the hash from the QIODevice, so a copy of 1 GiB is not read into a single
// buffer. A failed open or read fails the bench.
QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        fail(QStringLiteral("cannot read %1").arg(path));
    return QString::fromLatin1(hash.result().toHex());
}

// The file and its folder on the disk before a run, so that no run pays for the copy made for it.
void syncToDisk(const QString &path)
{
    // Syncing the folder as well as the file makes the file's directory entry reach the disk, not
    // only its data.
    for (const QString &name : {path, QFileInfo(path).absolutePath()}) {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            fail(QStringLiteral("cannot sync %1").arg(name));
        ::close(fd);
    }
}

/// One system call of a trace: when it started, what it was, its result and how long it took.
struct Call {
    // at is the call's start in -ttt seconds since the epoch, and seconds is its own duration from
    // -T.
    double at = 0;
    QString name;
    QString arguments;
    qint64 result = 0;
    double seconds = 0;
};

/// The calls of a trace written by `strace -f -ttt -T`, in the order they started, and when the
/// traced program exited. A call that another thread's call interrupted in the trace is joined up.
std::vector<Call> readTrace(const QString &path, double &exitedAt)
{
    // An optional pid (written when -f traces more than one task), then the timestamp, then the
    // call text.
    static const QRegularExpression anyLine(QStringLiteral(R"(^(?:(\d+) +)?(\d+\.\d+) (.*)$)"));
    // A complete call: its name, its arguments, a signed result, and the duration in angle
    // brackets at the very end.
    static const QRegularExpression whole(QStringLiteral(R"(^(\w+)\((.*)\) += (-?\d+).*<(\d+\.\d+)>$)"));
    static const QRegularExpression unfinished(QStringLiteral(R"(^(\w+\(.*) <unfinished \.\.\.>$)"));
    static const QRegularExpression resumed(QStringLiteral(R"(^<\.\.\. \w+ resumed>(.*)$)"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("strace wrote no trace to %1").arg(path));
    std::vector<Call> calls;
    std::map<QString, std::pair<double, QString>> interrupted; // by thread: its start and its text so far
    exitedAt = 0;
    for (const QString &line : QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch parts = anyLine.match(line);
        if (!parts.hasMatch())
            continue;
        // The pid is empty on lines that carry none, and all such lines share one key in
        // interrupted.
        const QString thread = parts.captured(1);
        double at = parts.captured(2).toDouble();
        QString text = parts.captured(3);
        if (const QRegularExpressionMatch start = unfinished.match(text); start.hasMatch()) {
            // The unfinished half keeps its own start time, so the joined call starts where it
            // really began.
            interrupted[thread] = {at, start.captured(1)};
            continue;
        }
        if (const QRegularExpressionMatch end = resumed.match(text); end.hasMatch()) {
            const auto found = interrupted.find(thread);
            // A resumed half with no unfinished half before it is dropped.
            if (found == interrupted.end())
                continue;
            at = found->second.first;
            // The two halves join into one complete call: `openat(AT_FDCWD, "f"` plus `, O_RDONLY)
            // = 3 <0.000010>` matches whole.
            text = found->second.second + end.captured(1);
            interrupted.erase(found);
        }
        // Lines matching neither form are skipped, except exit lines. exitedAt keeps the latest
        // exit time, so the last task to exit marks the run's end.
        if (const QRegularExpressionMatch call = whole.match(text); call.hasMatch())
            calls.push_back({at, call.captured(1), call.captured(2), call.captured(3).toLongLong(), call.captured(4).toDouble()});
        else if (text.startsWith(QLatin1String("+++ exited with ")))
            exitedAt = std::max(exitedAt, at);
    }
    // Joined calls carry their earlier start times, so the list is out of order. A stable sort by
    // start restores the order and keeps equal times in trace order.
    std::stable_sort(calls.begin(), calls.end(), [](const Call &left, const Call &right) { return left.at < right.at; });
    // A trace is only usable if it starts with the launched program's execve and shows some exit.
    if (calls.empty() || calls.front().name != QLatin1String("execve") || exitedAt == 0)
        fail(QStringLiteral("the trace %1 has no start or no end").arg(path));
    return calls;
}

bool isSync(const Call &call) { return call.name == QLatin1String("fsync") || call.name == QLatin1String("fdatasync"); }

// The pieces of one traced run, in seconds from the program's exec. The command: its own start and
// reading the file up to the copy's temporary file, the pages copied into it, its fsync, reading
// it back for the SHA-256 (what is left of it once the fsync is done), the rename and the folder's
// fsync, and the patch's writes and exit. The shell: its start, the pages copied (its syncs taken
// out: the journal's and the copy's), and exit. A run whose steps come otherwise gives its whole
// time alone.
std::map<QString, double> splitRun(Side side, const std::vector<Call> &calls, double exitedAt, const QString &shellCopy)
{
    // Every piece is measured from the first call, the execve.
    const double start = calls.front().at;
    constexpr std::size_t None = static_cast<std::size_t>(-1);
    // find searches onward from "from" and returns None when nothing matches or when "from" is
    // already None. Once one step is missing, every search after it misses too.
    const auto find = [&](std::size_t from, const auto &matches) {
        for (std::size_t at = from; from != None && at < calls.size(); ++at)
            if (matches(calls[at]))
                return at;
        return None;
    };
    std::map<QString, double> pieces;
    // "whole" is recorded for every run, even one whose steps cannot be found.
    pieces[QStringLiteral("whole")] = exitedAt - start;
    if (side == Side::Backup) {
        // The copy's temporary file is the first successful open of a name containing ".partial-";
        // the open's result is its descriptor.
        const std::size_t open = find(0, [](const Call &call) {
            return call.name == QLatin1String("openat") && call.arguments.contains(QLatin1String(".partial-")) && call.result >= 0;
        });
        const QString fd = open == None ? QString() : QString::number(calls[open].result);
        // strace prints fsync's arguments as just the descriptor, for example "5", so an exact
        // match picks the first sync of the copy.
        const std::size_t sync = find(open, [&](const Call &call) { return isSync(call) && call.arguments == fd; });
        const std::size_t rename = find(sync, [](const Call &call) { return call.name == QLatin1String("renameat2"); });
        // The folder's sync is the first sync of any kind after the rename.
        const std::size_t folder = find(rename, isSync);
        if (folder == None)
            return pieces;
        // synced is when the copy's fsync returned, and named is when the folder's sync returned.
        const double synced = calls[sync].at + calls[sync].seconds;
        const double named = calls[folder].at + calls[folder].seconds;
        // Example relative to start: open 0.010 s, sync at 0.300 s lasting 0.050 s, rename 0.400
        // s, folder sync at 0.410 s lasting 0.005 s, exit 0.500 s. This gives before 0.010, copy
        // 0.290, sync 0.050, hash 0.050, name 0.015 and after 0.085.
        pieces[QStringLiteral("before")] = calls[open].at - start;
        pieces[QStringLiteral("copy")] = calls[sync].at - calls[open].at;
        pieces[QStringLiteral("sync")] = calls[sync].seconds;
        pieces[QStringLiteral("hash")] = calls[rename].at - synced;
        pieces[QStringLiteral("name")] = named - calls[rename].at;
        pieces[QStringLiteral("after")] = exitedAt - named;
        return pieces;
    }
    // Paths appear quoted in the trace. Matching the quoted path keeps the copy's journal, whose
    // name begins with the copy's name, from matching.
    const QString target = QLatin1Char('"') + shellCopy + QLatin1Char('"');
    const std::size_t open = find(0, [&](const Call &call) {
        return call.name == QLatin1String("openat") && call.arguments.contains(target) && call.result >= 0;
    });
    if (open == None)
        return pieces;
    double syncing = 0;
    double lastSynced = calls[open].at;
    // Every sync from the copy's open onward counts, whatever its descriptor. For example, with
    // the open at 0.1 s and syncs of 0.02 s and 0.03 s, the last ending at 0.6 s, copy is 0.6 -
    // 0.1 - 0.05 = 0.45 s.
    for (std::size_t at = open; at < calls.size(); ++at) {
        if (isSync(calls[at])) {
            syncing += calls[at].seconds;
            lastSynced = std::max(lastSynced, calls[at].at + calls[at].seconds);
        }
    }
    pieces[QStringLiteral("before")] = calls[open].at - start;
    pieces[QStringLiteral("copy")] = lastSynced - calls[open].at - syncing;
    pieces[QStringLiteral("sync")] = syncing;
    pieces[QStringLiteral("after")] = exitedAt - lastSynced;
    return pieces;
}

// All of a bench's files live in its own temporary folder, which is removed together with the
// object.
class BackupBench {
public:
    BackupBench(const QString &self, int runs)
        : m_launcher(QFileInfo(self).absolutePath() + QStringLiteral("/olbra_bench_launch")), m_runs(runs),
          m_strace(QStandardPaths::findExecutable(QStringLiteral("strace")))
    {
        if (!m_dir.isValid())
            fail(QStringLiteral("no temporary folder"));
        // The launcher is looked for beside the bench's own executable.
        if (!QFileInfo(m_launcher).isExecutable())
            fail(QStringLiteral("%1 is missing: build the target olbra_bench").arg(m_launcher));
        // The command must not read the person's own settings: an empty settings folder.
        QDir().mkpath(path(QStringLiteral("config")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
    }

    bool traces() const { return !m_strace.isEmpty(); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Keeps the first word of `sqlite3 --version`.
    QString shellVersion()
    {
        const ChildRun run = launch(Shell, {QStringLiteral("--version")});
        return QString::fromLocal8Bit(run.output).section(QLatin1Char(' '), 0, 0);
    }

    /// Each side's seconds and peak ("<side>|peak", KiB) over the rounds, and with strace each
    /// traced piece ("<side>|<piece>"); "file" is the database's size in bytes.
    Samples measure(const Size &size)
    {
        // The source is rebuilt for each size. Its content state and byte size become the
        // reference that every run's copy is checked against.
        makeBlobDatabase(source(), size.blobBytes);
        m_sourceState = contentState(source());
        m_sourceBytes = QFileInfo(source()).size();
        // Cleared so that the first run at this size sets the change that later runs must match.
        m_applied.clear();
        Samples samples;
        // "file" holds a single value, the size of the source in bytes.
        samples[QStringLiteral("file")].push_back(static_cast<double>(m_sourceBytes));
        const int rounds = m_runs * size.roundsPerRun;
        // Round -1 warms the file cache and loads what the first run of each side loads; not counted.
        for (int round = -1; round < rounds; ++round) {
            for (int turn = 0; turn < 3; ++turn) {
                // Round -1 runs Backup, Shell, Plain; round 0 runs Shell, Plain, Backup; round 1
                // runs Plain, Backup, Shell. Each side thus leads one round in three.
                const Side side = Sides[(turn + round + 1) % 3];
                freshCopy();
                const ChildRun run = launch(programOf(side), argumentsOf(side));
                // Warm-up runs are checked too, so a broken side fails before any time is counted.
                check(side, run);
                if (round < 0)
                    continue;
                samples[nameOf(side)].push_back(run.seconds);
                samples[nameOf(side) + QStringLiteral("|peak")].push_back(static_cast<double>(run.peakKb));
            }
        }
        for (int round = 0; traces() && round < m_runs; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                // Traced rounds alternate Backup and Shell as first side; the plain run is never
                // traced.
                const Side side = Sides[(turn + round) % 2];
                freshCopy();
                const QString trace = path(QStringLiteral("trace.txt"));
                // -f follows child processes, --seccomp-bpf stops only on the listed calls, -ttt
                // gives absolute microsecond times, -T gives durations, and -s 4096 keeps long
                // paths whole for the matching in splitRun.
                const ChildRun run = launch(m_strace, QStringList{QStringLiteral("-f"), QStringLiteral("--seccomp-bpf"), QStringLiteral("-ttt"),
                                                                  QStringLiteral("-T"), QStringLiteral("-s"), QStringLiteral("4096"),
                                                                  QStringLiteral("-e"), QStringLiteral("trace=execve,openat,fsync,fdatasync,renameat2"),
                                                                  QStringLiteral("-o"), trace, programOf(side)}
                                                          + argumentsOf(side));
                check(side, run);
                double exitedAt = 0;
                const std::vector<Call> calls = readTrace(trace, exitedAt);
                // Only the shell side uses shellCopy; the backup side finds its copy by the
                // ".partial-" name.
                for (const auto &[piece, seconds] : splitRun(side, calls, exitedAt, shellCopy()))
                    samples[nameOf(side) + QLatin1Char('|') + piece].push_back(seconds);
            }
        }
        // The files of this size are removed so that a 1 GiB source and its copies do not sit
        // beside the next size's.
        for (const QString &file : {source(), database(), commandCopy(), shellCopy(), path(QStringLiteral("trace.txt"))})
            QFile::remove(file);
        return samples;
    }

private:
    QString source() const { return path(QStringLiteral("source.mdb")); }
    QString database() const { return path(QStringLiteral("OLBRAData.mdb")); }
    QString commandCopy() const { return path(QStringLiteral("command-copy.mdb")); }
    QString shellCopy() const { return path(QStringLiteral("shell-copy.mdb")); }

    ChildRun launch(const QString &program, const QStringList &arguments)
    {
        ChildRun run = runChild(m_launcher, program, arguments, path(QStringLiteral("errors.txt")));
        // A nonzero exit fails the bench with the program's errors and output.
        if (run.exitCode != 0)
            fail(QStringLiteral("%1 %2 failed (exit %3):\n%4")
                     .arg(program, arguments.join(QLatin1Char(' ')))
                     .arg(run.exitCode)
                     .arg(QString::fromLocal8Bit(run.errors + run.output)));
        return run;
    }

    // A copy of the source made for the run alone; no copy of an earlier run beside it.
    void freshCopy()
    {
        // Both copies are removed first, so any copy present after a run was made by that run.
        QFile::remove(commandCopy());
        QFile::remove(shellCopy());
        copyFile(source(), database());
        // Every run starts from the same content, written anew and synced just before it.
        syncToDisk(database());
    }

    QString programOf(Side side) const { return side == Side::Shell ? Shell : Command; }

    // Both runs of the command report in JSON, so that the backup's own time is their difference.
    QStringList argumentsOf(Side side) const
    {
        if (side == Side::Shell)
            return {database(), QStringLiteral(".backup '%1'").arg(shellCopy())};
        QStringList arguments{QStringLiteral("--apply"), QStringLiteral("--database"), database(), QStringLiteral("--json")};
        // The plain side runs the same command line without --backup.
        if (side == Side::Backup)
            arguments << QStringLiteral("--backup") << commandCopy();
        return arguments;
    }

    // Every run did its whole work: each copy holds the file as it was before the change, the
    // command's checksum is that of the file it left, and the change is the same in every run.
    void check(Side side, const ChildRun &run)
    {
        const auto wrong = [&](const QString &what) {
            fail(QStringLiteral("the %1 run %2:\n%3").arg(nameOf(side), what, QString::fromLocal8Bit(run.output + run.errors)));
        };
        const auto checkCopy = [&](const QString &copy) {
            // A copy must match the source in byte size and in contentState.
            if (QFileInfo(copy).size() != m_sourceBytes)
                wrong(QStringLiteral("left a copy of %1 bytes where the database has %2").arg(QFileInfo(copy).size()).arg(m_sourceBytes));
            if (const QString state = contentState(copy); state != m_sourceState)
                wrong(QStringLiteral("left a copy that holds %1 where the database held %2").arg(state, m_sourceState));
        };
        if (side == Side::Shell) {
            checkCopy(shellCopy());
            return;
        }
        // Output that is not a JSON object gives an empty object; its missing "exit" reads as -1
        // and counts as no success.
        const QJsonObject report = QJsonDocument::fromJson(run.output).object();
        if (report.value(QStringLiteral("exit")).toInt(-1) != 0)
            wrong(QStringLiteral("reported no success"));
        if (side == Side::Backup) {
            checkCopy(commandCopy());
            const QString reported = report.value(QStringLiteral("backup")).toObject().value(QStringLiteral("sha256")).toString();
            // The reported checksum is compared with a fresh hash of the copy left on the disk.
            if (const QString actual = sha256Of(commandCopy()); reported != actual)
                wrong(QStringLiteral("reported the SHA-256 %1 for a copy whose SHA-256 is %2").arg(reported, actual));
        } else if (!report.value(QStringLiteral("backup")).isNull()) {
            // Without --backup, the report's "backup" must be JSON null.
            wrong(QStringLiteral("reported a backup"));
        }
        const QString applied = writtenState(database());
        // The first state ending in the quoted patch name becomes the reference. A run whose state
        // does not end that way, while the reference is still empty, differs from it and fails.
        if (m_applied.isEmpty() && applied.endsWith(QLatin1Char('\'') + texts::PatchName + QLatin1Char('\'')))
            m_applied = applied;
        if (applied != m_applied)
            wrong(QStringLiteral("left %1 where an earlier run left %2").arg(applied, m_applied));
    }

    QTemporaryDir m_dir;
    QString m_launcher;
    int m_runs;
    QString m_strace;
    QString m_sourceState;
    qint64 m_sourceBytes = 0;
    QString m_applied;
};

QString range(const std::vector<double> &values)
{
    // Fastest and slowest of one side's samples.
    const auto [fastest, slowest] = std::minmax_element(values.begin(), values.end());
    return milliseconds(*fastest) + QStringLiteral(" to ") + milliseconds(*slowest);
}

} // namespace

// Returns 0 whether the targets are met or missed; failures leave only as exceptions.
int runBackupBenchmark(const QString &self, int runs)
{
    BackupBench bench(self, runs);
    const QString loadBefore = loadAverage();
    const QString shellVersion = bench.shellVersion();
    // The blobs total 10485760 bytes (10 << 20) and 1073741824 bytes (1 << 30). The small size
    // gets five times the rounds because its runs are shorter and noisier.
    const std::vector<Size> sizes{{QStringLiteral("10 MiB"), 10LL << 20, 5}, {QStringLiteral("1 GiB"), 1LL << 30, 1}};
    std::vector<Samples> measured;
    for (const Size &size : sizes) {
        std::fprintf(stderr, "measuring the backup of %s...\n", qPrintable(size.label));
        measured.push_back(bench.measure(size));
    }

    const auto at = [](const Samples &samples, const QString &name) {
        const auto found = samples.find(name);
        // A name with no samples reads as 0.
        return found == samples.end() ? 0.0 : median(found->second);
    };
    const QString backup = nameOf(Side::Backup);
    const QString shell = nameOf(Side::Shell);
    const QString plain = nameOf(Side::Plain);

    print(QStringLiteral("OLBRA patch benchmark, the backup alone."));
    print(QStringLiteral("SQLite library %1 (command), sqlite3 shell %2.").arg(QString::fromLatin1(sqlite3_libversion()), shellVersion));
    print(QStringLiteral("Load average (1, 5, 15 min) before: %1; after: %2.").arg(loadBefore, loadAverage()));
    print();
    // The counts are runs × 5 and runs × 1: with runs 3, 15 and 3.
    print(QStringLiteral("The backup as whole processes, timed from fork to exit: medians of %1 runs at %2 and %3 at %4, ms.")
              .arg(runs * sizes[0].roundsPerRun)
              .arg(sizes[0].label)
              .arg(runs * sizes[1].roundsPerRun)
              .arg(sizes[1].label));
    print(QStringLiteral("Each run works on a fresh copy, synced to the disk, of the demo database with a table of random"));
    print(QStringLiteral("blobs beside the product's tables; the sides take turns going first. --apply --backup:"));
    print(QStringLiteral("olbra-patch-nh0108 --apply --database F --json --backup B. shell .backup: sqlite3 F \".backup B\","));
    print(QStringLiteral("B in the same folder. --apply: the command without a backup. The backup's own time: --apply"));
    print(QStringLiteral("--backup less --apply (the medians' difference)."));
    print();
    print(QStringLiteral("| database | file, MB | --apply --backup | shell .backup | ratio | --apply | backup's own time | ratio to the shell |"));
    print(QStringLiteral("|---|---:|---:|---:|---:|---:|---:|---:|"));
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        const Samples &samples = measured[index];
        // The backup's own time is the difference of two medians, not the median of per-run
        // differences.
        const double own = at(samples, backup) - at(samples, plain);
        // The file column is in decimal megabytes: 10485760 bytes would print 10.5.
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                  .arg(sizes[index].label, QString::number(at(samples, QStringLiteral("file")) / 1e6, 'f', 1), milliseconds(at(samples, backup)),
                       milliseconds(at(samples, shell)), QString::number(at(samples, backup) / at(samples, shell), 'f', 2),
                       milliseconds(at(samples, plain)), milliseconds(own), QString::number(own / at(samples, shell), 'f', 2)));
    }
    print();
    print(QStringLiteral("The same runs, fastest to slowest, ms."));
    print();
    print(QStringLiteral("| database | --apply --backup | shell .backup | --apply |"));
    print(QStringLiteral("|---|---:|---:|---:|"));
    for (std::size_t index = 0; index < sizes.size(); ++index)
        print(QStringLiteral("| %1 | %2 | %3 | %4 |")
                  .arg(sizes[index].label, range(measured[index].at(backup)), range(measured[index].at(shell)), range(measured[index].at(plain))));
    print();
    print(QStringLiteral("Peak resident size of the same runs (wait4), KiB."));
    print();
    print(QStringLiteral("| database | --apply --backup | shell .backup | --apply | with the backup less without |"));
    print(QStringLiteral("|---|---:|---:|---:|---:|"));
    const auto peak = [&](std::size_t index, const QString &side) { return at(measured[index], side + QStringLiteral("|peak")); };
    for (std::size_t index = 0; index < sizes.size(); ++index)
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
                  .arg(sizes[index].label)
                  .arg(peak(index, backup), 0, 'f', 0)
                  .arg(peak(index, shell), 0, 'f', 0)
                  .arg(peak(index, plain), 0, 'f', 0)
                  .arg(peak(index, backup) - peak(index, plain), 0, 'f', 0));
    print();
    if (!bench.traces()) {
        print(QStringLiteral("Where the time goes: strace is not installed, so no run was traced."));
    } else {
        print(QStringLiteral("Where the time goes: %1 more runs of each at each size under strace, tracing only the opens, the").arg(runs));
        print(QStringLiteral("syncs and the rename (through seccomp, so the copy's reads and writes run untraced); medians of"));
        print(QStringLiteral("each piece, ms, from the program's exec (so they need not add up exactly). Before the copy: start,"));
        print(QStringLiteral("the file opened and read up to the copy's first page. Syncing: the copy's fsync (the shell: its"));
        print(QStringLiteral("journal's and the copy's). After: the command's change, report and exit; the shell's exit."));
        print();
        print(QStringLiteral("| database | side | before the copy | copying pages | syncing | reading back, SHA-256 | naming, syncing the folder | after | exec to exit |"));
        print(QStringLiteral("|---|---|---:|---:|---:|---:|---:|---:|---:|"));
        for (std::size_t index = 0; index < sizes.size(); ++index) {
            for (const QString &side : {backup, shell}) {
                QStringList cells{sizes[index].label, side};
                // A piece a side lacks prints "-". The shell has no hash or name piece, and a run
                // whose steps were not found has only "whole".
                for (const char *piece : {"before", "copy", "sync", "hash", "name", "after", "whole"}) {
                    const auto found = measured[index].find(side + QLatin1Char('|') + QString::fromLatin1(piece));
                    cells << (found == measured[index].end() ? QStringLiteral("-") : milliseconds(median(found->second)));
                }
                print(QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
            }
        }
    }
    print();
    print(QStringLiteral("| target | measured | |"));
    print(QStringLiteral("|---|---:|---|"));
    const auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("missed"); };
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        // The target is met at a ratio of 1.5 or less: 450 ms against 300 ms gives 1.500 and
        // counts as met.
        const double ratio = at(measured[index], backup) / at(measured[index], shell);
        print(QStringLiteral("| --apply --backup at %1 within 1.5 x the shell's .backup | %2 x (%3 against %4 ms) | %5 |")
                  .arg(sizes[index].label, QString::number(ratio, 'f', 3), milliseconds(at(measured[index], backup)),
                       milliseconds(at(measured[index], shell)), verdict(ratio <= 1.5)));
    }
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        const double growth = peak(index, backup) - peak(index, plain);
        print(QStringLiteral("| peak at %1 within 16 MiB of --apply's without a backup | %2 KiB (%3 against %4 KiB) | %5 |")
                  .arg(sizes[index].label, QString::number(growth, 'f', 0), QString::number(peak(index, backup), 'f', 0),
                       QString::number(peak(index, plain), 'f', 0), verdict(growth <= 16 * 1024)));
    }
    return 0;
}

} // namespace bench
