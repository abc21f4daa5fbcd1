// How a run ends, decided once from the failures it reported and the stage it reached: the exit
// code, the reason scripts read and the report the audit line names all come from one decision,
// however many failures a run reported and in whatever order.
#include "desktop/ExitCode.h"
#include "patch/AuditLine.h"

#include <QTest>

using olbra::Decision;
using olbra::ExitCode;
using olbra::Reason;

// Registers these types with Qt's metatype system so they can be data columns (QTest::addColumn)
// and be read back with QFETCH.
Q_DECLARE_METATYPE(QList<Reason>)
Q_DECLARE_METATYPE(ExitCode)
Q_DECLARE_METATYPE(Decision)

class tst_decision : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the reasons reported in order, the exit code of the stage the run reached,
    // and the expected Decision: its exit code, its reason, and the index in `reported` of the
    // report that decided.
    void oneDecisionForEveryRun_data()
    {
        // The reasons as they were reported, in order.
        QTest::addColumn<QList<Reason>>("reported");
        // The exit code of the stage the run reached.
        QTest::addColumn<ExitCode>("reached");
        // The expected Decision.
        QTest::addColumn<Decision>("expected");
        using R = Reason;
        using E = ExitCode;
        // Builds the expected Decision; `deciding` is an index into the row's reported list, or
        // nullopt when no report decided.
        const auto decided = [](E exit, std::optional<Reason> reason, std::optional<qsizetype> deciding) { return Decision{exit, reason, deciding}; };

        // With no reports, the stage's exit code stands unchanged, with no reason and no deciding
        // report.
        QTest::newRow("nothing reported: the stage's own end") << QList<R>{} << E::PartlyApplied << decided(E::PartlyApplied, std::nullopt, std::nullopt);
        // This row and the next give the same two reasons in opposite order: Unusable decides
        // either way, and only the deciding index follows it (0 here, 1 in the next row).
        QTest::newRow("a file that could not be used, then a failed backup")
            << QList<R>{R::Unusable, R::BackupFailed} << E::NotApplied << decided(E::DatabaseUnusable, R::Unusable, 0);
        QTest::newRow("a failed backup, then a file that could not be used")
            << QList<R>{R::BackupFailed, R::Unusable} << E::NotApplied << decided(E::DatabaseUnusable, R::Unusable, 1);
        // BackupFailed at index 1 decides over the Failed before it, yet the exit code stays
        // NotApplied.
        QTest::newRow("a failure, then a failed backup") << QList<R>{R::Failed, R::BackupFailed} << E::NotApplied << decided(E::NotApplied, R::BackupFailed, 1);
        // Busy changes the exit code to Busy, not only the reason.
        QTest::newRow("a failure, then a lock held past the wait") << QList<R>{R::Failed, R::Busy} << E::NotApplied << decided(E::Busy, R::Busy, 1);
        QTest::newRow("a lock, then a refusal") << QList<R>{R::Busy, R::RefusedNewer} << E::NotApplied << decided(E::Refused, R::RefusedNewer, 1);
        // Of two refusals, the first reported decides.
        QTest::newRow("two refusals: the first") << QList<R>{R::RefusedLayout, R::RefusedNewer} << E::NotApplied << decided(E::Refused, R::RefusedLayout, 0);
        // TimedOut decides over both the earlier Failed and the later Busy, and keeps the exit
        // code NotApplied.
        QTest::newRow("a failure, the time bound, a lock")
            << QList<R>{R::Failed, R::TimedOut, R::Busy} << E::NotApplied << decided(E::NotApplied, R::TimedOut, 1);
        // A refusal decides even though the run reached the DatabaseUnusable stage: the exit code
        // becomes Refused.
        QTest::newRow("a link refused, an unusable file, a failure")
            << QList<R>{R::RefusedLink, R::Unusable, R::Failed} << E::DatabaseUnusable << decided(E::Refused, R::RefusedLink, 0);
        QTest::newRow("two failures: the first") << QList<R>{R::Failed, R::Failed} << E::NotApplied << decided(E::NotApplied, R::Failed, 0);
        // CannotWrite gives DatabaseUnusable even in a dry run whose stage was WouldFail.
        QTest::newRow("a file that cannot be written, asked in a dry run")
            << QList<R>{R::CannotWrite, R::Failed} << E::WouldFail << decided(E::DatabaseUnusable, R::CannotWrite, 0);
        // Here the reason differs from what was reported: a lone Failed at the DatabaseUnusable
        // stage is named Unusable.
        QTest::newRow("a failure at opening: an unusable file") << QList<R>{R::Failed} << E::DatabaseUnusable << decided(E::DatabaseUnusable, R::Unusable, 0);
        // In a dry run the exit code stays WouldFail; BackupFailed at index 1 decides over the
        // Failed on either side of it.
        QTest::newRow("a failure in a dry run") << QList<R>{R::Failed, R::BackupFailed, R::Failed} << E::WouldFail << decided(E::WouldFail, R::BackupFailed, 1);
        // Missing decides over Unusable and gives NoDatabase.
        QTest::newRow("no database, then an unusable one")
            << QList<R>{R::Missing, R::Unusable} << E::NoDatabase << decided(E::NoDatabase, R::Missing, 0);
        // The change was saved: what went wrong after the save is still named, but the run succeeded.
        QTest::newRow("saved, then two failures") << QList<R>{R::Failed, R::Unusable} << E::Normal << decided(E::Normal, std::nullopt, 1);
    }

    // Checks decide() field by field, then checks that the audit line built from the same reports
    // and decision names the same exit code and deciding report.
    void oneDecisionForEveryRun()
    {
        QFETCH(QList<Reason>, reported);
        QFETCH(ExitCode, reached);
        QFETCH(Decision, expected);

        const Decision decision = olbra::decide(reported, reached);
        // Both exit codes are compared through toInt.
        QCOMPARE(olbra::toInt(decision.exit), olbra::toInt(expected.exit));
        // Presence is compared first, so the dereferences on the next lines run only when both
        // decisions hold a reason.
        QCOMPARE(decision.reason.has_value(), expected.reason.has_value());
        if (expected.reason)
            QCOMPARE(olbra::reasonName(*decision.reason), olbra::reasonName(*expected.reason));
        // Compares the deciding indexes, nullopt included.
        QCOMPARE(decision.deciding, expected.deciding);

        // The audit line names the deciding report, under the same reason and exit code.
        modPatch::AuditFacts facts;
        // The database's path only fills the facts; no check reads it back.
        facts.database = QStringLiteral("/srv/olbra/OLBRAData.mdb");
        // Each report's error number is 2000 plus its index, so the error number in the line shows
        // which report decided: deciding index 1 gives error=2001.
        for (qsizetype i = 0; i < reported.size(); ++i)
            facts.reports.append({static_cast<std::int32_t>(2000 + i), QStringLiteral("failure %1").arg(i), QStringLiteral("Apply"), reported[i]});
        // The decision under test, not the expected one, goes into the audit line.
        facts.decision = decision;
        // The audit line is built from these facts alone.
        const QString line = modPatch::AuditLine(facts, QStringLiteral("OLBRA Patch NH0108"), {0, QStringLiteral("root"), 0, QStringLiteral("root"), 0u, QStringLiteral("root")});
        // The leading space keeps the check from matching " exit=" inside a longer field name.
        QVERIFY2(line.contains(QStringLiteral(" exit=%1").arg(olbra::toInt(expected.exit))), qPrintable(line));
        // When a report decides, the line must end with that report's error number, its reason and
        // the total count of reports.
        if (expected.deciding) {
            // For the row with a Failed then a BackupFailed, this builds " error=2001
            // reason=\"<name of BackupFailed>\" errors=2". When the expected decision has no
            // reason, the name of the deciding report's own reason is used instead.
            const QString named = QStringLiteral(" error=%1 reason=\"%2\" errors=%3")
                                      .arg(2000 + *expected.deciding)
                                      .arg(olbra::reasonName(expected.reason.value_or(reported[*expected.deciding])))
                                      .arg(reported.size());
            // endsWith: these fields must come last in the line.
            QVERIFY2(line.endsWith(named), qPrintable(line));
        } else {
            // With no deciding report, the line carries no error field at all.
            QVERIFY2(!line.contains(QStringLiteral(" error=")), qPrintable(line));
        }
    }
};

// Runs the test class under a main function that creates no GUI application.
QTEST_GUILESS_MAIN(tst_decision)
#include "tst_decision.moc"
