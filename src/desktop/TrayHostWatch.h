#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusServiceWatcher;

// Whether the desktop's host of tray icons (the status notifier watcher of
// KDE Plasma, of GNOME's AppIndicator extension and of most others) is on
// the session bus, and when it comes, goes, or comes back after a restart.
class TrayHostWatch : public QObject
{
    Q_OBJECT
public:
    static inline const QString Service = QStringLiteral("org.kde.StatusNotifierWatcher");

    explicit TrayHostWatch(QObject* parent = nullptr);
    // Tests give a private bus.
    TrayHostWatch(const QDBusConnection& bus, QObject* parent = nullptr);

    bool present() const { return m_present; }
    // A host was on the bus at some time in this run: its presence, not the
    // toolkit's first look, says whether there is a tray.
    bool everSeen() const { return m_everSeen; }

Q_SIGNALS:
    // A host came (the first, or again after a restart): icons must register anew.
    void Appeared();
    void Gone();

private:
    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_present = false;
    bool m_everSeen = false;
};
