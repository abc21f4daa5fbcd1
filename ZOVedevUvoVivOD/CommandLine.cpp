/*
 * Runs the patch from the command line without a window: it parses the options, then either prints
 * help or the version, or builds a Run that opens the product database, reads or applies the
 * patch, and prints one text or JSON report to standard output with an exit code. For the length
 * of a Run, Console is installed as the platform. It echoes what would be message boxes to
 * standard error and collects each error report for the JSON "errors" list. Unseen replaces the
 * patch window, so status and progress calls are kept but never drawn. Every write goes through
 * print, which records the first failed write to standard output in g_reportLost; run then returns
 * ReportLost instead of the run's own code.
 */
#include "CommandLine.h"

#include "Platform.h"
#include "modPatch.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

using olbra::Failure;
using olbra::Kind;
using olbra::Variant;
using modPatch::PatchPresence;

namespace CommandLine {

namespace {

// Used as the "program" value of the JSON report and as the first word of the --version line.
const QString ProgramName = QStringLiteral("OLBRA Patch NH0108");
using modPatch::Outcome::Applied;
using modPatch::Outcome::NotApplied;

// Why the report could not be written to standard output, once it could not; a script must not
// read a lost report as a run that had nothing to say.
std::optional<int> g_reportLost;

// The text is converted to the local 8-bit encoding and flushed at once, so a failure shows up at
// the write that caused it. Only the first errno seen on standard output is kept, and the stream's
// error flag is cleared so a later write is judged on its own.
void print(std::FILE *stream, const QString &text)
{
    // fputs returns EOF when the text cannot be written, and a nonzero fflush means buffered bytes
    // could not be delivered, for example to a closed pipe or a full disk.
    if (std::fputs(text.toLocal8Bit().constData(), stream) == EOF || std::fflush(stream) != 0) {
        // Only standard output makes the report lost; a failure on standard error is dropped,
        // having nowhere left to be told.
        if (stream == stdout && !g_reportLost)
            g_reportLost = errno;
        std::clearerr(stream);
    }
}

// A closed standard output would hand its number to the next file the program opens, and the
// report would be written into that file: the number is taken by /dev/null, and the report
// counts as lost. The same for standard error, whose lines would go the same way.
void guardStandardStreams()
{
    // Must run before anything opens a file, or the lowest free number, 1 or 2, would already have
    // gone to that file.
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        // F_GETFD fails with EBADF only for a number that is not open; an open descriptor, or any
        // other error, leaves the number alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open takes the lowest free number, so with 1 closed /dev/null usually lands on 1 itself.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // When open already returned fd there is nothing to copy; otherwise dup2 puts /dev/null at
        // fd and the spare number is closed. If open failed, fd stays closed.
        if (null != -1 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        // Even when filled, standard output now leads to /dev/null, so no reader sees the report;
        // a closed standard error does not make the report lost.
        if (fd == STDOUT_FILENO)
            g_reportLost = EBADF;
    }
}

// The exit code of a run whose report was lost, with its one line on standard error.
int reportLost(int error)
{
    // Written with fprintf rather than print, so a failure here cannot feed back into
    // g_reportLost; strerror turns the saved errno into text.
    std::fprintf(stderr, "%s: the report could not be written to standard output (%s): exit %d\n",
                 qPrintable(QCoreApplication::applicationName()), std::strerror(error), olbra::ExitCode::ReportLost);
    return olbra::ExitCode::ReportLost;
}

// One error passed to Console::reportFailure: the Failure's number and description plus the
// caller's context, listed under "errors" in the JSON report.
struct Report {
    qint32 number;
    QString description;
    QString context;
};

/// The desktop of a run without a window: what would be a box goes to standard error, as the box
/// would read, and every error report is also kept for the summary.
class Console : public olbra::Platform {
public:
    // Installs itself as the global platform for as long as it lives and clears it on destruction;
    // copying is deleted because each copy's destructor would clear the platform again.
    explicit Console(bool readOnly) : m_readOnly(readOnly) { olbra::setPlatform(this); }
    ~Console() override { olbra::setPlatform(nullptr); }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // The title is dropped and CRLF becomes LF, so the box text reads as plain lines on a
    // terminal.
    std::int16_t messageBox(olbra::BoxKind kind, const QString &, const QString &text) override
    {
        QString line = text;
        print(stderr, line.replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + QLatin1Char('\n'));
        // Nothing is asked on the command line; the only question would start OLBRA.
        return kind == olbra::BoxKind::Question ? olbra::Answer::No : olbra::Answer::OK;
    }
    // The failure is recorded before it is shown, so the JSON report lists it even though its text
    // went only to standard error; the answer is messageBox's OK.
    std::int16_t reportFailure(const Failure &failure, const QString &context, const QString &title, const QString &text) override
    {
        reports.append({failure.number(), failure.description(), context});
        return messageBox(olbra::BoxKind::Failure, title, text);
    }
    // A command-line run has no program to start, so the request becomes a Failure for the caller
    // to handle.
    void startProgram(const QString &name, int) override
    {
        throw Failure(olbra::ErrorCode::ProgramNotStarted, QStringLiteral("The command line starts no program: %1").arg(name));
    }
    // Records the code in endedWith instead of ending the process.
    void endProgram(int exitCode) override { endedWith = exitCode; }
    // Prints in the run-time error form, then _Exit ends the process without destructors or atexit
    // handlers, so no report reaches standard output.
    void endWithUncaughtFailure(const Failure &failure) override
    {
        print(stderr, QStringLiteral("Run-time error '%1':\n\n%2\n").arg(failure.number()).arg(failure.description()));
        std::_Exit(olbra::ExitCode::UncaughtFailure);
    }
    // Every connection made through the platform gets the read-only flag Run chose, true for
    // --status, so a status run cannot write through such a connection.
    std::unique_ptr<olbra::DataConnection> createDataConnection() override
    {
        auto connection = std::make_unique<olbra::DataConnection>();
        connection->setReadOnly(m_readOnly);
        return connection;
    }

