#pragma once

#include <QString>

// The program's touch points with the desktop session that need no widget:
// start with the session (an XDG autostart entry) and the elevation-policy
// queries behind the main window's hint panel.

// Path of the autostart entry named after the executable:
// $XDG_CONFIG_HOME/autostart/<exe name>.desktop (default ~/.config).
QString AutostartEntryPath(const QString& exeName);
// Writes (on) or removes (off) the autostart entry that starts exePath with
// the session. Removing a missing entry is no error. False, with a reason in
// *error, when the entry could not be written or removed.
bool SetRunAtStartup(bool on, const QString& exePath, QString* error = nullptr);
// Same, for the running executable.
bool SetRunAtStartup(bool on, QString* error = nullptr);
// Quotes a program path for the Exec key of a desktop entry.
QString DesktopExecQuote(const QString& path);

// Linux has no elevation policy comparable to the one the hint panel is about.
bool IsUACEnabled();
bool IsVistaOrLater();
