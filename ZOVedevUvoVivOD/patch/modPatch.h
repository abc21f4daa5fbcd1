#pragma once

#include "data/Recordset.h"
#include "data/Ref.h"
#include "patch/MlfFrequency.h"
#include "patch/ApplyPatch.h"
#include "patch/PatchState.h"

#include <QString>

#include <cstdint>
#include <optional>

/// Start-up, data access, the patch routines and the feedback routines: the design's routines,
/// each working on the run it is given.
namespace modPatch {

/// The contexts under which the routines report their failures, as the error box shows them; the
/// command line's plan reports the same steps under the same.
inline const QString OpenContext = QStringLiteral("Initization Connection to DataFile");
inline const QString PatchContext = QStringLiteral("Patch Failed to update OLBRA Belvix NH Database");
inline const QString HistoryContext = QStringLiteral("Write to Update");
inline const QString CloseContext = QStringLiteral("Close Connection to DataFile");

void Main(PatchState &run);
void ReadDataPath(PatchState &run);
/// Where start-up looks for the product database, in order: the file given alone, or else the
/// one beside the program, then the one at gDataPath.
QStringList DatabasePlaces(const PatchState &run, const std::optional<QString> &file = std::nullopt);
/// How OpenDataFile ended.
enum class Opened { Open, NotFound, Unusable };
/// Opens the product database into gConn: the first of its places that opens. Not found is told in a notice, a file that is there but cannot be used in
/// an error report; either way gConn stays without an open database.
Opened OpenDataFile(PatchState &run, const std::optional<QString> &file = std::nullopt);

void ShowStatus(PatchState &run, const QString &text);
void SetProgress(PatchState &run, const std::int16_t &value);

/// Apply's first step: begins its change, reads the plan under it and, after the backup asked for,
/// writes the organism record and stamps the NH panel as the plan says. True when it finished
/// without reporting a failure.
bool PatchDatabase(PatchState &run, ApplyWork &work);
/// Apply's second step: adds the history row when the plan says so. Run alone, it reads the
/// history's part of the plan itself.
void WriteUpdateHistory(PatchState &run, ApplyWork &work);
/// Apply's last step: saves the change when nothing was reported, closes the connection and shows
/// the outcome.
void FinishPatch(PatchState &run, ApplyWork &work);

/// Closes the recordset when it is open, then releases it.
void CloseRecordset(olbra::Ref<olbra::Recordset> &recordset);

} // namespace modPatch
