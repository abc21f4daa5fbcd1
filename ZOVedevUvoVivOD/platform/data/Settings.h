#pragma once

#include <QString>

namespace olbra {

/// The per-user settings file of an application: $XDG_CONFIG_HOME/<application>.ini, or
/// ~/.config/<application>.ini when the variable is unset, empty or relative; the home is $HOME,
/// or the account's home in the password database when HOME is unset or empty.
QString settingsFilePath(const QString &application);

/// No settings file is longer; what lies beyond is not read.
inline constexpr qsizetype MaxSettingsBytes = 1024 * 1024;

/// The text of one setting, or the empty text when the file, the section or the key is missing,
/// or when the file is no regular file. Section and key names match without regard to case.
/// Bytes of the value that are not UTF-8 each read as U+FFFD. Nothing is ever written.
QString GetSetting(const QString &application, const QString &section, const QString &key);

} // namespace olbra