    QList<Report> reports;
    std::optional<int> endedWith;

private:
    bool m_readOnly;
};

/// The patch window's feedback, kept and never shown.
class Unseen : public modPatch::PatchWindow {
public:
    // Show only marks the window loaded; isLoaded reports true from then on.
    void Show() override { m_loaded = true; }
    bool isLoaded() const override { return m_loaded; }
    void setCheck1Value(int, int) override {}
    // Panels are numbered 1 to 3 and panel - 1 indexes the array; std::array::at throws
    // std::out_of_range for any other number, e.g. panel 4 gives index 3.
    void setStatusPanelText(int panel, const QString &text) override { m_panels.at(static_cast<std::size_t>(panel - 1)) = text; }
    QString statusPanelText(int panel) const override { return m_panels.at(static_cast<std::size_t>(panel - 1)); }
    void setProgressBarValue(float value) override
    {
        // Written as a negation so NaN, for which both comparisons are false, is rejected along
        // with values below 0 or above 100; a valid value is not stored.
        if (!(value >= 0 && value <= 100))
            throw Failure(olbra::ErrorCode::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    }
    QString reasonCaption() const override { return m_reason; }
    void setReasonCaption(const QString &caption) override { m_reason = caption; }

private:
    bool m_loaded = false;
    std::array<QString, 3> m_panels;
    QString m_reason;
};

// The same names appear on the text report's "State:" line and in the JSON "state" field; a value
// outside the three yields an empty string.
QString stateName(PatchPresence::State state)
{
    switch (state) {
    case PatchPresence::State::Applied: return QStringLiteral("applied");
    case PatchPresence::State::PartlyApplied: return QStringLiteral("partly applied");
    case PatchPresence::State::NotApplied: return QStringLiteral("not applied");
    }
    return {};
}

// Applied ends Normal, PartlyApplied and NotApplied get their own codes; a value outside the three
// falls to UncaughtFailure.
int exitCodeOf(PatchPresence::State state)
{
    switch (state) {
    case PatchPresence::State::Applied: return olbra::ExitCode::Normal;
    case PatchPresence::State::PartlyApplied: return olbra::ExitCode::PartlyApplied;
    case PatchPresence::State::NotApplied: return olbra::ExitCode::NotApplied;
    }
    return olbra::ExitCode::UncaughtFailure;
}

// Empty and Null both become JSON null, integral kinds are widened to 64 bits, a Boolean is true
// for any nonzero value, and a date becomes ISO text.
QJsonValue jsonOf(const Variant &value)
{
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: return QJsonValue::Null;
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long: return QJsonValue(static_cast<qint64>(value.toLong()));
    case Kind::Single:
    case Kind::Double: return value.toDouble();
    case Kind::Boolean: return value.toBoolean() != 0;
    case Kind::Date: return value.toDate().toIso();
    case Kind::Text: return value.toText();
    }
    return QJsonValue::Null;
}

// Value text for the text report: Null for Empty or Null, text in double quotes, numbers through
// numberText, and anything else in the string form of its JSON value, e.g. a date as its ISO text.
QString textOf(const Variant &value)
{
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: return QStringLiteral("Null");
    case Kind::Text: return QLatin1Char('"') + value.toText() + QLatin1Char('"');
    default: return jsonOf(value).isDouble() ? olbra::numberText(value.toDouble()) : jsonOf(value).toVariant().toString();
    }
}

/// Opens the product database as start-up finds it, or exactly the file given. 0 when it is open,
/// else the exit code: none found, or found and not usable (reported already).
int openProductDatabase(const std::optional<QString> &file)
{
    // Without --database, start-up's own lookup is used. When OpenDataFile fails, a gPatchError of
    // -1 counts as a database that was found but is unusable, and any other value as no database
    // found.
    if (!file) {
        modPatch::ReadDataPath();
        if (modPatch::OpenDataFile())
            return olbra::ExitCode::Normal;
        return modPatch::gPatchError == -1 ? olbra::ExitCode::DatabaseUnusable : olbra::ExitCode::NoDatabase;
    }
    try {
        // The connection comes from the platform, so Console's read-only flag applies to the file
        // given as well.
        modPatch::gConn = olbra::platform().createDataConnection();
        modPatch::gConn->setDataFile(*file);
        modPatch::gConn->OpenConnection();
    } catch (const Failure &error) {
        // A failure while opening is reported under this context and counts as unusable. A file
        // that opens without throwing but gives no connection counts as absent, below.
        modERR::ReportError(error, QStringLiteral("Initization Connection to DataFile"));
        return olbra::ExitCode::DatabaseUnusable;
    }
    if (modPatch::gConn->IsConnected())
        return olbra::ExitCode::Normal;
    print(stderr, QStringLiteral("There is no product database at \"%1\".\n").arg(*file));
    return olbra::ExitCode::NoDatabase;
}

// What the database holds of the patch, or nothing when it cannot be read. Reported with a
// context of the command line's own only when asked to report it.
std::optional<PatchPresence> inspect(bool report)
{
    // report is true only for --status. apply passes false for both of its readings, since Apply
    // reports what it cannot do itself.
    try {
        return modPatch::InspectPatch();
    } catch (const Failure &error) {
        if (report)
            modERR::ReportError(error, QStringLiteral("Read the Patch from DataFile"));
        return std::nullopt;
    }
}

/// One run of --status or --apply, and what it says.
class Run {
public:
    // m_console is built with !apply, so a status run's connections are read-only. The Console
    // lives exactly as long as the Run, keeping the platform installed for the whole execute.
    Run(bool apply, bool json, const std::optional<QString> &file) : m_apply(apply), m_json(json), m_console(!apply), m_file(file) {}

