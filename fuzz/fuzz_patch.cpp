// The patch on a damaged product database: the fuzzer's bytes become "OLBRAData.mdb" beside the
// program file, then start-up, Apply and the outcome report run on it through the program's own
// routines (modPatch::Main, then modPatch::ApplyPatch). Whatever the file holds, each refusal must
// be an error report, the outcome must tell the truth, and a success must be in the file.
//
// Where this target departs from the program:
// - The desktop is the shared stand-in: every box is recorded and answered at once (OK, or No to a
//   question; Apply asks none), and checked afterwards. A program start or a failure that no routine
//   caught is recorded there and then ends the run as a crash, so that the fuzzer keeps the input;
//   an end of the program that start-up asks for ends the run.
// - The window is the shared recording window, kept in memory: no widgets are drawn.
// - Today is 2008-01-18, so that a run does not depend on the day.
// - The program file sits in a scratch folder of its own, and the settings come from an empty
//   folder: there is no DataPath to fall back on.
// - The program's data connections come from the stand-in's connection factory with a statement
//   time of 2 s, well inside the fuzzer's timeout, so that an endless view or trigger ends as the
//   program's refusal rather than as a hang.
// - Every engine connection, the program's included, gets a work budget as it opens (a progress
//   handler that stops it after 2 million steps for each input; no statement of the patch on the
//   corpus takes 1000) and values and statements of at most 1 MB, and the engine's heap is held to
//   64 MiB: a hostile file then costs a fraction of a second and reaches the program as a refusal.
//   OLBRA_FUZZ_BUDGET=off runs an input without them, to see what the program itself does with a
//   file that the budgets stopped.
// - One extra step that the program never takes: when Apply's patch step refused the file, the
//   history step never ran on it; it then runs on its own, on a fresh connection in a change of its
//   own, followed by the program's FinishPatch, so that every input reaches it too.
// OLBRA_FUZZ_SHOW_BOXES=1 prints the boxes of each run.
#include "support/CapturingWindow.h"
#include "support/DatabaseReader.h"
#include "support/PatchTexts.h"
#include "support/RecordingWindow.h"
#include "support/StandInPlatform.h"
#include "patch/ApplyPatch.h"
#include "support/TestDatabase.h"
#include "patch/modPatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// A broken rule ends the run the way a crash would, so that the fuzzer keeps the input.
[[noreturn]] void broken(const char *rule, const QString &detail = {})
{
    std::fprintf(stderr, "fuzz_patch: %s %s\n", rule, detail.toLocal8Bit().constData());
    std::abort();
}

constexpr int StepsPerCheck = 1000;
constexpr int ChecksPerInput = 2000;
constexpr int LongestValue = 1'000'000;
constexpr sqlite3_int64 EngineHeap = 64 * 1024 * 1024;
constexpr int StatementMilliseconds = 2000;

int g_checks = 0;
bool g_stoppedByBudget = false;
long g_runsStopped = 0;
bool g_showBoxes = false;

int progressCheck(void *)
{
    if (++g_checks <= ChecksPerInput)
        return 0;
    g_stoppedByBudget = true;
    return 1;
}

int limitConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_progress_handler(db, StepsPerCheck, progressCheck, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, LongestValue);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, LongestValue);
    return SQLITE_OK;
}

void reportBudget()
{
    if (g_runsStopped > 0)
        std::fprintf(stderr, "fuzz_patch: %ld run(s) stopped by the engine's work budget\n", g_runsStopped);
}

struct Workplace {
    QTemporaryDir dir;
    QString program;
    QString database;
    std::optional<QString> demoSchema;
    StandInPlatform desktop;
    RecordingWindow *window = nullptr;
    /// The patch state of the run on one input: made fresh for each.
    std::optional<modPatch::PatchState> state;

    void freshState()
    {
        state.reset();
        state.emplace(desktop.desktop(), capturingWindow(window), [] {
            auto connection = std::make_unique<olbra::DataConnection>();
            connection->setStatementTimeout(StatementMilliseconds);
            return connection;
        });
    }
};

Workplace *g_workplace = nullptr;

const char *const SchemaQuery = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name";

// The demo database's schema: a file that still has it must, after a success, hold the change.
std::optional<QString> demoSchema()
{
    DatabaseReader::Options options;
    options.create = true;
    const DatabaseReader memory(QStringLiteral(":memory:"), options);
    try {
        memory.exec(TestDatabase::demoSql());
    } catch (const std::exception &) {
        return std::nullopt;
    }
    const auto schema = memory.rowsIfRead(QLatin1String(SchemaQuery));
    return schema ? std::optional<QString>(schema->join(QLatin1Char('\n'))) : std::nullopt;
}

