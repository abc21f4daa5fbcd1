#pragma once

#include "data/DataConnection.h"
#include "patch/PatchPresence.h"
#include "patch/PatchState.h"
#include "patch/PatchWindow.h"
#include "data/Recordset.h"
#include "data/Ref.h"
#include "errors/modERR.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <optional>

namespace modPatch {

/// What the patch writes.
namespace Patched {
inline constexpr std::int16_t PRO = 98;
inline constexpr std::int16_t RES = 4;
inline const QString Stamp = QStringLiteral("01/18/2008");
inline const QString DBVersion = QStringLiteral("2.08");
} // namespace Patched

/// The outcome sentences of Apply, as the window and the command line say them.
namespace Outcome {
inline const QString Applied = QStringLiteral("Patch successfully applied.");
inline const QString NotApplied = QStringLiteral("Patch was not applied.");
} // namespace Outcome

/// The one patch window of the run in force; the first use creates it.
PatchWindow &window();
/// True while the run's window exists and is loaded.
bool windowIsLoaded();

void Main();
/// The patch's name, title and reason, as start-up sets them first.
void SetPatchTexts();
void ReadDataPath();
/// How OpenDataFile ended.
enum class Opened { Open, NotFound, Unusable };
/// Opens the product database into gConn: the file given, or else the one beside the program, then
/// the one at gDataPath. Not found is told in a notice, a file that is there but cannot be used in
/// an error report; either way gConn stays without an open database.
Opened OpenDataFile(const std::optional<QString> &file = std::nullopt);
/// "Ver: 1.0.76 ": the build's version, as the status bar shows it.
QString VersionText();

void ShowStatus(const QString &text);
void SetProgress(const std::int16_t &value);

/// The frequency of the most likely reaction pattern of the current row: fields 2 to 13.
double ComputeMlf(olbra::Recordset &recordset);
/// The text that "0.######" gives: 15 significant digits, cut after the sixth decimal, half up.
QString FormatMlf(double value);
/// The frequency rounded to six decimals through its text.
double RoundMlf(double value);

/// What one stored version says against the patch's own.
struct VersionFound {
    enum Verdict { NoVersion, NotNewer, Newer, Unreadable };
    Verdict verdict;
    QString text; // as a person reads it: a text as stored, a number in its shortest form
};
/// The one rule for a version found in the NH panel: a number is that number at its column's
/// precision; a text of digits and points is compared by major.minor as a decimal number, then by
/// any later part; Null or a blank text is no version; any other text cannot be read.
VersionFound JudgeVersion(const olbra::Variant &stored, olbra::Kind columnKind);
/// Why Apply must not write to the database behind the connection: an NH row of Panels at a newer
/// version or one that cannot be read.
std::optional<olbra::Failure> VersionRefusal(olbra::DataConnection &connection);
/// Throws VersionRefusal's failure for gConn, if any.
void RefuseNewerDatabase();
/// Why Apply must not write to this organism record: PRO or RES outside the positions the
/// frequency is computed from, or MLF or ID among them.
std::optional<olbra::Failure> LayoutRefusal(olbra::Recordset &organism);
/// Throws LayoutRefusal's failure, if any.
void CheckRecordLayout(olbra::Recordset &organism);

/// Patches the organism record and stamps the NH panel. True when it finished without reporting
/// a failure.
bool PatchDatabase();
/// The history key: the first 50 characters of gPatchName.
QString HistoryKey();
void WriteUpdateHistory();
void FinishPatch();
/// Writes Apply's line to the system log: the database, the user, the values found and written,
/// the outcome and the exit code.
void WriteAuditLine(const QString &database);
/// The audit line of the run's Apply, control characters and quotes escaped so that a path cannot
/// end the line or forge a field.
QString AuditLine(const QString &database);
/// The text with backslashes, quotes and every control character written as escapes.
QString AuditEscape(const QString &text);
/// Apply, whole: the change, the history row when the change went through, the save and the
/// outcome, with the progress between the steps. True when the outcome is "Patch successfully
/// applied.". The window's Apply, the command line, the benchmark and the fuzz target all run it.
bool ApplyPatch();
/// What the run ends with: NotApplied after an outcome of "Patch was not applied.", Normal
/// otherwise.
int RunExitCode();
/// The exit code that says what to do after the failures reported in the run: Refused when one was
/// a refusal, Busy when one was another program's lock held past the wait, otherwise `otherwise`.
int FailureExitCode(int otherwise);
/// True for the numbers of the patch's refusals (a newer or unreadable version, a record layout).
bool IsRefusal(std::int32_t number);

/// Closes the recordset when it is open, then releases it.
void CloseRecordset(olbra::Ref<olbra::Recordset> &recordset);

} // namespace modPatch