    int execute()
    {
        // The unseen window is installed and shown before the database is opened, so
        // modPatch::window() returns a loaded Unseen from then on.
        modPatch::setWindowFactory([] { return std::make_unique<Unseen>(); });
        modPatch::SetPatchTexts();
        modPatch::window().Show();
        // When the database is open, m_database is the file the connection opened. When opening
        // fails after --database, it is the absolute path of the file given, so the report still
        // names it. Otherwise it stays empty, and the report prints no database line (JSON null).
        int code = openProductDatabase(m_file);
        if (code == olbra::ExitCode::Normal) {
            m_database = modPatch::gConn->openFile();
            code = m_apply ? apply() : status();
        } else if (m_file) {
            m_database = QFileInfo(*m_file).absoluteFilePath();
        }
        // The report is printed in every case, a failed opening included; the exit code of the
        // opening or of the mode is returned unchanged.
        m_json ? printJson() : printText();
        return code;
    }

private:
    int status()
    {
        // Read with reporting on; the connection is dropped right after, and a reading that failed
        // gives DatabaseUnusable.
        m_after = inspect(true);
        modPatch::gConn.reset();
        return m_after ? exitCodeOf(m_after->state()) : olbra::ExitCode::DatabaseUnusable;
    }

    int apply()
    {
        // The values before are read just ahead of the change; Apply itself reads and writes under
        // its own lock, and reports what it cannot do.
        m_before = inspect(false);
        // Apply's bool is turned into one of the two outcome texts, which both the text and the
        // JSON report print as they stand.
        m_outcome = modPatch::ApplyPatch() ? Applied : NotApplied;
        // Read again as a script would, with a connection that writes nothing. What cannot be read
        // stays unknown; Apply has told its outcome.
        auto after = std::make_unique<olbra::DataConnection>();
        // m_database was set in execute before apply runs, so the re-read opens the same file
        // Apply wrote.
        after->setReadOnly(true);
        after->setDataFile(m_database);
        try {
            after->OpenConnection();
            // The global connection is replaced only once the file has opened. If OpenConnection
            // throws, the new connection is destroyed and m_after stays empty, printed as
            // "unknown" or null.
            modPatch::gConn = std::move(after);
            m_after = inspect(false);
        } catch (const Failure &) {
        }
        // Dropped on both paths, whether or not the re-read succeeded.
        modPatch::gConn.reset();
        // The exit code depends only on Apply's outcome, never on what the re-read found.
        return *m_outcome == Applied ? olbra::ExitCode::Normal : olbra::ExitCode::NotApplied;
    }

