#pragma once

#include <QString>

class QWidget;

// Desktop actions of the forms: opening a finished file with the user's
// program for it, and centring a window on the screen.

// Opens the file with the desktop's default application for its type. When no
// application is associated with the type, the user chooses a program, which
// is then started with the file as its one argument. Never goes through a
// shell. Returns at once; the work finishes in the event loop.
void ShellOpen(const QString& path, QWidget* parent = nullptr);
// Moves the window to the middle of its screen.
void CenterForm(QWidget* form);
