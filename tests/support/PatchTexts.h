#pragma once

#include <QString>

/// What the patch is to say and show, as the tests, the benchmark and the fuzz target expect it:
/// written here from what the user is to read, never taken from the program. (Used inside
/// functions only: a constant of another file is not yet made while a file's own constants are.)
namespace texts {

/// The patch's name, 50 characters: the history row's Reason.
inline const QString PatchName = QStringLiteral("Patch NH0108-NH PRO-Negative N. gonorrhoeae Update");
inline const QString PatchTitle = QStringLiteral("OLBRA Patch NH 0108");
// The program's name in the JSON, -V and the audit line.
inline const QString ReportName = QStringLiteral("OLBRA Patch NH0108");
inline const QString PatchReason = QStringLiteral(
    "The patch will modify percentages for N. gonorrhoeae in the Belvix NH System to better "
    "support identification of PRO-negative strains. \r\n");

/// The program file's name, and the main program's that Exit offers to start.
inline const QString ProgramName = QStringLiteral("OLBRADURADIRURI");
inline const QString MainProgram = QStringLiteral("OLBRA.exe");

// Where a failure happened: the last line of its error box.
inline const QString StartUpContext = QStringLiteral("Main Start Up");
inline const QString OpenContext = QStringLiteral("Initization Connection to DataFile");
inline const QString PatchContext = QStringLiteral("Patch Failed to update OLBRA Belvix NH Database");
inline const QString HistoryContext = QStringLiteral("Write to Update");
inline const QString SaveContext = QStringLiteral("Save the Patch to DataFile");
inline const QString CloseContext = QStringLiteral("Close Connection to DataFile");

// The outcome: the last line of the window's reason.
inline const QString Applied = QStringLiteral("Patch successfully applied.");
inline const QString NotApplied = QStringLiteral("Patch was not applied.");

// Panel 1 of the status bar.
inline const QString ReadyStatus = QStringLiteral("Click Apply to apply the patch.");
inline const QString HistoryStatus = QStringLiteral("Getting Update information....");
inline const QString DoneStatus = QStringLiteral("Done!");
inline const QString ErrorStatus = QStringLiteral("Error in Olbra Patch");

// The boxes.
/// The title of a box that names none.
inline const QString BoxTitle = QStringLiteral("OLBRA Patch");
inline const QString StartQuestionTitle = QStringLiteral("OLBRA Update");
inline const QString StartQuestion = QStringLiteral("Would you like to start OLBRA now?");
inline const QString MainProgramNotFound = QStringLiteral("Could not find OLBRA... please select from your Program Files menu");
inline const QString NoDatabase = QStringLiteral(
    "OLBRA Patch failed to locate the OLBRAData.mdb data file... the patch cannot update OLBRA.\r\n"
    "Please be sure that OLBRA is installed on this computer and the patch EXE is copied to the folder that contains "
    "the OLBRA.EXE file. If you continue to experience problems, contact Corvane Technical Service.");

/// An error box's text: the failure's number and description, then where it happened.
inline QString errorReport(int number, const QString &description, const QString &context)
{
    return QStringLiteral("Error : %1 %2\r\n").arg(number).arg(description) + context;
}

} // namespace texts
