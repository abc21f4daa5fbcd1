#include "cli/CommandLine.h"

#include "cli/Console.h"
#include "cli/Output.h"
#include "cli/RunReport.h"
#include "data/ScratchFile.h"
#include "cli/UnseenWindow.h"
#include "desktop/Version.h"
#include "data/WriteChecks.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <csignal>
#include <optional>

using olbra::Failure;
using modPatch::PatchPresence;

namespace CommandLine {

namespace {

// What the database behind the connection holds of the patch, or nothing when it cannot be read.
// Reported with a context of the command line's own only when asked to report it.
std::optional<PatchPresence> inspect(olbra::DataConnection &connection, bool report)
{
    try {
        return modPatch::InspectPatch(connection);
    } catch (const Failure &error) {
        if (report)
            modERR::ReportError(error, QStringLiteral("Read the Patch from DataFile"));
        return std::nullopt;
    }
}

// Reads again what the file holds, as a script would, with a connection of its own that writes
// nothing. What cannot be read stays unknown: the run has told its outcome.
std::optional<PatchPresence> readBack(const QString &file)
{
    olbra::DataConnection connection;
    connection.setReadOnly(true);
    connection.setDataFile(file);
    try {
        connection.OpenConnection();
        if (connection.IsConnected())
            return inspect(connection, false);
    } catch (const Failure &) {
    }
    return std::nullopt;
}

/// One run of --status or --apply.
class Run {
public:
    Run(bool apply, const std::optional<QString> &file, const std::optional<QString> &backup)
        : m_console(!apply), m_state([] { return std::make_unique<UnseenWindow>(); }), m_file(file)
    {
        m_report.apply = apply;
        m_report.started = QDateTime::currentDateTime();
        m_state.writeOnlyWhatIsMissing = apply;
        m_state.backupFile = backup;
    }

    /// Does what was asked, filling in the report. A failure that escapes it leaves the exit code
    /// at UncaughtFailure, and the console has kept it for the report.
    void execute()
    {
        modPatch::SetPatchTexts();
        modPatch::window().Show();
        if (!m_file)
            modPatch::ReadDataPath();
        const modPatch::Opened opened = modPatch::OpenDataFile(m_file);
        if (opened == modPatch::Opened::Open) {
            m_report.database = m_state.gConn->openFile();
            m_report.exitCode = m_report.apply ? apply() : status();
            return;
        }
        if (m_file)
            m_report.database = QFileInfo(*m_file).absoluteFilePath();
        if (opened == modPatch::Opened::NotFound) {
            m_report.exitCode = olbra::ExitCode::NoDatabase;
            return;
        }
        if (m_report.database.isEmpty())
            m_report.database = unusableFile();
        // What the file holds can still be told when only writing it was refused.
        if (m_report.apply && !m_report.database.isEmpty())
            m_report.after = readBack(m_report.database);
        m_report.action = Action::Fail;
        m_report.exitCode = modPatch::FailureExitCode(olbra::ExitCode::DatabaseUnusable);
    }

    /// The report, with every error and notice of the run.
    const RunReport &finish()
    {
        m_report.errors = m_console.reports();
        if (m_report.exitCode == olbra::ExitCode::NoDatabase)
            m_report.errors.append({olbra::ErrorCode::DatabaseNotFound,
                                    m_console.notices().isEmpty() ? QStringLiteral("No product database was found.") : m_console.notices().last(),
                                    QStringLiteral("Find the product database")});
        return m_report;
    }

private:
    // The file that was found but could not be used: the one given, else the first of the places
    // looked in that holds a file.
    QString unusableFile() const
    {
        const QString beside = olbra::desktopInUse().programFolder() + QLatin1Char('/') + olbra::DataConnection::fileName();
        for (const QString &candidate : {beside, m_state.gDataPath})
            if (!candidate.isEmpty() && QFileInfo::exists(candidate))
                return QFileInfo(candidate).absoluteFilePath();
        return {};
    }

    int status()
    {
        m_report.after = inspect(*m_state.gConn, true);
        m_state.gConn.reset();
        if (!m_report.after) {
            m_report.action = Action::Fail;
            return modPatch::FailureExitCode(olbra::ExitCode::DatabaseUnusable);
        }
        // What --apply would do, in the order it would meet it: opening the file to write, then
        // its checks, then what it finds to write.
        if (const std::optional<Failure> refused = olbra::writeRefusal(m_report.database)) {
            m_console.keep({refused->number(), refused->description(), QStringLiteral("Apply would open the data file to write")});
            m_report.action = Action::Fail;
            return olbra::ExitCode::DatabaseUnusable;
        }
        if (const std::optional<Failure> &refused = m_report.after->refusal) {
            m_console.keep({refused->number(), refused->description(), QStringLiteral("Apply would refuse")});
            m_report.action = Action::Refuse;
            return olbra::ExitCode::Refused;
        }
        m_report.writes = modPatch::PlannedWrites(*m_report.after);
        m_report.action = m_report.writes.any() ? Action::Write : Action::Nothing;
        return exitCodeOf(m_report.after->state());
    }