// Nothing was started and every failure was caught and reported.
void checkNothingEscaped(const Workplace &place)
{
    if (!place.desktop.starts.isEmpty())
        broken("the patch started a program:", place.desktop.starts.first().name);
    if (!place.desktop.uncaught.isEmpty())
        broken("a failure was not reported:", QStringLiteral("%1 %2").arg(place.desktop.uncaught.first().number()).arg(place.desktop.uncaught.first().description()));
}

void checkReports(Workplace &place)
{
    checkNothingEscaped(place);
    const QString contexts[] = {texts::StartUpContext, texts::OpenContext, texts::PatchContext, texts::HistoryContext, texts::SaveContext, texts::CloseContext};
    int failures = 0;
    for (const StandInPlatform::Box &box : place.desktop.boxes) {
        if (box.kind == olbra::BoxKind::Notice && box.text == texts::NoDatabase)
            continue;
        if (box.kind != olbra::BoxKind::Failure || box.title != texts::ProgramName)
            broken("a box that is not an error report:", box.title + QLatin1Char(' ') + box.text);
        const qsizetype end = box.text.lastIndexOf(QStringLiteral("\r\n"));
        const QString context = end < 0 ? QString() : box.text.mid(end + 2);
        if (!box.text.startsWith(QStringLiteral("Error : ")) || std::find(std::begin(contexts), std::end(contexts), context) == std::end(contexts))
            broken("an error report without its number or context:", box.text);
        ++failures;
    }
    if ((failures > 0) != (place.state->gPatchError == -1))
        broken("the error flag does not match the reports:", QString::number(failures));
}

// A success claims the three changes; a file that kept the demo's schema must hold them.
void checkSuccessIsSaved(const Workplace &place)
{
    DatabaseReader::Options options;
    options.readOnly = true;
    const DatabaseReader reader(place.database, options);
    const QString null = QStringLiteral("<null>");
    const auto schema = reader.rowsIfRead(QLatin1String(SchemaQuery), null);
    if (!schema || !place.demoSchema || schema->join(QLatin1Char('\n')) != *place.demoSchema)
        return;
    const auto organism = reader.rowsIfRead(QStringLiteral("SELECT PRO, RES FROM NHBASE WHERE ID = 1"), null);
    const auto panel = reader.rowsIfRead(QStringLiteral("SELECT lastupdated, DBVersion FROM Panels WHERE panelcode = 'NH'"), null);
    const auto history = reader.rowsIfRead(QStringLiteral("SELECT Reason FROM updates"), null);
    if (organism && !organism->contains(QStringLiteral("98|4")))
        broken("success reported, but the organism record is not saved:", organism->join(u';'));
    if (panel && !panel->contains(QStringLiteral("2008-01-18|2.08")))
        broken("success reported, but the panel is not stamped:", panel->join(u';'));
    // The key may stand before the last row: a table whose rowids ran out takes a new row anywhere.
    // A last Reason that is Null may be left as the last entry.
    if (history && !history->contains(texts::PatchName) && (history->isEmpty() || history->last() != null))
        broken("success reported, but the history does not hold the patch:", history->join(u';'));
}

void checkOutcome(Workplace &place)
{
    const RecordingWindow &window = *place.window;
    if (!place.state->gConn.isNone())
        broken("the connection is still held after the outcome");
    if (window.progress.isEmpty() || window.progress.last() != 100)
        broken("the progress bar did not reach 100");
    // Whatever the file held, Apply leaves exactly one audit line, and no value from the file can
    // break it into two or add a field of its own.
    if (place.desktop.auditLines.size() != 1)
        broken("not one audit line:", place.desktop.auditLines.join(u'|'));
    for (const QString &line : place.desktop.auditLines)
        if (std::any_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; })
            || line.count(QStringLiteral(" outcome=\"")) != 1)
            broken("an audit line with a control character or a second outcome:", line);
    if (place.state->gPatchError == -1) {
        if (!window.reason.endsWith(QStringLiteral("\r\n") + texts::NotApplied) || window.panels[0] != texts::ErrorStatus || window.check1[1] != 0)
            broken("a failure whose outcome does not say so:", window.reason);
        return;
    }
    if (!window.reason.endsWith(QStringLiteral("\r\n") + texts::Applied) || window.panels[0] != texts::DoneStatus || window.check1[1] != 1)
        broken("a success whose outcome does not say so:", window.reason);
    checkSuccessIsSaved(place);
}

