#pragma once

#include <QFile>
#include <QString>

/// Points the settings this process reads (OLBRA.ini) at `folder`, never at the user's own.
inline void useSettingsFolder(const QString &folder)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
}
