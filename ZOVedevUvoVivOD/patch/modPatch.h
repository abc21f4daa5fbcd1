#pragma once

#include "data/Recordset.h"
#include "data/Ref.h"
#include "patch/MlfFrequency.h"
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
/// How OpenDataFile ended.
enum class Opened { Open, NotFound, Unusable };
/// Opens the product database into gConn: the file given, or else the one beside the program, then
/// the one at gDataPath. Not found is told in a notice, a file that is there but cannot be used in
/// an error report; either way gConn stays without an open database.
Opened OpenDataFile(PatchState &run, const std::optional<QString> &file = std::nullopt);

void ShowStatus(PatchState &run, const QString &text);
void SetProgress(PatchState &run, const std::int16_t &value);

/// Patches the organism record and stamps the NH panel. True when it finished without reporting
/// a failure.
bool PatchDatabase(PatchState &run);
void WriteUpdateHistory(PatchState &run);
void FinishPatch(PatchState &run);

/// Closes the recordset when it is open, then releases it.
void CloseRecordset(olbra::Ref<olbra::Recordset> &recordset);

} // namespace modPatch
