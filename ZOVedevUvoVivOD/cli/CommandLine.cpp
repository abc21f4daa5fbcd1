#include "CommandLine.h"

#include "Console.h"
#include "Output.h"
#include "RunReport.h"
#include "UnseenWindow.h"
#include "Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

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

/// One run of --status or --apply.
class Run {
public:
    Run(bool apply, const std::optional<QString> &file)
        : m_console(!apply), m_state([] { return std::make_unique<UnseenWindow>(); }), m_file(file)
    {
        m_report.apply = apply;
    }

    /// Does what was asked; the exit code, with the report filled in.
    int execute()
    {
        modPatch::SetPatchTexts();
        modPatch::window().Show();
        if (!m_file)
            modPatch::ReadDataPath();
        const modPatch::Opened opened = modPatch::OpenDataFile(m_file);
        int code = olbra::ExitCode::NoDatabase;
        if (opened == modPatch::Opened::Open) {
            m_report.database = m_state.gConn->openFile();
            code = m_report.apply ? apply() : status();
        } else {
            if (m_file)
                m_report.database = QFileInfo(*m_file).absoluteFilePath();
            if (opened == modPatch::Opened::Unusable)
                code = modPatch::FailureExitCode(olbra::ExitCode::DatabaseUnusable);
        }
        m_report.errors = m_console.reports();
        return code;
    }

    const RunReport &report() const { return m_report; }

private:
    int status()
    {
        m_report.after = inspect(*m_state.gConn, true);
        m_state.gConn.reset();
        if (!m_report.after)
            return modPatch::FailureExitCode(olbra::ExitCode::DatabaseUnusable);
        // What --apply would end with, where it would refuse.
        if (m_report.after->refusal)
            return olbra::ExitCode::Refused;
        return exitCodeOf(m_report.after->state());
    }

    int apply()
    {
        // The values before are read just ahead of the change; Apply itself reads and writes under
        // its own lock, and reports what it cannot do.
        m_report.before = inspect(*m_state.gConn, false);
        m_report.outcome = modPatch::ApplyPatch() ? modPatch::Outcome::Applied : modPatch::Outcome::NotApplied;
        // Read again as a script would, with a connection of its own that writes nothing. What
        // cannot be read stays unknown; Apply has told its outcome.
        olbra::DataConnection after;
        after.setReadOnly(true);
        after.setDataFile(m_report.database);
        try {
            after.OpenConnection();
            if (after.IsConnected())
                m_report.after = inspect(after, false);
        } catch (const Failure &) {
        }
        return modPatch::RunExitCode();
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
        "Exit codes: 0 applied (--status: applied); 1 no product database found; 2 a wrong command line; "
        "3 a failure no routine caught; 4 not applied (--status: none of the patch's changes are there); "
        "5 --status: partly applied; 6 the database could not be opened or read; "
        "8 refused: newer, an unreadable version or a record layout the patch cannot use (running again will not help); "
        "9 busy: another program held the database past the wait (try again later); "
        "10 the report could not be written."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help and ends."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Shows the patch's name and version and ends."));
    const QCommandLineOption status(QStringLiteral("status"),
                                    QStringLiteral("Reports whether the product database carries the patch; changes nothing."));
    const QCommandLineOption apply(QStringLiteral("apply"), QStringLiteral("Applies the patch without a window."));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Uses exactly this product database file instead of looking for one."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Writes one JSON object instead of text (with --status or --apply)."));
    parser.addOptions({help, version, status, apply, database, json});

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

    int code = olbra::ExitCode::UncaughtFailure;
    olbra::runGuarded([&] {
        Run run(parser.isSet(apply), file);
        code = run.execute();
        Output::print(stdout, parser.isSet(json) ? run.report().json() : run.report().text());
    });
    return code;
}

} // namespace

int run(int argc, char *argv[])
{
    Output::guardStandardStreams();
    QCoreApplication application(argc, argv);
    const int code = runParsed();
    return Output::reportLost() ? Output::endWithLostReport() : code;
}

} // namespace CommandLine
