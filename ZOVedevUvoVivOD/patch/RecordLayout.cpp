// Where the organism record keeps the columns the patch reads by position.
#include "patch/RecordLayout.h"

using olbra::Failure;

namespace modPatch {

std::optional<Failure> LayoutRefusal(olbra::Recordset &organism)
{
    const auto refuse = [](const char *column, int position, const char *where) {
        return Failure(olbra::ErrorCode::RecordLayout,
                       QStringLiteral("The NHBASE column %1 stands at position %2, %3 the test percentages (positions %4 to %5) "
                                      "from which the frequency is computed: nothing was changed.")
                           .arg(QString::fromLatin1(column))
                           .arg(position)
                           .arg(QString::fromLatin1(where))
                           .arg(FirstTest)
                           .arg(LastTest),
                       olbra::Reason::RefusedLayout);
    };
    const auto positionOf = [&organism](const char *column) { return organism.Fields().Item(column).Position(); };
    const auto isTest = [](int position) { return position >= FirstTest && position <= LastTest; };
    // PRO and RES are checked before MLF and ID, so only the first misplaced column is named. For
    // example, PRO at position 14 reads "stands at position 14, outside the test percentages
    // (positions 2 to 13)".
    for (const char *column : {"PRO", "RES"})
        if (const int position = positionOf(column); !isTest(position))
            return refuse(column, position, "outside");
    // MLF and ID must lie outside positions 2 to 13, or they would be counted among the
    // percentages the frequency is computed from.
    for (const char *column : {"MLF", "ID"})
        if (const int position = positionOf(column); isTest(position))
            return refuse(column, position, "among");
    return std::nullopt;
}

} // namespace modPatch
