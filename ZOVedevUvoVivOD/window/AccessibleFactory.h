#pragma once

#include <QAccessible>
#include <QList>

namespace olbra {

/// Hands assistive technology the interface a widget of ours is to be read through: installs
/// `factory` the first time a widget that needs it is made, and never twice.
inline void installAccessibleFactory(QAccessible::InterfaceFactory factory)
{
    static QList<QAccessible::InterfaceFactory> installed;
    if (installed.contains(factory))
        return;
    installed.append(factory);
    QAccessible::installFactory(factory);
}

} // namespace olbra