    int apply()
    {
        const bool applied = modPatch::ApplyPatch();
        m_report.outcome = applied ? modPatch::Outcome::Applied : modPatch::Outcome::NotApplied;
        m_report.before = m_state.found;
        m_report.backup = m_state.backup;
        m_report.writes = m_state.written;
        m_report.changed = m_state.written.any();
        m_report.after = readBack(m_report.database);
        const int code = modPatch::RunExitCode();
        if (applied)
            m_report.action = m_report.changed ? Action::Write : Action::Nothing;
        else
            m_report.action = code == olbra::ExitCode::Refused ? Action::Refuse : Action::Fail;
        return code;
    }

    Console m_console;
    modPatch::PatchState m_state;
    std::optional<QString> m_file;
    RunReport m_report;
};

// Parses the arguments and does what they ask; the exit code.
int runParsed()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Applies the OLBRA patch \"Patch NH0108-NH PRO-Negative N. gonorrhoeae Update\" to the product database, "
        "or reports whether a database carries it. Without arguments the patch window opens.\n\n"
        "Exit codes: 0 applied, now or by an earlier run (--status: applied); 1 no product database found; "
        "2 a wrong command line; 3 a failure no routine caught; "
        "4 not applied (--status: none of the patch's changes are there); 5 --status: partly applied; "
        "6 the database could not be opened, read or written (--status: where --apply would fail so); "
        "7 no display for the window; "
        "8 refused: newer, an unreadable version or a record layout the patch cannot use (running again will not help); "
        "9 busy: another program held the database past the wait (try again later); "
        "10 the report could not be written."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help and ends."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Shows the patch's name and version and ends."));
    const QCommandLineOption status(QStringLiteral("status"),
                                    QStringLiteral("Reports whether the product database carries the patch and what --apply would do; changes nothing."));
    const QCommandLineOption apply(QStringLiteral("apply"), QStringLiteral("Applies the patch without a window."));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Uses exactly this product database file instead of looking for one."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Writes one JSON object instead of text (with --status or --apply)."));
    const QCommandLineOption backup(QStringLiteral("backup"),
                                    QStringLiteral("With --apply: before the first write, writes a copy of the database to FILE, a new file "
                                                   "(none when nothing is to be changed or the patch is refused)."),
                                    QStringLiteral("FILE"));
    parser.addOptions({help, version, status, apply, database, json, backup});

    const auto usage = [&](const QString &error) {
        Output::print(stderr, QStringLiteral("%1: %2\n\n").arg(QCoreApplication::applicationName(), error) + parser.helpText());
        return olbra::ExitCode::WrongCommandLine;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        Output::print(stdout, parser.helpText());
        return olbra::ExitCode::Normal;
    }
    if (parser.isSet(version)) {
        Output::print(stdout, QStringLiteral("%1 %2\n%3\n").arg(ProgramName, QLatin1String(olbra::version::Text),
                                                               QStringLiteral("Patch NH0108-NH PRO-Negative N. gonorrhoeae Update")));
        return olbra::ExitCode::Normal;
    }
    if (parser.isSet(status) == parser.isSet(apply))
        return usage(QStringLiteral("give one of --status and --apply"));
    if (parser.values(database).size() > 1)
        return usage(QStringLiteral("give --database once"));
    const std::optional<QString> file = parser.isSet(database) ? std::optional<QString>(parser.value(database)) : std::nullopt;
    if (file && file->isEmpty())
        return usage(QStringLiteral("--database needs the name of a file"));

    if (parser.isSet(backup) && !parser.isSet(apply))
        return usage(QStringLiteral("--backup goes with --apply"));
    if (parser.values(backup).size() > 1 || (parser.isSet(backup) && parser.value(backup).isEmpty()))
        return usage(QStringLiteral("give --backup once, with the name of a new file"));
    const std::optional<QString> copy =
        parser.isSet(backup) ? std::optional<QString>(QFileInfo(parser.value(backup)).absoluteFilePath()) : std::nullopt;

    // The report is made whole and written once, a failure no routine caught included.
    Run run(parser.isSet(apply), file, copy);
    olbra::runGuarded([&] { run.execute(); });
    const RunReport &report = run.finish();
    Output::print(stdout, parser.isSet(json) ? report.json() : report.text());
    return report.exitCode;
}

} // namespace

int run(int argc, char *argv[])
{
    Output::guardStandardStreams();
    // A reader that goes away (`| head`) is a lost report, told by the exit code, not a signal
    // that ends the run with nothing said.
    std::signal(SIGPIPE, SIG_IGN);
    // A request to end leaves no private copy and no unfinished backup behind.
    olbra::ScratchFile::removeOnTermination();
    QCoreApplication application(argc, argv);
    const int code = runParsed();
    return Output::reportLost() ? Output::endWithLostReport() : code;
}

} // namespace CommandLine
