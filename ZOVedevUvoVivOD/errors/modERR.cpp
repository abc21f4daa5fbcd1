#include "errors/modERR.h"

#include "desktop/Desktop.h"

namespace modERR {

namespace {
ReportingRun *g_run = nullptr;
} // namespace

void setReportingRun(ReportingRun *run) { g_run = run; }

QString ErrorMessage(const olbra::Failure &error, const QString &context)
{
    return QStringLiteral("Error : ") + QString::number(error.number()) + QLatin1Char(' ') + error.description()
        + QStringLiteral("\r\n") + context;
}

void ReportError(const olbra::Failure &error, const QString &context)
{
    if (!g_run)
        throw olbra::Failure(olbra::ErrorCode::ObjectNotSet, QStringLiteral("Object variable not set: no run to report in"));
    // First, so that the outcome reads as a failure even when the box cannot be shown.
    g_run->raiseError(error);
    olbra::Desktop &desktop = olbra::desktopInUse();
    g_run->keepErrorAnswer(desktop.reportFailure(error, context, desktop.executableName(), ErrorMessage(error, context)));
}

} // namespace modERR
