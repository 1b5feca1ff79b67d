#pragma once

#include <QString>

class QLockFile;
class QWidget;

// Start-up: the checks before the main window, and the program's entry.
namespace StartInitial {

// True when Core.dll is in the application folder; otherwise shows
// "Missed requisite file!" and returns false.
bool CheckRequisites(const QString& appFolder);
// Takes the per-user instance lock; null when another instance holds it.
QLockFile* TakeInstanceLock(const QString& lockPath);
QString InstanceLockPath();

int Main(int argc, char** argv);

} // namespace StartInitial
