/*
 * Decides whether the arguments ask for the command line at all, then parses and checks them and
 * hands the result to CommandRun under a time limit, writing one text or JSON report through
 * Output. One table of options serves the parser, the help text and isAsked alike. The arguments
 * are scanned before parsing for --json and the mode, so even a usage error can be reported as
 * JSON. The run's facts are turned into a report once, either at the end or by the bound when the
 * run overstays it.
 */
#include "cli/CommandLine.h"

#include "cli/CommandRun.h"
#include "cli/JsonReport.h"
#include "cli/Output.h"
#include "cli/TextReport.h"
#include "data/RunBound.h"
#include "data/ScratchFile.h"
#include "desktop/ExitCode.h"
#include "desktop/Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <cstring>

namespace olbra {

namespace {

// The run's bound when none is given: well past any real database's few milliseconds and the
// engine's wait for a lock, well short of a change window.
constexpr std::chrono::seconds DefaultTimeLimit{120};
// How long a run past its bound has to end by itself before it is ended.
constexpr std::chrono::seconds BoundGrace{2};

// The options of the command line, each with what --help says of it.
struct OptionText {
    // A one-letter name is written with a single dash, any longer one with two; an empty value
    // marks a flag that takes none.
    QStringList names;
    QString value;
    QString help;
};

// Built once; an option added here is parsed, shown in --help and counted by isAsked without
// further changes.
const QList<OptionText> &optionTexts()
{
    static const QList<OptionText> options{
        {{QStringLiteral("status")}, {}, QStringLiteral("Reports whether the product database carries the patch and what --apply would do; changes nothing.")},
        {{QStringLiteral("apply")}, {}, QStringLiteral("Applies the patch without a window; writes nothing when the database carries it already.")},
        {{QStringLiteral("database")}, QStringLiteral("FILE"), QStringLiteral("Uses exactly this product database file instead of looking for one.")},
        {{QStringLiteral("backup")}, QStringLiteral("FILE"),
         QStringLiteral("With --apply: before the first write, writes a copy of the database to FILE, a new file (none when nothing is to be "
                        "changed or the patch is refused).")},
        {{QStringLiteral("restore")}, QStringLiteral("FILE"),
         QStringLiteral("Puts FILE, a copy made by --backup before the patch, back into the database file, which keeps its owner, group and "
                        "mode. What was written to the database since the copy was made is lost. Refused when the database does not "
                        "carry the patch or the copy does.")},
        {{QStringLiteral("sha256")}, QStringLiteral("HEX"), QStringLiteral("With --restore: the copy's SHA-256 as the backup's report gave it; "
                                                                         "a copy with another is not restored.")},
        {{QStringLiteral("force")}, {}, QStringLiteral("With --restore: restores the copy whatever it and the database carry of the patch.")},
        {{QStringLiteral("dry-run")}, {}, QStringLiteral("With --restore: makes every check and says what --restore would do; changes nothing.")},
        {{QStringLiteral("time-limit")}, QStringLiteral("SECONDS"),
         QStringLiteral("Ends the run, the wait for another program's lock and the database's own code included, after SECONDS "
                        "(1 to 86400; 120 when not given) with error 1008, nothing saved.")},
        {{QStringLiteral("json")}, {}, QStringLiteral("Writes one JSON object on one line instead of text; --json=pretty indents it.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, {}, QStringLiteral("Shows this help and ends.")},
        {{QStringLiteral("V"), QStringLiteral("version")}, {}, QStringLiteral("Shows the patch's name and version and ends.")},
    };
    return options;
}

// The text wrapped at word boundaries to lines of at most `width` characters, each indented.
QString wrapped(const QString &text, int width, int indent)
{
    // Greedy wrapping: a word joins the current line while indent, line, one space and word fit in
    // width. E.g. with width 80 and indent 6, a 70-character line and a 4-letter word give 81, so
    // the word starts a new line. A word longer than width is never split, and the result always
    // ends with a newline.
    QString out;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > width) {
            out += QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return out + QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
}

QString helpText()
{
    const QString name = Output::programName();
    // %2 is as many spaces as the program name, so the last usage line's options line up under
    // those above.
    QString text = QStringLiteral("Usage: %1 --status [--database FILE] [--json]\n"
                                  "       %1 --apply [--backup FILE] [--database FILE] [--json]\n"
                                  "       %1 --restore FILE [--sha256 HEX] [--force] [--dry-run]\n"
                                  "       %2 [--database FILE] [--json]\n"
                                  "Each takes --time-limit SECONDS.\n\n")
                       .arg(name, QString(name.size(), QLatin1Char(' ')));
    text += wrapped(QStringLiteral("Applies the OLBRA patch \"Patch NH0108-NH PRO-Negative N. gonorrhoeae Update\" to the product database, "
                                   "or reports whether a database carries it. Without arguments the patch window opens."),
                    80, 0);
    text += QStringLiteral("\nOptions:\n");
    for (const OptionText &option : optionTexts()) {
        QStringList names;
        for (const QString &name : option.names)
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        text += QStringLiteral("  %1%2\n").arg(names.join(QStringLiteral(", ")), option.value.isEmpty() ? QString() : QLatin1Char(' ') + option.value);
        text += wrapped(option.help, 80, 6);
    }
    text += QStringLiteral("\nExit status:\n");
    for (const ExitMeaning &exit : exitMeanings())
        text += QStringLiteral("  %1").arg(toInt(exit.code), -4) + wrapped(exit.meaning, 80, 6).mid(6);
    text += QLatin1Char('\n') + wrapped(exitMeaningsNote(), 80, 0);
    return text;
}

// How the report is asked for: a usage error is told in it too.
struct ReportForm {
    bool json = false;
    bool pretty = false;
    Mode mode = Mode::Status; // the mode the arguments name, for the report of a wrong command line
};

// The message always goes to standard error; with --json a report with exit WrongCommandLine and
// reason Usage is written to standard output as well.
int usage(const QString &error, const ReportForm &form = {})
{
    const QString told = QStringLiteral("%1 (try %2 --help)").arg(error, Output::programName());
    Output::error(told);
    if (form.json) {
        RunFacts facts;
        facts.time = QDateTime::currentDateTime();
        facts.mode = form.mode;
        facts.exit = ExitCode::WrongCommandLine;
        facts.reason = Reason::Usage;
        facts.errors = {{ErrorCode::WrongCommandLine, told, QStringLiteral("Read the command line"), Reason::Usage}};
        Output::report(JsonReport(facts, form.pretty));
    }
    return toInt(ExitCode::WrongCommandLine);
}

// --restore's copy and how it is checked; the usage error, if any.
std::optional<QString> restoreOptions(const QCommandLineParser &parser, modPatch::RestoreOptions &options)
{
    // Companion options given without --restore are refused first; with no --restore at all there
    // is no error and options is left untouched.
    const QStringList copies = parser.values(QStringLiteral("restore"));
    const QStringList sums = parser.values(QStringLiteral("sha256"));
    if ((!sums.isEmpty() || parser.isSet(QStringLiteral("force")) || parser.isSet(QStringLiteral("dry-run"))) && copies.isEmpty())
        return QStringLiteral("--sha256, --force and --dry-run go with --restore");
    if (copies.isEmpty())
        return std::nullopt;
    // `--restore=` gives an empty name, refused like a repeated option.
    if (copies.size() > 1 || copies.first().isEmpty())
        return QStringLiteral("give --restore once, with the name of the copy");
    if (sums.size() > 1)
        return QStringLiteral("give --sha256 once");
    // Resolved to an absolute path at parse time, against the current directory.
    options.copy = QFileInfo(copies.first()).absoluteFilePath();
    options.force = parser.isSet(QStringLiteral("force"));
    options.dryRun = parser.isSet(QStringLiteral("dry-run"));
    if (!sums.isEmpty()) {
        // Exactly 64 hexadecimal digits in either case, so fromHex yields 32 bytes.
        static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
        if (!hex.match(sums.first()).hasMatch())
            return QStringLiteral("--sha256 takes the 64 hexadecimal digits of a SHA-256");
        options.sha256 = QByteArray::fromHex(sums.first().toLatin1());
    }
    return std::nullopt;
}

// Parses the arguments and does what they ask; the exit code.
int runParsed(QStringList arguments)
{
    // --json=pretty is --json with a value the parser's flags cannot take. Asked for anywhere, the
    // JSON report is written even for a wrong command line.
    ReportForm form;
    // Taken by reference so --json=pretty can be rewritten in place into a plain --json, which the
    // parser's flag accepts. The last --apply or --restore seen names the mode a usage report is
    // given.
    for (QString &argument : arguments) {
        if (argument == QLatin1String("--apply"))
            form.mode = Mode::Apply;
        else if (argument == QLatin1String("--restore") || argument.startsWith(QLatin1String("--restore=")))
            form.mode = Mode::Restore;
        if (argument == QLatin1String("--json")) {
            form.json = true;
        } else if (argument.startsWith(QLatin1String("--json="))) {
            form.json = true;
            // Any value other than pretty is refused here, and form.json is already set, so the
            // error itself comes out as JSON.
            if (argument != QLatin1String("--json=pretty"))
                return usage(QStringLiteral("--json takes no value but pretty"), form);
            form.pretty = true;
            argument = QStringLiteral("--json");
        }
    }
    const bool pretty = form.pretty;
    QCommandLineParser parser;
    // Options with an empty value name are plain flags; the others require a value.
    for (const OptionText &option : optionTexts())
        parser.addOption(QCommandLineOption(option.names, option.help, option.value));
    if (!parser.parse(arguments))
        return usage(parser.errorText(), form);
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()), form);
    const bool status = parser.isSet(QStringLiteral("status"));
    const bool apply = parser.isSet(QStringLiteral("apply"));
    const bool restore = parser.isSet(QStringLiteral("restore"));
    // --help and --version stand alone: beside a mode, which one was meant is not known.
    const int asked = int(status) + int(apply) + int(restore) + int(parser.isSet(QStringLiteral("help"))) + int(parser.isSet(QStringLiteral("version")));
    // E.g. --status --version counts 2 and is refused.
    if (asked > 1)
        return usage(QStringLiteral("give one of --status, --apply, --restore, --help and --version"), form);
    if (parser.isSet(QStringLiteral("help"))) {
        Output::report(helpText());
        return toInt(ExitCode::Normal);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        Output::report(QStringLiteral("%1 %2\nPatch NH0108-NH PRO-Negative N. gonorrhoeae Update\n")
                           .arg(QLatin1String(version::ProgramName), QLatin1String(version::Text)));
        return toInt(ExitCode::Normal);
    }
    // Help and version have returned by now, so zero means no mode was given.
    if (asked == 0)
        return usage(QStringLiteral("give one of --status, --apply and --restore"), form);
    CommandOptions options;
    // At most one mode is set at this point, so the order of the tests decides nothing.
    options.mode = apply ? Mode::Apply : restore ? Mode::Restore : Mode::Status;
    if (const std::optional<QString> error = restoreOptions(parser, options.restore))
        return usage(*error, form);
    if (parser.values(QStringLiteral("database")).size() > 1)
        return usage(QStringLiteral("give --database once"), form);
    if (parser.isSet(QStringLiteral("database"))) {
        options.database = parser.value(QStringLiteral("database"));
        if (options.database->isEmpty())
            return usage(QStringLiteral("--database needs the name of a file"), form);
    }
    // --backup is refused outside --apply before its value is checked.
    if (parser.isSet(QStringLiteral("backup")) && !apply)
        return usage(QStringLiteral("--backup goes with --apply"), form);
    if (parser.values(QStringLiteral("backup")).size() > 1 || (parser.isSet(QStringLiteral("backup")) && parser.value(QStringLiteral("backup")).isEmpty()))
        return usage(QStringLiteral("give --backup once, with the name of a new file"), form);
    if (parser.isSet(QStringLiteral("backup")))
        options.backup = QFileInfo(parser.value(QStringLiteral("backup"))).absoluteFilePath();
    std::chrono::seconds bound = DefaultTimeLimit;
    if (parser.isSet(QStringLiteral("time-limit"))) {
        bool number = false;
        const QStringList given = parser.values(QStringLiteral("time-limit"));
        // toInt fails on text such as "10s", leaving number false; with several values the size
        // check refuses the run anyway.
        const int seconds = given.last().toInt(&number);
        if (given.size() > 1 || !number || seconds < 1 || seconds > 86400)
            return usage(QStringLiteral("give --time-limit once, with a number of seconds from 1 to 86400"), form);
        bound = std::chrono::seconds(seconds);
    }

    // The report is made whole and written once, a failure no routine caught included; a run stuck
    // past its bound in one step that cannot be stopped is told the same way by the bound.
    const bool json = form.json;
    CommandRun run(options);
    RunFacts facts;
    {
        // run is captured by reference and outlives `within`. The lambda turns stoppedAtBound's
        // facts into the same kind of report as a normal end and yields their exit code.
        const RunBound within(bound, BoundGrace, [&run, json, pretty] {
            const RunFacts stopped = run.stoppedAtBound();
            Output::report(json ? JsonReport(stopped, pretty) : TextReport(stopped));
            return toInt(stopped.exit);
        });
        // `within` is destroyed when this block ends, so the bound no longer covers writing the
        // final report.
        facts = run.execute();
    }
    Output::report(json ? JsonReport(facts, pretty) : TextReport(facts));
    return toInt(facts.exit);
}

} // namespace

// True when any argument is a --word other than Qt's own options, or exactly an option of the
// table (one-letter ones with a single dash). E.g. --aply is true and gets a usage error, while
// --style=fusion or -platform xcb is false and goes to the window.
bool CommandLine::isAsked(int argc, char *argv[])
{
    // Qt's own options, which it takes with one dash or two: they go to the window.
    static const QSet<QByteArray> qtOptions{"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
                                            "qwindowtitle", "reverse", "session", "display", "geometry", "style", "stylesheet", "widgetcount",
                                            "name", "title", "visual", "ncols", "cmap", "nograb", "dograb", "sync", "fn", "font", "bg",
                                            "background", "fg", "foreground", "btn", "button", "testability", "qmljsdebugger"};
    for (int i = 1; i < argc; ++i) {
        // Any other --word is the command line's: a mistyped --apply gets its usage error, not a
        // window that then waits for a click.
        const QByteArray argument(argv[i]);
        // The name is cut at the first '=', so --style=fusion is looked up as style.
        if (argument.startsWith("--") && argument.size() > 2 && !qtOptions.contains(argument.mid(2).split('=').first()))
            return true;
        for (const OptionText &option : optionTexts()) {
            for (const QString &name : option.names) {
                const QByteArray flag = (name.size() == 1 ? "-" : "--") + name.toLatin1();
                // Only long names may carry "=value"; -h must match exactly.
                if (std::strcmp(argv[i], flag.constData()) == 0 || (name.size() > 1 && QByteArray(argv[i]).startsWith(flag + '=')))
                    return true;
            }
        }
    }
    // No argument named the command line, so the window opens.
    return false;
}

int CommandLine::run(int argc, char *argv[])
{
    // Streams are guarded and the cleanup on termination is set up before QCoreApplication is
    // built, so nothing can open a file onto a closed descriptor first.
    Output::guardStandardStreams();
    // A request to end leaves no private copy and no unfinished backup behind.
    ScratchFile::removeOnTermination();
    QCoreApplication application(argc, argv);
    // Only the file name of argv[0] is used in messages, not the path it was started with.
    Output::setProgramName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    const int code = runParsed(QCoreApplication::arguments());
    // A lost report overrides the run's own exit code.
    return Output::reportLost() ? Output::endWithLostReport() : code;
}

} // namespace olbra