    // Prefers the reading after; it may only be called while at least one reading holds a value,
    // as both report printers ensure.
    const QList<modPatch::PatchedField> &fields() const { return (m_after ? m_after : m_before)->fields; }
    // True only when both readings exist and the patch's row became the last one during this run,
    // e.g. historyLast false before and true after.
    bool historyAdded() const { return m_before && m_after && !m_before->historyLast && m_after->historyLast; }

    void printText() const
    {
        QString out;
        if (!m_database.isEmpty())
            out += QStringLiteral("Product database: %1\n").arg(m_database);
        if (m_after || m_before) {
            // The same index i reads m_before and m_after, so both readings must list the same
            // fields in the same order.
            for (qsizetype i = 0; i < fields().size(); ++i) {
                const modPatch::PatchedField &field = fields()[i];
                const QString row = QStringLiteral("%1 %2: %3 ").arg(field.table, field.key, field.column);
                if (!m_apply) {
                    // A status row reads like: table key: column "old" (the patch's: "new"), not
                    // the patch's, with the last part only when the stored value is not the
                    // patch's.
                    out += row + QStringLiteral("%1 (the patch's: %2)%3\n")
                                     .arg(textOf(field.stored), textOf(field.patched),
                                          field.carriesPatch() ? QString() : QStringLiteral(", not the patch's"));
                } else {
                    // A reading that is missing prints as "unknown" rather than hiding the row.
                    const QString before = m_before ? textOf(m_before->fields[i].stored) : QStringLiteral("unknown");
                    const QString after = m_after ? textOf(m_after->fields[i].stored) : QStringLiteral("unknown");
                    out += row + QStringLiteral("%1 -> %2\n").arg(before, after);
                }
            }
            if (m_apply && historyAdded()) {
                QStringList values;
                // Each column of the new history row is listed with its value, joined by commas.
                for (const auto &[column, value] : m_after->lastHistoryRow)
                    values << column + QLatin1Char(' ') + textOf(value);
                out += QStringLiteral("updates, a new row: %1\n").arg(values.join(QStringLiteral(", ")));
            }
            // The history and state lines use the reading after when there is one, else the one
            // before.
            if (const auto &presence = m_after ? m_after : m_before) {
                out += QStringLiteral("updates: a row of this patch %1; %2\n")
                           .arg(presence->historyPresent ? QStringLiteral("is there") : QStringLiteral("is not there"),
                                presence->historyLast ? QStringLiteral("it is the row added last") : QStringLiteral("the row added last is another"));
                out += QStringLiteral("State: %1\n").arg(stateName(presence->state()));
                // The refusal line appears only for --status, to say what --apply would do.
                if (!m_apply && presence->refusal)
                    out += QStringLiteral("Apply would refuse: error %1: %2\n").arg(presence->refusal->number()).arg(presence->refusal->description());
            }
        }
        // Only --apply that reached Apply has an outcome; a run that never opened the database
        // prints none.
        if (m_outcome)
            out += *m_outcome + QLatin1Char('\n');
        print(stdout, out);
    }

