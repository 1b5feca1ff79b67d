#pragma once

#include <QString>

#include <functional>

class QLocalServer;
class QLockFile;
class QObject;
class QWidget;

// Start-up: the checks before the main window, and the program's entry.
namespace StartInitial {

// True when Core.dll is in the application folder; otherwise shows
// "Missed requisite file!", whose closing ends the program's event loop
// with 1, and returns false.
bool CheckRequisites(const QString& appFolder);
// Takes the per-user instance lock; null when another instance holds it.
QLockFile* TakeInstanceLock(const QString& lockPath);
QString InstanceLockPath();
// The running program listens here for later starts; each one that asks
// makes it call show. Null when it cannot listen (the program runs anyway).
QLocalServer* ListenForLaterStarts(const QString& path, QObject* parent, const std::function<void()>& show);
// A later start asks the running program to show its window: true when it
// answered.
bool AskRunningInstanceToShow(const QString& path);

int Main(int argc, char** argv);

} // namespace StartInitial
