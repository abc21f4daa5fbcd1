/*
 * Measures the patch program against the sqlite3 shell and a bare program on Qt Core and SQLite,
 * then prints Markdown tables of medians and a table of targets. Every run is a child process
 * started through the launcher beside `self`. Bench owns a temporary folder with one subfolder per
 * measurement and copies a fresh product database into place before each write. After each run it
 * checks that every side left the same written state, so a side that did less work raises an error
 * instead of reporting a better time. The shell's script needs the frequency the patch computed,
 * so a patch run or prepareCommandLine must come before any shell write. runBenchmark calls the
 * measurements in turn and prints their results.
 */
#include "Benchmark.h"

#include "ChildProcess.h"
#include "support/PatchTexts.h"
#include "desktop/Desktop.h"
#include "ProductDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

// The patch's name is the Reason of the history row that every side writes, and the checks look
// for it in quotes at the end of each written state.
const QString &Key = texts::PatchName;
const QString Shell = QStringLiteral("sqlite3");
// The command line's programs as this build made them, and the bare program on the same libraries.
const QString Command = QStringLiteral(OLBRA_BENCH_COMMAND);
// Built by this project and taking the same command line as Command, so invocation() treats the
// two alike.
const QString WindowProgram = QStringLiteral(OLBRA_BENCH_WINDOW_PROGRAM);
const QString Bare = QStringLiteral(OLBRA_BENCH_BARE);

// Takes the values by copy so it can sort them. It returns the middle value for an odd count, the
// mean of the two middle values for an even count, and 0 when there are none.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // For {3, 1, 2, 10}, sorting gives {1, 2, 3, 10}, middle is 2, and the result is (2 + 3) / 2 =
    // 2.5. For {4, 9, 1} it is 4.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Under 100 ms two decimals are kept and otherwise one: 0.0123 s gives "12.30" and 0.25 s gives
// "250.0".
QString milliseconds(double seconds) { return QString::number(seconds * 1000, 'f', seconds < 0.1 ? 2 : 1); }

// Plain double division to two decimals: 3 over 2 gives "1.50". A zero denominator gives inf or
// nan, not an error.
QString ratio(double numerator, double denominator) { return QString::number(numerator / denominator, 'f', 2); }

QString rowsLabel(qint64 rows)
{
    // Groups of three, as the table's readers count them.
    QString digits = QString::number(rows);
    // Inserting from the right end leftward keeps the positions still to come valid. "1000000" has
    // 7 digits, so a space at 4 gives "1000 000", then at 1 gives "1 000 000", and -2 stops.
    // "10000" gets one space at 2.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(' '));
    return digits;
}

// qPrintable converts to the local 8-bit encoding. An empty line prints just the newline, which
// separates the tables.
void print(const QString &line = {}) { std::printf("%s\n", qPrintable(line)); }

/// The three writes of Apply in the shell, in one transaction as the patch makes them: the
/// organism record with the frequency the patch computed, the first NH panel row, and the history
/// row unless the last row by rowid already carries the key.
QString shellScript(const QString &mlf)
{
    // The minor and revision numbers of this build go into the Minor and Build columns, as the
    // patch writes them.
    const olbra::ProgramVersion version = olbra::programVersion();
    // BEGIN IMMEDIATE takes the write lock before the first statement. The INSERT compares with IS
    // NOT, so an empty history, whose subquery yields NULL, still gets its row; a plain <> would
    // compare with NULL and insert nothing.
    return QStringLiteral(
               "BEGIN IMMEDIATE; UPDATE NHBASE SET PRO = 98, RES = 4, MLF = %1 WHERE ID = 1;\n"
               "UPDATE Panels SET lastupdated = '2008-01-18', DBVersion = '2.08'"
               " WHERE rowid = (SELECT rowid FROM Panels WHERE panelcode = 'NH' LIMIT 1);\n"
               "INSERT INTO updates (Date, Minor, Build, Reason)"
               " SELECT date('now', 'localtime'), %2, %3, '%4'"
               " WHERE (SELECT Reason FROM updates ORDER BY rowid DESC LIMIT 1) IS NOT '%4'; COMMIT;\n")
        .arg(mlf)
        .arg(version.minor)
        .arg(version.revision)
        .arg(Key);
}

/// The rows --status reads, in the shell: organism record 1, the NH panel rows, whether a history
/// row names the patch, and the history row added last.
QString shellReadScript()
{
    // The shell prints the rows of all four statements one after another, and checkCommandRun
    // compares that whole output between the shell and the bare program.
    return QStringLiteral("SELECT * FROM NHBASE WHERE ID = 1; SELECT * FROM Panels WHERE panelcode = 'NH';"
                          " SELECT count(*) FROM updates WHERE Reason = '%1'; SELECT * FROM updates ORDER BY rowid DESC LIMIT 1;")
        .arg(Key);
}

