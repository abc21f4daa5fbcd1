/*
 * Carries out one command-line run against the product database. execute() fills the run's facts
 * under a guard. work() finds and opens the file, then goes on to restore(), applyPlan(), or a
 * plan read without writing and shown by status() or applyWithoutWriting(). finish() turns the
 * stage reached and the reports kept into the exit code and the audit line. Once the database is
 * known, its facts are copied under a mutex into m_known, so stoppedAtBound() can tell a failed
 * run from them while work() is stuck. Apply and restore set m_decision themselves; every other
 * run gets its decision from decide() in finish().
 */
#include "cli/CommandRun.h"

#include "cli/Output.h"
#include "cli/UnseenWindow.h"
#include "data/RunBound.h"
#include "data/Settings.h"
#include "data/Transaction.h"
#include "data/WriteChecks.h"
#include "errors/modERR.h"
#include "patch/AuditLine.h"
#include "patch/modPatch.h"

#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>

using modERR::ReportError;
using modPatch::PatchPlan;

namespace olbra {

// The connection factory captures this and reads m_writable each time it is called, not when the
// run is built. So a connection made after work() has settled m_writable is read-only for
// --status, or when the file refused writing.
CommandRun::CommandRun(const CommandOptions &options)
    : m_options(options)
    , m_run(
          m_console.desktop(), [](modPatch::PatchState &) { return std::make_unique<UnseenWindow>(); },
          [this] {
              auto connection = std::make_unique<DataConnection>();
              connection->setReadOnly(!m_writable);
              return connection;
          })
{
}

RunFacts CommandRun::execute()
{
    m_facts.mode = m_options.mode;
    m_facts.time = m_run.desktop.clock.now();
    m_facts.host = QSysInfo::machineHostName();
    m_facts.user = m_run.desktop.facts.identity().user;
    // worked turns true only if work() returns normally; a failure that runGuarded caught leaves
    // it false.
    bool worked = false;
    runGuarded(m_run.desktop.end, [this, &worked] {
        work();
        worked = true;
    });
    if (!worked) {
        m_reached = ExitCode::UncaughtFailure;
        // Dropping a decision an Apply had already set makes finish() call decide() afresh, and
        // then force UncaughtFailure.
        m_decision.reset();
    }
    finish();
    return m_facts;
}

RunFacts CommandRun::stoppedAtBound()
{
    RunFacts facts;
    {
        // m_known is read under the same lock that work() writes it with, so a half-copied set of
        // facts is never told.
        const std::lock_guard lock(m_knownMutex);
        facts = m_known;
    }
    facts.mode = m_options.mode;
    // Only a run that writes gets a not-applied or not-restored outcome, an audit line, and
    // NotApplied as its fallback. A --status or dry run keeps no outcome and falls back to
    // WouldFail.
    const bool writes = m_options.mode != Mode::Status && !m_options.restore.dryRun;
    if (writes)
        facts.outcome = m_options.mode == Mode::Restore ? modPatch::Outcome::NotRestored : modPatch::Outcome::NotApplied;
    facts.action = Action::Fail;
    const Failure stopped = RunBound::failureWhile(QStringLiteral("a step of the database's own code or a wait for its lock was under way"));
    facts.errors = {{stopped.number(), stopped.description(), QStringLiteral("Run within the time bound"), Reason::TimedOut}};
    const Decision decision = decide({Reason::TimedOut}, writes ? ExitCode::NotApplied : ExitCode::WouldFail);
    facts.exit = decision.exit;
    facts.reason = decision.reason;
    Output::error(stopped.description());
    if (writes)
        writeAuditLine(facts, decision, nullptr);
    // Taken from the console's last log line, so it stays empty for a run that wrote none.
    facts.audit = m_console.auditLine();
    return facts;
}

void CommandRun::work()
{
    m_run.setPatchTexts();
    m_run.window().Show();
    // The data path is read only when no --database was given; a given file is the only one looked
    // at.
    if (!m_options.database)
        modPatch::ReadDataPath(m_run);
    // The write check runs on the file that would be opened, before it is opened, and only when
    // such a file exists. Its refusal makes the run read-only, and it is what status() and
    // applyWithoutWriting() report for a plan that writes.
    const QString target = fileToOpen();
    if (!target.isEmpty())
        m_writeRefusal = writeRefusal(target);
    m_writable = m_options.mode != Mode::Status && !m_writeRefusal;
    const modPatch::Opened opened = modPatch::OpenDataFile(m_run, m_options.database);
    // An opened file is told by the connection's own name; otherwise by the path fileToOpen()
    // found, which is empty when there was none.
    m_facts.database = opened == modPatch::Opened::Open ? m_run.gConn->openFile() : target;
    {
        // From here on stoppedAtBound() tells the database and the start facts, even while a later
        // step hangs.
        const std::lock_guard lock(m_knownMutex);
        m_known = m_facts;
    }
    if (opened == modPatch::Opened::NotFound) {
        m_reached = ExitCode::NoDatabase;
        return;
    }
    if (opened == modPatch::Opened::Unusable) {
        m_facts.action = Action::Fail;
        // Stopped by the run's bound, the file was not found unusable: the run failed.
        const bool late = m_run.reportedReasons().contains(Reason::TimedOut);
        const bool asking = m_options.mode == Mode::Status || m_options.restore.dryRun;
        // For example: an open cut short by the time bound ends in NotApplied under --apply and in
        // WouldFail under --status or a dry run. Without TimedOut, the exit is DatabaseUnusable in
        // every mode.
        m_reached = !late ? ExitCode::DatabaseUnusable : asking ? ExitCode::WouldFail : ExitCode::NotApplied;
        return;
    }
    if (m_options.mode == Mode::Restore) {
        restore();
        return;
    }
    if (m_writable) {
        applyPlan();
        return;
    }
    // Reached by --status, or by an Apply whose file refused writing: the plan is read once and
    // kept for finish()'s audit line.
    m_plan = readPlan(m_options.mode == Mode::Status ? QStringLiteral("Read the Patch from DataFile") : modPatch::PatchContext);
    if (m_options.mode == Mode::Status)
        status(m_plan);
    else
        applyWithoutWriting(m_plan);
}

QString CommandRun::fileToOpen() const
{
    // The given path is made absolute even when nothing is there; OpenDataFile then decides
    // whether it was found.
    if (m_options.database)
        return QFileInfo(*m_options.database).absoluteFilePath();
    for (const QString &place : modPatch::DatabasePlaces(m_run)) {
        const QFileInfo info(place);
        // Empty places, missing files and folders are skipped. For example, if the first place is
        // a folder and the second holds a file, the second is returned.
        if (!place.isEmpty() && info.exists() && !info.isDir())
            return info.absoluteFilePath();
    }
    return {};
}

QString CommandRun::placesLooked() const
{
    const QStringList places = modPatch::DatabasePlaces(m_run);
    const QString settings = settingsFilePath(QStringLiteral("OLBRA"));
    // value() gives an empty string for a missing index too, so a list with no second place reads
    // as "no DataPath".
    if (places.value(1).isEmpty())
        return QStringLiteral("Looked for \"%1\" beside the program; the settings file \"%2\" names no DataPath under [ZRVData].").arg(places.value(0), settings);
    return QStringLiteral("Looked for \"%1\" beside the program, then for \"%2\", the DataPath under [ZRVData] in the settings file \"%3\".")
        .arg(places.value(0), places.value(1), settings);
}

std::optional<PatchPlan> CommandRun::readPlan(const QString &context)
{
    try {
        // The read transaction ends when reading leaves scope, both at the return and at a throw.
        const Transaction reading(*m_run.gConn, Transaction::Kind::Read);
        return modPatch::ReadPlan(*m_run.gConn, m_run.historyKey(), modPatch::WritePolicy::OnlyMissing);
    } catch (const Failure &error) {
        // The failure is reported under the caller's context; nullopt then leaves status() or
        // applyWithoutWriting() with its failed defaults.
        ReportError(m_run, error, context);
        return std::nullopt;
    }
}

void CommandRun::status(const std::optional<PatchPlan> &plan)
{
    // Starts as failed, so every early return below ends as a status that would fail. Only
    // reaching the end sets the exit from the plan's state.
    m_reached = ExitCode::WouldFail;
    m_facts.action = Action::Fail;
    if (!plan)
        return;
    describe(*plan, nullptr);
    // What --apply would meet, in its order: its checks, opening the file to write, its history
    // step, then the database's own rules.
    if (const std::optional<Failure> &refused = plan->refusal) {
        m_console.keep({refused->number(), refused->description(), QStringLiteral("Apply would refuse"), refused->reason()});
        return;
    }
    if (plan->writes.any() && m_writeRefusal) {
        m_console.keep({m_writeRefusal->number(), m_writeRefusal->description(), QStringLiteral("Apply would open the data file to write"),
                        m_writeRefusal->reason()});
        // Only this case changes the exit, because the file itself could not be written, whatever
        // the plan holds.
        m_reached = ExitCode::DatabaseUnusable;
        return;
    }
    if (const std::optional<Failure> &history = plan->historyFailure) {
        m_console.keep({history->number(), history->description(), modPatch::HistoryContext, history->reason()});
        return;
    }
    // What the database's own rules would say to the writes, only a rehearsal on a private copy
    // can tell.
    if (plan->writes.any()) {
        std::optional<Failure> refused;
        try {
            // The rehearsal runs only when the database's rules might refuse. A failure thrown
            // while rehearsing counts as a refusal too.
            if (modPatch::RulesMayRefuse(*m_run.gConn))
                refused = modPatch::RehearsePlan(m_facts.database, m_run.historyKey(), modPatch::WritePolicy::OnlyMissing,
                                                 m_run.desktop.clock.currentDate());
        } catch (const Failure &failure) {
            refused = failure;
        }
        if (refused) {
            m_console.keep({refused->number(), refused->description(), QStringLiteral("Apply would write the patch"), refused->reason()});
            return;
        }
    }
    m_facts.writes = plan->writes;
    m_facts.action = plan->writes.any() ? Action::Write : Action::Nothing;
    // Only here, with nothing refused, is the state's own exit code used.
    m_reached = exitCodeOf(plan->state());
}

// Reached only with m_writeRefusal set: a run that is neither --status nor --restore is read-only
// only when the file refused writing. The checks keep the order --apply itself meets them in.
void CommandRun::applyWithoutWriting(const std::optional<PatchPlan> &plan)
{
    m_facts.outcome = modPatch::Outcome::NotApplied;
    m_facts.action = Action::Fail;
    m_reached = ExitCode::NotApplied;
    if (!plan)
        return;
    describe(*plan, nullptr);
    if (plan->refusal)
        ReportError(m_run, *plan->refusal, modPatch::PatchContext);
    else if (plan->writes.any())
        ReportError(m_run, *m_writeRefusal, modPatch::OpenContext);
    else if (plan->historyFailure)
        ReportError(m_run, *plan->historyFailure, modPatch::HistoryContext);
    else {
        // A plan that writes nothing, with no refusal and a readable history, is what an Apply
        // would also end with, so the run succeeds without writing.
        m_facts.outcome = modPatch::Outcome::Applied;
        m_facts.action = Action::Nothing;
        m_reached = ExitCode::Normal;
    }
}

void CommandRun::applyPlan()
{
    const modPatch::ApplyResult done = modPatch::ApplyPatch(m_run, {modPatch::WritePolicy::OnlyMissing, m_options.backup});
    // ApplyPatch's result carries its own decision. m_audited stops finish() from writing a second
    // audit line.
    m_audited = true;
    if (done.plan)
        describe(*done.plan, &done);
    m_facts.outcome = done.outcome;
    m_facts.writes = done.written;
    m_facts.changed = done.written.any();
    m_facts.backup = done.backup;
    // Setting m_decision means finish() keeps the Apply's exit rather than deciding from the
    // reports.
    m_decision = done.decision;
    if (done.outcome == modPatch::Outcome::Applied)
        m_facts.action = m_facts.changed ? Action::Write : Action::Nothing;
    else
        m_facts.action = Action::Fail;
}

void CommandRun::restore()
{
    const bool dryRun = m_options.restore.dryRun;
    // A dry run never has an outcome; only a real restore starts as NotRestored.
    if (!dryRun)
        m_facts.outcome = modPatch::Outcome::NotRestored;
    m_facts.action = Action::Fail;
    m_reached = dryRun ? ExitCode::WouldFail : ExitCode::NotApplied;
    // A file that refused writing ends the restore before the copy is touched, even on a dry run.
    if (m_writeRefusal) {
        ReportError(m_run, *m_writeRefusal, modPatch::RestoreContext);
        return;
    }
    const modPatch::RestoreResult done = modPatch::RestoreCopy(m_run, m_options.restore);
    // Only a real restore is audited by RestoreCopy's run; a dry run's decision is still made in
    // finish().
    m_audited = !dryRun;
    if (!dryRun)
        m_decision = done.decision;
    if (done.database) {
        describe(*done.database, nullptr);
        const bool written = done.restored && !dryRun;
        // now is what the file holds after this run (the copy only if it was written). would is
        // what a restore gives.
        const modPatch::PatchPlan &now = written ? *done.copy : *done.database;
        const modPatch::PatchPlan &would = done.restored ? *done.copy : *done.database;
        // The loop stops at the shorter list. For example, a record field stored as 5 whose copy
        // holds 7 flags writes.record and, in a real restore, sets after to 7.
        for (qsizetype i = 0; i < m_facts.fields.size() && i < would.fields.size(); ++i) {
            FieldFacts &field = m_facts.fields[i];
            if (!dryRun)
                field.after = now.fields[i].stored;
            if (would.fields[i].stored != field.stored)
                (would.fields[i].part == modPatch::Part::Record ? m_facts.writes.record : m_facts.writes.stamp) = true;
        }
        // History counts as written only when the copy and the database differ in whether a
        // history is present.
        m_facts.writes.history = would.history.present != done.database->history.present;
        m_facts.history = HistoryFacts{now.history.present, now.history.last, std::nullopt};
        m_facts.state = now.state();
        m_facts.refusal.reset();
    }
    if (done.alreadyThere) {
        // The copy already matches, so nothing is written and the run ends normally, even on a dry
        // run.
        m_facts.writes = {};
        m_facts.action = Action::Nothing;
        m_reached = ExitCode::Normal;
        if (!dryRun)
            m_facts.outcome = modPatch::Outcome::AlreadyRestored;
        return;
    }
    if (!done.restored) {
        // Not restored and not already there: the flags gathered above are dropped, and the failed
        // defaults stay.
        m_facts.writes = {};
        return;
    }
    m_facts.action = Action::Write;
    if (dryRun) {
        // A dry run that would write ends as a status that would write does.
        m_reached = ExitCode::NotApplied;
        return;
    }
    m_facts.outcome = modPatch::Outcome::Restored;
    m_facts.restored = modPatch::Backup{m_options.restore.copy, done.sha256};
    m_facts.changed = true;
}

void CommandRun::describe(const PatchPlan &plan, const modPatch::ApplyResult *applied)
{
    const modPatch::PatchWrites saved = applied ? applied->written : modPatch::PatchWrites();
    QList<modPatch::PatchedField> after = plan.fields;
    for (modPatch::PatchedField &field : after) {
        // Fields are appended, so each run describes one plan. told.after is filled only when an
        // Apply ran.
        FieldFacts told{field.table, field.key, field.column, field.stored, field.patched, std::nullopt, field.carriesPatch()};
        // For example, with written.record set, each record field's stored value becomes its
        // patched one, so StateOf judges the file as it stands after the Apply.
        if (saved.includes(field.part))
            field.stored = field.patched;
        if (applied)
            told.after = field.stored;
        m_facts.fields.append(told);
    }
    modPatch::HistoryFound history = plan.history;
    HistoryFacts told{history.present, history.last, std::nullopt};
    if (saved.history) {
        // A history row the Apply wrote is told as present and last, with the row added.
        told = {true, true, applied->historyRow};
        history.present = history.last = true;
    }
    // A history that could not be read is not told as found.
    if (!plan.historyFailure || saved.history)
        m_facts.history = told;
    // Without an Apply, the plan's own state stands.
    m_facts.state = applied ? modPatch::StateOf(after, history) : plan.state();
    if (plan.refusal)
        m_facts.refusal = Report{plan.refusal->number(), plan.refusal->description(), modPatch::PatchContext, plan.refusal->reason()};
}

void CommandRun::finish()
{
    // An Apply (or a restore) that did not get as far as an outcome has changed nothing.
    if (m_options.mode == Mode::Apply && !m_facts.outcome)
        m_facts.outcome = modPatch::Outcome::NotApplied;
    if (m_options.mode == Mode::Restore && !m_options.restore.dryRun && !m_facts.outcome)
        m_facts.outcome = modPatch::Outcome::NotRestored;
    m_facts.errors = m_console.reports();
    if (m_reached == ExitCode::NoDatabase) {
        // The last notice, if any, is the one OpenDataFile showed; the folder and places lines are
        // added below it.
        QString told = m_console.notices().isEmpty() ? QStringLiteral("No product database was found.") : m_console.notices().last();
        if (m_options.database && QFileInfo(*m_options.database).isDir()) {
            const QString folder = QStringLiteral("\"%1\" is a folder, not a product database file: give --database the file itself.")
                                       .arg(QFileInfo(*m_options.database).absoluteFilePath());
            m_console.tell(folder);
            told += QLatin1Char('\n') + folder;
        }
        if (!m_options.database) {
            m_console.tell(placesLooked());
            told += QLatin1Char('\n') + placesLooked();
            // With no file found, the data path the settings named is still told as the database.
            if (!m_run.gDataPath.isEmpty())
                m_facts.database = QFileInfo(m_run.gDataPath).absoluteFilePath();
        }
        m_facts.errors.append({ErrorCode::DatabaseNotFound, told, QStringLiteral("Find the product database"), Reason::Missing});
    }
    // An Apply or a restore decided its own end; any other run ends as what it reported and the
    // stage it reached decide.
    if (!m_decision) {
        // Every kept report's reason feeds decide(), with the stage reached as the fallback exit.
        QList<Reason> reasons;
        for (const Report &error : m_facts.errors)
            reasons << error.reason;
        m_decision = decide(reasons, m_reached);
        // A failure no routine caught ends the run so, whatever else was reported.
        if (m_reached == ExitCode::UncaughtFailure)
            m_decision->exit = ExitCode::UncaughtFailure;
    }
    m_facts.exit = m_decision->exit;
    m_facts.reason = m_facts.exit == ExitCode::Normal ? std::nullopt : m_decision->reason;
    if (m_facts.exit == ExitCode::Refused)
        m_facts.action = Action::Refuse;
    // Only runs that write, and whose Apply or restore wrote no line of its own, log here. For
    // example, an --apply that found no database still logs NotApplied.
    if (m_options.mode != Mode::Status && !m_options.restore.dryRun && !m_audited)
        writeAuditLine(m_facts, *m_decision, m_plan ? &*m_plan : nullptr);
    m_facts.audit = m_console.auditLine();
}

void CommandRun::writeAuditLine(const RunFacts &facts, const Decision &decision, const PatchPlan *plan)
{
    modPatch::ApplyResult result;
    result.database = facts.database;
    if (plan)
        result.plan = *plan;
    // Both callers give an outcome to every run that writes, and those are the only runs that
    // reach here.
    result.outcome = *facts.outcome;
    result.reports = facts.errors;
    result.decision = decision;
    modPatch::AuditFacts audit = modPatch::AuditOf(result);
    // AuditOf names the action as an Apply; a restore's line is renamed here.
    if (m_options.mode == Mode::Restore)
        audit.action = QStringLiteral("Restore");
    modPatch::WriteAuditLine(m_run, audit);
}

} // namespace olbra
