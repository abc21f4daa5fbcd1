#include "desktop/ExitCode.h"

#include <algorithm>

namespace olbra {

ExitCode exitCodeAfter(const QList<Reason> &reasons, ExitCode otherwise)
{
    if (std::any_of(reasons.cbegin(), reasons.cend(), isRefusal))
        return ExitCode::Refused;
    if (reasons.contains(Reason::Busy))
        return ExitCode::Busy;
    if (reasons.contains(Reason::Unusable) || reasons.contains(Reason::CannotWrite))
        return ExitCode::DatabaseUnusable;
    return otherwise;
}

} // namespace olbra
