/*
 * Implements the benchmark child's desktop and window. The platform registers itself through
 * olbra::setPlatform when built and clears that registration when destroyed, so at most one should
 * live at a time. Each box, program start, end request and uncaught failure becomes one line in
 * incidents. connectionAt is stamped before the base class makes the data connection. The window
 * keeps every progress value it accepts, in order.
 */
#include "BenchPlatform.h"

#include "ChildProcess.h"

BenchPlatform::BenchPlatform(const QString &programFolder)
    : m_programFile(programFolder + QStringLiteral("/OLBRADURADIRURI"))
{
    olbra::setPlatform(this);
}

BenchPlatform::~BenchPlatform() { olbra::setPlatform(nullptr); }

std::int16_t BenchPlatform::messageBox(olbra::BoxKind kind, const QString &, const QString &text)
{
    incidents << QStringLiteral("box: ") + text;
    // Every question is answered No and every other kind OK, so no run waits on a box.
    return kind == olbra::BoxKind::Question ? olbra::Answer::No : olbra::Answer::OK;
}

QString BenchPlatform::programFile() const { return m_programFile; }

void BenchPlatform::startProgram(const QString &name, int) { incidents << QStringLiteral("start: ") + name; }

void BenchPlatform::endProgram(int) { incidents << QStringLiteral("end of program requested"); }

void BenchPlatform::endWithUncaughtFailure(const olbra::Failure &failure)
{
    incidents << QStringLiteral("uncaught: %1 %2").arg(failure.number()).arg(failure.description());
}

std::unique_ptr<olbra::DataConnection> BenchPlatform::createDataConnection()
{
    // Stamped before the base class opens the connection, so the open itself falls after
    // connectionAt.
    connectionAt = bench::monotonicNow();
    return olbra::Platform::createDataConnection();
}

void BenchWindow::setProgressBarValue(float value)
{
    // The real bar refuses such a value; so must this one, or a wrong step would go unseen.
    if (!(value >= 0 && value <= 100))
        throw olbra::Failure(olbra::ErrorCode::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    // Only values that passed the check are kept, so progress() holds the bar's accepted steps in
    // order.
    m_progress.append(value);
}
