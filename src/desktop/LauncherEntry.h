#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

// The program's progress on the desktop's task bar or dock entry, through
// the com.canonical.Unity.LauncherEntry signal that KDE Plasma's task
// manager, the GNOME docks and others read: the total progress of the
// running jobs as a bar, and how many run as a count. Changes are sent at
// most four times a second; the entry is cleared at once when nothing runs.
// Where no session bus is there, nothing is sent.
class LauncherEntry : public QObject
{
    Q_OBJECT
public:
    static inline const QString Interface = QStringLiteral("com.canonical.Unity.LauncherEntry");
    static inline const QString Path = QStringLiteral("/com/tarvolo/LauncherEntry");
    // The desktop file the package installs, as the docks know the program.
    static inline const QString AppUri = QStringLiteral("application://tarvolo.desktop");

    explicit LauncherEntry(QObject* parent = nullptr);
    // Tests give a private bus.
    LauncherEntry(const QDBusConnection& bus, QObject* parent = nullptr);

    // running jobs, and their progress from 0 to 1.
    void Show(int running, double progress);

private:
    void send();

    QDBusConnection m_bus;
    QTimer m_coalesce;
    int m_running = 0;
    double m_progress = 0;
    // What the entry shows: nothing until something runs.
    int m_sentRunning = 0;
    double m_sentProgress = 0;
};
