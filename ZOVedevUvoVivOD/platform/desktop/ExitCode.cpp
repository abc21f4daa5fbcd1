/*
 * Turns the reasons of a run's reported failures into its exit code, and holds the text that
 * explains every code to whoever runs the program. decide() walks the ranked classes from
 * classAt() one rank at a time and stops at the first rank that matches any report. Unless the run
 * reached Normal, it then maps the matched reason through exitOf(). exitMeanings() and
 * exitMeaningsNote() only supply text and share no state with the decision.
 */
#include "desktop/ExitCode.h"

#include <algorithm>
#include <functional>

namespace olbra {

namespace {

// The classes of failure in the order they decide: the first class with a report wins, and within
// it the first report.
const std::function<bool(Reason)> &classAt(int rank)
{
    // Built once on first call. The last class matches every reason, so any non-empty list is
    // decided by rank 6 at the latest.
    static const std::function<bool(Reason)> classes[] = {
        isRefusal,
        [](Reason reason) { return reason == Reason::TimedOut; },
        [](Reason reason) { return reason == Reason::Busy; },
        [](Reason reason) { return reason == Reason::Missing; },
        [](Reason reason) { return reason == Reason::Unusable || reason == Reason::CannotWrite; },
        [](Reason reason) { return reason == Reason::BackupFailed; },
        [](Reason) { return true; },
    };
    // The rank is not checked here: callers must keep it below ClassCount.
    return classes[rank];
}
// Must equal the number of classes in classAt(), because decide() indexes it by every rank below
// this.
constexpr int ClassCount = 7;

ExitCode exitOf(Reason reason, ExitCode reached)
{
    // Checked before the switch, so a reason that counts as a refusal ends Refused even where a
    // case below would also match it.
    if (isRefusal(reason))
        return ExitCode::Refused;
    switch (reason) {
    case Reason::Busy:
        return ExitCode::Busy;
    case Reason::Missing:
        return ExitCode::NoDatabase;
    case Reason::Unusable:
    case Reason::CannotWrite:
        return ExitCode::DatabaseUnusable;
    // For example, TimedOut with reached NotApplied ends NotApplied, and so does BackupFailed.
    default:
        return reached;
    }
}

} // namespace

const QList<ExitMeaning> &exitMeanings()
{
    // Built once and returned by reference, listed in the order of the codes' values, so the help
    // tells 0 to 11 in turn.
    static const QList<ExitMeaning> meanings{
        {ExitCode::Normal,
         QStringLiteral("--status: the database carries the patch. --apply: the patch is applied now, or the database already carried it and nothing "
                        "was changed. --restore: the copy was restored, or the database already held it. Without arguments: the window was "
                        "closed, before Apply or after \"Patch successfully applied.\".")},
        {ExitCode::NoDatabase, QStringLiteral("No product database was found.")},
        {ExitCode::WrongCommandLine,
         QStringLiteral("The command line was wrong (two of --status, --apply, --restore, --help and --version included): one line on standard "
                        "error says what, and with --json the JSON object names it too (error 1010, reason \"usage\").")},
        {ExitCode::UncaughtFailure, QStringLiteral("A failure that no routine caught.")},
        {ExitCode::NotApplied,
         QStringLiteral("--status: the database does not carry the patch. --apply: an error was reported and nothing was saved. --restore: the "
                        "copy was not restored (a read or write failed, or the run passed its time bound); with --dry-run: the restore would "
                        "write. Without arguments: the window was closed after \"Patch was not applied.\".")},
        {ExitCode::PartlyApplied, QStringLiteral("--status: the database carries part of the patch.")},
        {ExitCode::DatabaseUnusable,
         QStringLiteral("The database was found but could not be opened or read (the window: after its error box), or the file or its folder "
                        "cannot be written (--apply and --restore, and --status when --apply would end so); or the copy to restore is "
                        "missing, damaged or not a database (error 1007).")},
        {ExitCode::NoDisplay, QStringLiteral("Without arguments: there is no display to show the window on, neither a Wayland compositor that Qt can use nor an X "
                        "display; one line on standard error says what is missing.")},
        {ExitCode::Refused,
         QStringLiteral("Refused: the database is newer than the patch (error 1001), its version cannot be read (1002), or its organism record "
                        "is laid out so that the patch cannot use it (1003); or --restore was refused (1006); or a link on the way to a file "
                        "belongs to a user the program must not trust (1009). Nothing was saved; running again will not help. --status ends "
                        "with it when --apply would refuse.")},
        {ExitCode::Busy, QStringLiteral("Busy: another program held the database past the wait (5 s), at start-up or at Apply. Nothing was saved; try again "
                        "later.")},
        {ExitCode::ReportLost,
         QStringLiteral("The report could not be written to standard output; one line on standard error says why. --apply may have changed "
                        "the database: ask again with --status.")},
        {ExitCode::WouldFail,
         QStringLiteral("--status: --apply would fail (a missing row, table or column, a rule of the database's own, the time bound); the "
                        "JSON's action is \"fail\". --restore --dry-run: the restore would fail so.")},
    };
    return meanings;
}

QString exitMeaningsNote()
{
    // Meant to follow the list from exitMeanings(), which it explains for --status alone.
    return QStringLiteral("--status ends as any run does when it cannot read the database (no database, unusable, busy); with the code of what "
                          "--apply would meet when that would be refused, could not write or would fail; and otherwise with the code of what "
                          "the database carries (applied, not applied, partly applied).");
}

Decision decide(const QList<Reason> &reported, ExitCode reached)
{
    // Starts from `reached` with no reason and no deciding report, which is exactly what an empty
    // list gets back.
    Decision decision{reached, std::nullopt, std::nullopt};
    // The loop stops at the first rank with a match, and within that rank find_if keeps the
    // earliest index. For example, with [Failed, Busy] and no refusal among them, rank 2 finds
    // Busy at index 1, so the decision is Busy, reason Busy, deciding 1.
    for (int rank = 0; rank < ClassCount && !decision.deciding; ++rank) {
        const auto found = std::find_if(reported.cbegin(), reported.cend(), classAt(rank));
        if (found != reported.cend())
            decision.deciding = found - reported.cbegin();
    }
    // A saved run keeps `deciding` set but ends Normal with no reason, so the report that would
    // have decided is still known.
    if (!decision.deciding || reached == ExitCode::Normal)
        return decision;
    // `deciding` is always set here, since the early return above catches the case where it is
    // not.
    const Reason reason = reported[*decision.deciding];
    // For example, with reached DatabaseUnusable and reported [Failed], rank 6 picks index 0.
    // exitOf() falls to its default and returns DatabaseUnusable, and the line below turns the
    // reason into Unusable.
    decision.exit = exitOf(reason, reached);
    // A file that could not be opened for a reason of its own is an unusable one.
    decision.reason = reason == Reason::Failed && decision.exit == ExitCode::DatabaseUnusable ? Reason::Unusable : reason;
    return decision;
}

} // namespace olbra
