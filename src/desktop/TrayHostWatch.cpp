/*
 * Follows the StatusNotifierWatcher name on the given bus with a service watcher. It keeps present
 * and everSeen current and emits Appeared and Gone as the name registers and unregisters.
 */
#include "TrayHostWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

TrayHostWatch::TrayHostWatch(QObject* parent) : TrayHostWatch(QDBusConnection::sessionBus(), parent) {}

TrayHostWatch::TrayHostWatch(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    // With no connected bus no watcher is made: both flags stay false and neither signal ever
    // fires.
    if (!m_bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(Service, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration |
                                            QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        m_present = m_everSeen = true;
        Q_EMIT Appeared();
    });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        m_present = false;
        Q_EMIT Gone();
    });
    // The first look comes after the watcher exists, so a registration in between is not lost. It
    // sets both flags; a bus with no interface counts as no host.
    m_present = m_everSeen = m_bus.interface() && m_bus.interface()->isServiceRegistered(Service).value();
}
