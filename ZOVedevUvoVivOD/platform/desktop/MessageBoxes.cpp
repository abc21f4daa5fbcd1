/*
 * Supplies the default title, and two paths (a failure report and a box without a title) that both
 * end in the one pure virtual messageBox().
 */
#include "desktop/MessageBoxes.h"

namespace olbra {

QString programTitle() { return QStringLiteral("OLBRA Patch"); }

MessageBoxes::~MessageBoxes() = default;

std::int16_t MessageBoxes::reportFailure(const Failure &, const QString &, const QString &title, const QString &text)
{
    return messageBox(BoxKind::Failure, title, text);
}

// The parameter order differs from messageBox(): text comes before title here.
std::int16_t MessageBoxes::show(BoxKind kind, const QString &text, const QString &title)
{
    return messageBox(kind, title.isEmpty() ? programTitle() : title, text);
}

} // namespace olbra
