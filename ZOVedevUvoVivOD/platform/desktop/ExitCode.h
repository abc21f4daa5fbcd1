#pragma once

namespace olbra {

/// Exit codes of the program, the window's and the command line's alike.
namespace ExitCode {
inline constexpr int Normal = 0;
inline constexpr int NoDatabase = 1;
inline constexpr int WrongCommandLine = 2;
inline constexpr int UncaughtFailure = 3;
inline constexpr int NotApplied = 4;
inline constexpr int PartlyApplied = 5;
inline constexpr int DatabaseUnusable = 6;
/// No display to show the window on; said on standard error instead of Qt aborting.
inline constexpr int NoDisplay = 7;
/// Refused: the database is newer than the patch, its version cannot be read, or its organism
/// record is laid out so that the patch cannot use it. Nothing was saved; running again will not help.
inline constexpr int Refused = 8;
/// Busy: another program held the database past the wait. Nothing was saved; try again later.
inline constexpr int Busy = 9;
/// The command line's report could not be written (standard output closed or full); said in one
/// line on standard error. What the database holds is then to be asked again.
inline constexpr int ReportLost = 10;
} // namespace ExitCode

} // namespace olbra
