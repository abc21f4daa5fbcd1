/*
 * Writes failures as "#<number> <description>" so that checks compare them as strings; failureOf()
 * tries olbra::Failure before any other std::exception, and returns empty when none is raised.
 */
#include "support/FailureCheck.h"

#include "data/Failure.h"

#include <exception>

QString failed(std::int32_t number, const QString &description) { return QStringLiteral("#%1 %2").arg(number).arg(description); }

QString failed(const olbra::Failure &failure) { return failed(failure.number(), failure.description()); }

QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const olbra::Failure &failure) {
        return failed(failure);
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    }
    return {};
}