    // The keys program, version, database, state, fields, history and errors are always present.
    // "refusal" appears only for --status and "outcome" only for --apply, which falls back to the
    // NotApplied text when Apply never ran.
    void printJson() const
    {
        QJsonObject report{{QStringLiteral("program"), ProgramName},
                           {QStringLiteral("version"), QLatin1String(olbra::version::Text)},
                           {QStringLiteral("database"), m_database.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m_database)}};
        const auto &presence = m_after ? m_after : m_before;
        report[QStringLiteral("state")] = presence ? QJsonValue(stateName(presence->state())) : QJsonValue(QJsonValue::Null);
        QJsonArray fieldList;
        if (presence) {
            for (qsizetype i = 0; i < fields().size(); ++i) {
                const modPatch::PatchedField &field = fields()[i];
                QJsonObject entry{{QStringLiteral("table"), field.table}, {QStringLiteral("key"), field.key}, {QStringLiteral("column"), field.column}};
                if (m_apply) {
                    entry[QStringLiteral("before")] = m_before ? jsonOf(m_before->fields[i].stored) : QJsonValue(QJsonValue::Null);
                    entry[QStringLiteral("after")] = m_after ? jsonOf(m_after->fields[i].stored) : QJsonValue(QJsonValue::Null);
                } else {
                    // A status entry has only "before", taken from the one reading there is.
                    entry[QStringLiteral("before")] = jsonOf(field.stored);
                }
                fieldList.append(entry);
            }
            // The new history row is appended as extra field entries in table "updates", each with
            // a null "before".
            if (m_apply && historyAdded())
                for (const auto &[column, value] : m_after->lastHistoryRow)
                    fieldList.append(QJsonObject{{QStringLiteral("table"), QStringLiteral("updates")},
                                                 {QStringLiteral("key"), QStringLiteral("a new row")},
                                                 {QStringLiteral("column"), column},
                                                 {QStringLiteral("before"), QJsonValue::Null},
                                                 {QStringLiteral("after"), jsonOf(value)}});
        }
        report[QStringLiteral("fields")] = fieldList;
        if (!m_apply)
            report[QStringLiteral("refusal")] = presence && presence->refusal
                ? QJsonValue(QJsonObject{{QStringLiteral("number"), presence->refusal->number()},
                                         {QStringLiteral("description"), presence->refusal->description()}})
                : QJsonValue(QJsonValue::Null);
        // Both flags are false when there is no reading at all.
        report[QStringLiteral("history")] = QJsonObject{{QStringLiteral("present"), presence && presence->historyPresent},
                                                        {QStringLiteral("last"), presence && presence->historyLast}};
        QJsonArray errors;
        // Every failure that passed through Console::reportFailure during the run, in the order
        // reported.
        for (const Report &error : m_console.reports)
            errors.append(QJsonObject{{QStringLiteral("number"), error.number},
                                      {QStringLiteral("description"), error.description},
                                      {QStringLiteral("context"), error.context}});
        report[QStringLiteral("errors")] = errors;
        if (m_apply)
            report[QStringLiteral("outcome")] = m_outcome ? QJsonValue(*m_outcome) : QJsonValue(NotApplied);
        // Indented output; the document is converted from UTF-8 to QString and back to the local
        // encoding by print.
        print(stdout, QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented)));
    }

    bool m_apply;
    bool m_json;
    Console m_console;
    std::optional<QString> m_file;
    QString m_database;
    // Filled only by --apply, just before Apply runs.
    std::optional<PatchPresence> m_before;
    // The status reading, or --apply's read-only re-read after Apply.
    std::optional<PatchPresence> m_after;
    std::optional<QString> m_outcome;
};

