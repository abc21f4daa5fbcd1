#include "errors/modERR.h"

#include "desktop/MessageBoxes.h"

namespace modERR {

QString ErrorMessage(const olbra::Failure &error, const QString &context)
{
    return QStringLiteral("Error : ") + QString::number(error.number()) + QLatin1Char(' ') + error.description()
        + QStringLiteral("\r\n") + context;
}

void ReportError(ReportingRun &run, const olbra::Failure &error, const QString &context)
{
    // First, so that the outcome reads as a failure even when the box cannot be shown.
    run.raiseError(error, context);
    run.keepErrorAnswer(run.boxes().reportFailure(error, context, run.executableName(), ErrorMessage(error, context)));
}

} // namespace modERR