bool patchStepRefused(const Workplace &place)
{
    return std::any_of(place.desktop.boxes.begin(), place.desktop.boxes.end(),
                       [](const StandInPlatform::Box &box) { return box.text.endsWith(QStringLiteral("\r\n") + texts::PatchContext); });
}

// The extra step: the history step on the file that the patch step refused, then FinishPatch.
void historyStepAlone(Workplace &place)
{
    place.desktop.clearRecords();
    place.window = nullptr;
    place.freshState();
    bool finished = false;
    modPatch::PatchState &state = *place.state;
    olbra::runGuarded(state.desktop.end, [&finished, &state] {
        if (modPatch::OpenDataFile(state) != modPatch::Opened::Open) {
            state.gConn.reset();
            return;
        }
        modPatch::ApplyWork work;
        try {
            work.change = std::make_unique<olbra::Transaction>(*state.gConn);
        } catch (const olbra::Failure &) {
            // The file takes no change now (the budget, for one, may be spent): the step has
            // nothing to run in.
            state.gConn.reset();
            return;
        }
        state.setPatchTexts();
        modPatch::WriteUpdateHistory(state, work);
        modPatch::FinishPatch(state, work);
        finished = true;
    });
    checkReports(place);
    if (finished && !state.gConn.isNone())
        broken("the connection is still held after the history step alone");
}

void showBoxes(const Workplace &place)
{
    for (const StandInPlatform::Box &box : place.desktop.boxes)
        std::fprintf(stderr, "fuzz_patch: box \"%s\": %s\n", box.title.toLocal8Bit().constData(),
                     box.text.toLocal8Bit().replace("\r\n", " / ").constData());
}

void writeInput(const Workplace &place, const std::uint8_t *data, std::size_t size)
{
    for (const char *leftover : {"", "-journal", "-wal", "-shm"})
        QFile::remove(place.database + QLatin1String(leftover));
    QFile file(place.database);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
        broken("cannot write the input to", place.database);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_showBoxes = qEnvironmentVariableIsSet("OLBRA_FUZZ_SHOW_BOXES");
    if (qEnvironmentVariable("OLBRA_FUZZ_BUDGET") != QLatin1String("off")) {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(limitConnection));
        sqlite3_hard_heap_limit64(EngineHeap);
        std::atexit(reportBudget);
    }

    g_workplace = new Workplace;
    Workplace &place = *g_workplace;
    if (!place.dir.isValid())
        broken("no temporary folder");
    place.program = place.dir.filePath(QStringLiteral("program"));
    place.database = place.program + QLatin1Char('/') + modPatch::DataFileName;
    QDir().mkpath(place.program);
    qputenv("XDG_CONFIG_HOME", place.dir.filePath(QStringLiteral("config")).toUtf8());
    place.demoSchema = demoSchema();
    if (!place.demoSchema)
        broken("cannot read the demo database's schema");
    place.desktop.programFilePath = place.program + QLatin1Char('/') + texts::ProgramName;
    place.desktop.unscriptedAnswer = olbra::Answer::No;
    place.desktop.date = QDate(2008, 1, 18);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Workplace &place = *g_workplace;
    place.desktop.clearRecords();
    place.window = nullptr;
    place.freshState();
    g_checks = 0;
    g_stoppedByBudget = false;
    writeInput(place, data, size);

    modPatch::PatchState &state = *place.state;
    olbra::runGuarded(state.desktop.end, [&state] { modPatch::Main(state); });
    if (place.desktop.endCount > 0) {
        // Start-up refused the file: the program ends here, having said why.
        if (place.desktop.boxes.isEmpty())
            broken("start-up ended without telling the user why");
        checkReports(place);
    } else {
        if (state.gConn.isNone() || !state.gConn->IsConnected())
            broken("start-up went on without an open database");
        bool applied = false;
        olbra::runGuarded(state.desktop.end, [&applied, &state] { applied = modPatch::ApplyPatch(state).outcome == modPatch::Outcome::Applied; });
        checkReports(place);
        checkOutcome(place);
        if (applied != (state.gPatchError != -1))
            broken("Apply's result does not match its outcome");
        if (patchStepRefused(place)) {
            if (g_showBoxes)
                showBoxes(place);
            historyStepAlone(place);
        }
    }
    if (g_showBoxes)
        showBoxes(place);
    if (g_stoppedByBudget)
        ++g_runsStopped;
    place.state.reset();
    return 0;
}
