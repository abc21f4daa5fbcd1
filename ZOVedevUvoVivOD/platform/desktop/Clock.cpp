/*
 * Reads the system's local date and time, which subclasses can override.
 */
#include "desktop/Clock.h"

namespace olbra {

Clock::~Clock() = default;

QDate Clock::currentDate() const { return QDate::currentDate(); }

QDateTime Clock::now() const { return QDateTime::currentDateTime(); }

} // namespace olbra
