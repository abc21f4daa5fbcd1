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

namespace {

// Why the run did not end with 0, or why --apply would not go through: a refusal first, then the
// run's time bound, a lock held past the wait, a missing file, a refusal to write, a failed backup, an unusable file.
std::optional<Reason> reasonOf(const QList<Report> &errors, ExitCode exit)
{
    const auto any = [&errors](Reason reason) {
        return std::any_of(errors.cbegin(), errors.cend(), [reason](const Report &report) { return report.reason == reason; });
    };
    for (const Reason reason : {Reason::RefusedNewer, Reason::RefusedUnreadable, Reason::RefusedLayout, Reason::RefusedRestore, Reason::RefusedLink,
                                Reason::TimedOut, Reason::Busy, Reason::Missing,
                                Reason::CannotWrite, Reason::BackupFailed})
        if (any(reason))
            return reason;
    if (exit == ExitCode::DatabaseUnusable)
        return Reason::Unusable;
    if (!errors.isEmpty())
        return Reason::Failed;
    return std::nullopt;
}

} // namespace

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
    runGuarded(m_run.desktop.end, [this] { work(); });
    finish();
    return m_facts;
}

RunFacts CommandRun::stoppedAtBound()
{
    RunFacts facts;
    {
        const std::lock_guard lock(m_knownMutex);
        facts = m_known;
    }
    facts.mode = m_options.mode;
    const bool writes = m_options.mode != Mode::Status && !m_options.restore.dryRun;
    if (writes)
        facts.outcome = m_options.mode == Mode::Restore ? modPatch::Outcome::NotRestored : modPatch::Outcome::NotApplied;
    facts.action = Action::Fail;
    facts.exit = writes ? ExitCode::NotApplied : ExitCode::WouldFail;
    facts.reason = Reason::TimedOut;
    const Failure stopped = RunBound::failureWhile(QStringLiteral("a step of the database's own code or a wait for its lock was under way"));
    facts.errors = {{stopped.number(), stopped.description(), QStringLiteral("Run within the time bound"), Reason::TimedOut}};
    Output::error(stopped.description());
    if (writes)
        writeAuditLine(facts, nullptr);
    facts.audit = m_console.auditLine();
    return facts;
}

