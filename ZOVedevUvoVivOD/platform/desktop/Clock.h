#pragma once

#include <QDate>
#include <QDateTime>

namespace olbra {

/// Today and now, as the run takes them: the history row's date, the report's time.
class Clock {
public:
    virtual ~Clock();
    virtual QDate currentDate() const;
    virtual QDateTime now() const;
};

} // namespace olbra