/// Samples by name, each a list of one value per run.
using Samples = std::map<QString, std::vector<double>>;

// One row of the data-work table: its label and every sample series by name. operator[] gives a
// series' median, or 0 for a series that was never recorded.
struct DataWork {
    QString label;
    Samples samples;
    double operator[](const QString &name) const
    {
        const auto found = samples.find(name);
        return found == samples.end() ? 0 : median(found->second);
    }
    bool has(const QString &name) const { return samples.count(name) != 0; }
};

class Bench {
public:
    // m_launcher is built from m_self, which is declared before it and so is already set. A folder
    // that cannot be made or a missing launcher stops the benchmark here, before anything is
    // measured.
    Bench(QString self, int runs)
        : m_self(std::move(self)), m_launcher(QFileInfo(m_self).absolutePath() + QStringLiteral("/olbra_bench_launch")), m_runs(runs)
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        if (!QFileInfo(m_launcher).isExecutable())
            throw std::runtime_error(QStringLiteral("%1 is missing: build the target olbra_bench").arg(m_launcher).toStdString());
        // The children must not read the person's own settings: an empty settings folder.
        QDir().mkpath(path(QStringLiteral("config")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
        // One folder per measurement, so the data-work, shell, start-up and command-line copies
        // never share a file.
        for (const char *folder : {"patch", "shell", "start", "command"})
            QDir().mkpath(path(QString::fromLatin1(folder)));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString database(const QString &folder) const { return path(folder) + QStringLiteral("/OLBRAData.mdb"); }

    // Runs one child through the launcher and names errors.txt in the temporary folder as its
    // errors file. With no program given, the child is this benchmark itself in one of its
    // --child- modes. It throws, with the child's errors and output, when the exit code differs
    // from expectedExit, or when a ready line was asked for and readySeconds stayed 0.
    ChildRun child(const QStringList &arguments, const QString &program = {}, const QByteArray &readyLine = {}, int expectedExit = 0)
    {
        const QString name = program.isEmpty() ? m_self : program;
        ChildRun run = runChild(m_launcher, name, arguments, path(QStringLiteral("errors.txt")), readyLine);
        if (run.exitCode != expectedExit || (!readyLine.isEmpty() && run.readySeconds == 0))
            throw std::runtime_error(QStringLiteral("%1 %2 failed (exit %3):\n%4")
                                         .arg(name, arguments.join(QLatin1Char(' ')))
                                         .arg(run.exitCode)
                                         .arg(QString::fromLocal8Bit(run.errors + run.output))
                                         .toStdString());
        return run;
    }

    QString shellVersion()
    {
        const ChildRun run = child({QStringLiteral("--version")}, Shell);
        // Keeps the first space-separated word of what the shell prints for --version.
        return QString::fromLocal8Bit(run.output).section(QLatin1Char(' '), 0, 0);
    }

    // Each patch run starts from a fresh copy of the unpatched source. The state it leaves is kept
    // for checkSameWork.
    ChildRun patchRun(const QString &source)
    {
        copyFile(source, database(QStringLiteral("patch")));
        ChildRun run = child({QStringLiteral("--child-apply"), path(QStringLiteral("patch"))});
        m_patchState = writtenState(database(QStringLiteral("patch")));
        return run;
    }

    // m_script must already be set. measureDataWork sets it after its first patch run and before
    // its first shell run.
    ChildRun shellRun(const QString &source)
    {
        copyFile(source, database(QStringLiteral("shell")));
        ChildRun run = child({database(QStringLiteral("shell")), m_script}, Shell);
        m_shellState = writtenState(database(QStringLiteral("shell")));
        return run;
    }

    // Both wrote the same, and the history grew by the one row of this patch.
    void checkSameWork(qint64 rows) const
    {
        // The written state must show rows + 1 between " | " marks (a source with 10 history rows
        // must show " | 11 | "), and it must end with the key in quotes.
        const QString expectedRows = QStringLiteral(" | %1 | ").arg(rows + 1);
        if (m_patchState != m_shellState || !m_patchState.contains(expectedRows)
            || !m_patchState.endsWith(QLatin1Char('\'') + Key + QLatin1Char('\'')))
            throw std::runtime_error(QStringLiteral("the patch and the shell did not do the same work:\n  patch: %1\n  shell: %2")
                                         .arg(m_patchState, m_shellState)
                                         .toStdString());
    }

    /// historyRows < 0: the history as the demo ships it.
    DataWork measureDataWork(qint64 historyRows)
    {
        // The count is read back from the file made, so the label and the check use the rows
        // actually present, even for the demo's own history.
        const QString source = path(QStringLiteral("source.mdb"));
        makeProductDatabase(source, historyRows);
        const qint64 rows = historyRowCount(source);
        DataWork work;
        work.label = historyRows < 0 ? QStringLiteral("%1 (demo as shipped)").arg(rows) : rowsLabel(rows);
        // A first round warms the file cache and gives the shell the frequency the patch computes.
        patchRun(source);
        // Set once from the first database patched and kept for every later size and for the
        // command line, so the shell always writes the same frequency.
        if (m_script.isEmpty())
            m_script = shellScript(storedMlfLiteral(database(QStringLiteral("patch"))));
        shellRun(source);
        checkSameWork(rows);

        Samples &samples = work.samples;
        // Each round has one patch run and one shell run, then one in-process click through the
        // real window.
        for (int round = 0; round < m_runs; ++round) {
            // Turn about, so that neither side always runs on a cache the other just warmed.
            for (int side = 0; side < 2; ++side) {
                // This picks the patch as the first side in even rounds and the second in odd
                // ones: round 0 runs patch then shell, round 1 shell then patch.
                if ((side + round) % 2 == 0) {
                    const ChildRun run = patchRun(source);
                    samples[QStringLiteral("patch")].push_back(run.seconds);
                    // Peak memory goes into the same map as the times, as a double, so median()
                    // serves both.
                    samples[QStringLiteral("patch peak")].push_back(static_cast<double>(run.peakKb));
                    // Each piece is the gap between two consecutive milestones of the child.
                    // "work" spans from ready to finished, and "exit" is whatever follows the last
                    // milestone until the process ends.
                    samples[QStringLiteral("loading")].push_back(milestone(run, "main"));
                    samples[QStringLiteral("open")].push_back(milestone(run, "ready") - milestone(run, "main"));
                    samples[QStringLiteral("PatchDatabase")].push_back(milestone(run, "patched") - milestone(run, "ready"));
                    samples[QStringLiteral("WriteUpdateHistory")].push_back(milestone(run, "history") - milestone(run, "patched"));
                    samples[QStringLiteral("FinishPatch")].push_back(milestone(run, "finished") - milestone(run, "history"));
                    samples[QStringLiteral("work")].push_back(milestone(run, "finished") - milestone(run, "ready"));
                    samples[QStringLiteral("exit")].push_back(run.seconds - milestone(run, "finished"));
                } else {
                    const ChildRun run = shellRun(source);
                    samples[QStringLiteral("shell")].push_back(run.seconds);
                    samples[QStringLiteral("shell peak")].push_back(static_cast<double>(run.peakKb));
                }
            }
            // Compares the states left by this round's two runs, not those of an earlier round.
            checkSameWork(rows);
            // The click also starts from a fresh copy. Its state then replaces m_patchState, so
            // the real window's Apply must match the shell's writes too.
            copyFile(source, database(QStringLiteral("patch")));
            const ChildRun click = child({QStringLiteral("--child-click"), path(QStringLiteral("patch"))});
            // Timed from the child's own click milestone, so start-up and window building are left
            // out.
            samples[QStringLiteral("click")].push_back(milestone(click, "finished") - milestone(click, "click"));
            m_patchState = writtenState(database(QStringLiteral("patch")));
            checkSameWork(rows);
        }
        // Every copy is removed, so the next size starts with no leftover files.
        QFile::remove(source);
        QFile::remove(database(QStringLiteral("patch")));
        QFile::remove(database(QStringLiteral("shell")));
        return work;
    }

    /// Each side started and ended with no work: what process start alone costs.
    DataWork measureIdle()
    {
        DataWork idle;
        idle.label = QStringLiteral("none: start and exit only");
        // Round -1 runs both sides only to warm the caches and is not recorded.
        for (int round = -1; round < m_runs; ++round) {
            const ChildRun patch = child({QStringLiteral("--child-idle")});
            // The shell's start-and-exit is printing its version. No database is opened by either
            // side.
            const ChildRun shell = child({QStringLiteral("--version")}, Shell);
            if (round < 0)
                continue;
            idle.samples[QStringLiteral("patch")].push_back(patch.seconds);
            idle.samples[QStringLiteral("patch peak")].push_back(static_cast<double>(patch.peakKb));
            idle.samples[QStringLiteral("shell")].push_back(shell.seconds);
            idle.samples[QStringLiteral("shell peak")].push_back(static_cast<double>(shell.peakKb));
        }
        return idle;
    }

    std::pair<Samples, Samples> measureStartUp()
    {
        // Start-up runs only read this one database, so it is made once and never copied again.
        makeProductDatabase(database(QStringLiteral("start")));
        Samples patch, bare;
        // The first of each warms the caches of Qt's plugins and fonts; it is not counted.
        for (int round = -1; round < m_runs; ++round) {
            for (int side = 0; side < 2; ++side) {
                // The + 2 keeps the sum non-negative in round -1, so the turns alternate from the
                // warming round on. Round -1 starts with the bare dialog and round 0 with the
                // patch.
                if ((side + round + 2) % 2 == 0) {
                    const ChildRun run = child({QStringLiteral("--child-start-up"), path(QStringLiteral("start"))}, {}, "ready");
                    if (round < 0)
                        continue;
                    patch[QStringLiteral("ready")].push_back(run.readySeconds);
                    patch[QStringLiteral("loading")].push_back(milestone(run, "main"));
                    patch[QStringLiteral("application")].push_back(milestone(run, "application") - milestone(run, "main"));
                    // Measured from window_start to window_built, so any time between the
                    // application and window_start falls in no piece.
                    patch[QStringLiteral("window")].push_back(milestone(run, "window_built") - milestone(run, "window_start"));
                    patch[QStringLiteral("show")].push_back(milestone(run, "connection") - milestone(run, "window_built"));
                    patch[QStringLiteral("database")].push_back(milestone(run, "main_returned") - milestone(run, "connection"));
                    patch[QStringLiteral("paint")].push_back(milestone(run, "painted") - milestone(run, "main_returned"));
                } else {
                    const ChildRun run = child({QStringLiteral("--child-bare-dialog")}, {}, "ready");
                    if (round < 0)
                        continue;
                    bare[QStringLiteral("ready")].push_back(run.readySeconds);
                    bare[QStringLiteral("loading")].push_back(milestone(run, "main"));
                    bare[QStringLiteral("application")].push_back(milestone(run, "application") - milestone(run, "main"));
                    // The bare dialog has no window_built milestone, so its window piece runs from
                    // application to main_returned and includes showing the dialog.
                    bare[QStringLiteral("window")].push_back(milestone(run, "main_returned") - milestone(run, "application"));
                    bare[QStringLiteral("paint")].push_back(milestone(run, "painted") - milestone(run, "main_returned"));
                }
            }
        }
        return {patch, bare};
    }

    /// The command line as whole processes beside the shell, the bare program and the window program,
    /// each job on a fresh copy of the demo database as shipped; the sides take turns going first.
    /// Samples by "job|side" (seconds) and "job|side|peak" (KiB).
    Samples measureCommandLine(int rounds)
    {
        const QString source = path(QStringLiteral("source.mdb"));
        const QString file = database(QStringLiteral("command"));
        // Also sets m_script when no data-work run has done so, as happens with the command line
        // alone.
        const QString applied = prepareCommandLine(source, file);
        Samples samples;
        QByteArray shellRows;
        // Round -1 warms the file cache; it is not counted.
        for (int round = -1; round < rounds; ++round) {
            for (const QString &job : CommandJobs) {
                for (qsizetype turn = 0; turn < CommandSides.size(); ++turn) {
                    // The side that goes first moves each round: round -1 starts with command,
                    // round 0 with shell, round 1 with bare, round 2 with window program.
                    const QString &side = CommandSides.at((turn + round + 1) % CommandSides.size());
                    const Invocation call = invocation(job, side, file);
                    // Every job of every side gets a fresh copy, so --apply and --status always
                    // meet the unpatched file.
                    copyFile(source, file);
                    const ChildRun run = child(call.arguments, call.program, {}, call.exitCode);
                    // The warming round is checked too. In round -1 the shell is the first side
                    // that is not ours to run --status, so its output becomes shellRows.
                    checkCommandRun(job, side, run, file, applied, shellRows);
                    if (round < 0)
                        continue;
                    samples[job + QLatin1Char('|') + side].push_back(run.seconds);
                    samples[job + QLatin1Char('|') + side + QStringLiteral("|peak")].push_back(static_cast<double>(run.peakKb));
                }
            }
        }
        QFile::remove(source);
        QFile::remove(file);
        return samples;
    }

    /// The instructions each side executes for each job, user space and the dynamic loader
    /// included, counted by callgrind: a figure that other work on the machine does not move.
    /// Empty when valgrind is not installed.
    Samples countCommandLineInstructions()
    {
        // Without valgrind nothing is counted, and printCommandLineInstructions prints a line
        // saying so.
        const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
        if (valgrind.isEmpty())
            return {};
        const QString source = path(QStringLiteral("source.mdb"));
        const QString file = database(QStringLiteral("command"));
        const QString applied = prepareCommandLine(source, file);
        Samples counts;
        QByteArray shellRows;
        for (const QString &job : CommandJobs) {
            for (const QString &side : CommandSides) {
                const Invocation call = invocation(job, side, file);
                copyFile(source, file);
                // valgrind runs the side's program and arguments under callgrind. The profile file
                // is discarded, and only the summary that valgrind writes to the child's errors is
                // used.
                const ChildRun run = child(QStringList{QStringLiteral("--tool=callgrind"), QStringLiteral("--callgrind-out-file=/dev/null"),
                                                       call.program}
                                               + call.arguments,
                                           valgrind, {}, call.exitCode);
                checkCommandRun(job, side, run, file, applied, shellRows);
                // "Collected : " is twelve characters long. The count runs from there to the end
                // of that line, so "Collected : 1234567" yields 1234567.
                const qsizetype at = run.errors.indexOf("Collected : ");
                if (at < 0)
                    throw std::runtime_error(QStringLiteral("callgrind counted nothing for the %1 of the %2").arg(job, side).toStdString());
                // One run per job and side, so each series holds a single count, which the printer
                // reads with front().
                counts[job + QLatin1Char('|') + side].push_back(run.errors.mid(at + 12).split('\n').first().trimmed().toDouble());
            }
        }
        QFile::remove(source);
        QFile::remove(file);
        return counts;
    }

    // The order of CommandSides sets which side goes first in each round of measureCommandLine,
    // and the column order of the peak table.
    static inline const QStringList CommandJobs{QStringLiteral("start and exit"), QStringLiteral("--status"), QStringLiteral("--apply")};
    static inline const QStringList CommandSides{QStringLiteral("command"), QStringLiteral("shell"), QStringLiteral("bare"),
                                                 QStringLiteral("window program")};

private:
    // exitCode is the code child() must see for the run to count. It stays 0 unless invocation()
    // sets it for --status.
    struct Invocation {
        QString program;
        QStringList arguments;
        int exitCode = 0;
    };

    // The demo database as shipped at `source`, and what the command's --apply leaves in a copy of
    // it at `file`, which every side's writes must leave too. The shell writes the frequency the
    // patch computes, taken from that copy.
    QString prepareCommandLine(const QString &source, const QString &file)
    {
        makeProductDatabase(source);
        copyFile(source, file);
        // The command's own --apply, run once and not timed, makes the reference state that every
        // later --apply of any side must reproduce.
        child({QStringLiteral("--apply"), QStringLiteral("--database"), file}, Command);
        const QString applied = writtenState(file);
        // Without the quoted key at the end, no history row was added, and the benchmark stops
        // before timing anything.
        if (!applied.endsWith(QLatin1Char('\'') + Key + QLatin1Char('\'')))
            throw std::runtime_error(QStringLiteral("--apply did not add the patch's history row: %1").arg(applied).toStdString());
        if (m_script.isEmpty())
            m_script = shellScript(storedMlfLiteral(file));
        return applied;
    }

    // What each side runs for a job. --status on a database without the patch ends with 4.
    Invocation invocation(const QString &job, const QString &side, const QString &file) const
    {
        const bool status = job == QLatin1String("--status");
        const bool apply = job == QLatin1String("--apply");
        if (side == QLatin1String("shell")) {
            if (status)
                return {Shell, {QStringLiteral("-readonly"), file, shellReadScript()}};
            if (apply)
                return {Shell, {file, m_script}};
            return {Shell, {QStringLiteral("-version")}};
        }
        if (side == QLatin1String("bare")) {
            if (status)
                return {Bare, {QStringLiteral("--read"), file, shellReadScript()}};
            if (apply)
                return {Bare, {QStringLiteral("--write"), file, m_script}};
            return {Bare, {QStringLiteral("--version")}};
        }
        // The command and the window program take the same arguments for both jobs. For start and
        // exit both print --version, while the shell uses -version.
        const QString program = side == QLatin1String("command") ? Command : WindowProgram;
        if (status || apply)
            return {program, {job, QStringLiteral("--database"), file}, status ? 4 : 0};
        return {program, {QStringLiteral("--version")}};
    }

    // Each side did the job: the same rows read, the same writes left in the file.
    void checkCommandRun(const QString &job, const QString &side, const ChildRun &run, const QString &file, const QString &applied,
                         QByteArray &shellRows) const
    {
        // "ours" means the command and the window program. Their --status verdict is their exit
        // code, so only that they printed something is checked.
        const bool ours = side == QLatin1String("command") || side == QLatin1String("window program");
        QString wrong;
        if (job == QLatin1String("--status")) {
            // The command and the window program said "not applied" by their exit code.
            if (ours && run.output.isEmpty())
                wrong = QStringLiteral("reported nothing");
            else if (!ours && shellRows.isEmpty())
                shellRows = run.output;
            if (!ours && (run.output.isEmpty() || run.output != shellRows))
                wrong = QStringLiteral("did not read the rows the shell read");
        } else if (job == QLatin1String("--apply")) {
            // --apply is checked by the file it leaves, not by its output: every side must leave
            // exactly the state the command left in prepareCommandLine.
            if (writtenState(file) != applied)
                wrong = QStringLiteral("left %1 where the command left %2").arg(writtenState(file), applied);
        } else if (run.output.isEmpty()) {
            // Start and exit only needs some output, the version line.
            wrong = QStringLiteral("printed no version");
        }
        if (!wrong.isEmpty())
            throw std::runtime_error(QStringLiteral("%1 of the %2 %3:\n%4").arg(job, side, wrong, QString::fromLocal8Bit(run.output)).toStdString());
    }

private:
    QTemporaryDir m_dir;
    QString m_self;
    QString m_launcher;
    int m_runs;
    QString m_script;
    QString m_patchState;
    QString m_shellState;
};

QString loadAverage()
{
    // The file's first three space-separated fields are the 1, 5 and 15 minute loads. Where it
    // cannot be opened, "unknown" is printed.
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// A dash stands for a series that was never recorded, for example "show" and "database" for the
// bare dialog.
QString medianMs(const Samples &samples, const QString &name)
{
    const auto found = samples.find(name);
    return found == samples.end() ? QStringLiteral("-") : milliseconds(median(found->second));
}

/// The command line's table: each side's median, and its ratio to the shell's.
void printCommandLine(const Samples &samples, int rounds)
{
    print(QStringLiteral("The command line as whole processes, timed from fork to exit: medians of %1 runs, ms, each run on a").arg(rounds));
    print(QStringLiteral("fresh copy of the demo database as shipped (the patch not applied); the sides take turns going first."));
    print(QStringLiteral("command: olbra-patch-nh0108 (Qt Core and SQLite). shell: sqlite3 reading the rows --status reads"));
    print(QStringLiteral("(-readonly), or making the writes of --apply in one transaction. bare: a program on Qt Core and SQLite"));
    print(QStringLiteral("alone, with a QCoreApplication, handing the shell's SQL to the engine: the floor of those libraries."));
    print(QStringLiteral("window program: OLBRADURADIRURI (Qt Widgets too) taking the same command line. Start and exit:"));
    print(QStringLiteral("--version (the shell: -version)."));
    print();
    print(QStringLiteral("| job | command | shell | ratio | bare | ratio | window program | ratio |"));
    print(QStringLiteral("|---|---:|---:|---:|---:|---:|---:|---:|"));
    for (const QString &job : Bench::CommandJobs) {
        // samples.at throws for a missing "job|side" key, so every job must have been measured on
        // every side before printing.
        const auto at = [&](const QString &side) { return median(samples.at(job + QLatin1Char('|') + side)); };
        const double shell = at(QStringLiteral("shell"));
        QStringList cells{job, milliseconds(at(QStringLiteral("command"))), milliseconds(shell),
                          ratio(at(QStringLiteral("command")), shell)};
        for (const char *side : {"bare", "window program"})
            cells << milliseconds(at(QString::fromLatin1(side))) << ratio(at(QString::fromLatin1(side)), shell);
        print(QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
    }
    print();
    print(QStringLiteral("Peak resident size of the same runs (wait4), KiB."));
    print();
    print(QStringLiteral("| job | command | shell | bare | window program |"));
    print(QStringLiteral("|---|---:|---:|---:|---:|"));
    for (const QString &job : Bench::CommandJobs) {
        QStringList cells{job};
        for (const QString &side : Bench::CommandSides)
            cells << QString::number(median(samples.at(job + QLatin1Char('|') + side + QStringLiteral("|peak"))), 'f', 0);
        print(QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
    }
}

/// The instruction counts, in millions, and their ratio to the shell's.
void printCommandLineInstructions(const Samples &counts)
{
    print();
    if (counts.empty()) {
        print(QStringLiteral("Instructions: valgrind is not installed, so none were counted."));
        return;
    }
    print(QStringLiteral("Instructions executed by one run of each (callgrind, the dynamic loader included), millions."));
    print();
    print(QStringLiteral("| job | command | shell | ratio | bare | ratio | window program | ratio |"));
    print(QStringLiteral("|---|---:|---:|---:|---:|---:|---:|---:|"));
    for (const QString &job : Bench::CommandJobs) {
        // Each series holds the single count from one callgrind run.
        const auto at = [&](const char *side) { return counts.at(job + QLatin1Char('|') + QString::fromLatin1(side)).front(); };
        const auto millions = [](double count) { return QString::number(count / 1e6, 'f', 2); };
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                  .arg(job, millions(at("command")), millions(at("shell")), ratio(at("command"), at("shell")), millions(at("bare")),
                       ratio(at("bare"), at("shell")), millions(at("window program")), ratio(at("window program"), at("shell"))));
    }
}

/// The command line's targets, as rows of the targets table.
void printCommandLineTargets(const Samples &samples)
{
    for (const char *job : {"--status", "--apply"}) {
        const QString name = QString::fromLatin1(job);
        const double command = median(samples.at(name + QStringLiteral("|command")));
        const double shell = median(samples.at(name + QStringLiteral("|shell")));
        // Medians are compared: a command median of 5 ms against a shell median of 2 ms gives 2.50
        // x, still met, while 2.51 x would be missed.
        print(QStringLiteral("| command %1 within 2.5 x the shell's | %2 x | %3 |")
                  .arg(name)
                  .arg(command / shell, 0, 'f', 2)
                  .arg(command / shell <= 2.5 ? QStringLiteral("met") : QStringLiteral("missed")));
    }
}

} // namespace

// Any failed or mismatched child makes Bench throw std::runtime_error, so no table is printed from
// bad runs. Once everything is printed, 0 is returned whether the targets were met or missed.
int runBenchmark(const QString &self, int runs, bool commandLineOnly)
{
    // Bench comes first: it makes the folders and environment that even the shell-version child
    // already uses.
    Bench bench(self, runs);
    const QString loadBefore = loadAverage();
    const QString shellVersion = bench.shellVersion();
    // A whole run of the command takes a few ms: more runs for the same steadiness.
    const int commandRounds = runs * 5;

    // With commandLineOnly, the data-work, idle and start-up measurements are skipped, and only
    // the command line's tables and targets are printed.
    if (commandLineOnly) {
        std::fprintf(stderr, "measuring the command line...\n");
        const Samples commandLine = bench.measureCommandLine(commandRounds);
        std::fprintf(stderr, "counting the command line's instructions...\n");
        const Samples instructions = bench.countCommandLineInstructions();
        print(QStringLiteral("OLBRA patch benchmark, the command line alone."));
        print(QStringLiteral("SQLite library %1 (patch), sqlite3 shell %2.").arg(QString::fromLatin1(sqlite3_libversion()), shellVersion));
        print(QStringLiteral("Load average (1, 5, 15 min) before: %1; after: %2.").arg(loadBefore, loadAverage()));
        print();
        printCommandLine(commandLine, commandRounds);
        printCommandLineInstructions(instructions);
        print();
        print(QStringLiteral("| target | measured | |"));
        print(QStringLiteral("|---|---:|---|"));
        printCommandLineTargets(commandLine);
        return 0;
    }

    std::vector<DataWork> works;
    // -1 asks for the demo's history as shipped, then 10, 10 000 and 1 000 000 rows. The targets
    // below rely on this order through works[1] and works.back().
    for (const qint64 rows : {-1LL, 10LL, 10000LL, 1000000LL}) {
        std::fprintf(stderr, "measuring the data work with %s history rows...\n", rows < 0 ? "the demo's" : qPrintable(rowsLabel(rows)));
        works.push_back(bench.measureDataWork(rows));
    }
    std::fprintf(stderr, "measuring process start alone...\n");
    const DataWork idle = bench.measureIdle();
    std::fprintf(stderr, "measuring start-up...\n");
    const auto [startPatch, startBare] = bench.measureStartUp();
    std::fprintf(stderr, "measuring the command line...\n");
    const Samples commandLine = bench.measureCommandLine(commandRounds);
    std::fprintf(stderr, "counting the command line's instructions...\n");
    const Samples instructions = bench.countCommandLineInstructions();

    const QString patch = QStringLiteral("patch");
    print(QStringLiteral("OLBRA patch benchmark: medians of %1 runs, on identical copies of the demo product database.").arg(runs));
    print(QStringLiteral("SQLite library %1 (patch), sqlite3 shell %2. Times in ms, memory in KiB.")
              .arg(QString::fromLatin1(sqlite3_libversion()), shellVersion));
    // Other work on the machine moves every figure; the load says how busy it was.
    print(QStringLiteral("Load average (1, 5, 15 min) before: %1; after: %2.").arg(loadBefore, loadAverage()));
    print();
    print(QStringLiteral("Data work of Apply against the sqlite3 shell doing the same three writes, in one transaction."));
    print(QStringLiteral("Both run as whole processes, timed from fork to exit, start-up's open included; peak is each"));
    print(QStringLiteral("process's own maximum resident size (wait4). In-process: Apply's data work alone, timed inside the"));
    print(QStringLiteral("patch's process, with the window kept in memory, and with the real window offscreen (a click on Apply)."));
    print(QStringLiteral("The last row starts and ends each program with no work (the shell prints its version)."));
    print();
    print(QStringLiteral("| history rows | patch | shell | ratio | patch peak | shell peak | patch in-process | real window in-process |"));
    print(QStringLiteral("|---:|---:|---:|---:|---:|---:|---:|---:|"));
    // The idle row is added to a copy, so works keeps only the history sizes for the breakdown
    // table and the targets.
    std::vector<DataWork> rows = works;
    rows.push_back(idle);
    for (const DataWork &work : rows) {
        // QString::arg is chained in groups because the numeric peaks need the double overload.
        // For the idle row, "work" and "click" print as "-".
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                  .arg(work.label, milliseconds(work[patch]), milliseconds(work[QStringLiteral("shell")]),
                       ratio(work[patch], work[QStringLiteral("shell")]))
                  .arg(work[QStringLiteral("patch peak")], 0, 'f', 0)
                  .arg(work[QStringLiteral("shell peak")], 0, 'f', 0)
                  .arg(medianMs(work.samples, QStringLiteral("work")), medianMs(work.samples, QStringLiteral("click"))));
    }
    print();
    print(QStringLiteral("Where the patch's process time goes (medians of each piece, so they need not add up exactly)."));
    print();
    print(QStringLiteral("| history rows | loading (fork to main) | start-up's open | PatchDatabase | WriteUpdateHistory | FinishPatch | exit |"));
    print(QStringLiteral("|---:|---:|---:|---:|---:|---:|---:|"));
    for (const DataWork &work : works) {
        QStringList cells{work.label};
        for (const char *piece : {"loading", "open", "PatchDatabase", "WriteUpdateHistory", "FinishPatch", "exit"})
            cells << medianMs(work.samples, QString::fromLatin1(piece));
        print(QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
    }

    print();
    print(QStringLiteral("Start-up to the ready window (database open, prompt shown, first paint; offscreen), from fork to the"));
    print(QStringLiteral("ready line, against a bare 410x231 QDialog started the same way; then the same split into pieces."));
    print();
    // Both medians are of the time from fork to each child's ready line, in the rounds after
    // warming.
    const double startUp = median(startPatch.at(QStringLiteral("ready")));
    const double bare = median(startBare.at(QStringLiteral("ready")));
    print(QStringLiteral("| | patch | bare dialog | ratio |"));
    print(QStringLiteral("|---|---:|---:|---:|"));
    print(QStringLiteral("| to the ready window | %1 | %2 | %3 |").arg(milliseconds(startUp), milliseconds(bare), ratio(startUp, bare)));
    const std::pair<const char *, const char *> pieces[] = {
        {"loading", "loading the program (fork to main)"},
        {"application", "QApplication"},
        {"window", "building the window (bare: and showing it)"},
        {"show", "Form_Load, show, settings"},
        {"database", "opening the database, status texts"},
        {"paint", "to the first paint"},
    };
    // The ratio cell stays empty. Pieces a side never records print as "-".
    for (const auto &[key, label] : pieces)
        print(QStringLiteral("| %1 | %2 | %3 | |")
                  .arg(QString::fromLatin1(label), medianMs(startPatch, QString::fromLatin1(key)), medianMs(startBare, QString::fromLatin1(key))));

    print();
    printCommandLine(commandLine, commandRounds);
    printCommandLineInstructions(instructions);

    // works[1] is the 10-row database and works.back() the 1 000 000-row one.
    const DataWork &few = works[1];
    const DataWork &many = works.back();
    const double fewRatio = few[patch] / few[QStringLiteral("shell")];
    const double manyRatio = many[patch] / many[QStringLiteral("shell")];
    // The growth of the patch's median peak from 10 to 1 000 000 history rows, checked against 5
    // MiB, that is 5 * 1024 KiB.
    const double growthKb = many[QStringLiteral("patch peak")] - few[QStringLiteral("patch peak")];
    // Times to the ready window: 120 ms against a 100 ms bare dialog gives 1.20, just within the
    // 1.2 target.
    const double startRatio = startUp / bare;
    const auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("missed"); };
    print();
    print(QStringLiteral("| target | measured | |"));
    print(QStringLiteral("|---|---:|---|"));
    print(QStringLiteral("| data work at 10 history rows within 1.5 x the shell's | %1 x | %2 |").arg(fewRatio, 0, 'f', 2).arg(verdict(fewRatio <= 1.5)));
    print(QStringLiteral("| peak memory at 1 000 000 rows within 5 MiB of 10 rows | %1 KiB | %2 |")
              .arg(growthKb, 0, 'f', 0)
              .arg(verdict(growthKb <= 5 * 1024)));
    print(QStringLiteral("| data work at 1 000 000 rows within 2 x the shell's | %1 x | %2 |").arg(manyRatio, 0, 'f', 2).arg(verdict(manyRatio <= 2)));
    print(QStringLiteral("| start-up within 1.2 x the bare dialog's | %1 x | %2 |").arg(startRatio, 0, 'f', 2).arg(verdict(startRatio <= 1.2)));
    printCommandLineTargets(commandLine);
    return 0;
}

} // namespace bench