void CommandRun::work()
{
    m_run.setPatchTexts();
    m_run.window().Show();
    if (!m_options.database)
        modPatch::ReadDataPath(m_run);
    const QString target = fileToOpen();
    if (!target.isEmpty())
        m_writeRefusal = writeRefusal(target);
    m_writable = m_options.mode != Mode::Status && !m_writeRefusal;
    const modPatch::Opened opened = modPatch::OpenDataFile(m_run, m_options.database);
    m_facts.database = opened == modPatch::Opened::Open ? m_run.gConn->openFile() : target;
    {
        const std::lock_guard lock(m_knownMutex);
        m_known = m_facts;
    }
    if (opened == modPatch::Opened::NotFound) {
        m_facts.exit = ExitCode::NoDatabase;
        return;
    }
    if (opened == modPatch::Opened::Unusable) {
        m_facts.action = Action::Fail;
        // Stopped by the run's bound, the file was not found unusable: the run failed.
        const QList<Reason> reasons = m_run.reportedReasons();
        const bool late = reasons.contains(Reason::TimedOut);
        const bool asking = m_options.mode == Mode::Status || m_options.restore.dryRun;
        m_facts.exit = exitCodeAfter(reasons, !late ? ExitCode::DatabaseUnusable : asking ? ExitCode::WouldFail : ExitCode::NotApplied);
        if (m_facts.exit == ExitCode::Refused)
            m_facts.action = Action::Refuse;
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
    m_plan = readPlan(m_options.mode == Mode::Status ? QStringLiteral("Read the Patch from DataFile") : modPatch::PatchContext);
    if (m_options.mode == Mode::Status)
        status(m_plan);
    else
        applyWithoutWriting(m_plan);
}

QString CommandRun::fileToOpen() const
{
    if (m_options.database)
        return QFileInfo(*m_options.database).absoluteFilePath();
    for (const QString &candidate : {m_run.databaseBesideProgram(), m_run.gDataPath}) {
        const QFileInfo info(candidate);
        if (!candidate.isEmpty() && info.exists() && !info.isDir())
            return info.absoluteFilePath();
    }
    return {};
}

QString CommandRun::placesLooked() const
{
    const QString beside = m_run.databaseBesideProgram();
    const QString settings = settingsFilePath(QStringLiteral("OLBRA"));
    if (m_run.gDataPath.isEmpty())
        return QStringLiteral("Looked for \"%1\" beside the program; the settings file \"%2\" names no DataPath under [ZRVData].").arg(beside, settings);
    return QStringLiteral("Looked for \"%1\" beside the program, then for \"%2\", the DataPath under [ZRVData] in the settings file \"%3\".")
        .arg(beside, m_run.gDataPath, settings);
}

std::optional<PatchPlan> CommandRun::readPlan(const QString &context)
{
    try {
        const Transaction reading(*m_run.gConn, Transaction::Kind::Read);
        return modPatch::ReadPlan(*m_run.gConn, m_run.historyKey());
    } catch (const Failure &error) {
        ReportError(m_run, error, context);
        return std::nullopt;
    }
}

void CommandRun::status(const std::optional<PatchPlan> &plan)
{
    if (!plan) {
        m_facts.action = Action::Fail;
        m_facts.exit = exitCodeAfter(m_run.reportedReasons(), ExitCode::WouldFail);
        return;
    }
    describe(*plan, nullptr);
    // What --apply would meet, in its order: its checks, then opening the file to write.
    if (const std::optional<Failure> &refused = plan->refusal) {
        m_console.keep({refused->number(), refused->description(), QStringLiteral("Apply would refuse"), refused->reason()});
        m_facts.action = Action::Refuse;
        m_facts.exit = ExitCode::Refused;
        return;
    }
    if (plan->writes.any() && m_writeRefusal) {
        m_console.keep({m_writeRefusal->number(), m_writeRefusal->description(), QStringLiteral("Apply would open the data file to write"),
                        m_writeRefusal->reason()});
        m_facts.action = Action::Fail;
        m_facts.exit = ExitCode::DatabaseUnusable;
        return;
    }
    // What the database's own rules would say to the writes, only a rehearsal on a private copy
    // can tell.
    if (plan->writes.any()) {
        std::optional<Failure> refused;
        try {
            if (modPatch::RulesMayRefuse(*m_run.gConn))
                refused = modPatch::RehearsePlan(m_facts.database, m_run.historyKey(), m_run.desktop.clock.currentDate());
        } catch (const Failure &failure) {
            refused = failure;
        }
        if (refused) {
            m_console.keep({refused->number(), refused->description(), QStringLiteral("Apply would write the patch"), refused->reason()});
            m_facts.action = Action::Fail;
            m_facts.exit = exitCodeAfter({refused->reason()}, ExitCode::WouldFail);
            return;
        }
    }
    m_facts.writes = plan->writes;
    m_facts.action = plan->writes.any() ? Action::Write : Action::Nothing;
    m_facts.exit = exitCodeOf(plan->state());
}

void CommandRun::applyWithoutWriting(const std::optional<PatchPlan> &plan)
{
    m_facts.outcome = modPatch::Outcome::NotApplied;
    m_facts.action = Action::Fail;
    if (plan) {
        describe(*plan, nullptr);
        if (plan->refusal) {
            ReportError(m_run, *plan->refusal, modPatch::PatchContext);
            m_facts.action = Action::Refuse;
        } else if (plan->writes.any()) {
            ReportError(m_run, *m_writeRefusal, modPatch::OpenContext);
        } else {
            m_facts.outcome = modPatch::Outcome::Applied;
            m_facts.action = Action::Nothing;
        }
    }
    m_facts.exit = m_facts.outcome == modPatch::Outcome::Applied ? ExitCode::Normal : exitCodeAfter(m_run.reportedReasons(), ExitCode::NotApplied);
}

void CommandRun::applyPlan()
{
    const modPatch::PlannedApply done = modPatch::ApplyPlan(m_run, {m_options.backup});
    m_audited = true;
    if (done.plan)
        describe(*done.plan, &done.applied);
    m_facts.outcome = done.applied.outcome;
    m_facts.writes = done.applied.written;
    m_facts.changed = done.applied.written.any();
    m_facts.backup = done.applied.backup;
    m_facts.exit = m_run.exitCode();
    if (done.applied.outcome == modPatch::Outcome::Applied)
        m_facts.action = m_facts.changed ? Action::Write : Action::Nothing;
    else
        m_facts.action = m_facts.exit == ExitCode::Refused ? Action::Refuse : Action::Fail;
}

void CommandRun::restore()
{
    const bool dryRun = m_options.restore.dryRun;
    if (!dryRun)
        m_facts.outcome = modPatch::Outcome::NotRestored;
    m_facts.action = Action::Fail;
    if (m_writeRefusal) {
        ReportError(m_run, *m_writeRefusal, modPatch::RestoreContext);
        m_facts.exit = exitCodeAfter(m_run.reportedReasons(), ExitCode::NotApplied);
        return;
    }
    const modPatch::RestoreResult done = modPatch::RestoreCopy(m_run, m_options.restore);
    m_audited = !dryRun;
    if (done.database) {
        describe(*done.database, nullptr);
        const bool written = done.restored && !dryRun;
        const modPatch::PatchPlan &now = written ? *done.copy : *done.database;
        const modPatch::PatchPlan &would = done.restored ? *done.copy : *done.database;
        for (qsizetype i = 0; i < m_facts.fields.size() && i < would.fields.size(); ++i) {
            FieldFacts &field = m_facts.fields[i];
            if (!dryRun)
                field.after = now.fields[i].stored;
            if (would.fields[i].stored != field.stored)
                (would.fields[i].part == modPatch::Part::Record ? m_facts.writes.record : m_facts.writes.stamp) = true;
        }
        m_facts.writes.history = would.history.present != done.database->history.present;
        m_facts.history = HistoryFacts{now.history.present, now.history.last, std::nullopt};
        m_facts.state = now.state();
        m_facts.refusal.reset();
    }
    if (done.alreadyThere) {
        m_facts.writes = {};
        m_facts.action = Action::Nothing;
        m_facts.exit = ExitCode::Normal;
        if (!dryRun)
            m_facts.outcome = modPatch::Outcome::AlreadyRestored;
        return;
    }
    if (!done.restored) {
        m_facts.writes = {};
        m_facts.exit = dryRun ? exitCodeAfter(m_run.reportedReasons(), ExitCode::WouldFail) : m_run.exitCode();
        m_facts.action = m_facts.exit == ExitCode::Refused ? Action::Refuse : Action::Fail;
        return;
    }
    m_facts.action = Action::Write;
    if (dryRun) {
        m_facts.exit = ExitCode::NotApplied;
        return;
    }
    m_facts.exit = m_run.exitCode();
    m_facts.outcome = modPatch::Outcome::Restored;
    m_facts.restored = modPatch::Backup{m_options.restore.copy, done.sha256};
    m_facts.changed = true;
}

void CommandRun::describe(const PatchPlan &plan, const modPatch::ApplyRecord *applied)
{
    const modPatch::PatchWrites saved = applied ? applied->written : modPatch::PatchWrites();
    QList<modPatch::PatchedField> after = plan.fields;
    for (modPatch::PatchedField &field : after) {
        FieldFacts told{field.table, field.key, field.column, field.stored, field.patched, std::nullopt, field.carriesPatch()};
        if (saved.includes(field.part))
            field.stored = field.patched;
        if (applied)
            told.after = field.stored;
        m_facts.fields.append(told);
    }
    modPatch::HistoryFound history = plan.history;
    HistoryFacts told{history.present, history.last, std::nullopt};
    if (saved.history) {
        told = {true, true, applied->historyRow};
        history.present = history.last = true;
    }
    m_facts.history = told;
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
    if (m_facts.exit == ExitCode::NoDatabase) {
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
            if (!m_run.gDataPath.isEmpty())
                m_facts.database = QFileInfo(m_run.gDataPath).absoluteFilePath();
        }
        m_facts.errors.append({ErrorCode::DatabaseNotFound, told, QStringLiteral("Find the product database"), Reason::Missing});
    }
    m_facts.reason = m_facts.exit == ExitCode::Normal ? std::nullopt : reasonOf(m_facts.errors, m_facts.exit);
    if (m_options.mode != Mode::Status && !m_options.restore.dryRun && !m_audited)
        writeAuditLine(m_facts, m_plan ? &*m_plan : nullptr);
    m_facts.audit = m_console.auditLine();
}

void CommandRun::writeAuditLine(const RunFacts &facts, const PatchPlan *plan)
{
    modPatch::AuditFacts audit;
    if (m_options.mode == Mode::Restore)
        audit.action = QStringLiteral("Restore");
    audit.database = facts.database;
    audit.outcome = *facts.outcome;
    audit.exit = facts.exit;
    if (plan) {
        audit.found = plan->fields;
        audit.historyLast = plan->history.last;
    }
    for (const Report &error : facts.errors) {
        audit.errorNumbers << error.number;
        audit.errorReasons << error.reason;
    }
    modPatch::WriteAuditLine(m_run, audit);
}

} // namespace olbra
