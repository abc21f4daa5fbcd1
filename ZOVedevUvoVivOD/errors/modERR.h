#pragma once

#include "data/Failure.h"

#include <QString>

#include <cstdint>

namespace modERR {

/// What the error reporter reaches of the run it reports in: the patch state provides it for its
/// lifetime, so that the reporter needs nothing else of the patch.
class ReportingRun {
public:
    /// Raises the run's error flag (gPatchError): a report of this failure was made.
    virtual void raiseError(const olbra::Failure &error) = 0;
    /// Keeps the answer code of the last error box (gErrAnswer).
    virtual void keepErrorAnswer(std::int16_t answer) = 0;

protected:
    ~ReportingRun() = default;
};

/// The run reports go to; nullptr: none.
void setReportingRun(ReportingRun *run);

/// Raises the run's error flag, then shows the failure's number, description and where it
/// happened on the desktop in use. Outside a run it fails with 91, as a reference that holds none.
void ReportError(const olbra::Failure &error, const QString &context);

/// The report's text: "Error : <number> <description>" CR LF <context>.
QString ErrorMessage(const olbra::Failure &error, const QString &context);

} // namespace modERR