// Parses the arguments and does what they ask; the exit code.
int runParsed()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Applies the OLBRA patch \"Patch NH0108-NH PRO-Negative N. gonorrhoeae Update\" to the product database, "
        "or reports whether a database carries it. Without arguments the patch window opens."));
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

    // Writes the error and the full help to standard error and gives WrongCommandLine.
    const auto usage = [&](const QString &error) {
        print(stderr, QStringLiteral("%1: %2\n\n").arg(QCoreApplication::applicationName(), error) + parser.helpText());
        return olbra::ExitCode::WrongCommandLine;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    // Help and version are checked before the mode, so `--help --apply` prints the help and ends
    // Normal.
    if (parser.isSet(help)) {
        print(stdout, parser.helpText());
        return olbra::ExitCode::Normal;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("%1 %2\nPatch NH0108-NH PRO-Negative N. gonorrhoeae Update\n").arg(ProgramName, QLatin1String(olbra::version::Text)));
        return olbra::ExitCode::Normal;
    }
    // Equal means both set or neither, e.g. no mode at all gives false == false, and both are
    // usage errors.
    if (parser.isSet(status) == parser.isSet(apply))
        return usage(QStringLiteral("give one of --status and --apply"));
    // Checked through values because isSet cannot tell one --database from two.
    if (parser.values(database).size() > 1)
        return usage(QStringLiteral("give --database once"));
    const std::optional<QString> file = parser.isSet(database) ? std::optional<QString>(parser.value(database)) : std::nullopt;
    // `--database=` gives an empty name, which would otherwise fall through to opening an unnamed
    // file.
    if (file && file->isEmpty())
        return usage(QStringLiteral("--database needs the name of a file"));

    // Stays UncaughtFailure if runGuarded returns without the lambda having finished.
    int code = olbra::ExitCode::UncaughtFailure;
    // The Run is a temporary, so its Console is installed only for the length of execute.
    olbra::runGuarded([&] { code = Run(parser.isSet(apply), parser.isSet(json), file).execute(); });
    return code;
}

} // namespace

int run(int argc, char *argv[])
{
    // First, before QCoreApplication or anything else can open a file onto a closed descriptor.
    guardStandardStreams();
    QCoreApplication application(argc, argv);
    const int code = runParsed();
    // A lost report overrides the run's own code, so a script never reads silence as success.
    return g_reportLost ? reportLost(*g_reportLost) : code;
}

} // namespace CommandLine
