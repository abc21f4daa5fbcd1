#pragma once

#include "data/Failure.h"

#include <QString>

#include <cstdint>

namespace olbra {
class MessageBoxes;

/// One failure as its report told it: what the run keeps of it, in the order reported.
struct Report {
    std::int32_t number = 0;
    QString description;
    QString context;
    Reason reason = Reason::Failed;
};
}

namespace modERR {

/// What the error reporter reaches of the run it reports in; the patch state provides it, so that
/// the reporter needs nothing else of the patch.
class ReportingRun {
public:
    /// Raises the run's error flag (gPatchError): a report of this failure was made, under that
    /// context.
    virtual void raiseError(const olbra::Failure &error, const QString &context) = 0;
    /// Keeps the answer code of the last error box (gErrAnswer).
    virtual void keepErrorAnswer(std::int16_t answer) = 0;
    /// Where the run's boxes show.
    virtual olbra::MessageBoxes &boxes() = 0;
    /// The program file's name without folder and extension: the error box's title.
    virtual QString executableName() const = 0;

protected:
    ~ReportingRun() = default;
};

/// Raises the run's error flag, then shows the failure's number, description and where it
/// happened in the run's box.
void ReportError(ReportingRun &run, const olbra::Failure &error, const QString &context);

/// The report's text: "Error : <number> <description>" CR LF <context>.
QString ErrorMessage(const olbra::Failure &error, const QString &context);

} // namespace modERR
